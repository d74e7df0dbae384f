/*
 * Tests of the main window as first shown: its title, the examples panel that appears at the first
 * activation only, closing that writes the settings file and leaves the window without an app, and
 * the setup pages placed in their tabs. Each test builds its window through the fixture's Start().
 */
#include "WindowFixture.h"

#include <QFrame>
#include <QTabWidget>
#include <filesystem>

#include "cqlmzyvMorvaneApp.h"

using MainWindowStart = WindowTest;

TEST_F(MainWindowStart, ShowsTheExamplesPanelOnlyAtTheFirstActivation) {
    TfrmMorvaneMain& w = Start();
    EXPECT_EQ(w.windowTitle(), QString("Morvane"));
    auto* examples = Find<QFrame>("pnlExamples");
    ASSERT_NE(examples, nullptr);
    EXPECT_TRUE(examples->isVisible());
    EXPECT_TRUE(Screenshot("start", ShowsWindow, {Find<QWidget>("listExamples")}));
    // Hidden by hand, so a later activation that showed the panel again would fail the next check.
    examples->hide();
    // Coming back to the window (from a dialog, another program) keeps what it shows.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&w, &activation);
    EXPECT_FALSE(examples->isVisible());
}

TEST_F(MainWindowStart, CloseSavesTheSettingsAndLaterEventsDoNothing) {
    TfrmMorvaneMain& w = Start();
    w.App()->DefaultEvent = 0;
    w.close();
    // Closing drops the app, which is what the handler calls below then meet.
    EXPECT_EQ(w.App(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(settings / "morvane defaults.xml"));
    // Handlers and timers that still run find nothing to act on.
    w.cmdReLoadClick();
    w.cmdNextEventClick();
    w.UpdateDetailPlot();
    w.LoadSettingsIntoControls();
    // Grabbing paints the window, so drawing code also runs with no app.
    w.grab();
}

TEST_F(MainWindowStart, SetupPagesAreInTheirTabs) {
    TfrmMorvaneMain& w = Start();
    auto* tabs = Find<QTabWidget>("TntPageControl1");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(1), "Decoder Templates");
    EXPECT_EQ(tabs->tabText(2), "Capture Setup");
    EXPECT_NE(Find<QWidget>("lstDecoderSetup"), nullptr);
    EXPECT_NE(Find<QWidget>("groupTCPServer"), nullptr);
    EXPECT_NE(Find<QWidget>("pnlScope"), nullptr);
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(Screenshot("tab-decoder-templates", ShowsWindow, {Find<QWidget>("lstDecoderSetup")}));
    tabs->setCurrentIndex(2);
    EXPECT_TRUE(Screenshot("tab-capture-setup", ShowsWindow, {Find<QWidget>("groupTCPServer")}));
    // CurrentPage follows the tab index set just above, here 2.
    EXPECT_EQ(w.CurrentPage(), 2);
}
