#include "WindowFixture.h"

#include <QFrame>

using MainWindowStart = WindowTest;

TEST_F(MainWindowStart, ShowsTheExamplesPanelOnlyAtTheFirstActivation) {
    TfrmMorvaneMain& w = Start();
    EXPECT_EQ(w.windowTitle(), QString("Morvane"));
    auto* examples = Find<QFrame>("pnlExamples");
    ASSERT_NE(examples, nullptr);
    EXPECT_TRUE(examples->isVisible());
    EXPECT_TRUE(Screenshot("start"));
    examples->hide();
    // Coming back to the window (from a dialog, another program) keeps what it shows.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&w, &activation);
    EXPECT_FALSE(examples->isVisible());
}
