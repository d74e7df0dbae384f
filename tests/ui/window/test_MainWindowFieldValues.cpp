// The fields of the event-list row and the Modify prompts on the real
// window, typed with the user's keys: what is kept is what is shown, a text
// that cannot be kept is refused with its range, and the wheel changes no
// list or slider the user has not focused.
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "TypedFields.h"
#include "WindowFixture.h"
#include "cqlmzyvAutoScroll.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"

using typedfields::TypeAndFinish;

namespace {

class MainWindowFieldValues : public WindowTest {
protected:
    // The number a shown text stands for.
    static double ShownValue(const QString& text) {
        double v = 0;
        EXPECT_TRUE(cqlmzyvNumberText::Parse(text, "", v)) << text.toStdString();
        return v;
    }
};

const QString kTexts[] = {"100", "-5", "99999999999", "2,5", "abc", ""};

} // namespace

// One tick of auto-scroll by channel A's bit times moves the view by the rate
// the field shows: a text the field cannot take leaves the rate before it.
TEST_F(MainWindowFieldValues, TheAutoScrollRateIsTheRateShown) {
    TfrmMorvaneMain& w = StartActive();
    OpenExample("CAN 500k");
    auto* rate = Find<QComboBox>("lstAutoScrollRate");
    auto* problem = Find<QLabel>("lblAutoScrollProblem");
    ASSERT_TRUE(rate && problem);
    const double bit = w.App()->ChannelDecoders.Item(0)->BitTime;
    const double middle = (w.iPlot1->XMin() + w.iPlot1->XMax()) / 2;
    const double span = bit * 10;
    const bool takes[] = {true, true, false, false, false, false};
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE("\"" + kTexts[t].toStdString() + "\"");
        const QString before = rate->currentText();
        TypeAndFinish(rate->lineEdit(), kTexts[t], t % 2 == 0);
        EXPECT_EQ(rate->currentText(), takes[t] ? kTexts[t] : before);
        EXPECT_EQ(problem->isVisible(), !takes[t]);
        if (!takes[t]) {
            EXPECT_EQ(problem->text(), "Invalid autoscroll rate: -1000 to 1000");
            if (t == 2) {
                EXPECT_TRUE(Screenshot("autoscroll-rate-refused"));
            }
        }
        w.iPlot1->SetXRange(middle, span);
        w.AutoScroll->tmrAutoScrollTimer();
        EXPECT_NEAR(w.iPlot1->XMin() - middle, bit * ShownValue(rate->currentText()), 1e-6);
    }
}

// Each Modify prompt takes the number typed as a whole, within a range that
// keeps every sample finite and within reach, or asks again naming the range.
// A factor of 0 leaves a channel that a later offset still moves.
TEST_F(MainWindowFieldValues, TheModifyPromptsTakeTheNumberTypedOrAskAgainWithTheRange) {
    TfrmMorvaneMain& w = StartActive();
    OpenExample("CAN 500k");
    cqlmzyvWaveForm& a = *w.App()->Traces.Item(0);
    ASSERT_EQ(a.StorageMode, cqlmzyvWaveForm::ModeSamples);
    services.promptShown = true;
    enum { Peak, Multiply, Offset };
    const struct {
        int how;
        const char* text;
        bool takes;
    } cases[] = {
        {Multiply, "2,5", false},
        {Multiply, "abc", false},
        {Multiply, "", false},
        {Multiply, "1e300", false},
        {Multiply, "inf", false},
        {Multiply, "nan", false},
        {Multiply, "99999999999", false},
        {Multiply, "-5", true},
        {Multiply, "-0.2", true},
        {Multiply, "0", true},
        {Offset, "2,5", false},
        {Offset, "1e300", false},
        {Offset, "99999999999", false},
        {Offset, "1", true},
        {Peak, "abc", false},
        {Peak, "0", false},
        {Peak, "100", true},
        {Offset, "-150", true},
    };
    const char* refusals[] = {"Invalid peak voltage: ", "Invalid factor: ", "Invalid offset: "};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.how) + " \"" + c.text + "\"");
        const double max = a.GetMaxValue(), min = a.GetMinValue();
        int asked = 0;
        QString second;
        services.numberLabels.clear();
        services.onDialog = [&](QDialog& d) {
            auto* prompt = qobject_cast<QInputDialog*>(&d);
            ASSERT_NE(prompt, nullptr);
            if (++asked == 1) {
                TypeAndFinish(d.findChild<QLineEdit*>(), c.text, false);
                return;
            }
            second = d.findChild<QLineEdit*>()->text();
            if (&c == &cases[0])
                d.grab().save(QStringLiteral(MORVANE_BINARY_DIR "/screenshot-modify-refused.png"));
            d.reject();
        };
        auto* entry = w.findChild<QAction*>(QStringLiteral("mnuModifyA%1").arg(c.how));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(asked, c.takes ? 1 : 2);
        if (!c.takes) {
            ASSERT_EQ(services.numberLabels.size(), 2);
            EXPECT_TRUE(services.numberLabels[1].contains(QLatin1String("\n") + refusals[c.how]))
                << services.numberLabels[1].toStdString();
            EXPECT_EQ(second, c.text) << "the text typed is shown again";
            EXPECT_EQ(a.GetMaxValue(), max);
            EXPECT_EQ(a.GetMinValue(), min);
            continue;
        }
        const double v = ShownValue(c.text);
        const double expected = c.how == Peak ? v : c.how == Offset ? max + v : v >= 0 ? v * max : v * min;
        EXPECT_NEAR(a.GetMaxValue(), expected, 1e-6 + std::abs(a.VoltsPerCount));
        EXPECT_TRUE(std::isfinite(a.GetMinValue()));
    }
    // A channel that peaks below 0 V has no peak to scale: nothing is asked, nothing changes.
    const double low = a.GetMaxValue();
    ASSERT_LT(low, 0);
    int asked = 0;
    services.onDialog = [&](QDialog& d) {
        ++asked;
        d.reject();
    };
    w.findChild<QAction*>("mnuModifyA0")->trigger();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(a.GetMaxValue(), low);
}

// The wheel over any list or slider of the window and its dialogs that the
// user has not focused changes nothing.
TEST_F(MainWindowFieldValues, TheWheelChangesNoListOrSliderLeftUnfocused) {
    TfrmMorvaneMain& w = StartActive();
    OpenExample("CAN 500k");
    Find<QWidget>("cmdShowStuff")->setFocus(); // no list holds the focus
    int checked = 0;
    for (QWidget* field : w.findChildren<QWidget*>()) {
        auto* list = qobject_cast<QComboBox*>(field);
        auto* slider = qobject_cast<QSlider*>(field);
        auto* spin = qobject_cast<QAbstractSpinBox*>(field);
        if (!list && !slider && !spin)
            continue;
        SCOPED_TRACE(field->objectName().toStdString());
        if (list && list->count() > 1)
            list->setCurrentIndex(1); // the wheel could move either way
        auto state = [&] {
            return list ? list->currentText() : slider ? QString::number(slider->value()) : spin->text();
        };
        const QString before = state();
        for (int delta : {-120, 120}) {
            QWheelEvent wheel(QPointF(field->rect().center()),
                              QPointF(field->mapToGlobal(field->rect().center())), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            qApp->notify(field, &wheel);
        }
        QApplication::processEvents();
        EXPECT_EQ(state().toStdString(), before.toStdString());
        EXPECT_FALSE(field->hasFocus());
        ++checked;
    }
    EXPECT_GT(checked, 40);
}
