/*
 * Drives the CAN waveform generator dialog through its menu command and checks what the fake host
 * ends up with. Fill sets each widget by object name from an Entry, and Generate installs a
 * services hook that fills the shown dialog and clicks OK before the command returns. Each test
 * then reads the host's recorded loads, the app's decoder configurations and channel assignments,
 * and the frames decoded from channel A. The last tests call the dialog's own handlers directly,
 * with a local generator as its target, to check list contents, enabled states and the message
 * record.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogTestSupport.h"
#include "TfrmMorvaneGenerateCANWaveform.h"
#include "cqlmwaveGenerateCANWaveform.h"

using namespace dialog_test;

namespace {

// What the user enters.
struct Entry {
    const char* id = "7E0";
    // Row of lstFrameType; the tests treat 0 as classic, 1 as extended, 3 as remote extended and 4
    // and up as CAN FD, which is what sets EnableCANFD.
    int frameType = 0;
    const char* length = "8";
    // Edit text of lstDataType: "Random" or a hex byte that fills every data byte, so "a5" at
    // length 8 decodes as eight A5 bytes.
    const char* data = "Random";
    // Bit rates are typed in kbit/s; "500" becomes a BaudRate of 500000.
    const char* rate = "500";
    bool brs = false;
    const char* dataRate = "500";
    bool crcError = false;
    bool fillAck = true;
};

class GenerateCANTest : public DialogTest {
protected:
    // Sets the frame type first and emits activated by hand, because setCurrentIndex alone does
    // not emit it and the dialog's handler that rebuilds the length list would not run; findText
    // for a length such as "16" only succeeds on the rebuilt FD list.
    void Fill(QDialog& d, const Entry& e) {
        Child<QLineEdit>(d, "txtCANID")->setText(e.id);
        auto* types = Child<QComboBox>(d, "lstFrameType");
        types->setCurrentIndex(e.frameType);
        emit types->activated(e.frameType);
        auto* lengths = Child<QComboBox>(d, "lstDataLength");
        // findText returns -1 for a length the list lacks, which leaves no length selected.
        lengths->setCurrentIndex(lengths->findText(e.length));
        Child<QComboBox>(d, "lstDataType")->setEditText(e.data);
        Child<QLineEdit>(d, "txtBitRate")->setText(e.rate);
        Child<QCheckBox>(d, "chkBRS")->setChecked(e.brs);
        Child<QLineEdit>(d, "txtBitRateData")->setText(e.dataRate);
        Child<QCheckBox>(d, "chkGenCRC")->setChecked(e.crcError);
        Child<QCheckBox>(d, "chkFillAckBit")->setChecked(e.fillAck);
    }
    // Runs the command with the entry and OK.
    void Generate(const Entry& e) {
        // Captures the entry by reference; this is only sound because the hook runs while the menu
        // command below is still on the stack.
        services.onDialog = [&](QDialog& d) {
            Fill(d, e);
            QTest::mouseClick(Child<QPushButton>(d, "cmdOk"), Qt::LeftButton);
        };
        dialog.mnuToolsGenerateCANWaveformClick(*host);
    }
    // Adds the bool comparison as 0 or 1, so the result counts configurations described as "CAN
    // Generator".
    int GeneratorConfigurations() const {
        int n = 0;
        for (int i = 0; i < host->app->Configurations.Count(); ++i)
            n += host->app->Configurations.Item(i)->Description == "CAN Generator";
        return n;
    }
    // Each text gets a trailing ";", so no errors gives "" and one CRC error gives "CRC Error;",
    // the form the expected columns use.
    static std::string Texts(const cqlmzyvWaveFormAnalysisResultTexts& texts) {
        std::string all;
        for (int i = 0; i < texts.Count(); ++i)
            all += Utf8(*texts.Get(i)) + ";";
        return all;
    }
    static std::string Data(const cqlmzyvWaveFormAnalysisResult& frame) {
        const cqlmzyvWaveFormAnalysisResultSubItem* data = frame.FindSubItem(u"Data");
        // "(none)" keeps a frame without a Data sub-item apart from one whose data text is empty.
        return data ? Utf8(data->Text()) : "(none)";
    }

    TfrmMorvaneGenerateCANWaveform dialog;
};

// Each byte is followed by a space, so Repeat("A5", 2) is "A5 A5 ", matching the decoder's data
// text with its trailing space.
std::string Repeat(const char* byte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(byte) + " ";
    return s;
}

} // namespace

// Each frame the user describes is decoded from channel A as that frame,
// with the errors the entry asks for and no others.
TEST_F(GenerateCANTest, TheDescribedFrameIsDecoded) {
    Entry classic;
    classic.data = "a5";
    Entry extended;
    extended.id = "1ABCDEF";
    extended.frameType = 1;
    extended.length = "4";
    // A value wider than a byte: the extended case expects it to decode as FF in each of the four
    // bytes.
    extended.data = "1FF";
    extended.rate = "250";
    Entry fd;
    fd.id = "123";
    fd.frameType = 4;
    fd.length = "16";
    fd.data = "CC";
    fd.brs = true;
    fd.dataRate = "2000";
    // Copies of classic, so each differs from it in one check mark only.
    Entry crc = classic;
    crc.crcError = true;
    Entry noAck = classic;
    noAck.fillAck = false;
    const struct {
        const char* name;
        Entry entry;
        int id;
        std::string data;
        // Expected BaudRate in bit/s; the FD case keeps 500000 because it holds the arbitration
        // rate, not the 2000 kbit/s data rate.
        double rate;
        const char* errors;
    } cases[] = {
        {"classic", classic, 0x7E0, Repeat("A5", 8), 500000, ""},
        {"extended", extended, 0x1ABCDEF, Repeat("FF", 4), 250000, ""},
        {"FD with BRS", fd, 0x123, Repeat("CC", 16), 500000, ""},
        {"CRC error", crc, 0x7E0, Repeat("A5", 8), 500000, "CRC Error;"},
        {"no acknowledge", noAck, 0x7E0, Repeat("A5", 8), 500000, "Ack Error;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host keeps loads across iterations, so each case checks for exactly one more.
        const size_t loads = host->loads.size();
        Generate(c.entry);
        ASSERT_EQ(host->loads.size(), loads + 1);
        const FakeHost::Load& load = host->loads.back();
        EXPECT_TRUE(load.loaded);
        EXPECT_EQ(load.path, "");
        EXPECT_EQ(load.importType, 0);
        EXPECT_TRUE(load.inMemory);
        // A generated waveform is loaded from memory with no path, as import type 0.
        EXPECT_FALSE(load.fromCapture); // not a capture: no filter-match actions
        // Generating leaves one channel in use, down from the four the fixture starts with.
        EXPECT_EQ(host->app->ChannelCount, 1);

        // Still one after every case, so each run replaces the previous generator configuration
        // rather than adding to it.
        EXPECT_EQ(GeneratorConfigurations(), 1);
        const cqlmzyvMorvaneDecoderTemplate& config = *host->app->Configurations.Item(host->app->DecoderChA);
        EXPECT_EQ(Utf8(config.Description), "CAN Generator");
        EXPECT_TRUE(config.IsTemplate);
        EXPECT_DOUBLE_EQ(config.BaudRate, c.rate);
        EXPECT_EQ(config.EnableCANFD, c.entry.frameType >= 4);

        const auto frames = host->Frames(0);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->MessageId, c.id);
        EXPECT_EQ(Data(*frames[0]), c.data);
        EXPECT_EQ(Texts(frames[0]->Errors), c.errors);
    }
    // Five cases, one decoder-list refresh, column build and reload-button showing each.
    EXPECT_EQ(host->decoderListRefreshes, 5);
    EXPECT_EQ(host->columnBuilds, 5);
    EXPECT_EQ(host->reloadButtonShown, 5);
    // No panel means no generation problem was reported.
    EXPECT_TRUE(host->panels.empty());
}

// The configuration of the last run goes; the other channels keep naming the
// configurations they named.
TEST_F(GenerateCANTest, ARunReplacesTheGeneratorConfigurationOnly) {
    Entry e;
    Generate(e);
    cqlmzyvMorvaneApp& app = *host->app;
    // Index 12 is where the first run put the generator configuration in this fixture.
    ASSERT_EQ(app.DecoderChA, 12);
    app.AddDecoder(9, "Mine");
    app.DecoderChB = 13;
    app.DecoderChC = 12;
    app.DecoderChD = 3;
    // Before this run indices 12 and 13 are the generator and "Mine"; removing 12 shifts "Mine" to
    // 12 and appends the new generator at 13, so B must follow "Mine", C loses its removed
    // configuration and D at 3 is untouched.
    Generate(e);
    EXPECT_EQ(GeneratorConfigurations(), 1);
    EXPECT_EQ(app.Configurations.Count(), 14);
    EXPECT_EQ(app.DecoderChA, 13);
    EXPECT_EQ(Utf8(app.Configurations.Item(app.DecoderChB)->Description), "Mine");
    // A channel that named the replaced configuration is set to no decoding rather than to the new
    // one.
    EXPECT_EQ(app.DecoderChC, cqlmzyvMorvaneApp::CodeNoDecode);
    EXPECT_EQ(app.DecoderChD, 3);
}

// Identifiers and bit rates the generator cannot use keep the dialog open,
// saying the range beside the fields, and nothing is generated.
TEST_F(GenerateCANTest, UnusableIdentifiersAndBitRatesAreRefused) {
    const char* rate = "Invalid bit rate: 1 to 100000 KHz";
    const char* standard = "Invalid CAN ID: 0 to 7FF hex";
    const char* extended = "Invalid CAN ID: 0 to 1FFFFFFF hex";
    const struct {
        const char* id;
        const char* rate;
        int frameType;
        bool brs;
        const char* dataRate;
        // An empty message marks a case that must be accepted and generate one frame.
        const char* message; // empty: generated
        double baudRate;     // of the configuration made
    } cases[] = {
        {"7E0", "", 0, false, "500", rate, 0},
        {"7E0", "0", 0, false, "500", rate, 0},
        {"7E0", "0.9", 0, false, "500", rate, 0},
        {"7E0", "2,5", 0, false, "500", rate, 0},
        {"7E0", "500x", 0, false, "500", rate, 0},
        {"7E0", "1", 0, false, "500", "", 1000},
        {"7E0", "2.5", 0, false, "500", "", 2500},
        {"7E0", "500", 4, true, "250", "With BRS the data bit rate must be at least the bit rate.", 0},
        {"7E0", "500", 4, true, "2,5", "Invalid data bit rate: 1 to 100000 KHz", 0},
        {"7E0", "500", 4, true, "500", "", 500000},
        {"7E0", "500", 0, true, "250", "", 500000},
        {"7E0", "100001", 0, false, "500", rate, 0},
        {"7E0", "500", 4, false, "", "", 500000},
        {"7E0", "500", 5, true, "999999", "Invalid data bit rate: 1 to 100000 KHz", 0},
        {"FFFF", "500", 0, false, "500", standard, 0},
        {"800", "500", 2, false, "500", standard, 0},
        {"800", "500", 4, false, "500", standard, 0},
        {"7E0x", "500", 0, false, "500", standard, 0},
        {"", "500", 0, false, "500", standard, 0},
        {"7FF", "500", 0, false, "500", "", 500000},
        {"FFFF", "500", 1, false, "500", "", 500000},
        {"1FFFFFFF", "500", 5, false, "500", "", 500000},
        {"20000000", "500", 3, false, "500", extended, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.rate + " / " + c.dataRate);
        bool stayedOpen = false;
        QString shown;
        services.onDialog = [&](QDialog& d) {
            Entry e;
            e.id = c.id;
            e.rate = c.rate;
            e.frameType = c.frameType;
            e.brs = c.brs;
            e.dataRate = c.dataRate;
            Fill(d, e);
            QTest::mouseClick(Child<QPushButton>(d, "cmdOk"), Qt::LeftButton);
            // Read straight after OK: an accepted entry closes the dialog, a refused one keeps it
            // shown.
            stayedOpen = d.isVisible();
            auto* problem = Child<QLabel>(d, "lblInputProblem");
            // The problem label only counts while visible, so a hidden stale text reads as empty.
            shown = problem->isVisible() ? problem->text() : QString();
            // Cancelling closes a dialog that stayed open so the command can return.
            if (stayedOpen)
                QTest::mouseClick(Child<QPushButton>(d, "cmdCancel"), Qt::LeftButton);
        };
        const size_t loads = host->loads.size();
        const int configurations = host->app->Configurations.Count();
        dialog.mnuToolsGenerateCANWaveformClick(*host);
        const bool accepted = *c.message == 0;
        EXPECT_EQ(stayedOpen, !accepted);
        EXPECT_EQ(shown.toStdString(), c.message);
        // Problems go to the label beside the fields, never to a message box.
        EXPECT_TRUE(services.messages.empty());
        EXPECT_EQ(host->loads.size(), loads + (accepted ? 1 : 0));
        if (accepted) {
            const auto* made = host->app->Configurations.Item(host->app->DecoderChA);
            EXPECT_EQ(made->BaudRate, c.baudRate);
            const auto frames = host->Frames(0);
            ASSERT_EQ(frames.size(), 1u);
            // The identifier is parsed as hex; only accepted cases reach here, so no trailing junk
            // is left for stoul.
            EXPECT_EQ(frames[0]->MessageId, int(std::stoul(c.id, nullptr, 16)));
        } else {
            // A refused entry adds no configuration.
            EXPECT_EQ(host->app->Configurations.Count(), configurations);
        }
    }
}

// The slowest bit rate with the longest FD frame is expected to fail in generation, after the
// dialog accepted it.
TEST_F(GenerateCANTest, AFrameTooLongToRenderChangesNothing) {
    Entry e;
    e.rate = "1";
    e.frameType = 4;
    e.length = "64";
    e.brs = true;
    e.dataRate = "100000";
    // Taken before the run to show channel A's trace samples are left as they were.
    const int traceSamples = host->app->Traces.Item(0)->SampleCount();
    Generate(e);
    ASSERT_EQ(host->panels.size(), 1u);
    EXPECT_EQ(host->panels[0].title, "Invalid message setup");
    EXPECT_EQ(host->panels[0].description, "Problem generating CAN message");
    EXPECT_TRUE(host->loads.empty());
    EXPECT_EQ(GeneratorConfigurations(), 0);
    // The channel count stays at the fixture's four, unlike a successful run that sets one.
    EXPECT_EQ(host->app->ChannelCount, 4);
    EXPECT_EQ(host->app->Traces.Item(0)->SampleCount(), traceSamples);
}

TEST_F(GenerateCANTest, ListsFollowTheFrameTypeAndTheRecordTakesEveryCheckMark) {
    cqlmwaveGenerateCANWaveform generator;
    dialog.Generator = &generator;
    // With Generator set first, InitDialog fills the lists for the classic type: lengths 0 to 8,
    // with 8 chosen.
    dialog.InitDialog();
    EXPECT_EQ(dialog.lstDataLength->count(), 9);
    EXPECT_EQ(dialog.lstDataLength->currentText(), "8");
    dialog.lstFrameType->setCurrentIndex(5);
    dialog.lstFrameTypeClick();
    // An FD type lists 16 lengths up to 64, and the data rate field is enabled only once BRS is
    // checked.
    EXPECT_EQ(dialog.lstDataLength->count(), 16);
    EXPECT_TRUE(dialog.chkBRS->isEnabled());
    EXPECT_FALSE(dialog.txtBitRateData->isEnabled());
    dialog.chkBRS->setChecked(true);
    dialog.chkBRSClick();
    EXPECT_TRUE(dialog.txtBitRateData->isEnabled());
    dialog.lstDataLength->setCurrentIndex(15);
    EXPECT_EQ(dialog.lstDataLength->currentText(), "64");
    dialog.lstFrameType->setCurrentIndex(0);
    dialog.lstFrameTypeClick();
    // Leaving FD with 64 selected falls back to 8, and returning to FD keeps 8 rather than
    // restoring 64.
    EXPECT_EQ(dialog.lstDataLength->currentText(), "8");
    EXPECT_FALSE(dialog.chkBRS->isEnabled());
    EXPECT_FALSE(dialog.groupCANFD->isEnabled());
    dialog.lstFrameType->setCurrentIndex(4);
    dialog.lstFrameTypeClick();
    EXPECT_EQ(dialog.lstDataLength->currentText(), "8");

    // Check marks are copied into the message even where their controls are disabled: BRS stays 1
    // from above and ESI is taken as set.
    dialog.lstFrameType->setCurrentIndex(3); // remote extended, FD controls disabled
    dialog.lstFrameTypeClick();
    dialog.chkESI->setChecked(true);
    dialog.chkCANFDUseISO->setChecked(false);
    dialog.lstDataType->setEditText("Random");
    // Leading spaces and lower-case hex are accepted in the identifier.
    dialog.txtCANID->setText("  1f");
    dialog.FillCanMessageFromDialog();
    const auto& m = generator.Message;
    EXPECT_EQ(m.Identifier, 0x1Fu);
    EXPECT_EQ(m.IsRemote, 1);
    EXPECT_EQ(m.IsExtended, 1);
    EXPECT_EQ(m.IsCANFD, 0);
    EXPECT_EQ(m.BRS, 1);
    EXPECT_EQ(m.ESI, 1);
    EXPECT_EQ(m.UseISO, 0);
    EXPECT_EQ(m.DataLength, 8);
    // Random data is drawn so that no byte reaches 255.
    for (int i = 0; i < 8; ++i)
        EXPECT_LT(m.Data[i], 255);
    // Data text that is not hex yields a first byte of 0.
    dialog.lstDataType->setEditText("zz");
    dialog.FillCanMessageFromDialog();
    EXPECT_EQ(m.Data[0], 0);
    // The generator is local to this test while the dialog is a fixture member, so the pointer is
    // cleared before the generator goes out of scope.
    dialog.Generator = nullptr;
}

// Cancelling loads nothing, adds no generator configuration, refreshes no decoder list and keeps
// four channels.
TEST_F(GenerateCANTest, CancelChangesNothing) {
    services.onDialog = [&](QDialog& d) {
        QTest::mouseClick(Child<QPushButton>(d, "cmdCancel"), Qt::LeftButton);
    };
    dialog.mnuToolsGenerateCANWaveformClick(*host);
    EXPECT_TRUE(host->loads.empty());
    EXPECT_EQ(GeneratorConfigurations(), 0);
    EXPECT_EQ(host->decoderListRefreshes, 0);
    EXPECT_EQ(host->app->ChannelCount, 4);
}

TEST_F(GenerateCANTest, Screenshot) {
    dialog.lstFrameType->setCurrentIndex(4);
    dialog.InitDialog();
    Screenshot(dialog, "generate-can-waveform");
}
