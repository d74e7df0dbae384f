/*
 * Tests the application's waveform file paths on a full application object over an empty settings
 * folder. They cover saving and reopening waveform files, the wave-file key, timestamped auto-save
 * names under channel math, the import plug-in scan and import calls, and the bus traffic text
 * file. SetUp installs FixedClock as the local time source so auto-save names are fixed, and
 * TearDown removes it before the base teardown. Snapshot reduces what an import or open may change
 * to one string, and several tests compare it around failing calls to show they changed nothing.
 */
#include "AppFixture.h"
#include "FixedClock.h"
#include "cqlmDir.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "foundation/Utf16.h"

#include <cstring>
#include <filesystem>

namespace {

// The built plug-in of a name, such as "morvane_textimport", is looked up as
// MORVANE_BINARY_DIR/bin/libmorvane_textimport.so.
std::string Plugin(const std::string& name) {
    return std::string(MORVANE_BINARY_DIR) + "/bin/lib" + name + ".so";
}

// Clears the points, so the trace holds only the given samples. Unlike the fixture's SetSamples,
// it does not invalidate statistics.
void SetSamples(cqlmzyvWaveForm& t, double step, double scale, const std::vector<short>& samples) {
    t.StorageMode = cqlmzyvWaveForm::ModeSamples;
    t.TimeStep = step;
    t.VoltsPerCount = scale;
    t.Points.Clear();
    t.Samples.SetSize(static_cast<int>(samples.size()), false);
    for (size_t i = 0; i < samples.size(); ++i)
        t.Samples.data[i] = samples[i];
}

std::vector<short> SamplesOf(const cqlmzyvWaveForm& t) {
    return std::vector<short>(t.Samples.data, t.Samples.data + t.Samples.count);
}

// Everything an import or an open may change.
std::string Snapshot(cqlmzyvMorvaneApp& app) {
    // Channel count, trace count, configuration count and channel A's decoder code, followed by
    // each trace's storage form, step, scale and point and sample counts.
    std::string s = std::to_string(app.ChannelCount) + " " + std::to_string(app.Traces.Count()) + " " +
                    std::to_string(app.Configurations.Count()) + " " + std::to_string(app.DecoderChA) + ";";
    for (int k = 0; k < app.Traces.Count(); ++k) {
        const cqlmzyvWaveForm& t = *app.Traces.Item(k);
        s += " " + std::to_string(t.StorageMode) + "/" + std::to_string(t.TimeStep) + "/" +
             std::to_string(t.VoltsPerCount) + "/" + std::to_string(t.Points.count) + "/" +
             std::to_string(t.Samples.count);
        // Only the first four values of each trace go in, which is enough to tell a replaced trace
        // from the one before.
        for (int i = 0; i < t.SampleCount() && i < 4; ++i)
            s += "," + std::to_string(t.ValueAt(i));
    }
    return s;
}

class AppFiles : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        cqlmString::SetLocalTimeSource(FixedClock);
    }
    void TearDown() override {
        cqlmString::SetLocalTimeSource(nullptr);
        AppTest::TearDown();
    }
    // Two sample traces with a 0.5 step and 0.01 volts per count, channel A counting 10 to 50 and
    // channel B 1 to 5, followed by channel math with the current decoder codes.
    void TwoChannels() {
        app->ChannelCount = 2;
        SetSamples(*app->Traces.Item(0), 0.5, 0.01, {10, 20, 30, 40, 50});
        SetSamples(*app->Traces.Item(1), 0.5, 0.01, {1, 2, 3, 4, 5});
        app->ApplyChannelMath();
    }
    // Plug-ins are copied into the settings folder's import folder, where the scan looks.
    // overwrite_existing lets a later install in the same test run again without error.
    void InstallPlugins(std::initializer_list<const char*> names) {
        std::filesystem::create_directories(folder / "import");
        for (const char* name : names)
            std::filesystem::copy_file(Plugin(name), folder / ("import/lib" + std::string(name) + ".so"),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The index counts in the plug-in list sorted by path, not in the order the plug-ins were
    // installed.
    bool Import(const std::string& file, int index, cqlmString& error,
                const MorvaneProgressCallback& progress = MorvaneProgressCallback()) {
        return app->ImportWithPlugin(Utf16(file), index, progress, error);
    }
};

} // namespace

TEST_F(AppFiles, SaveCommandAndOpenRoad) {
    TwoChannels();
    app->Scope.TriggerTimeValid = 1;
    app->Scope.TriggerTime = 7.5;
    // A code beyond the configuration list, set over the command line, is stored as No Decode.
    EXPECT_EQ(Run("decodercha 999"), "ok decodercha");
    app->DecoderChB = 3;
    const std::string path = folder / "saved run.mrvx";
    EXPECT_EQ(Run(("saveentirerawwaveform " + path).c_str()), "ok saveentirerawwaveform");
    ASSERT_TRUE(std::filesystem::exists(path));

    auto other = std::make_unique<cqlmzyvMorvaneApp>();
    other->ChannelCount = 1;
    ASSERT_TRUE(other->OpenWaveformFile(Utf16(path)));
    // The name kept is the file name without its folder or extension.
    EXPECT_EQ(Utf8(other->LastOpenedName), "saved run");
    EXPECT_EQ(other->ChannelCount, 2);
    EXPECT_EQ(other->DecoderChA, -10);
    // DecoderChB was saved as 3 but reads back as 12, the last of 13 configurations, which is a
    // template with the saved description.
    ASSERT_EQ(other->Configurations.Count(), 13);
    EXPECT_EQ(other->DecoderChB, 12);
    EXPECT_EQ(Utf8(other->Configurations.Item(12)->Description), "DWCAN (l)");
    EXPECT_TRUE(other->Configurations.Item(12)->IsTemplate);
    EXPECT_EQ(other->Scope.TriggerTimeValid, 1);
    EXPECT_DOUBLE_EQ(other->Scope.TriggerTime, 7.5);
    EXPECT_EQ(SamplesOf(*other->Traces.Item(1)), (std::vector<short>{1, 2, 3, 4, 5}));

    // Opening again replaces the file's configuration; a plain binary file opens directly.
    EXPECT_TRUE(other->OpenWaveformFile(Utf16(path)));
    EXPECT_EQ(other->Configurations.Count(), 13);
    // The plain file is saved by the first application, which still holds the two channels.
    EXPECT_EQ(Run(("saveentirerawwaveform " + (folder / "plain.mrvs")).c_str()), "ok saveentirerawwaveform");
    EXPECT_TRUE(other->OpenWaveformFile(Utf16(folder / "plain.mrvs")));
    EXPECT_EQ(other->Configurations.Count(), 13);

    // A file that cannot be read keeps what was loaded; the name is still taken.
    const std::string before = Snapshot(*other);
    // Neither a damaged .mrvx nor a .wav that does not exist opens.
    TempFolder::WriteBytes(folder / "bad.mrvx", "morvane600\0\0\0\0\0\0garbage");
    EXPECT_FALSE(other->OpenWaveformFile(Utf16(folder / "bad.mrvx")));
    EXPECT_FALSE(other->OpenWaveformFile(Utf16(folder / "saved.wav")));
    EXPECT_EQ(Utf8(other->LastOpenedName), "saved");
    EXPECT_EQ(Snapshot(*other), before);
}

TEST_F(AppFiles, TheWaveFileKeyEnciphersAndDeciphers) {
    TwoChannels();
    // One bit of byte 5 is flipped, so this key differs from the one a new application starts
    // with.
    app->WaveFileKey[5] ^= 0x40;
    const std::string path = folder / "keyed.mrvx";
    ASSERT_TRUE(app->SaveWaveform(Utf16(path), 0, 0, true, false, false, 0, false));
    auto other = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_FALSE(other->OpenWaveformFile(Utf16(path))); // the default key garbles the header
    // All 16 key bytes are copied, after which the same file opens.
    std::memcpy(other->WaveFileKey, app->WaveFileKey, 16);
    ASSERT_TRUE(other->OpenWaveformFile(Utf16(path)));
    EXPECT_EQ(SamplesOf(*other->Traces.Item(0)), (std::vector<short>{10, 20, 30, 40, 50}));
}

TEST_F(AppFiles, AutoSaveNamesAndChannelMath) {
    TwoChannels();
    app->DecoderChB = cqlmzyvMorvaneApp::CodeDifference; // A - B
    app->ApplyChannelMath();
    ASSERT_TRUE(app->ChannelMathApplied);
    // Channel A after A - B, used to check that the combination is restored after the saves.
    const std::vector<short> combined = SamplesOf(*app->Traces.Item(0));

    app->AutoSavePath = Utf16(folder / "caps/run.mrvs");
    std::filesystem::create_directories(folder / "caps");
    cqlmString first, second, third;
    ASSERT_TRUE(app->AutoSaveWaveform(&first));
    // The name is the path's stem, a space, the FixedClock time as month-day-year and
    // hour-minute-second with a 12-hour hour, a space and the extension. 14 December 2026 16:05:09
    // becomes "12-14-2026 4-05-09 pm".
    EXPECT_EQ(Utf8(first), folder / "caps/run 12-14-2026 4-05-09 pm .mrvs");
    // A second save in the same second does not overwrite the first.
    ASSERT_TRUE(app->AutoSaveWaveform(&second));
    EXPECT_EQ(Utf8(second), folder / "caps/run 12-14-2026 4-05-09 pm (2) .mrvs");
    // An empty path saves into the settings folder.
    app->AutoSavePath = u"";
    ASSERT_TRUE(app->AutoSaveWaveform(&third));
    // With no stem the name starts with the space before the time, and the file goes straight into
    // the settings folder.
    EXPECT_EQ(Utf8(third), folder / " 12-14-2026 4-05-09 pm .mrvs");

    // The channels were saved as captured, and the combination is back afterwards.
    EXPECT_TRUE(app->ChannelMathApplied);
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), combined);
    auto other = std::make_unique<cqlmzyvMorvaneApp>();
    ASSERT_TRUE(other->OpenWaveformFile(first));
    // The file holds the captured channels and B's code, not the A - B result that trace A showed
    // when it was saved.
    EXPECT_EQ(other->ChannelCount, 2);
    EXPECT_EQ(SamplesOf(*other->Traces.Item(0)), (std::vector<short>{10, 20, 30, 40, 50}));
    EXPECT_EQ(SamplesOf(*other->Traces.Item(1)), (std::vector<short>{1, 2, 3, 4, 5}));
    EXPECT_EQ(other->DecoderChB, cqlmzyvMorvaneApp::CodeDifference);

    // A folder that does not exist is a failure.
    app->AutoSavePath = Utf16(folder / "missing/run.mrvs");
    // No out argument is passed; the call only has to fail when the folder does not exist.
    EXPECT_FALSE(app->AutoSaveWaveform());
}

TEST_F(AppFiles, PluginListIsSortedAndSkipsWhatCannotServe) {
    cqlmString error;
    ASSERT_TRUE(app->ScanImportPlugins()); // no import folder
    EXPECT_EQ(app->ImportPluginPaths.Count(), 0);
    EXPECT_FALSE(Import(folder / "x.txt", 0, error));
    EXPECT_EQ(Utf8(error), "Invalid index for import dlls");

    InstallPlugins({"morvane_textimport", "morvane_testplugin_noinfo", "morvane_testplugin_info"});
    // Five files are in the folder, but only two are listed: the plug-in named noinfo, the file
    // that is not a shared object and readme.txt are all left out.
    TempFolder::WriteBytes(folder / "import/libbroken.so", "not a shared object");
    TempFolder::WriteBytes(folder / "import/readme.txt", "not a plug-in");
    ASSERT_TRUE(app->ScanImportPlugins());
    ASSERT_EQ(app->ImportPluginPaths.Count(), 2);
    // Sorted by path: "libmorvane_testplugin_info" comes before "libmorvane_textimport".
    EXPECT_EQ(Utf8(*app->ImportPluginPaths.Get(0)), folder / "import/libmorvane_testplugin_info.so");
    EXPECT_EQ(Utf8(*app->ImportPluginPaths.Get(1)), folder / "import/libmorvane_textimport.so");
    // Buffers filled to the end are cut at their last character.
    EXPECT_EQ(Utf8(*app->ImportPluginDescriptions.Get(0)), std::string(1023, 'd'));
    EXPECT_EQ(Utf8(*app->ImportPluginFilters.Get(0)), std::string(1023, 'f'));
    EXPECT_EQ(Utf8(*app->ImportPluginDescriptions.Get(1)), "Morvane text waveform");
    EXPECT_EQ(Utf8(*app->ImportPluginFilters.Get(1)), "Text waveform (*.txt)|*.txt");
    // Index 2 equals the list's count, so it is out of range, as -1 is.
    EXPECT_FALSE(Import(folder / "x.txt", 2, error));
    EXPECT_EQ(Utf8(error), "Invalid index for import dlls");
    EXPECT_FALSE(Import(folder / "x.txt", -1, error));

    InstallPlugins({"morvane_testplugin_nodata"});
    // The error is reset so the next message is known to come from this call.
    error = u"";
    EXPECT_FALSE(Import(folder / "x.txt", 1, error)); // after libmorvane_testplugin_info
    // No ScanImportPlugins call follows the install, yet index 1 names the new plug-in, so the
    // import works on the folder's current sorted list.
    EXPECT_EQ(Utf8(error), "Could find procedure MorvaneImportData in the DLL : " +
                               folder / "import/libmorvane_testplugin_nodata.so");
}

TEST_F(AppFiles, ExamplePluginImportsATwoChannelTextFile) {
    InstallPlugins({"morvane_textimport"});
    // A comment line, an empty line, then sample lines separated by commas, semicolons with CRLF,
    // and TABs. Each line keeps to one separator, which is all the plug-in asks.
    TempFolder::WriteBytes(folder / "two.txt", "# time (us), A (V), B (V)\n"
                                               "0, 0.5, -1\n"
                                               "\n"
                                               "1.5;1.25;2e-3\r\n"
                                               "3\t-4.5\t7\n");
    std::vector<std::pair<int, int>> calls;
    cqlmString error;
    // Every progress call is recorded as (state, percent), and returning 1 lets the import go on.
    ASSERT_TRUE(Import(folder / "two.txt", 0, error, [&](int state, int percent) {
        calls.emplace_back(state, percent);
        return 1;
    }));
    EXPECT_EQ(app->ChannelCount, 2);
    const cqlmzyvWaveForm &a = *app->Traces.Item(0), &b = *app->Traces.Item(1);
    EXPECT_EQ(a.StorageMode, cqlmzyvWaveForm::ModePoints);
    ASSERT_EQ(a.SampleCount(), 3);
    ASSERT_EQ(b.SampleCount(), 3);
    EXPECT_DOUBLE_EQ(a.TimeAt(1), 1.5);
    EXPECT_DOUBLE_EQ(b.TimeAt(2), 3.0);
    EXPECT_FLOAT_EQ(static_cast<float>(a.ValueAt(2)), -4.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(b.ValueAt(1)), 2e-3f);
    // A point-form import leaves the sample array empty.
    EXPECT_EQ(a.Samples.count, 0);
    ASSERT_FALSE(calls.empty());
    // The plug-in's final (0, 0) call comes after every (1, percent) report.
    EXPECT_EQ(calls.back(), std::make_pair(0, 0));
    EXPECT_EQ(calls.front().first, 1);

    // A file the plug-in cannot read changes nothing.
    const std::string before = Snapshot(*app);
    // The second line holds three values where the first held two. five.txt's single line holds a
    // time and five voltages, more than four channels. missing.txt fails when it is opened.
    TempFolder::WriteBytes(folder / "bad.txt", "0,1\n1,2,3\n");
    EXPECT_FALSE(Import(folder / "bad.txt", 0, error));
    TempFolder::WriteBytes(folder / "five.txt", "0,1,2,3,4,5\n");
    EXPECT_FALSE(Import(folder / "five.txt", 0, error));
    EXPECT_FALSE(Import(folder / "missing.txt", 0, error));
    EXPECT_EQ(Snapshot(*app), before);
}

TEST_F(AppFiles, CallbacksRefuseWhatIsOutOfBounds) {
    InstallPlugins({"morvane_testplugin_info"});
    cqlmString error;
    // Each run writes one word as the whole of in.txt and imports it with the only installed
    // plug-in, passing the given progress callback.
    auto run = [&](const char* word, const MorvaneProgressCallback& progress = MorvaneProgressCallback()) {
        TempFolder::WriteBytes(folder / "in.txt", word);
        return Import(folder / "in.txt", 0, error, progress);
    };
    // 16-bit samples in channel A only are accepted; every bad request was refused.
    ASSERT_TRUE(run("sixteen", [](int, int) { return 1; }));
    EXPECT_EQ(app->ChannelCount, 1);
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{1, 2, 1}));
    EXPECT_DOUBLE_EQ(app->Traces.Item(0)->TimeStep, 4.0);
    EXPECT_EQ(app->Traces.Item(0)->Points.count, 0);
    ASSERT_TRUE(run("sixteen"));
    EXPECT_EQ(app->Traces.Item(0)->Samples.data[2], 0); // no progress callback: 0

    // A plug-in that fails, leaves trace A empty or has no sample storage changes nothing.
    TwoChannels();
    const std::string before = Snapshot(*app);
    for (const char* word : {"fail", "empty", "nosamples"}) {
        // Labels any failure inside the loop with the word that caused it.
        SCOPED_TRACE(word);
        EXPECT_FALSE(run(word));
        EXPECT_EQ(Snapshot(*app), before);
    }

    // Growing an array keeps its contents; the first allocation may keep what the trace held.
    ASSERT_TRUE(run("keep"));
    EXPECT_EQ(app->ChannelCount, 2);
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{10, 20, 30, 99}));
    // Channel B's two samples and 0.5 volts per count come from this import, not from TwoChannels.
    EXPECT_EQ(SamplesOf(*app->Traces.Item(1)), (std::vector<short>{7, 8}));
    EXPECT_DOUBLE_EQ(app->Traces.Item(1)->VoltsPerCount, 0.5);
}

TEST_F(AppFiles, BusTrafficOfDecodedFrames) {
    // A CAN frame with identifier 0x123 and the three data bytes 05 1A 00, with the ack bit
    // filled, is rendered to samples and loaded as trace A.
    cqlmwaveGenerateCANWaveform g;
    g.Message.Identifier = 0x123;
    g.Message.DataLength = 3;
    g.Message.Data[0] = 0x05;
    g.Message.Data[1] = 0x1A;
    g.Message.Data[2] = 0x00;
    g.Message.FillAckBit = 1;
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    ASSERT_TRUE(
        a.LoadFromRingBuffer(g.Samples.data, 0, g.SampleCount, g.SampleCount, g.SampleInterval, g.Scale));
    app->ChannelCount = 1;
    cqlmzyvMorvaneDecoderTemplate* c = app->AddDecoder(0, cqlmString(u"Generated"));
    // Automatic baud rate is off and the thresholds are set by hand, so the decoder uses the
    // generator's bit rate and a 3.0 V threshold with rearm levels just above and below it.
    c->EnableAutoBaudRate = false;
    c->BaudRate = g.Message.BitRate;
    c->ThresholdHigh = c->ThresholdLow = 3.0;
    c->RearmA = 3.2;
    c->RearmB = 2.8;
    c->EnableManualThreshold = true;
    // The configuration just added is the last in the list, so this code points channel A at it.
    app->DecoderChA = app->Configurations.Count() - 1;
    app->ApplyChannelMath();
    app->CreateChannelAnalyses(false);
    // Trace A is decoded directly, so the frame is in the decoder before the traffic file is
    // written.
    app->ChannelDecoders.Item(0)->Decode(&a);

    const std::string path = folder / "traffic.txt";
    EXPECT_EQ(Run(("savebveilbuffer " + path).c_str()), "ok savebveilbuffer");
    // The decode found exactly one frame, the one generated.
    EXPECT_EQ(app->framecnt, 1);
    const std::string text = TempFolder::ReadBytes(path);
    // The identifier 123 and data 05, 1A, 00 appear in the saved line as given to the generator.
    // The whole file is printed if the line is not found.
    EXPECT_NE(text.find(",67108864,F,F,,HS CAN,,123,F,F,05,1A,00,,,,,,,,\r\n"), std::string::npos) << text;
    // A file in a folder that does not exist cannot be written, so the save returns false.
    EXPECT_FALSE(app->SaveBusTrafficFile(Utf16(folder / "no/such/folder.txt"), cqlmString(u"")));
}
