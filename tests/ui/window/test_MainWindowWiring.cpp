// The main window's wiring, driven as a user drives it: wheel turns, key
// presses and clicks sent to the widgets that receive them, the knob through
// its stand-in device library, and the command server over TCP.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <dlfcn.h>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvAutoScroll.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvHelpViewer.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include <qcustomplot.h>

// Shown by GoogleTest as text.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class MainWindowWiring : public WindowTest {
protected:
    // The widget that a turn of the wheel at `at` (chart coordinates) goes
    // to: the deepest one under the mouse.
    QWidget* WidgetUnder(cqlmzyvPlot* chart, QPoint at) {
        const QPoint global = chart->mapToGlobal(at);
        QWidget* under = window->childAt(window->mapFromGlobal(global));
        EXPECT_NE(under, nullptr);
        return under;
    }
    // One turn of the wheel at `at` (chart coordinates), as the window system delivers it.
    void Wheel(cqlmzyvPlot* chart, QPoint at, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* under = WidgetUnder(chart, at);
        if (under == nullptr)
            return;
        const QPoint global = chart->mapToGlobal(at);
        const QPointF local = under->mapFromGlobal(global);
        QWheelEvent event(local, QPointF(global), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(under, &event);
    }
    // The middle of a chart's data view, in chart coordinates.
    static QPoint DataViewCentre(cqlmzyvPlot* chart) {
        return chart->Chart()->mapTo(chart, chart->DataViewRect().center());
    }
    // A picture of the detail chart once the deferred refresh has run.
    QImage DetailPicture() {
        auto* timer = window->findChild<QTimer*>("tmrAsyncPlotUpdate");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 5000));
        QApplication::processEvents();
        return window->iPlot1->grab().toImage();
    }
    // The window cursor on the overview shows the detail view.
    void ExpectWindowCursorOnView() {
        const double o = window->plotSummary->XMin(), os = window->plotSummary->XSpan();
        EXPECT_NEAR(window->plotSummary->CursorPosition(0), (window->iPlot1->XMin() - o) * 100 / os, 1e-6);
        EXPECT_NEAR(window->plotSummary->CursorPosition(1), (window->iPlot1->XMax() - o) * 100 / os, 1e-6);
    }
    // The first selected row of the event list, -1 when none is.
    int SelectedRow() {
        const QModelIndexList rows = window->treeEventList->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    // Every frame row's identifier cell, in list order.
    QStringList EventIds() {
        QStringList ids;
        for (int r = 0; r < window->EventModel->rowCount(); ++r)
            ids << window->EventModel->index(r, 5).data().toString();
        return ids;
    }
};

} // namespace

// Five notches up over the overview zoom the detail view in about its centre,
// five down zoom it out again; with Ctrl a notch pans by a tenth of the view.
TEST_F(MainWindowWiring, WheelOverTheOverviewZoomsAndPansTheDetailView) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    const QImage before = DetailPicture();
    const double m = w.iPlot1->XMin(), s = w.iPlot1->XSpan();
    const double centre = m + s / 2;
    const QPoint at = DataViewCentre(w.plotSummary);
    for (int i = 0; i < 5; ++i)
        Wheel(w.plotSummary, at, 120);
    EXPECT_NEAR(w.iPlot1->XSpan(), s * 0.8 * 0.8 * 0.8 * 0.8 * 0.8, 1e-6 * s);
    EXPECT_NEAR(w.iPlot1->XMin() + w.iPlot1->XSpan() / 2, centre, 1e-6 * s);
    ExpectWindowCursorOnView();
    EXPECT_NE(DetailPicture(), before) << "the detail chart was not redrawn";

    const double zoomed = w.iPlot1->XSpan();
    for (int i = 0; i < 5; ++i)
        Wheel(w.plotSummary, at, -120);
    EXPECT_NEAR(w.iPlot1->XSpan(), zoomed * 1.2 * 1.2 * 1.2 * 1.2 * 1.2, 1e-6 * s);
    EXPECT_NEAR(w.iPlot1->XMin() + w.iPlot1->XSpan() / 2, centre, 1e-6 * s);

    const double m2 = w.iPlot1->XMin(), s2 = w.iPlot1->XSpan();
    Wheel(w.plotSummary, at, 120, Qt::ControlModifier);
    EXPECT_NEAR(w.iPlot1->XMin(), m2 + 0.1 * s2, 1e-6 * s);
    Wheel(w.plotSummary, at, -120, Qt::ControlModifier);
    Wheel(w.plotSummary, at, -120, Qt::ControlModifier);
    EXPECT_NEAR(w.iPlot1->XMin(), m2 - 0.1 * s2, 1e-6 * s);
    EXPECT_NEAR(w.iPlot1->XSpan(), s2, 1e-9 * s);
    ExpectWindowCursorOnView();
}

// Over the detail chart the time under the mouse stays where it is.
TEST_F(MainWindowWiring, WheelOverTheDetailChartZoomsAboutTheMouse) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    const QRect view = w.iPlot1->DataViewRect();
    const QPoint pixel(view.left() + view.width() / 4, view.center().y());
    QCPAxis* axis = w.iPlot1->XAxisOf(0);
    const double t = axis->pixelToCoord(pixel.x());
    const double s = w.iPlot1->XSpan();
    const double pixelTime = s / view.width();
    const QPoint at = w.iPlot1->Chart()->mapTo(w.iPlot1, pixel);
    for (int i = 0; i < 3; ++i)
        Wheel(w.iPlot1, at, 120);
    EXPECT_NEAR(w.iPlot1->XSpan(), s * 0.8 * 0.8 * 0.8, 1e-6 * s);
    EXPECT_NEAR(axis->pixelToCoord(pixel.x()), t, 2 * pixelTime);
    ExpectWindowCursorOnView();
    Wheel(w.iPlot1, at, -120);
    EXPECT_NEAR(w.iPlot1->XSpan(), s * 0.8 * 0.8 * 0.8 * 1.2, 1e-6 * s);
    EXPECT_NEAR(axis->pixelToCoord(pixel.x()), t, 2 * pixelTime);
    // With Ctrl the view pans by a tenth of itself.
    const double m = w.iPlot1->XMin(), s2 = w.iPlot1->XSpan();
    Wheel(w.iPlot1, at, -120, Qt::ControlModifier);
    EXPECT_NEAR(w.iPlot1->XMin(), m - 0.1 * s2, 1e-6 * s);
    EXPECT_NEAR(w.iPlot1->XSpan(), s2, 1e-9 * s);
    // Over the voltage axis, left of the data view, nothing moves.
    const QPoint axisLabels = w.iPlot1->Chart()->mapTo(w.iPlot1, QPoint(view.left() - 20, view.center().y()));
    const double m3 = w.iPlot1->XMin();
    Wheel(w.iPlot1, axisLabels, 120);
    EXPECT_EQ(w.iPlot1->XMin(), m3);
    EXPECT_EQ(w.iPlot1->XSpan(), s2);
}

// The knob through the stand-in device library that reports what the test sets.
class MainWindowKnob : public MainWindowWiring {
protected:
    static constexpr const char* kLibrary = MORVANE_BINARY_DIR "/bin/fixtures/ui/lib3djoy.so";
    using SetState = void (*)(const int*, int, int);

    void SetUp() override {
        MainWindowWiring::SetUp();
        module = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        set = reinterpret_cast<SetState>(dlsym(module, "MorvaneTestSetJoyState"));
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        Rest();
        MainWindowWiring::TearDown();
        if (module != nullptr)
            dlclose(module);
    }
    void Rest() {
        if (set != nullptr) {
            const int rest[6] = {};
            set(rest, 0, 0);
        }
    }
    // The window with the knob present and the CAN example open; the knob's
    // timer is stopped so that each test ticks it by hand.
    TfrmMorvaneMain& StartWithKnob() {
        TfrmMorvaneMain& w = Start();
        EXPECT_TRUE(w.App()->Knob.LoadFrom(kLibrary));
        w.LoadSettingsIntoControls();
        tmrKnob = w.findChild<QTimer*>("tmrKnob");
        EXPECT_TRUE(tmrKnob != nullptr && tmrKnob->isActive());
        EXPECT_EQ(tmrKnob->interval(), 50);
        EXPECT_FALSE(Find<QLabel>("img3D")->isHidden());
        OpenExample("CAN 500k");
        tmrKnob->stop();
        return w;
    }
    void Tick(std::array<int, 6> axes, int button1 = 0, int button2 = 0) {
        set(axes.data(), button1, button2);
        window->AutoScroll->tmrKnobTimer();
        Rest();
    }

    void* module = nullptr;
    SetState set = nullptr;
    QTimer* tmrKnob = nullptr;
};

// Axis 5 moves pointer 1 of the detail cursor, axis 4 pointer 2.
TEST_F(MainWindowKnob, AxesMoveTheirOwnPointers) {
    TfrmMorvaneMain& w = StartWithKnob();
    w.SetDetailCursorPointers(40, 60);
    const double m = w.iPlot1->XMin(), s = w.iPlot1->XSpan();
    // 125 is 100 beyond the dead band: 3e-5 x 100 x 100 = 0.3 percent.
    Tick({0, 0, 0, 0, 0, 125});
    EXPECT_NEAR(w.iPlot1->CursorPosition(0), 39.7, 1e-9);
    EXPECT_NEAR(w.iPlot1->CursorPosition(1), 60, 1e-9);
    Tick({0, 0, 0, 0, -125, 0});
    EXPECT_NEAR(w.iPlot1->CursorPosition(0), 39.7, 1e-9);
    EXPECT_NEAR(w.iPlot1->CursorPosition(1), 60.3, 1e-9);
    Tick({0, 0, 0, 0, 25, -25}); // within the dead band
    EXPECT_NEAR(w.iPlot1->CursorPosition(0), 39.7, 1e-9);
    EXPECT_NEAR(w.iPlot1->CursorPosition(1), 60.3, 1e-9);
    // The view does not move.
    EXPECT_EQ(w.iPlot1->XMin(), m);
    EXPECT_EQ(w.iPlot1->XSpan(), s);

    // The mark axis sets the marks at those pointers; lblDeltaT shows their distance.
    Tick({0, 0, 0, -201, 0, 0});
    EXPECT_EQ(Find<QLabel>("lblDeltaT")->text(), "Not Set");
    Tick({0, 0, 0, 201, 0, 0});
    ASSERT_TRUE(w.MarkASet && w.MarkBSet);
    EXPECT_NEAR(w.MarkATime, w.iPlot1->CursorTime(0), 1e-9);
    EXPECT_NEAR(w.MarkBTime, w.iPlot1->CursorTime(1), 1e-9);
    EXPECT_NE(Find<QLabel>("lblDeltaT")->text(), "Not Set");
}

// Pan and zoom move the detail view and the window cursor with it; the
// buttons step through the events; the mode axis steps the cursor mode once
// per push.
TEST_F(MainWindowKnob, PanZoomButtonsAndMode) {
    TfrmMorvaneMain& w = StartWithKnob();
    const double m = w.iPlot1->XMin(), s = w.iPlot1->XSpan();
    Tick({150, 0, 0, 0, 0, 0});
    EXPECT_NEAR(w.iPlot1->XMin(), m - s * 0.05, 1e-9 * s);
    ExpectWindowCursorOnView();
    Tick({0, 150, 0, 0, 0, 0});
    EXPECT_NEAR(w.iPlot1->XSpan(), s * 1.04, 1e-9 * s);
    ExpectWindowCursorOnView();

    const int row = SelectedRow();
    Tick({}, 0, 1);
    EXPECT_EQ(SelectedRow(), row + 1);
    Tick({}, 1, 0);
    EXPECT_EQ(SelectedRow(), row);

    auto* modes = Find<QComboBox>("lstCursorMode");
    ASSERT_GT(modes->count(), 1);
    modes->setCurrentIndex(0);
    Tick({0, 0, 250, 0, 0, 0});
    set(std::array<int, 6>{0, 0, 250, 0, 0, 0}.data(), 0, 0);
    w.AutoScroll->tmrKnobTimer(); // still pushed: no second step
    Rest();
    EXPECT_EQ(modes->currentIndex(), 1);
    EXPECT_EQ(w.CursorMode, modes->currentData().toInt());
}

// Copying the settings into the controls again keeps the event list, on
// every road that does it.
class MainWindowRefresh : public MainWindowWiring {
protected:
    // The rows and the selected row are those of before the refresh.
    void ExpectListKept(const QStringList& before, const char* road) {
        SCOPED_TRACE(road);
        QApplication::processEvents();
        EXPECT_EQ(EventIds(), before);
        const QModelIndexList selected = window->treeEventList->selectionModel()->selectedRows();
        EXPECT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.isEmpty() ? -1 : selected.front().row(), 0);
        EXPECT_FALSE(Find<QWidget>("pnlEventList")->isHidden());
        EXPECT_EQ(window->EventModel->headerData(0, Qt::Horizontal).toString(), "TStart");
    }
};

TEST_F(MainWindowRefresh, AutoSetupDialogCancelAndOkKeepTheEventList) {
    Start();
    auto* autoButton = Find<QPushButton>("cmdAutoSetup");
    ASSERT_NE(autoButton, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return autoButton->isVisible() && autoButton->isEnabled(); },
                                tcptest::kWaitMs));
    OpenExample("CAN 500k");
    const QStringList before = EventIds();
    ASSERT_GT(before.size(), 0);
    for (const char* button : {"TntButton1", "cmdOk"}) {
        int shown = 0;
        services.onDialog = [&](QDialog& d) {
            ++shown;
            auto* press = d.findChild<QPushButton*>(button);
            ASSERT_NE(press, nullptr) << button;
            QTest::mouseClick(press, Qt::LeftButton);
        };
        QTest::mouseClick(autoButton, Qt::LeftButton);
        EXPECT_EQ(shown, 1);
        ExpectListKept(before, button);
    }
}

TEST_F(MainWindowRefresh, RefreshOverTheCommandServerKeepsTheEventList) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    const QStringList before = EventIds();
    cqlmzyvMorvaneApp& app = *w.App();
    app.TCPIPServerPort = tcptest::FreePort();
    QTest::mouseClick(Find<QPushButton>("cmdStartServer"), Qt::LeftButton);
    tcptest::Client client(app.TCPIPServerPort);
    ASSERT_TRUE(client.Connected());
    client.Send("refreshgui\n");
    EXPECT_EQ(client.Reply(), "ok refreshgui");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.RefreshRequest; }, tcptest::kWaitMs));
    ExpectListKept(before, "refreshgui");

    // A script that gives channel A a decoder of other columns: the columns
    // change at the refresh, the rows stay until the next decode.
    int flexRay = -1;
    for (int i = 0; i < app.Configurations.Count() && flexRay < 0; ++i)
        if (app.Configurations.Item(i)->DecoderType == 1)
            flexRay = i;
    ASSERT_GE(flexRay, 0);
    const int columns = w.EventModel->columnCount();
    client.Send("decodercha " + std::to_string(flexRay) + "\nrefreshgui\n");
    EXPECT_EQ(client.Reply(), "ok decodercha");
    EXPECT_EQ(client.Reply(), "ok refreshgui");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.RefreshRequest; }, tcptest::kWaitMs));
    QApplication::processEvents();
    EXPECT_NE(w.EventModel->columnCount(), columns);
    EXPECT_EQ(EventIds(), before);
    EXPECT_EQ(w.lstDecodingChannel[0]->currentData().toInt(), flexRay);
}

TEST_F(MainWindowRefresh, VisitingTheDecoderTemplatesKeepsTheEventList) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    const QStringList before = EventIds();
    QTabBar* tabs = w.TntPageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    ASSERT_EQ(w.TntPageControl1->currentIndex(), 1);
    auto* configurations = Find<QListWidget>("lstDecoderSetup");
    ASSERT_GT(configurations->count(), 1);
    for (int row : {configurations->count() - 1, 0}) {
        const QRect item = configurations->visualItemRect(configurations->item(row));
        QTest::mouseClick(configurations->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        EXPECT_EQ(configurations->currentRow(), row);
    }
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(0).center());
    ASSERT_EQ(w.TntPageControl1->currentIndex(), 0);
    ExpectListKept(before, "Decoder Templates");
}

// A decoder chosen by the user clears the list (until the next decode); the
// reload then lists what the new decoder finds, and a load that finds no
// frame hides the list's panel.
TEST_F(MainWindowRefresh, ChoosingADecoderClearsAndAnEmptyLoadHidesThePanel) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    const QStringList before = EventIds();
    QComboBox* channelA = w.lstDecodingChannel[0];
    const int chosen = channelA->currentIndex();
    QTest::keyClick(channelA, Qt::Key_End); // "No Decode"
    ASSERT_EQ(channelA->currentText(), "No Decode");
    EXPECT_EQ(w.EventModel->rowCount(), 0);
    QTest::mouseClick(Find<QPushButton>("cmdReLoad"), Qt::LeftButton);
    EXPECT_EQ(w.EventModel->rowCount(), 0);
    EXPECT_TRUE(Find<QWidget>("pnlEventList")->isHidden());
    EXPECT_TRUE(Find<QFrame>("pnlMessage")->isHidden());

    channelA->setFocus();
    for (int i = channelA->currentIndex(); i > chosen; --i)
        QTest::keyClick(channelA, Qt::Key_Up);
    ASSERT_EQ(channelA->currentIndex(), chosen);
    QTest::mouseClick(Find<QPushButton>("cmdReLoad"), Qt::LeftButton);
    EXPECT_EQ(EventIds(), before);
    EXPECT_FALSE(Find<QWidget>("pnlEventList")->isHidden());
}

// Auto-scroll moves the view by bit times of the chosen channel at every tick
// of its timer, or steps through the events.
TEST_F(MainWindowWiring, AutoScrollByBitTimesAndByEvents) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    auto* check = Find<QCheckBox>("chkAutoScroll");
    auto* rate = Find<QComboBox>("lstAutoScrollRate");
    auto* kind = Find<QComboBox>("lstBits");
    auto* timer = w.findChild<QTimer*>("tmrAutoScroll");
    ASSERT_TRUE(check && rate && kind && timer);
    EXPECT_EQ(kind->itemText(0), "CHA BPS (" + w.lstDecodingChannel[0]->currentText() + ")");
    EXPECT_EQ(kind->itemText(4), "Event");
    const double bit = w.App()->ChannelDecoders.Item(0)->BitTime;
    ASSERT_GT(bit, 0);

    rate->lineEdit()->selectAll();
    QTest::keyClicks(rate->lineEdit(), "2");
    kind->setFocus();
    QTest::keyClick(kind, Qt::Key_Home);
    const double m = w.iPlot1->XMin(), s = w.iPlot1->XSpan();
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.iPlot1->XMin() > m + 4 * bit - 1e-9; }, 5000));
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_FALSE(timer->isActive());
    // Whole ticks of two bits each; the span stays.
    const double ticks = (w.iPlot1->XMin() - m) / (2 * bit);
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
    EXPECT_EQ(w.iPlot1->XSpan(), s);
    ExpectWindowCursorOnView();

    // "Event" with a rate of 0.1: the next event at every tick.
    QTest::keyClick(kind, Qt::Key_End);
    ASSERT_EQ(kind->currentText(), "Event");
    rate->lineEdit()->selectAll();
    QTest::keyClicks(rate->lineEdit(), "0.1");
    auto* tree = Find<QTreeView>("treeEventList");
    tree->selectionModel()->select(w.EventModel->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SelectedRow() >= 3; }, 5000));
    QTest::mouseClick(check, Qt::LeftButton);
    // The charts are centred on the selected event.
    const cqlmzyvWaveFormAnalysisResult* frame =
        w.EventModel->NodeAt(w.EventModel->index(SelectedRow(), 0)).Frame(*w.App());
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(w.iPlot1->XMin(), frame->StartTime - 0.15 * (frame->EndTime - frame->StartTime), 1e-6);
}

// The "Show" menu switches the decoded-bit regions and the cursor hint.
TEST_F(MainWindowWiring, ShowMenuSwitchesRegionsAndCursorHint) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    auto choose = [&](QAction* action) {
        QTest::mouseClick(Find<QPushButton>("cmdShowStuff"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.popupShow->isVisible(); }, 2000));
        const bool checked = action->isChecked();
        QTest::mouseClick(w.popupShow, Qt::LeftButton, Qt::NoModifier,
                          w.popupShow->actionGeometry(action).center());
        EXPECT_FALSE(w.popupShow->isVisible());
        return checked;
    };
    w.iPlot1->Replot();
    EXPECT_GT(w.iPlot1->DrawnRegionCount(0), 0);
    EXPECT_TRUE(choose(w.mnuShowDecoding)); // shown ticked
    EXPECT_FALSE(w.ShowDecoding);
    w.iPlot1->Replot();
    EXPECT_EQ(w.iPlot1->DrawnRegionCount(0), 0);
    EXPECT_TRUE(Screenshot("show-no-decoding", ShowsTraces | ShowsRows));
    EXPECT_FALSE(choose(w.mnuShowDecoding)); // shown without the tick
    EXPECT_TRUE(w.ShowDecoding);
    w.iPlot1->Replot();
    EXPECT_GT(w.iPlot1->DrawnRegionCount(0), 0);

    EXPECT_TRUE(w.iPlot1->CursorHintShown());
    EXPECT_TRUE(choose(w.mnuShowCursorHint));
    EXPECT_FALSE(w.ShowCursorHint);
    EXPECT_FALSE(w.iPlot1->CursorHintShown());
    EXPECT_FALSE(choose(w.mnuShowCursorHint));
    EXPECT_TRUE(w.iPlot1->CursorHintShown());
}

namespace {

class RecordingHelpViewer : public cqlmzyvHelpViewer {
public:
    QStringList pages;
    bool OpenPage(const cqlmString& path) override {
        pages << QString::fromStdString(path.ToUtf8());
        return true;
    }
};

} // namespace

// Alt+Right and Alt+Left step through the events from any control of the
// window; F1 opens the help's first page; Ctrl+Alt does nothing.
TEST_F(MainWindowWiring, ShortcutKeys) {
    TfrmMorvaneMain& w = Start();
    RecordingHelpViewer help; // in place of the one the window installs
    cqlmzyvHelpViewer::Install(&help);
    OpenExample("CAN 500k");
    auto* tree = Find<QTreeView>("treeEventList");
    ASSERT_EQ(SelectedRow(), 0);
    QWidget* targets[] = {tree, w.lstFilter, w.iPlot1->Chart()};
    int expected = 0;
    for (QWidget* target : targets) {
        SCOPED_TRACE(target->objectName().toStdString());
        QTest::keyClick(target, Qt::Key_Right, Qt::AltModifier);
        EXPECT_EQ(SelectedRow(), ++expected);
        QTest::keyClick(target, Qt::Key_Right, Qt::AltModifier);
        QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier);
        EXPECT_EQ(SelectedRow(), expected);
        QTest::keyClick(target, Qt::Key_Right, Qt::AltModifier | Qt::ControlModifier);
        EXPECT_EQ(SelectedRow(), expected);
    }
    QTest::keyClick(tree, Qt::Key_F1);
    ASSERT_EQ(help.pages.size(), 1);
    EXPECT_TRUE(help.pages[0].endsWith("help/index.html")) << help.pages[0].toStdString();
    QTest::keyClick(tree, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(help.pages.size(), 1);
    window.reset();
    cqlmzyvHelpViewer::Install(nullptr);
}

// The mark buttons put T1 at pointer 1 and T2 at pointer 2 on the overview;
// lblDeltaT shows T2 - T1 once both are set; Clear removes them.
TEST_F(MainWindowWiring, TimeMarksAndTheirDifference) {
    TfrmMorvaneMain& w = Start();
    OpenExample("CAN 500k");
    auto* label = Find<QLabel>("lblDeltaT");
    auto mark = [&](const char* text) {
        for (int i = 0; i < w.plotSummary->MarkCount(); ++i)
            if (w.plotSummary->MarkText(i) == text)
                return i;
        return -1;
    };
    EXPECT_EQ(label->text(), "Not Set");
    w.SetDetailCursorPointers(20, 70);
    QTest::mouseClick(Find<QPushButton>("cmdSetTimeDiffB"), Qt::LeftButton);
    EXPECT_EQ(label->text(), "Not Set"); // B before A
    ASSERT_GE(mark("T2"), 0);
    EXPECT_NEAR(w.plotSummary->MarkTime(mark("T2")), w.iPlot1->CursorTime(1), 1e-9);
    QTest::mouseClick(Find<QPushButton>("cmdSetTimeDiffA"), Qt::LeftButton);
    ASSERT_GE(mark("T1"), 0);
    const double t1 = w.iPlot1->CursorTime(0), t2 = w.iPlot1->CursorTime(1);
    EXPECT_NEAR(w.plotSummary->MarkTime(mark("T1")), t1, 1e-9);
    cqlmString text;
    text.FormatEngineering((t2 - t1) * 1e-6, cqlmString(u"0.000000"), cqlmString(u"s"), false);
    EXPECT_EQ(label->text(), QString::fromStdString(text.ToUtf8()));
    EXPECT_TRUE(Screenshot("time-marks", ShowsTraces | ShowsRegions | ShowsRows, {label}));

    // Set again at other pointers: the same marks move; B before A in time is negative.
    const int marks = w.plotSummary->MarkCount();
    w.SetDetailCursorPointers(80, 10);
    QTest::mouseClick(Find<QPushButton>("cmdSetTimeDiffA"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("cmdSetTimeDiffB"), Qt::LeftButton);
    EXPECT_EQ(w.plotSummary->MarkCount(), marks);
    EXPECT_NEAR(w.plotSummary->MarkTime(mark("T1")), w.iPlot1->CursorTime(0), 1e-9);
    EXPECT_TRUE(label->text().startsWith("-")) << label->text().toStdString();

    QTest::mouseClick(Find<QPushButton>("cmdClearTimeDiff"), Qt::LeftButton);
    EXPECT_EQ(label->text(), "Not Set");
    EXPECT_EQ(mark("T1"), -1);
    EXPECT_EQ(mark("T2"), -1);
    EXPECT_EQ(w.plotSummary->WatermarkText(), "Morvane");
}

// The CAN generator's frame goes through the window's own pipeline into the
// event list (with its error rows) and the charts.
TEST_F(MainWindowWiring, GeneratedCanFramesAreListedAndDrawn) {
    TfrmMorvaneMain& w = Start();
    const struct {
        const char* name;
        const char* id;
        int frameType;
        const char* length;
        const char* data;
        bool crcError;
        bool fillAck;
        const char* listedId;
        const char* listedData;
        QStringList errors;
    } cases[] = {
        {"classic", "1A5", 0, "2", "3C", false, true, "1A5", "3C 3C", {}},
        {"extended", "1ABCDEF", 1, "4", "1FF", false, true, "1ABCDEF", "FF FF FF FF", {}},
        {"CRC error", "7E0", 0, "1", "A5", true, true, "7E0", "A5", {"CRC Error"}},
        {"no acknowledge", "7E0", 0, "1", "A5", false, false, "7E0", "A5", {"Ack Error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.onDialog = [&](QDialog& d) {
            d.findChild<QLineEdit*>("txtCANID")->setText(c.id);
            auto* types = d.findChild<QComboBox*>("lstFrameType");
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Home);
            for (int k = 0; k < c.frameType; ++k)
                QTest::keyClick(types, Qt::Key_Down);
            auto* length = d.findChild<QComboBox*>("lstDataLength");
            length->setCurrentIndex(length->findText(c.length));
            d.findChild<QComboBox*>("lstDataType")->setEditText(c.data);
            d.findChild<QCheckBox*>("chkGenCRC")->setChecked(c.crcError);
            d.findChild<QCheckBox*>("chkFillAckBit")->setChecked(c.fillAck);
            QTest::mouseClick(d.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        };
        w.mnuToolsGenerateCANWaveform->trigger();
        ASSERT_EQ(w.EventModel->rowCount(), 1);
        EXPECT_EQ(EventIds(), QStringList{c.listedId});
        EXPECT_EQ(w.lstDecodingChannel[0]->currentText(), "CAN Generator");
        const int data = w.EventModel->Columns().Find(cqlmString(u"Data"));
        ASSERT_GT(data, 0);
        const QModelIndex row = w.EventModel->index(0, 0);
        EXPECT_EQ(w.EventModel->index(0, data).data().toString().trimmed(), c.listedData);
        EXPECT_EQ(w.EventModel->index(0, 3).data().toString(), QString::number(c.errors.size()));
        QStringList children;
        for (int k = 0; k < w.EventModel->rowCount(row); ++k)
            children << w.EventModel->index(k, 0, row).data().toString();
        EXPECT_EQ(children, c.errors);
        EXPECT_FALSE(Find<QWidget>("pnlEventList")->isHidden());
        EXPECT_TRUE(Find<QFrame>("pnlMessage")->isHidden());
    }
    EXPECT_TRUE(Screenshot("generated-can-frame", ShowsTraces | ShowsRegions | ShowsRows));
}
