// How the window's pages behave when they are larger than the window: the
// wheel over a list scrolls the page unless the user gave the list the focus;
// the scalar list shows grouped names whole.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "WindowFixture.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvScalarTreeModel.h"

namespace {

class MainWindowLayout : public WindowTest {
protected:
    // One notch of the wheel over the middle of `w`, as the platform gives it
    // to the widget under the mouse.
    static void WheelOver(QWidget* w, int delta) {
        const QPoint middle = w->rect().center();
        QWidget* under = w->childAt(middle) != nullptr ? w->childAt(middle) : w;
        const QPoint local = under->mapFrom(w, middle);
        QWheelEvent wheel(QPointF(local), QPointF(under->mapToGlobal(local)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // From the window system, so that it goes on to the parents when not taken.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(under, &wheel);
        QApplication::processEvents();
    }
};

TEST_F(MainWindowLayout, TheWheelChangesAListOnlyOnceItHasTheFocus) {
    const struct {
        bool focused;
        bool changes; // the list and the setting
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused ? "focused" : "not focused");
        TfrmMorvaneMain& w = StartActive();
        w.resize(1280, 720); // the page must be scrolled to reach its end
        QTabBar* tabs = w.TntPageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        auto* length = Find<QComboBox>("lstCaptureLength");
        auto* page = Find<QScrollArea>("scrollCaptureSetup");
        ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
        // The user clicks into the list's field, or into another one.
        QComboBox* clicked = c.focused ? length : Find<QComboBox>("lstTriggerVoltage");
        QTest::mouseClick(clicked->lineEdit(), Qt::LeftButton);
        ASSERT_EQ(length->hasFocus(), c.focused);
        const QString shown = length->currentText();
        const int stored = w.App()->Scope.CaptureLengthSamples;
        const int scrolled = page->verticalScrollBar()->value();
        WheelOver(length, -120);
        EXPECT_EQ(length->currentText() != shown, c.changes) << length->currentText().toStdString();
        EXPECT_EQ(w.App()->Scope.CaptureLengthSamples != stored, c.changes);
        EXPECT_EQ(page->verticalScrollBar()->value() != scrolled, !c.changes) << "the page scrolls instead";
        EXPECT_EQ(length->hasFocus(), c.focused) << "the wheel gives no focus";
        window.reset();
    }
}

// With more than one channel decoding, the scalars are grouped under their
// channels, one indentation further right, and still shown whole.
TEST_F(MainWindowLayout, GroupedScalarNamesAreShownWhole) {
    TfrmMorvaneMain& w = Start();
    OpenExample("I2C EEPROM");
    const QModelIndexList groups = w.ScalarModel->GroupIndexes();
    ASSERT_FALSE(groups.isEmpty());
    QTreeView* tree = w.treeScalars;
    int names = 0;
    for (const QModelIndex& group : groups)
        for (int r = 0; r < w.ScalarModel->rowCount(group); ++r) {
            const QModelIndex name = w.ScalarModel->index(r, 0, group);
            const QString text = name.data().toString();
            // The text and the margins the list draws it within.
            const int needed = tree->fontMetrics().horizontalAdvance(text) +
                               2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
            EXPECT_GE(tree->visualRect(name).width(), needed) << text.toStdString();
            ++names;
        }
    EXPECT_GT(names, 0);
    EXPECT_TRUE(Screenshot("grouped-scalars", ShowsWindow, {tree}));
}

} // namespace
