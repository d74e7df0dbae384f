// The number editors of the Decoder Templates page on the real window, typed
// with the user's keys and finished with Tab or Enter: what is kept is what is
// shown, also after a restart, and a refused text says the field's range.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>

#include "TypedFields.h"
#include "WindowFixture.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"

using typedfields::TypeAndFinish;

namespace {

// Runs on the full main window, so these tests use the real settings folder and the page as the
// window sets it up, including a restart in between.
class DecoderSetupValues : public WindowTest {
protected:
    // The window on the Decoder Templates page with the SWCAN configuration shown.
    TfrmMorvaneMain& StartOnSwcan() {
        TfrmMorvaneMain& w = Start();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.TntPageControl1->setCurrentIndex(1);
        auto* list = Find<QListWidget>("lstDecoderSetup");
        const auto found = list->findItems("SWCAN", Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        // Selecting the one item named SWCAN shows that configuration; processEvents lets the page
        // handle the change before anything is typed.
        list->setCurrentItem(found.front());
        QApplication::processEvents();
        return w;
    }
    // Index 5 is SWCAN in the defaults of a fresh settings folder, the same configuration that
    // StartOnSwcan selects by name.
    cqlmzyvMorvaneDecoderTemplate& Swcan() { return *window->App()->Configurations.Item(5); }
    // The field is read back by name as text and converted, so the test checks what the
    // configuration gives out, not a member read directly.
    double Stored(const char* field) {
        cqlmString out;
        EXPECT_TRUE(Swcan().GetSetValue(cqlmString(field), cqlmString(), out, false)) << field;
        return out.ToDouble();
    }
    QLineEdit* Line(const char* name) { return typedfields::EditorOf(Find<QWidget>(name)); }
    // Reads a shown number with K and M letters only; Capture Setup's values also allow G.
    static double ShownValue(const QString& text) {
        double v = -1;
        EXPECT_TRUE(cqlmzyvNumberText::Parse(text, cqlmzyvNumberText::KiloMega, v)) << text.toStdString();
        return v;
    }
};

} // namespace

TEST_F(DecoderSetupValues, EachNumberIsKeptAsShownOrRefusedWithItsRange) {
    StartOnSwcan();
    // Every editor of the configuration enabled, as the user does it.
    for (const char* box : {"chkManualVoltage", "chkGMAutoSwitch", "chkEnableCANFD", "chkManualThreshold"}) {
        auto* b = Find<QCheckBox>(box);
        if (!b->isChecked())
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
        ASSERT_TRUE(b->isChecked()) << box;
    }
    struct Field {
        const char* editor;
        const char* field;
        const char* refusal;
        bool takes[6]; // of 100, -5, 99999999999, "2,5", "abc" and ""
    };
    const QString texts[] = {"100", "-5", "99999999999", "2,5", "abc", ""};
    const char* volts = " -10000 to 10000 V";
    const Field fields[] = {
        {"lstBaudRate", "BaudRate", "Invalid baud rate: 1 to 1000000000 bit/s", {1, 0, 0, 0, 0, 0}},
        {"lstCANFDBaudRate",
         "CANFDDataPhaseBaud",
         "Invalid data phase baud rate: 1 to 1000000000 bit/s",
         {1, 0, 0, 0, 0, 0}},
        {"txtTriggerPointHigh", "ThresholdHigh", "Invalid upper threshold:", {1, 1, 0, 0, 0, 0}},
        {"txtTriggerPointLow", "ThresholdLow", "Invalid lower threshold:", {1, 1, 0, 0, 0, 0}},
        {"txtRearmA", "RearmA", "Invalid rearm A:", {1, 1, 0, 0, 0, 0}},
        {"txtRearmB", "RearmB", "Invalid rearm B:", {1, 1, 0, 0, 0, 0}},
        {"txtVoltageRangeMin", "VoltageMin", "Invalid voltage minimum:", {1, 1, 0, 0, 0, 0}},
        {"txtVoltageRangeMax", "VoltageMax", "Invalid voltage maximum:", {1, 1, 0, 0, 0, 0}},
        {"txtSWCANHighVoltageThreshold",
         "HighVoltageThreshold",
         "Invalid high voltage threshold:",
         {1, 1, 0, 0, 0, 0}},
        {"txtIdleBitTimes", "IdleBitCount", "Invalid idle bits: 0 to 1000000 bit times", {1, 0, 0, 0, 0, 0}},
        {"txtErrorDecodeLimit",
         "ErrorDecodeLimit",
         "Invalid error limit: 0 to 2147483647 errors",
         {1, 0, 0, 0, 0, 0}},
        {"txtAutoSwitchRate",
         "HighBaudRate",
         "Invalid autoswitch baud rate: 1 to 1000000000 bit/s",
         {1, 0, 0, 0, 0, 0}},
        {"txtBitToleranceMax", "CANBitTolerance", "Invalid bit tolerance: 0 to 50 %", {0, 0, 0, 0, 0, 0}},
    };
    int finished = 0;
    std::vector<double> kept;
    for (const Field& f : fields) {
        // The volt fields' refusals end with the same range.
        const QString refusal = QString::fromLatin1(f.refusal).endsWith(':')
                                    ? QString::fromLatin1(f.refusal) + QLatin1String(volts)
                                    : QString::fromLatin1(f.refusal);
        auto* message = Find<QLabel>((std::string(f.editor) + "Message").c_str());
        for (int t = 0; t < 6; ++t) {
            SCOPED_TRACE(std::string(f.editor) + " \"" + texts[t].toStdString() + "\"");
            QLineEdit* line = Line(f.editor);
            ASSERT_TRUE(line->isEnabled());
            const QString before = line->text();
            const double value = Stored(f.field);
            // The last argument alternates from one typing to the next, so every field is finished
            // both ways.
            TypeAndFinish(line, texts[t], ++finished % 2 == 0);
            if (f.takes[t]) {
                EXPECT_EQ(line->text(), texts[t]);
                EXPECT_DOUBLE_EQ(Stored(f.field), ShownValue(texts[t]));
                EXPECT_FALSE(message->isVisible());
            } else {
                // A refused text brings back the exact earlier text.
                EXPECT_EQ(line->text(), before);
                EXPECT_EQ(Stored(f.field), value);
                EXPECT_TRUE(message->isVisible());
                EXPECT_EQ(message->text(), refusal);
            }
            // Holds after each text, taken or refused: the shown text parses to the stored value.
            EXPECT_DOUBLE_EQ(ShownValue(line->text()), Stored(f.field));
        }
        // Keeps the value left after the six texts, the last one taken: -5 for the volt fields,
        // 100 for the rates and counts, and the bit tolerance's earlier value, since it takes
        // none.
        kept.push_back(Stored(f.field));
    }

    // A restart shows what was kept.
    window->close();
    window.reset();
    StartOnSwcan();
    for (size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(fields[i].editor);
        // After the restart both the stored field and the shown text must match what was kept
        // before closing.
        EXPECT_EQ(Stored(fields[i].field), kept[i]);
        EXPECT_DOUBLE_EQ(ShownValue(Line(fields[i].editor)->text()), kept[i]);
    }
}
