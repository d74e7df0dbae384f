// The capture controls against the simulated oscilloscope beside the test
// binary, whose channels carry CAN traffic at 500 kbit/s: identifiers 0x100 to
// 0x107 on channel A.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>

#include "PanelTestHost.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvDecoderSetupPage.h"

namespace {

// Upper bounds for the QTest::qWaitFor polls below: 10 s for the unit to finish opening and 30 s
// for a capture loop to end. A wait that runs out fails the ASSERT around it and ends that test.
constexpr int kOpenWaitMs = 10000;
constexpr int kCaptureWaitMs = 30000;

// The oscilloscope's settings by name, and the capture settings of the application.
std::map<std::string, std::string> ScopeSettings(cqlmzyvMorvaneApp& app) {
    // Each name is read back as text through the scope's GetSetValue. Comparing two snapshots
    // therefore catches a change to any of these settings, including ones a control was never
    // meant to touch.
    static const char* keys[] = {"CaptureType",
                                 "ProbeAFactor",
                                 "ProbeBFactor",
                                 "ProbeCFactor",
                                 "ProbeDFactor",
                                 "VoltageRangeA",
                                 "VoltageRangeB",
                                 "VoltageRangeC",
                                 "VoltageRangeD",
                                 "ScopeModelType",
                                 "CouplingA",
                                 "CouplingB",
                                 "CouplingC",
                                 "CouplingD",
                                 "TriggerSource",
                                 "TriggerVoltage",
                                 "TriggerDirection",
                                 "TriggerHystersis",
                                 "TriggerPercentage",
                                 "SampleRateMicroSecondsPerSample",
                                 "CaptureLengthSamples",
                                 "CaptureRepeatMode",
                                 "TriggerSpecialType",
                                 "TriggerTimeOutMs",
                                 "SpecialTriggerBitRate",
                                 "SampleRateFrequencySpec"};
    std::map<std::string, std::string> s;
    for (const char* key : keys) {
        cqlmString name(key);
        cqlmString out;
        // Every key must be readable. A failed read is reported with its key, and the map still
        // gets whatever out holds.
        EXPECT_TRUE(app.Scope.GetSetValue(name, cqlmString(), out, false, cqlmzyvSettingOrigin::Command))
            << key;
        s[key] = Utf8(out);
    }
    // Application flags are stored as "1" or "0", so they compare directly with the table values
    // in EachSetupEditorChangesExactlyItsSetting; for example, clicking chkAutoSave expects "1".
    s["WaveFilePlayOnMatch"] = app.WaveFilePlayOnMatch ? "1" : "0";
    s["WaveFilePath"] = Utf8(app.WaveFilePath);
    s["AutoSave"] = app.AutoSave ? "1" : "0";
    s["AutoSavePath"] = Utf8(app.AutoSavePath);
    s["AutoRearm"] = app.AutoRearm ? "1" : "0";
    return s;
}

// Builds the controls on the PanelTest host with a short capture setup. Its helpers drive widgets
// by object name through the same signals a user's action would raise, so the controls react as
// they would in use.
class CaptureControlsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // 10 ms of bus at 10 MS/s: some twenty frames.
        App().Scope.SampleRateMicroSecondsPerSample = 0.1;
        App().Scope.CaptureLengthSamples = 100000;
        // The 2.0 V trigger is a level the simulated bus reaches, unlike the 100 V used in
        // StopEndsACaptureThatWaitsForItsTrigger. The 1000 ms time-out bounds a capture whose
        // trigger never fires.
        App().Scope.TriggerVoltage = 2.0;
        App().Scope.TriggerTimeOutMs = 1000;
        // The controls are made after the settings above, so LoadSettingsIntoControls shows them.
        // MakeControls is virtual, so CaptureDriverFailureTest swaps in its own subclass here.
        controls = MakeControls();
    }
    void TearDown() override {
        // The host's pointer is cleared before the controls are destroyed, so PanelTest::TearDown
        // never sees a pointer to a freed object.
        host->capture = nullptr;
        controls.reset();
        PanelTest::TearDown();
    }

    // Registers the new controls with the host as its capture object, then fills every widget from
    // the current settings.
    virtual std::unique_ptr<cqlmzyvCaptureControls> MakeControls() {
        auto c = std::make_unique<cqlmzyvCaptureControls>(*host);
        host->capture = c.get();
        c->LoadSettingsIntoControls();
        return c;
    }

    template <class W> W* Find(const char* name) {
        // Searches the capture row first, then the setup page. A widget missing from both is a
        // non-fatal failure named after the widget, and null is returned.
        W* w = controls->CaptureRow()->findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr)
            w = controls->SetupPage()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* CaptureButton() { return Find<QPushButton>("cmdCaptureWaveForm"); }
    // setCurrentIndex alone does not emit activated, which Qt raises only for a user's pick.
    // Emitting it by hand makes the controls handle the change as a user choice.
    void Choose(const char* name, int index) {
        auto* list = Find<QComboBox>(name);
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    // For an editable combo box, typing goes through its line edit. selectAll makes the typed text
    // replace the old text, and Return commits it. The ASSERT inside this helper only returns from
    // the helper, so the calling test carries on.
    void Type(const char* name, const QString& text) {
        QWidget* w = Find<QWidget>(name);
        QLineEdit* edit = qobject_cast<QLineEdit*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Pastes a whole text at once and leaves the editor: one change, without the typed text's first keys.
    void Paste(const char* name, const QString& text) {
        QWidget* w = Find<QWidget>(name);
        QLineEdit* edit = qobject_cast<QLineEdit*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
        emit edit->textEdited(text);
        emit edit->editingFinished();
    }

    // Shows the window and waits until the unit is open.
    void Open() {
        controls->FormShow();
        // An enabled button is the sign that opening has finished. The text check that follows
        // separates success ("Capture") from a failed open, which leaves "Rescan".
        ASSERT_TRUE(QTest::qWaitFor([&] { return CaptureButton()->isEnabled(); }, kOpenWaitMs));
        ASSERT_EQ(CaptureButton()->text().toStdString(), "Capture");
        EXPECT_TRUE(App().Scope.IsOpenComplete());
    }
    // Both conditions are needed, since either can change before the other when a capture ends.
    bool Idle() { return CaptureButton()->isEnabled() && !App().isrunning; }
    // Presses Capture and waits for the capture loop to end by itself.
    void CaptureAndWait() {
        CaptureButton()->click();
        // Pressing Capture must set isrunning before click returns. If it does not, the
        // description of the last problem panel explains why.
        ASSERT_TRUE(App().isrunning) << (host->panels.empty() ? "" : host->panels.back().description);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kCaptureWaitMs));
    }
    // Channel A's frames are the unit's, decoded without errors (a frame cut
    // by the end of the capture only warns).
    void ExpectCleanCanFrames() {
        // Channel A is index 0. At least 5 of the roughly twenty frames must be present. Every
        // frame must have no errors, but frames with warnings skip only the identifier check.
        const auto frames = host->Frames(0);
        ASSERT_GE(frames.size(), 5u);
        for (const auto* f : frames) {
            EXPECT_EQ(f->ErrorCount, 0);
            if (f->WarningCount != 0)
                continue;
            EXPECT_GE(f->MessageId, 0x100);
            EXPECT_LE(f->MessageId, 0x107);
        }
    }

    std::unique_ptr<cqlmzyvCaptureControls> controls;
};

} // namespace

TEST_F(CaptureControlsTest, ASingleBlockCaptureEndsDecodedInThePipeline) {
    // Before Open, pressing Capture returns false and starts nothing.
    EXPECT_FALSE(controls->PressCaptureButton()); // no unit open yet
    Open();
    EXPECT_TRUE(
        Find<QLabel>("lblScopeMaxSamples")->text().startsWith("Max Samples (shared by all channels) : "));
    CaptureAndWait();
    // Exactly one load follows a single block capture. It comes from the capture, not from memory.
    ASSERT_EQ(host->loads.size(), 1u);
    EXPECT_TRUE(host->loads[0].fromCapture);
    EXPECT_FALSE(host->loads[0].inMemory);
    ExpectCleanCanFrames();
    EXPECT_TRUE(App().hascaptureddata);
    EXPECT_EQ(host->yReRanges, 4);
    EXPECT_GE(host->examplesHidden, 1);
    ASSERT_FALSE(host->fileNameLabels.empty());
    EXPECT_EQ(host->fileNameLabels.back(), "");
    EXPECT_FALSE(Find<QPushButton>("cmdStopCapture")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("lblCapturing")->isHidden());
    // No problem panel was raised during the whole run.
    EXPECT_TRUE(host->panels.empty());
}

TEST_F(CaptureControlsTest, AConfigurationEditedInThePanelDecodesDifferentlyAtTheNextReload) {
    // The decoder page shares the host with the controls, and its lists are filled before the
    // capture so that its edits reach App().Configurations.
    cqlmzyvDecoderSetupPage page(*host);
    page.RefreshDecoderLists();
    Open();
    CaptureAndWait();
    ExpectCleanCanFrames();
    const size_t frames = host->Frames(0).size();

    // Channel A's configuration at a fixed 250 kbit/s: the 500 kbit/s bus no longer decodes cleanly.
    page.findChild<QCheckBox*>("chkAutoBaudRate")->click();
    QLineEdit* rate = page.findChild<QComboBox*>("lstBaudRate")->lineEdit();
    rate->selectAll();
    QTest::keyClicks(rate, "250 K");
    QTest::keyClick(rate, Qt::Key_Return);
    // "250 K" reaches configuration 0 as 250000.
    ASSERT_EQ(App().Configurations.Item(0)->BaudRate, 250000);
    // The traces already captured are processed again under the new configuration.
    host->LoadAndProcessWaveform(cqlmString(), 0, false, true);
    // This passes if the frame count differs or errors appear, so the wrong rate need not produce
    // errors, only some difference from the clean result.
    EXPECT_NE(host->Frames(0).size() == frames && host->ErrorCount(0) == 0, true);

    // Back at 500 kbit/s the same traces decode as before.
    rate->selectAll();
    QTest::keyClicks(rate, "500 K");
    QTest::keyClick(rate, Qt::Key_Return);
    host->LoadAndProcessWaveform(cqlmString(), 0, false, true);
    // Same count and no errors again: decoding depends on the configuration alone, and the
    // reloaded traces are unchanged.
    EXPECT_EQ(host->Frames(0).size(), frames);
    EXPECT_EQ(host->ErrorCount(0), 0);
}

TEST_F(CaptureControlsTest, MultipleRearmsUntilStopped) {
    Open();
    Choose("lstCaptureType", 1);
    // Index 1 of lstCaptureType sets CaptureRepeatMode to 1.
    EXPECT_EQ(App().Scope.CaptureRepeatMode, 1);
    CaptureButton()->click();
    // Three loads from one press prove the controls rearm by themselves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->loads.size() >= 3; }, kCaptureWaitMs));
    // The Capture button stays disabled for as long as the loop runs.
    EXPECT_FALSE(CaptureButton()->isEnabled());
    Find<QPushButton>("cmdStopCapture")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kCaptureWaitMs));
    const size_t loads = host->loads.size();
    ExpectCleanCanFrames();
    // Waiting three poll intervals after stopping gives a capture that was still armed time to
    // show up as a new load.
    QTest::qWait(3 * cqlmzyvCaptureControls::kPollIntervalMs);
    EXPECT_EQ(host->loads.size(), loads); // nothing armed any more
    EXPECT_TRUE(host->panels.empty());
}

TEST_F(CaptureControlsTest, FilterMatchStopsAtTheFirstCaptureHoldingTheIdentifierAndSavesIt) {
    // Short captures, so that not every one holds every identifier.
    App().Scope.CaptureLengthSamples = 20000;
    // Saved names are matched by the "match " prefix and the ".mrvs" suffix, not by the exact path
    // given here.
    App().AutoSave = true;
    App().AutoSavePath = cqlmString((folder / "match.mrvs").c_str());
    App().WaveFilePlayOnMatch = true;
    App().WaveFilePath = "/sounds/bell.wav";
    App().AutoRearm = false;
    controls->LoadSettingsIntoControls();
    // Only frames with identifier 0x105 count as a match.
    host->filterIds = {0x105};
    Open();
    Choose("lstCaptureType", 2);
    CaptureAndWait();
    ASSERT_FALSE(host->loads.empty());
    // Every load before the last is unmatched and the last one is matched, so the loop ends at the
    // first capture holding 0x105.
    for (size_t i = 0; i + 1 < host->loads.size(); ++i)
        EXPECT_FALSE(host->loads[i].matched) << i;
    EXPECT_TRUE(host->loads.back().matched);
    // The sound plays exactly once, with the configured path.
    EXPECT_EQ(host->sounds, QStringList{"/sounds/bell.wav"});
    int saved = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = e.path().filename().string();
        // rfind(..., 0) == 0 is a prefix test. The size check guards substr for names shorter than
        // the suffix.
        if (name.rfind("match ", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".mrvs")
            ++saved;
    }
    EXPECT_EQ(saved, 1);
    // The host was asked to stop, because AutoRearm is off.
    EXPECT_TRUE(host->stop);
}

TEST_F(CaptureControlsTest, AStreamingCaptureFillsDecodesAndLeavesTheUnitIdle) {
    Open();
    Find<QCheckBox>("chkStreaming")->click();
    // Two rounds show that the unit is usable again after a streaming capture. Each round adds
    // exactly one load.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CaptureAndWait();
        ASSERT_TRUE(host->panels.empty()) << host->panels[0].description;
        ASSERT_EQ(host->loads.size(), size_t(round + 1));
        ExpectCleanCanFrames();
    }
    // And a block capture after the stream.
    Find<QCheckBox>("chkStreaming")->click();
    // With streaming unchecked again, a block capture still works on the same open unit.
    CaptureAndWait();
    EXPECT_TRUE(host->panels.empty());
    ExpectCleanCanFrames();
}

TEST_F(CaptureControlsTest, StopEndsACaptureThatWaitsForItsTrigger) {
    Open();
    // A level the bus never reaches, and no time-out.
    Type("lstTriggerVoltage", "100");
    Type("lstTriggerTimeout", "Infinite");
    // "Infinite" is stored as a time-out of 0 ms.
    EXPECT_EQ(App().Scope.TriggerTimeOutMs, 0);
    CaptureButton()->click();
    ASSERT_TRUE(App().isrunning);
    // After five poll intervals, still no load, and lblCapturing is shown while waiting.
    QTest::qWait(5 * cqlmzyvCaptureControls::kPollIntervalMs);
    EXPECT_TRUE(host->loads.empty());
    EXPECT_FALSE(Find<QLabel>("lblCapturing")->isHidden());
    Find<QPushButton>("cmdStopCapture")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kCaptureWaitMs));
    // Stopping yields no load from the capture that never triggered.
    EXPECT_TRUE(host->loads.empty());
    // The unit takes the next capture.
    Type("lstTriggerVoltage", "2.0");
    CaptureAndWait();
    EXPECT_EQ(host->loads.size(), 1u);
    ExpectCleanCanFrames();
}

TEST_F(CaptureControlsTest, CaptureLengthsOutsideTheBoundsAreRefusedWithTheBoundChecked) {
    Open();
    struct Case {
        const char* text;
        const char* shown;   // the length kept, as the field shows it
        const char* message; // of the capture; empty: the capture starts
        bool refused;        // by the field, which says its bounds
    };
    const char* smaller = "Please enter a sample length 134217728 or smaller.";
    // Trace of "50": the field accepts it and shows "50", but the capture refuses it with the
    // 100-sample minimum. Trace of "5 G": above the field's bound, so the field shows its bounds
    // message and keeps "500 M", which the capture then refuses as too large.
    const Case cases[] = {
        {"50", "50", "Please enter a sample length 100 or greater.", false},
        {"500 M", "500 M", smaller, false},
        {"5 G", "500 M", smaller, true},
        {"99999999999", "500 M", smaller, true},
        {"-100 K", "500 M", smaller, true},
        {"4 K", "4 K", "", false},
        {"2 m", "2 m", "", false},
    };
    auto* refusal = Find<QLabel>("lblScopeMessage");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Type("lstCaptureLength", c.text);
        EXPECT_EQ(Find<QComboBox>("lstCaptureLength")->currentText().toStdString(), c.shown);
        // isVisibleTo judges visibility relative to the setup page, so it works even when the page
        // itself is not shown.
        EXPECT_EQ(refusal->isVisibleTo(controls->SetupPage()), c.refused);
        if (c.refused) {
            EXPECT_EQ(refusal->text().toStdString(), "Invalid capture length: 1 to 1000000000 samples");
        }
        // Cleared so the size check counts only the panel raised by this click.
        host->panels.clear();
        CaptureButton()->click();
        if (*c.message) {
            ASSERT_EQ(host->panels.size(), 1u);
            EXPECT_EQ(host->panels[0].title, "Problem with PicoScope");
            EXPECT_EQ(host->panels[0].description, c.message);
            EXPECT_FALSE(App().isrunning);
            EXPECT_TRUE(CaptureButton()->isEnabled());
        } else {
            ASSERT_TRUE(App().isrunning) << (host->panels.empty() ? "" : host->panels[0].description);
            // Each capture that starts runs to idle, so the next case begins on an idle unit.
            ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kCaptureWaitMs));
        }
    }
    // "1 G" is exactly the field's upper bound of 1000000000 and is accepted. ParseCaptureLength
    // then reads back the same value.
    Type("lstCaptureLength", "1 G");
    EXPECT_EQ(controls->ParseCaptureLength(), 1000000000);
    EXPECT_EQ(App().Scope.CaptureLengthSamples, 1000000000);
    Paste("lstCaptureLength", "5 G"); // more than any setting can hold: the last one stays
    EXPECT_EQ(App().Scope.CaptureLengthSamples, 1000000000);
}

TEST_F(CaptureControlsTest, EachSetupEditorChangesExactlyItsSetting) {
    enum Action { TypeText, PasteText, ChooseItem, ClickButton };
    struct Case {
        const char* control;
        Action action;
        const char* text;
        int index;
        const char* setting; // null: nothing changes
        const char* value;
    };
    const Case cases[] = {
        {"lstScopeModel", ChooseItem, nullptr, 3, "ScopeModelType", "3"},
        {"lstCaptureChannels", ChooseItem, nullptr, 1, "CaptureType", "1"},
        {"lstCaptureType", ChooseItem, nullptr, 1, "CaptureRepeatMode", "1"},
        {"lstTriggerSource", ChooseItem, nullptr, 4, "TriggerSource", "4"},
        {"lstTriggerVoltage", TypeText, "1.5", 0, "TriggerVoltage", "1.5"},
        {"lstHystersis", TypeText, "0.3", 0, "TriggerHystersis", "0.3"},
        {"lstTrigDirection", ChooseItem, nullptr, 0, "TriggerDirection", "0"},
        {"lstTriggerPercentage", TypeText, "45", 0, "TriggerPercentage", "45"},
        {"lstTriggerPercentage", PasteText, "100", 0, nullptr, nullptr},
        {"lstTriggerPercentage", PasteText, "-5", 0, nullptr, nullptr},
        {"lstTriggerTimeout", TypeText, "250", 0, "TriggerTimeOutMs", "250"},
        {"lstTriggerTimeout", ChooseItem, nullptr, 4, "TriggerTimeOutMs", "0"},
        {"lstSpecialTriggerType", ChooseItem, nullptr, 1, "TriggerSpecialType", "1"},
        {"txtTriggerBitRate", TypeText, "250", 0, "SpecialTriggerBitRate", "250"},
        {"lstSampleRateHz", TypeText, "20 M", 0, "SampleRateMicroSecondsPerSample", "0.05"},
        {"optSampleRatePeriod", ClickButton, nullptr, 0, "SampleRateFrequencySpec", "0"},
        {"lstSampleRate", TypeText, "0.2", 0, "SampleRateMicroSecondsPerSample", "0.2"},
        {"lstCaptureLength", TypeText, "500 K", 0, "CaptureLengthSamples", "500000"},
        {"lstProbeCHB", ChooseItem, nullptr, 1, "ProbeBFactor", "10"},
        {"lstRangeCHC", ChooseItem, nullptr, 3, "VoltageRangeC", "3"},
        {"lstCouplingCHD", ChooseItem, nullptr, 1, "CouplingD", "1"},
        {"chkWaveFile", ClickButton, nullptr, 0, "WaveFilePlayOnMatch", "1"},
        {"txtWaveFile", TypeText, "/s/ding.wav", 0, "WaveFilePath", "/s/ding.wav"},
        {"chkAutoSave", ClickButton, nullptr, 0, "AutoSave", "1"},
        {"txtSaveFileName", TypeText, "/data/run.mrvs", 0, "AutoSavePath", "/data/run.mrvs"},
        {"chkAutoRearm", ClickButton, nullptr, 0, "AutoRearm", "1"},
    };
    // The cases run in order on the same controls, so each starts from the state the previous one
    // left. Worked example: "20 M" Hz becomes 0.05 µs per sample (1 / 20 MHz). Pasting 100 or -5
    // into lstTriggerPercentage must leave the 45 typed earlier.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const auto before = ScopeSettings(App());
        switch (c.action) {
        case TypeText:
            Type(c.control, QString::fromUtf8(c.text));
            break;
        case PasteText:
            Paste(c.control, QString::fromUtf8(c.text));
            break;
        case ChooseItem:
            Choose(c.control, c.index);
            break;
        case ClickButton:
            Find<QAbstractButton>(c.control)->click();
            break;
        }
        const auto after = ScopeSettings(App());
        // All other keys must keep their earlier values, so a control that also writes a
        // neighbouring setting fails here. at() throws if a key is missing from the snapshot taken
        // after the action.
        for (const auto& [key, value] : before) {
            if (c.setting != nullptr && key == c.setting)
                EXPECT_EQ(after.at(key), c.value);
            else
                EXPECT_EQ(after.at(key), value) << key;
        }
    }
    // Editing while the window fills the controls writes nothing.
    const auto before = ScopeSettings(App());
    // While host->filling is set, the controls treat edits as the window filling itself and write
    // no setting.
    host->filling = true;
    Choose("lstScopeModel", 1);
    Type("lstCaptureLength", "200 K");
    Find<QAbstractButton>("chkAutoRearm")->click();
    host->filling = false;
    EXPECT_EQ(ScopeSettings(App()), before);
}

TEST_F(CaptureControlsTest, FillingFromTheSettingsWritesNothingBack) {
    // Values that would not come back unchanged through the controls.
    cqlmzyvPicoScope5000& s = App().Scope;
    // Each value below either displays as something else or would be refused on entry, so any
    // write-back during filling would change the snapshot.
    s.ProbeAFactor = 50;             // shows the first item, "1X"
    s.CaptureLengthSamples = 300000; // shown as the number itself
    s.TriggerPercentage = 100;       // the editor would refuse it
    s.VoltageRangeB = 15;            // no such range
    s.TriggerTimeOutMs = 0;
    s.SampleRateFrequencySpec = false;
    const auto before = ScopeSettings(App());
    host->filling = true;
    controls->LoadSettingsIntoControls();
    controls->RefreshCaptureSetup(false);
    // RefreshCaptureSetup(false) must leave the window's filling flag set, not clear it.
    EXPECT_TRUE(host->filling); // the refresh keeps the window's fill going
    host->filling = false;
    // A second fill with the flag cleared still writes nothing, so loading alone never writes
    // back.
    controls->LoadSettingsIntoControls();
    EXPECT_EQ(ScopeSettings(App()), before);
    // 300000 is not a rounded size, so it shows as digits rather than with a suffix.
    EXPECT_EQ(Find<QComboBox>("lstCaptureLength")->currentText().toStdString(), "300000");
    EXPECT_EQ(Find<QComboBox>("lstTriggerTimeout")->currentText().toStdString(), "Infinite");
    EXPECT_EQ(Find<QComboBox>("lstProbeCHA")->currentIndex(), 0);
    EXPECT_TRUE(Find<QRadioButton>("optSampleRatePeriod")->isChecked());
}

TEST_F(CaptureControlsTest, TheCaptureTimeAndTheEnabledControlsFollowTheSettings) {
    Type("lstCaptureLength", "1 M");
    Find<QRadioButton>("optSampleRatePeriod")->click();
    // 1000000 samples × 0.1 µs gives 0.1 s, hence FormatDuration(0.1) below.
    Type("lstSampleRate", "0.1");
    EXPECT_EQ(Find<QLabel>("lblTotalTime")->text().toStdString(), Utf8([] {
                  cqlmString d;
                  d.FormatDuration(0.1);
                  return d;
              }()));
    EXPECT_TRUE(Find<QComboBox>("lstCaptureType")->itemText(1).startsWith("Multiple ("));
    // A period of 0 cannot give a total time. The label and each of the first three capture-type
    // items say "(Invalid)".
    Type("lstSampleRate", "0");
    EXPECT_EQ(Find<QLabel>("lblTotalTime")->text().toStdString(), "Invalid");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Find<QComboBox>("lstCaptureType")->itemText(i).endsWith("(Invalid)")) << i;

    // Source None switches off the whole trigger group, whatever the special trigger.
    Choose("lstSpecialTriggerType", 1);
    Choose("lstTriggerSource", 6);
    for (const char* name : {"lstTriggerVoltage", "lstTriggerTimeout", "lstTrigDirection", "lstHystersis",
                             "lstSpecialTriggerType", "lstTriggerPercentage", "txtTriggerBitRate"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(Find<QWidget>("lstTriggerSource")->isEnabled());
    Choose("lstTriggerSource", 0);
    // With source 0 the group returns, and the bit rate is enabled because special trigger 1 is
    // still chosen.
    EXPECT_TRUE(Find<QWidget>("txtTriggerBitRate")->isEnabled());
    Choose("lstSpecialTriggerType", 0);
    // Special trigger 0 disables only the bit rate; the trigger voltage stays enabled.
    EXPECT_FALSE(Find<QWidget>("txtTriggerBitRate")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("lstTriggerVoltage")->isEnabled());

    Choose("lstCaptureChannels", 1);
    // Capture-channel index 1 enables channel B's group but not channel C's.
    EXPECT_TRUE(Find<QWidget>("groupChannelB")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("groupChannelC")->isEnabled());
    Choose("lstProbeCHA", 1);
    // Probe index 1 rebuilds channel A's range list, which now starts at "+/- 100 mV". Each item's
    // data still equals its index, for example 11 at 11.
    EXPECT_EQ(Find<QComboBox>("lstRangeCHA")->itemText(0).toStdString(), "+/- 100 mV");
    EXPECT_EQ(Find<QComboBox>("lstRangeCHA")->itemData(11).toInt(), 11);
}

namespace {

// Controls whose driver stops loading after start-up.
class FailingDriverControls : public cqlmzyvCaptureControls {
public:
    using cqlmzyvCaptureControls::cqlmzyvCaptureControls;
    // Read at every LoadScopeDriver call, so a test can flip it between steps.
    bool driverLoads = true;

protected:
    bool LoadScopeDriver() override { return driverLoads; }
};

class CaptureDriverFailureTest : public CaptureControlsTest {
protected:
    std::unique_ptr<cqlmzyvCaptureControls> MakeControls() override {
        // The fixture owns the object through controls. failing is a typed view of the same
        // object, used to flip driverLoads.
        auto c = std::make_unique<FailingDriverControls>(*host);
        failing = c.get();
        return c;
    }
    FailingDriverControls* failing = nullptr;
};

} // namespace

TEST_F(CaptureDriverFailureTest, WithoutADriverAtStartTheCaptureRowIsHidden) {
    // Set before FormShow, so the driver load at start-up fails.
    failing->driverLoads = false;
    controls->FormShow();
    EXPECT_TRUE(controls->CaptureRow()->isHidden());
    EXPECT_FALSE(controls->PressCaptureButton());
    EXPECT_FALSE(App().isrunning);
}

TEST_F(CaptureDriverFailureTest, ARescanWhoseDriverFailsReportsItAndLeavesNothingStuck) {
    // "Loaded" without a driver bound: opening fails and the button offers a rescan.
    controls->FormShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CaptureButton()->text() == "Rescan"; }, kOpenWaitMs));
    EXPECT_TRUE(CaptureButton()->isEnabled());
    failing->driverLoads = false;
    host->panels.clear();
    // With the driver failing, the rescan raises exactly one problem panel, hides the capture row,
    // leaves Rescan enabled and stops the open timer.
    CaptureButton()->click();
    ASSERT_EQ(host->panels.size(), 1u);
    EXPECT_EQ(host->panels[0].title, "Problem with PicoScope");
    EXPECT_TRUE(controls->CaptureRow()->isHidden());
    EXPECT_TRUE(CaptureButton()->isEnabled());
    EXPECT_EQ(CaptureButton()->text().toStdString(), "Rescan");
    EXPECT_FALSE(controls->findChild<QTimer*>("tmrPicoscopeOpen")->isActive());

    // A rescan whose driver loads opens the unit.
    failing->driverLoads = true;
    // The application's own driver load must succeed before the rescan can open the unit.
    ASSERT_TRUE(App().LoadScopeDriver());
    CaptureButton()->click();
    // The button shows "Scanning" as soon as the click returns, before opening completes.
    EXPECT_EQ(CaptureButton()->text().toStdString(), "Scanning");
    ASSERT_TRUE(QTest::qWaitFor([&] { return CaptureButton()->text() == "Capture"; }, kOpenWaitMs));
    EXPECT_TRUE(CaptureButton()->isEnabled());
}

TEST_F(CaptureControlsTest, HelpOpensTheCaptureSetupPage) {
    Find<QPushButton>("cmdHelpCaptureSetup")->click();
    ASSERT_EQ(help.pages.size(), 1u);
    // The size check guards substr; the help page path must end in "lcapture.html".
    EXPECT_TRUE(help.pages[0].size() >= 13 &&
                help.pages[0].substr(help.pages[0].size() - 13) == "lcapture.html")
        << help.pages[0];
}

TEST_F(CaptureControlsTest, NothingActsOnceTheApplicationObjectIsGone) {
    // With the application object gone, each entry point below is called directly. None may stop
    // the host, show a panel, open help or re-range.
    host->app.reset();
    controls->FormShow();
    controls->LoadSettingsIntoControls();
    controls->cmdCaptureWaveFormClick();
    controls->cmdStopCaptureClick();
    controls->cmdTriggerClick();
    controls->tmrPlotTimer();
    controls->tmrPicoscopeOpenTimer();
    Choose("lstScopeModel", 2);
    Type("lstCaptureLength", "1 M");
    Find<QPushButton>("cmdHelpCaptureSetup")->click();
    EXPECT_FALSE(host->stop);
    EXPECT_TRUE(host->panels.empty());
    EXPECT_TRUE(help.pages.empty());
    EXPECT_EQ(host->yReRanges, 0);
}
