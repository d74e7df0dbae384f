/*
 * Tests of the main window's event list and chart navigation on decoded CAN traffic, each starting
 * a window through the WindowTest fixture. The fixture's MakeTwoChannelFile fills two CAN
 * channels, gives both one CAN configuration and saves the capture; tests then decode it with
 * LoadAndProcessWaveform and check the rows that follow. The rows are read through the tree view's
 * model, and EventModel->NodeAt maps a row to its channel and frame record. Those records give the
 * times and counts that the ordering, filtering, centring, paging, cursor and CSV export checks
 * compare against.
 */
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "UiTraces.h"
#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvQtText.h"

using namespace uitraces;

namespace {

// Every cell of every row and child row of the event list, as one text.
std::string DumpEventList(QAbstractItemModel& model) {
    std::string out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex row = model.index(r, 0);
        for (int c = 0; c < model.columnCount(); ++c)
            out += model.index(r, c).data().toString().toStdString() + "|";
        out += "\n";
        // Child rows contribute only their first column, indented by two blanks, so a shift of a
        // child to another parent changes the dump.
        for (int k = 0; k < model.rowCount(row); ++k)
            out += "  " + model.index(k, 0, row).data().toString().toStdString() + "\n";
    }
    return out;
}

} // namespace

// Each test calls Start before using the builder, since it fills the traces of the window's app.
class MainWindowEvents : public WindowTest {
protected:
    // Channels A and B of CAN traffic, B starting later, with CRC errors on
    // some frames; saved as a file whose folder name holds a blank.
    std::string MakeTwoChannelFile(cqlmzyvMorvaneApp& app, int offsetBitsB = 37) {
        // Channel A carries ids 0x100 to 0x105 with two data bytes and channel B ids 0x200 to
        // 0x205 with one, so no id appears on both channels and the capture holds 12 frames.
        std::vector<Gen::stMessage> a, b;
        for (int i = 0; i < 6; ++i) {
            a.push_back(CanFrame(0x100 + i, {uint8_t(i), 0x55}));
            b.push_back(CanFrame(0x200 + i, {uint8_t(0xA0 + i)}));
        }
        // The CRC errors fall on id 0x102 of A and id 0x204 of B, which the first test counts as
        // at least two error child rows.
        a[2].GenerateCRCError = 1;
        b[4].GenerateCRCError = 1;
        FillCanChannel(app, 0, a);
        // offsetBitsB delays channel B by that many bits; a test passes 0 to line its frames up
        // with A's.
        FillCanChannel(app, 1, b, offsetBitsB);
        EqualLengths(app, 2);
        const int code = AddCanConfiguration(app, u"CAN two");
        // Both channels are decoded with the one configuration code that AddCanConfiguration
        // returns.
        app.DecoderChA = app.DecoderChB = code;
        app.ChannelCount = 2;
        // The blank in "My Waves" is what the command-line test splits across two arguments.
        std::filesystem::create_directories(settings / "My Waves");
        const std::string path = settings / "My Waves/two.mrvx";
        // The saved range runs from sample 0 to the last sample of trace 0.
        EXPECT_TRUE(app.SaveWaveform(cqlmString(path.c_str()), 0, app.Traces.Item(0)->SampleCount() - 1, true,
                                     false, false, 0, false));
        return path;
    }
};

TEST_F(MainWindowEvents, CommandLineFileListsEveryFrameInTimeOrderWithItsErrors) {
    std::string path;
    {
        // Made by a first run of the program.
        TfrmMorvaneMain& first = Start();
        path = MakeTwoChannelFile(*first.App());
        // Resetting the window ends the first run, so the next Start is a fresh run that reads the
        // file from its arguments.
        window.reset();
    }
    // Given without quotes, the path arrives as two arguments.
    const std::string folder = settings.Path() + "/My";
    // The two arguments are ".../My" and "Waves/two.mrvx"; the window has to join them with a
    // blank to reach the saved file.
    TfrmMorvaneMain& w = Start({QString::fromStdString(folder), "Waves/two.mrvx"});
    QApplication::processEvents();
    // Once the file is open, no command-line path is left pending and the examples panel is
    // hidden.
    EXPECT_TRUE(w.CommandLinePath().IsEmpty());
    EXPECT_TRUE(Find<QFrame>("pnlExamples")->isHidden());
    cqlmzyvMorvaneApp& app = *w.App();
    ASSERT_EQ(app.ChannelDecoders.Count(), 2);
    const int frames = app.ChannelDecoders.Item(0)->FrameCount + app.ChannelDecoders.Item(1)->FrameCount;
    EXPECT_EQ(frames, 12);
    QAbstractItemModel& model = *Find<QTreeView>("treeEventList")->model();
    ASSERT_EQ(model.rowCount(), frames);
    // Starting at -1 lets the first row pass the ordering check for any start time of 0 or more.
    double previous = -1;
    int channelsSeen[2] = {0, 0};
    int errorChildren = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        const EventNodeData node = w.EventModel->NodeAt(model.index(r, 0));
        const cqlmzyvWaveFormAnalysisResult* frame = node.Frame(app);
        ASSERT_NE(frame, nullptr);
        EXPECT_GE(frame->StartTime, previous) << "row " << r;
        previous = frame->StartTime;
        // node.Channel indexes a two-element array, so each row here must belong to channel 0 or
        // 1.
        channelsSeen[node.Channel]++;
        const QModelIndex row = model.index(r, 0);
        // Child rows hold errors first, then warnings; only the first ErrorCount children are
        // compared with the error texts.
        ASSERT_EQ(model.rowCount(row), frame->ErrorCount + frame->WarningCount);
        for (int k = 0; k < frame->ErrorCount; ++k)
            EXPECT_EQ(model.index(k, 0, row).data().toString(), ToQString(*frame->Errors.Get(k)));
        errorChildren += frame->ErrorCount;
    }
    EXPECT_EQ(channelsSeen[0], 6);
    EXPECT_EQ(channelsSeen[1], 6);
    // At least the two CRC errors set by the builder must appear as children.
    EXPECT_GE(errorChildren, 2);
}

TEST_F(MainWindowEvents, EqualStartTimesOnTwoChannelsBothAppear) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    // The builder sets up the configuration and channel count; both channels are then refilled
    // with identical frames.
    MakeTwoChannelFile(app, 0);
    // Channel B the same frames as A, at the same times.
    std::vector<Gen::stMessage> same;
    for (int i = 0; i < 6; ++i)
        same.push_back(CanFrame(0x100 + i, {uint8_t(i), 0x55}));
    FillCanChannel(app, 0, same);
    FillCanChannel(app, 1, same);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    ASSERT_EQ(w.EventModel->rowCount(), 12);
    // Rows come in pairs of equal start time and different channel, so a frame sharing its time
    // with another is not dropped.
    for (int r = 0; r + 1 < 12; r += 2) {
        const EventNodeData x = w.EventModel->NodeAt(w.EventModel->index(r, 0));
        const EventNodeData y = w.EventModel->NodeAt(w.EventModel->index(r + 1, 0));
        EXPECT_EQ(x.Frame(app)->StartTime, y.Frame(app)->StartTime);
        EXPECT_NE(x.Channel, y.Channel);
    }
}

TEST_F(MainWindowEvents, DecodingSideBySideGivesWhatOneAfterAnotherGives) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    // Channels C and D, offset by 11 and 5 bits, add two frames and one frame.
    FillCanChannel(app, 2, {CanFrame(0x300, {1}), CanFrame(0x301, {2, 3})}, 11);
    FillCanChannel(app, 3, {CanFrame(0x400, {4})}, 5);
    EqualLengths(app, 4);
    app.DecoderChC = app.DecoderChD = app.DecoderChA;
    app.ChannelCount = 4;
    // Decoding runs once one channel after another and once side by side; the dumps must match,
    // child rows and order included.
    w.SetParallelDecode(false);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    const std::string sequential = DumpEventList(*w.EventModel);
    w.SetParallelDecode(true);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    EXPECT_EQ(DumpEventList(*w.EventModel), sequential);
    // 15 rows is 6 from A, 6 from B, 2 from C and 1 from D.
    EXPECT_EQ(w.EventModel->rowCount(), 15);
}

TEST_F(MainWindowEvents, FilterDimsAndNavigationKeepsToPassingRows) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    auto* filter = Find<QComboBox>("lstFilter");
    auto* tree = Find<QTreeView>("treeEventList");
    auto selectedId = [&] {
        const QModelIndexList rows = tree->selectionModel()->selectedRows();
        // Column 5 is the ID column; an empty text means nothing is selected.
        return rows.isEmpty() ? QString() : w.EventModel->index(rows.front().row(), 5).data().toString();
    };

    // No filter: next walks row by row and wraps at the end.
    const int n = w.EventModel->rowCount();
    // With no selection, the first Next selects row 0.
    tree->selectionModel()->clearSelection();
    w.cmdNextEventClick();
    EXPECT_EQ(tree->selectionModel()->selectedRows().front().row(), 0);
    // n-1 further clicks reach the last row; one more wraps to row 0, and Previous wraps back to
    // the last.
    for (int i = 1; i < n; ++i)
        w.cmdNextEventClick();
    EXPECT_EQ(tree->selectionModel()->selectedRows().front().row(), n - 1);
    w.cmdNextEventClick();
    EXPECT_EQ(tree->selectionModel()->selectedRows().front().row(), 0);
    w.cmdPrevEventClick();
    EXPECT_EQ(tree->selectionModel()->selectedRows().front().row(), n - 1);

    // A filter on one identifier: the typed text is kept as the setting, rows
    // that fail are grey, and next and previous find only that frame.
    filter->lineEdit()->selectAll();
    // selectAll then typing replaces the filter text; "= $203" passes only id 0x203.
    QTest::keyClicks(filter->lineEdit(), "= $203");
    EXPECT_EQ(ToQString(app.DefaultEventFilter), "= $203");
    w.cmdNextEventClick();
    EXPECT_EQ(selectedId(), "203");
    w.cmdNextEventClick();
    EXPECT_EQ(selectedId(), "203");
    w.cmdPrevEventClick();
    EXPECT_EQ(selectedId(), "203");
    int grey = 0;
    for (int r = 0; r < n; ++r)
        if (w.EventModel->index(r, 0).data(Qt::ForegroundRole).value<QColor>() == QColor(192, 192, 192))
            ++grey;
    // All rows but the single 0x203 frame are drawn in grey 192,192,192.
    EXPECT_EQ(grey, n - 1);

    // Errors as the event kind: the charts centre on the error's span.
    filter->lineEdit()->selectAll();
    // With "> 0" and the ErCnt kind chosen through lstEventsSelect, Next lands on a frame with
    // errors.
    QTest::keyClicks(filter->lineEdit(), "> 0");
    auto* kinds = Find<QComboBox>("lstEvents");
    kinds->setCurrentIndex(kinds->findText("ErCnt"));
    w.lstEventsSelect();
    w.cmdNextEventClick();
    const EventNodeData node = w.EventModel->NodeAt(tree->selectionModel()->selectedRows().front());
    const cqlmzyvWaveFormAnalysisResult* frame = node.Frame(app);
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(frame->ErrorCount, 0);
    const double width = frame->ErrorEnd - frame->ErrorStart;
    // The view starts 15% of the error's span before ErrorStart, the same margin used for whole
    // frames.
    EXPECT_NEAR(w.iPlot1->XMin(), frame->ErrorStart - 0.15 * width, 1e-6);

    // A filter that does not parse to anything keeps every row black.
    filter->lineEdit()->selectAll();
    // A text that parses to no filter greys no row.
    QTest::keyClicks(filter->lineEdit(), "<filter>");
    for (int r = 0; r < n; ++r)
        EXPECT_NE(w.EventModel->index(r, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 192, 192));
}

TEST_F(MainWindowEvents, CentringOnARowAndOnAField) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    auto* tree = Find<QTreeView>("treeEventList");
    const QModelIndex third = w.EventModel->index(3, 0);
    // Row 3 is the fourth row of the time-ordered list.
    tree->selectionModel()->select(third, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const cqlmzyvWaveFormAnalysisResult& f = *w.EventModel->NodeAt(third).Frame(app);
    w.treeEventListDblClick();
    const double width = f.EndTime - f.StartTime;
    // The view keeps a 15% margin on each side: a frame from 1.0 to 2.0 gives width 1, XMin 0.85
    // and XSpan 1.3, with cursor 0 at 1.0 and cursor 1 at 2.0.
    EXPECT_NEAR(w.iPlot1->XMin(), f.StartTime - 0.15 * width, 1e-6);
    EXPECT_NEAR(w.iPlot1->XSpan(), 1.3 * width, 1e-6);
    EXPECT_NEAR(w.iPlot1->CursorTime(0), f.StartTime, 1e-6);
    EXPECT_NEAR(w.iPlot1->CursorTime(1), f.EndTime, 1e-6);
    // The frame now lies wholly in view and is shown bold.
    w.UpdateDetailPlot();
    // The bold font on row 3 marks its frame as wholly in view once the detail plot has refreshed.
    EXPECT_TRUE(w.EventModel->index(3, 0).data(Qt::FontRole).value<QFont>().bold());

    // The "ID" column: the identifier field.
    w.treeEventListColumnClick(5);
    const double idWidth = f.IdEnd - f.IdStart;
    EXPECT_NEAR(w.iPlot1->XMin(), f.IdStart - 0.15 * idWidth, 1e-6);
    EXPECT_NEAR(w.iPlot1->XSpan(), 1.3 * idWidth, 1e-6);
    // "T-IFS" of a frame with a gap: from the previous frame's end.
    ASSERT_TRUE(f.HasGap);
    w.treeEventListColumnClick(2);
    const double gap = f.GapFrameStart - f.GapPreviousEnd;
    EXPECT_NEAR(w.iPlot1->XMin(), f.GapPreviousEnd - 0.15 * gap, 1e-6);
}

TEST_F(MainWindowEvents, PagingAndWheelStopAtTheTraceEnds) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    const double span = w.iPlot1->XSpan();
    // 200 clicks are more than enough to reach the end; the view then stops with its right edge on
    // AMaxTime and its span unchanged.
    for (int i = 0; i < 200; ++i)
        QTest::mouseClick(Find<QPushButton>("cmdPageRight"), Qt::LeftButton);
    EXPECT_NEAR(w.iPlot1->XMin() + w.iPlot1->XSpan(), w.AMaxTime, 1e-6);
    EXPECT_NEAR(w.iPlot1->XSpan(), span, 1e-9);
    for (int i = 0; i < 200; ++i)
        QTest::mouseClick(Find<QPushButton>("cmdPageLeft"), Qt::LeftButton);
    EXPECT_NEAR(w.iPlot1->XMin(), w.AMinTime, 1e-6);
    // The window cursor shows the view: at the start of the overview.
    EXPECT_NEAR(w.plotSummary->CursorPosition(0), 0.0, 1e-6);

    // The wheel over the middle zooms about the time under the mouse.
    const double m = w.iPlot1->XMin(), s = w.iPlot1->XSpan();
    // Position 50.0 is the middle of the data view, as the kept centre shows; one notch of 120
    // shrinks the span to 0.8 of what it was.
    emit w.iPlot1->wheelOverDataView(120, 50.0, Qt::NoModifier);
    EXPECT_NEAR(w.iPlot1->XSpan(), 0.8 * s, 1e-9);
    EXPECT_NEAR(w.iPlot1->XMin() + 0.5 * w.iPlot1->XSpan(), m + 0.5 * s, 1e-9);
    // Outside the data view nothing moves.
    emit w.iPlot1->wheelOverDataView(120, 100.0, Qt::NoModifier);
    EXPECT_NEAR(w.iPlot1->XSpan(), 0.8 * s, 1e-9);
}

TEST_F(MainWindowEvents, WindowCursorAndDetailViewSettle) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    int changes = 0;
    QObject counting; // the count ends with the test, not with the window
    QObject::connect(w.iPlot1, &cqlmzyvPlot::viewChanged, &counting, [&] { ++changes; });
    // Cursor positions are percentages of the overview: 20 and 40 on an overview spanning 0 to 10
    // give a detail view from 2 to 4.
    w.plotSummary->SetCursorPositions(20, 40);
    emit w.plotSummary->cursorMoved(0);
    QApplication::processEvents();
    // A single cursor move emits viewChanged exactly once.
    EXPECT_EQ(changes, 1);
    const double o = w.plotSummary->XMin(), os = w.plotSummary->XSpan();
    EXPECT_NEAR(w.iPlot1->XMin(), o + 0.2 * os, 1e-6);
    EXPECT_NEAR(w.iPlot1->XSpan(), 0.2 * os, 1e-6);
    EXPECT_NEAR(w.plotSummary->CursorPosition(0), 20, 1e-6);
    EXPECT_NEAR(w.plotSummary->CursorPosition(1), 40, 1e-6);
    // Pointers crossed: the view is the same.
    w.plotSummary->SetCursorPositions(40, 20);
    emit w.plotSummary->cursorMoved(1);
    EXPECT_EQ(changes, 1);
    // The deferred refresh runs once and stops.
    auto* timer = w.findChild<QTimer*>("tmrAsyncPlotUpdate");
    ASSERT_NE(timer, nullptr);
    // The deferred refresh timer must fall idle within 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 2000));
}

TEST_F(MainWindowEvents, FilteredEventListExportWritesWhatTheListShows) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    MakeTwoChannelFile(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    auto* filter = Find<QComboBox>("lstFilter");
    filter->lineEdit()->selectAll();
    // The filter "2" passes rows whose id, written in hex, holds a 2.
    QTest::keyClicks(filter->lineEdit(), "2");

    // The save dialog is answered with this path through the fixture's services.
    services.saveFile = QString::fromStdString(settings / "events.csv");
    w.mnuSaveFilteredEventListClick();
    EXPECT_TRUE(services.messages.empty());
    const std::string written = TempFolder::ReadBytes(settings / "events.csv");
    // Header, then the rows with an id holding a 2, LF between, CR LF at the end.
    std::string expected = "TStart,TWidth,T-IFS,ErCnt,WrnCnt,ID,Node";
    for (int c = 7; c < w.EventModel->columnCount(); ++c)
        expected += "," + w.EventModel->headerData(c, Qt::Horizontal).toString().toStdString();
    expected += "\n";
    int rows = 0;
    for (int r = 0; r < w.EventModel->rowCount(); ++r) {
        const cqlmzyvWaveFormAnalysisResult& f = *w.EventModel->NodeAt(w.EventModel->index(r, 0)).Frame(app);
        cqlmString id;
        id.SetHex(uint32_t(f.MessageId));
        // Ids without a 2 are skipped: 0x102 and 0x200 to 0x205 pass, seven rows.
        if (id.ToUtf8().find('2') == std::string::npos)
            continue;
        ++rows;
        char line[200];
        std::snprintf(line, sizeof line, "%.16g,%.16g,", f.StartTime, f.EndTime - f.StartTime);
        expected += line;
        // T-IFS is written only for a frame with a gap, otherwise left empty.
        if (f.HasGap) {
            std::snprintf(line, sizeof line, "%.16g", f.GapLength);
            expected += line;
        }
        expected += ",";
        // ErCnt stays empty when it is 0 and WrnCnt is always empty here.
        if (f.ErrorCount > 0)
            expected += std::to_string(f.ErrorCount);
        expected += ",,";
        expected += id.ToUtf8() + ",,"; // and the empty node
        for (int c = 7; c < w.EventModel->columnCount(); ++c) {
            const cqlmString header = FromQString(w.EventModel->headerData(c, Qt::Horizontal).toString());
            // Extra columns are filled by looking up the frame's sub-item with the header's name;
            // a missing one leaves the cell empty.
            const auto* sub = f.FindSubItem(header.c_str());
            if (sub != nullptr)
                expected += ToQString(sub->Text()).toLatin1().toStdString(); // one byte a character
            if (c + 1 < w.EventModel->columnCount())
                expected += ",";
        }
        expected += "\n";
    }
    // After the LF of the last row the file ends with a CR LF.
    expected += "\r\n";
    EXPECT_GE(rows, 7); // 0x102, the six 0x20x
    EXPECT_EQ(written, expected);

    // A file that cannot be written is reported.
    services.saveFile = QString::fromStdString(settings / "no such folder/events.csv");
    w.mnuSaveFilteredEventListClick();
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text, "Problem saving file - is it open?");
    EXPECT_EQ(services.messages[0].caption, "Morvane");
}
