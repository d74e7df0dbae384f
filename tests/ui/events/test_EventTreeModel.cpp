/*
 * Checks the Qt tree model over event rows, the scalar model and the image table. Each frame row
 * has its errors and then its warnings as children. Rows that name no existing frame show empty
 * text and no icon. Colour follows the filter, bold follows the detail view and underline follows
 * the selection. Navigation and following the chart go through the model's own positions, and both
 * models are laid out in offscreen tree views under QAbstractItemModelTester.
 */
#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QTreeView>

#include "EventListFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvImages.h"
#include "cqlmzyvScalarTreeModel.h"

namespace {

class ModelTest : public EventListTest {
protected:
    // Frame 0 has 200 errors and a warning, so it has 201 children. Frame 1 has id 0x20 and no
    // children.
    void SetUp() override {
        EventListTest::SetUp();
        app->ChannelCount = 1;
        d = AddDecoder();
        // Frame 0 has 200 errors and a warning; frame 1 none.
        auto* f = AddFrame(d, 100, 200, 0x10);
        for (int e = 0; e < 200; ++e)
            f->AddError(100, 200, cqlmString(("Error " + std::to_string(e)).c_str()));
        f->AddWarning(150, 160, cqlmString(u"Late Warning"));
        AddFrame(d, 300, 400, 0x20);
        model.SetApp(app.get());
    }
    QString Text(const QModelIndex& i) const { return model.data(i, Qt::DisplayRole).toString(); }

    cqlmzyvWaveFormAnalysis* d = nullptr;
    cqlmzyvEventTreeModel model;
};

} // namespace

// Row 3 names channel 3, which has no decoder. The tester aborts on any breach of the item model
// rules as the test uses the model.
TEST_F(ModelTest, ChildrenAreTheFramesTextsAndRowIndexesAreNotFolded) {
    // Row 2 names result 2^24 + 1, which does not exist; folded into 24 bits
    // it would read as frame 1.
    const EventNodeData list[] = {{0, 0, -1}, {0, 1, -1}, {0, (1 << 24) + 1, -1}, {3, 0, -1}};
    ASSERT_TRUE(model.AssignRows(list, 4));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 7);
    const QModelIndex frame = model.index(0, 0);
    // The 200 errors come first, at child rows 0 to 199, and the warning follows at child row 200.
    ASSERT_EQ(model.rowCount(frame), 201);
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);
    const QModelIndex last = model.index(199, 0, frame);
    EXPECT_EQ(Text(last), "Error 199");
    EXPECT_EQ(model.parent(last), frame);
    EXPECT_EQ(model.rowCount(last), 0);
    EXPECT_FALSE(model.index(0, 0, last).isValid());
    EXPECT_EQ(Text(model.index(200, 0, frame)), "Late Warning");
    // Child rows show no text in column 3.
    EXPECT_FALSE(model.index(200, 0, frame).sibling(0, 3).data().toString().size());
    const EventNodeData node = model.NodeAt(last);
    EXPECT_EQ(node.Index, 0);
    EXPECT_EQ(node.Child, 199);
    EXPECT_EQ(model.IndexOf({0, 199}), last);
    EXPECT_EQ(model.PositionOf(last), (cqlmzyvEventPosition{0, 199}));
    // 205 nodes are the four rows plus frame 0's 201 children.
    EXPECT_EQ(model.Rows().NodeCount(), 205);

    // Column 5 of frame 1 shows its id 0x20 as plain hex, with no "$".
    EXPECT_EQ(Text(model.index(1, 5)), "20");
    for (int row : {2, 3}) {
        EXPECT_EQ(model.rowCount(model.index(row, 0)), 0) << row;
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(Text(model.index(row, c)), "") << row << "," << c;
        EXPECT_FALSE(model.data(model.index(row, 0), Qt::DecorationRole).isValid());
    }
    // A frame row carries an icon, while the rows at 2 and 3 carry none.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(), "Error Count for event");
    EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), "Node");

    model.ClearRows();
    EXPECT_EQ(model.rowCount(), 0);
}

// Rows that fail the filter are drawn in grey (192, 192, 192), and a child of a failing frame is
// grey too. The "<Filter>" text removes the grey again.
TEST_F(ModelTest, ColourAndFontFollowFilterViewAndSelection) {
    const EventNodeData list[] = {{0, 0, -1}, {0, 1, -1}};
    ASSERT_TRUE(model.AssignRows(list, 2));
    QItemSelectionModel selection(&model);
    model.SetSelectionModel(&selection);
    const QModelIndex a = model.index(0, 2), b = model.index(1, 2),
                      child = model.index(3, 0, model.index(0, 0));
    auto grey = [&](const QModelIndex& i) {
        return model.data(i, Qt::ForegroundRole).value<QColor>() == QColor(192, 192, 192);
    };
    EXPECT_FALSE(grey(a));
    model.SetFilterTexts(cqlmString(u"= $20"), cqlmString(u"Frame or Symbol"));
    EXPECT_TRUE(grey(a));
    EXPECT_TRUE(grey(child));
    EXPECT_FALSE(grey(b));
    model.SetFilterTexts(cqlmString(u"<Filter>"), cqlmString(u"Frame or Symbol"));
    EXPECT_FALSE(grey(a));

    auto font = [&](const QModelIndex& i) { return model.data(i, Qt::FontRole); };
    // A frame inside the detail view is bold, a selected frame is underlined, and a frame that is
    // neither gets no font at all.
    model.SetDetailView(50, 200); // frame 0 [100, 200] lies inside, frame 1 does not
    EXPECT_TRUE(font(a).value<QFont>().bold());
    EXPECT_FALSE(font(a).value<QFont>().underline());
    EXPECT_FALSE(font(b).isValid());
    selection.select(b, QItemSelectionModel::Select);
    EXPECT_TRUE(font(b).value<QFont>().underline());
    EXPECT_FALSE(font(b).value<QFont>().bold());
    EXPECT_EQ(model.FirstSelected(), (cqlmzyvEventPosition{1, -1}));
}

// With nothing selected, the first step reaches row 0 without asking for focus. Once that row is
// selected, the next step reaches row 1 with focus.
TEST_F(ModelTest, NavigationAndFollowingThroughTheModel) {
    const EventNodeData list[] = {{0, 0, -1}, {0, 1, -1}};
    ASSERT_TRUE(model.AssignRows(list, 2));
    QItemSelectionModel selection(&model);
    model.SetSelectionModel(&selection);
    QModelIndex reached;
    bool focus = true;
    ASSERT_TRUE(model.FindMatchingEvent(false, reached, focus));
    EXPECT_EQ(reached, model.index(0, 0));
    EXPECT_FALSE(focus);
    selection.select(reached, QItemSelectionModel::Select);
    ASSERT_TRUE(model.FindMatchingEvent(false, reached, focus));
    EXPECT_EQ(reached, model.index(1, 0));
    EXPECT_TRUE(focus);
    // At 350, frame 0 has ended (200) but frame 1 has not (400), so row 0 is followed. At 150, no
    // frame has ended yet, and at 1e9 every frame has, so both give an invalid index.
    EXPECT_EQ(model.FollowIndex(350), model.index(0, 0));
    EXPECT_FALSE(model.FollowIndex(150).isValid());
    EXPECT_FALSE(model.FollowIndex(1e9).isValid());
}

TEST_F(ModelTest, ViewsShowTheModelsOffscreen) {
    const EventNodeData list[] = {{0, 0, -1}, {0, 1, -1}};
    ASSERT_TRUE(model.AssignRows(list, 2));
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    model.SetSelectionModel(view.selectionModel());
    // ApplyColumnWidths sets fixed widths: 130 for column 0 and 220 for column 5.
    model.ApplyColumnWidths(view);
    EXPECT_EQ(view.header()->sectionSize(0), 130);
    EXPECT_EQ(view.header()->sectionSize(5), 220);
    view.resize(600, 300);
    view.expandAll();
    view.show();
    // Grabbing renders the expanded view offscreen, which asks the model for data in every shown
    // role.
    view.grab();
    model.Invalidate();

    cqlmzyvScalarTreeModel scalars;
    // The group text source names each channel's group, so channel 1's group reads "Decoder 1".
    scalars.SetGroupTextSource([](int channel) { return QString("Decoder %1").arg(channel); });
    d->AddScalar(u"FrameCount", cqlmString(u"2"));
    AddDecoder()->AddScalar(u"FrameCount", cqlmString(u"0"));
    app->ChannelCount = 2;
    // There is one group per channel with a decoder. Channel 1's group has the value "0" in column
    // 1 of its first child.
    scalars.BuildRows(*app);
    QAbstractItemModelTester tester(&scalars, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(scalars.rowCount(), 2);
    EXPECT_EQ(scalars.index(1, 0).data().toString(), "Decoder 1");
    EXPECT_EQ(scalars.index(0, 1, scalars.index(1, 0)).data().toString(), "0");
    EXPECT_EQ(scalars.GroupIndexes().size(), 2);
    EXPECT_EQ(scalars.headerData(0, Qt::Horizontal).toString(), "Measurement");
    QTreeView scalarView;
    scalarView.setModel(&scalars);
    scalars.ApplyColumnWidths(scalarView);
    EXPECT_EQ(scalarView.header()->sectionSize(0), 140);
    scalarView.expandAll();
    scalarView.grab();
}

// Each listed image index must give a 16x16 pixmap with at least one pixel that is not fully
// transparent. Indexes 15 to 26 are also compared pairwise for difference.
TEST(Images, EveryUsedIndexHasAPictureAndTheFramePicturesDiffer) {
    std::vector<QImage> frames;
    for (int i : {1, 4, 5, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}) {
        const QPixmap p = cqlmzyvImages::Pixmap(i);
        ASSERT_EQ(p.size(), QSize(16, 16)) << i;
        const QImage img = p.toImage();
        bool drawn = false;
        for (int y = 0; y < 16 && !drawn; ++y)
            for (int x = 0; x < 16 && !drawn; ++x)
                drawn = qAlpha(img.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << i;
        if (i >= 15)
            frames.push_back(img);
    }
    // Position k in `frames` holds image index 15 + k, because 15 to 26 are contiguous in the
    // list.
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_NE(frames[i], frames[j]) << i + 15 << " " << j + 15;
    // An index past the table (27) or below it (-1) gives a null icon.
    EXPECT_TRUE(cqlmzyvImages::Icon(27).isNull());
    EXPECT_TRUE(cqlmzyvImages::Icon(-1).isNull());
}
