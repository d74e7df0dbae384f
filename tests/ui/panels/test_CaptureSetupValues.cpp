// The number editors of Capture Setup on the real window, typed with the
// user's keys and finished with Tab or Enter: what is kept is what is shown,
// also after a restart, and a text that is refused says the field's range.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>

#include "TypedFields.h"
#include "WindowFixture.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"

using typedfields::TypeAndFinish;

namespace {

class CaptureSetupValues : public WindowTest {
protected:
    TfrmMorvaneMain& StartActive() {
        TfrmMorvaneMain& w = Start();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.TntPageControl1->setCurrentIndex(2); // Capture Setup
        QApplication::processEvents();
        return w;
    }

    QLineEdit* Line(const char* name) { return typedfields::EditorOf(Find<QWidget>(name)); }

    // The text of a visible label that holds it, or nothing.
    QString ShownMessage(const QString& text) {
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text)
                return l->text();
        return QString();
    }
};

// A shown number read as the editor reads it ("Infinite" stands for 0).
double ShownValue(const QString& text) {
    double v = -1;
    if (text == QLatin1String("Infinite"))
        return 0;
    EXPECT_TRUE(cqlmzyvNumberText::Parse(text, cqlmzyvNumberText::KiloMegaGiga, v)) << text.toStdString();
    return v;
}

} // namespace

TEST_F(CaptureSetupValues, EachNumberIsKeptAsShownOrRefusedWithItsRange) {
    TfrmMorvaneMain& w = StartActive();
    cqlmzyvPicoScope5000& s = w.App()->Scope;
    struct Field {
        const char* editor;
        std::function<double()> stored;
        const char* refusal;
        // Which of 100, -5, 99999999999, "2,5", "abc" and "" are taken.
        bool takes[6];
    };
    const QString texts[] = {"100", "-5", "99999999999", "2,5", "abc", ""};
    const Field fields[] = {
        {"lstTriggerPercentage",
         [&] { return s.TriggerPercentage; },
         "Invalid pre-trigger: 0 to below 100 %",
         {false, false, false, false, false, false}},
        {"lstCaptureLength",
         [&] { return double(s.CaptureLengthSamples); },
         "Invalid capture length: 1 to 1000000000 samples",
         {true, false, false, false, false, false}},
        {"lstTriggerTimeout",
         [&] { return double(s.TriggerTimeOutMs); },
         "Invalid time-out: 0 to 2147483647 ms, or Infinite",
         {true, false, false, false, false, false}},
        {"lstTriggerVoltage",
         [&] { return s.TriggerVoltage; },
         "Invalid level: -5000 to 5000 V",
         {true, true, false, false, false, false}},
        {"lstHystersis",
         [&] { return s.TriggerHystersis; },
         "Invalid hysteresis: 0 to 5000 V",
         {true, false, false, false, false, false}},
        {"lstSampleRateHz",
         [&] { return 1e6 / s.SampleRateMicroSecondsPerSample; },
         "Invalid sample rate: 0 to 10000000000 samples/s",
         {true, false, false, false, false, false}},
    };
    int finished = 0;
    for (const Field& f : fields) {
        for (int t = 0; t < 6; ++t) {
            SCOPED_TRACE(std::string(f.editor) + " \"" + texts[t].toStdString() + "\"");
            QLineEdit* line = Line(f.editor);
            const QString before = line->text();
            const double kept = f.stored();
            TypeAndFinish(line, texts[t], ++finished % 2 == 0);
            if (f.takes[t]) {
                EXPECT_EQ(line->text(), texts[t]);
                EXPECT_DOUBLE_EQ(f.stored(), ShownValue(texts[t]));
                EXPECT_TRUE(ShownMessage(f.refusal).isEmpty());
            } else {
                // The value kept, as the field shows it ("100" of a rate comes back as "100.00").
                EXPECT_DOUBLE_EQ(ShownValue(line->text()), ShownValue(before));
                EXPECT_EQ(f.stored(), kept);
                EXPECT_EQ(ShownMessage(f.refusal), f.refusal);
            }
            EXPECT_DOUBLE_EQ(ShownValue(line->text()), f.stored());
        }
    }
    // "Infinite" is a time-out of 0; the period is typed with its option chosen.
    TypeAndFinish(Line("lstTriggerTimeout"), "Infinite", true);
    EXPECT_EQ(s.TriggerTimeOutMs, 0);
    QTest::mouseClick(Find<QRadioButton>("optSampleRatePeriod"), Qt::LeftButton, {}, QPoint(4, 4));
    TypeAndFinish(Line("lstSampleRate"), "99999999999", true);
    EXPECT_EQ(ShownMessage("Invalid sample period: 0 to 10000000 microseconds"),
              "Invalid sample period: 0 to 10000000 microseconds");
    EXPECT_DOUBLE_EQ(s.SampleRateMicroSecondsPerSample, 1e4);
    TypeAndFinish(Line("lstSampleRate"), "0.2", false);
    EXPECT_DOUBLE_EQ(s.SampleRateMicroSecondsPerSample, 0.2);
    // A bit rate the field refuses, and one it takes.
    auto* special = Find<QComboBox>("lstSpecialTriggerType");
    special->setFocus();
    QTest::keyClick(special, Qt::Key_Down); // "CAN Error Frame"
    auto* bitRate = Find<QLineEdit>("txtTriggerBitRate");
    ASSERT_TRUE(bitRate->isEnabled());
    TypeAndFinish(bitRate, "2,5", true);
    EXPECT_EQ(ShownMessage("Invalid bit rate: 0 to 1000000 kbit/s"), "Invalid bit rate: 0 to 1000000 kbit/s");
    EXPECT_EQ(bitRate->text(), "500");
    TypeAndFinish(bitRate, "250", false);
    EXPECT_EQ(s.SpecialTriggerBitRate, 250);

    // A restart shows what was kept.
    const double percentage = s.TriggerPercentage;
    window->close();
    window.reset();
    StartActive();
    const cqlmzyvPicoScope5000& again = window->App()->Scope;
    EXPECT_EQ(again.TriggerPercentage, percentage);
    EXPECT_EQ(again.CaptureLengthSamples, 100);
    EXPECT_EQ(again.TriggerTimeOutMs, 0);
    EXPECT_EQ(again.TriggerVoltage, -5);
    EXPECT_EQ(again.TriggerHystersis, 100);
    EXPECT_EQ(again.SampleRateMicroSecondsPerSample, 0.2);
    EXPECT_EQ(again.SpecialTriggerBitRate, 250);
    EXPECT_EQ(Line("lstCaptureLength")->text(), "100");
    EXPECT_EQ(Line("lstTriggerTimeout")->text(), "Infinite");
    EXPECT_EQ(Line("lstTriggerVoltage")->text(), "-5");
    EXPECT_EQ(Line("lstHystersis")->text(), "100");
    EXPECT_EQ(Line("lstSampleRate")->text(), "0.2");
    EXPECT_EQ(Line("txtTriggerBitRate")->text(), "250");
}

// A text typed and not finished is taken when the window closes, so a
// restart shows what was last on the screen.
TEST_F(CaptureSetupValues, ATextLeftUnfinishedIsTakenAtTheClose) {
    StartActive();
    QLineEdit* level = Line("lstTriggerVoltage");
    level->setFocus();
    level->selectAll();
    QTest::keyClicks(level, "1.25");
    window->close();
    window.reset();
    StartActive();
    EXPECT_EQ(window->App()->Scope.TriggerVoltage, 1.25);
    EXPECT_EQ(Line("lstTriggerVoltage")->text(), "1.25");
}

// A port is the whole text: "2301x" is refused as 0 and 65536 are.
TEST_F(CaptureSetupValues, APortWithTrailingLettersIsRefused) {
    TfrmMorvaneMain& w = StartActive();
    const int before = w.App()->TCPIPServerPort;
    auto* port = Find<QLineEdit>("txtPortNumber");
    for (const char* text : {"2301x", "abc", "0", "65536"}) {
        SCOPED_TRACE(text);
        TypeAndFinish(port, text, true);
        EXPECT_TRUE(Find<QLabel>("lblPortInvalid")->isVisible());
        EXPECT_EQ(w.App()->TCPIPServerPort, before);
    }
    QTest::mouseClick(Find<QPushButton>("cmdStartServer"), Qt::LeftButton);
    EXPECT_EQ(w.App()->Server.Started.load(), 0);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text, "Invalid port: 1 to 65535");
}
