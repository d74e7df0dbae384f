// The main window's wiring, driven as a user drives it: wheel turns, key
// presses and clicks sent to the widgets that receive them, the knob through
// its stand-in device library, and the command server over TCP.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWheelEvent>
#include <array>
#include <dlfcn.h>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvAutoScroll.h"
#include "cqlmzyvEventTreeModel.h"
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
    // Opens an example through the examples panel, as the user does.
    void OpenExample(const QString& caption) {
        window->cmdShowExamplesClick();
        auto* list = Find<QTreeWidget>("listExamples");
        const auto found = list->findItems(caption, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << caption.toStdString();
        list->setCurrentItem(found.front());
        QTest::mouseClick(Find<QPushButton>("cmdOpenExample"), Qt::LeftButton);
        ASSERT_TRUE(Find<QFrame>("pnlMessage")->isHidden())
            << Find<QLabel>("lblErrorMessage")->text().toStdString();
        ASSERT_GT(window->EventModel->rowCount(), 0);
        QApplication::processEvents();
    }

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

    auto* tree = Find<QTreeView>("treeEventList");
    auto selectedRow = [&] {
        const QModelIndexList rows = tree->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    };
    const int row = selectedRow();
    Tick({}, 0, 1);
    EXPECT_EQ(selectedRow(), row + 1);
    Tick({}, 1, 0);
    EXPECT_EQ(selectedRow(), row);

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
