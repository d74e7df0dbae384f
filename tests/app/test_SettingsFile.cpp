/*
 * Tests how cqlmzyvMorvaneApp reads and writes its XML settings file: the twelve default decoder
 * configurations of a first start, byte-exact round trips, damaged or refused files, auto-setup
 * templates that merge decoders and shift channel assignments, and files reached through
 * loadconfig. Most tests use the AppTest fixture's app, folder, SettingsPath() and Run(). They
 * replace app with reset() and make_unique, so the constructor loads the settings file and
 * destruction writes it back. Files are written and read as raw bytes, so exact line ends,
 * declarations and damage can be set up and compared.
 */
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "AppFixture.h"

namespace {

// The first line every written settings file begins with, ending in CRLF; tests put it in front of
// files they build and check a written file with rfind(header, 0), which is 0 only when the text
// starts with it.
const char* header = "<?xml version=\"1.0\"?>\r\n";

// Counts hits of what, overlapping ones included, because each search restarts one character past
// the last hit: "aaa" holds "aa" twice; here it counts <MorvaneDecoder> start tags, which cannot
// overlap.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// With no settings file present, the app starts with twelve built-in configurations keyed "0" to
// "11" in order, and the file appears only once the app is destroyed.
TEST_F(AppTest, FirstStartGivesTheTwelveDefaultsAndWritesTheFile) {
    // The folder is expected to be empty while the app lives, so construction alone writes
    // nothing.
    EXPECT_EQ(folder.Listing(), "");
    ASSERT_EQ(app->Configurations.Count(), 12);
    const char* names[] = {"DWCAN",   "DWCAN (Diff)", "DWCAN (h)", "DWCAN (l)", "LSFTCAN", "SWCAN",
                           "FlexRay", "LIN",          "J1850 VPW", "UART",      "I2C SDA", "SPI Data"};
    // Decoder type numbers paired by index with the names above; the four DWCAN variants all share
    // type 0.
    const int types[] = {0, 0, 0, 0, 3, 2, 1, 4, 5, 9, 15, 16};
    for (int i = 0; i < 12; ++i) {
        const cqlmzyvMorvaneDecoderTemplate* c = app->Configurations.Item(i);
        EXPECT_EQ(Utf8(c->Description), names[i]);
        EXPECT_EQ(c->DecoderType, types[i]);
        EXPECT_EQ(Utf8(c->Key), std::to_string(i));
        EXPECT_FALSE(c->IsTemplate);
    }
    // Item 3 is the one default expected with a manual threshold and inversion; its rearm levels
    // sit 0.2 above and below the 2.0 threshold.
    const cqlmzyvMorvaneDecoderTemplate* low = app->Configurations.Item(3);
    EXPECT_EQ(low->ThresholdHigh, 2.0);
    EXPECT_EQ(low->ThresholdLow, 2.0);
    EXPECT_EQ(low->RearmA, 2.2);
    EXPECT_EQ(low->RearmB, 1.8);
    EXPECT_TRUE(low->IsInverted);
    EXPECT_TRUE(low->EnableManualThreshold);
    EXPECT_FALSE(app->Configurations.Item(0)->EnableManualThreshold);
    EXPECT_EQ(app->Configurations.Item(1)->ThresholdHigh, 1.2);
    EXPECT_EQ(app->Configurations.Item(0)->BaudRate, 500000);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(app->ChannelCode(k), 0);

    // Destroying the app is what writes the settings file read below.
    app.reset();
    const std::string text = TempFolder::ReadBytes(SettingsPath());
    EXPECT_EQ(text.rfind(header, 0), 0u);
    // Every default configuration is written, one MorvaneDecoder element each.
    EXPECT_EQ(CountOf(text, "<MorvaneDecoder>"), 12);
    // The sound file a start gives is not written; an emptied one is, so that it stays empty.
    EXPECT_EQ(text.find("WaveFilePath"), std::string::npos);
    // Scope and server-port elements are expected absent from a first-start file; once changed, as
    // in the round-trip test, they are written.
    EXPECT_EQ(text.find("MorvaneScope"), std::string::npos);
    EXPECT_EQ(text.find("TCPIPServerPort"), std::string::npos);
}

// MORVANE_SETTINGS_DIR points the app two levels below an existing folder; the constructor must
// create both missing levels, and SettingsFolder is expected to end with a slash.
TEST(SettingsFolderTest, MissingFolderLevelsAreCreated) {
    TempFolder root;
    // root / "a" yields a path string and "/b" is appended as text, so neither level exists before
    // the app starts.
    const std::string inner = root / "a" + "/b";
    setenv("MORVANE_SETTINGS_DIR", inner.c_str(), 1);
    {
        cqlmzyvMorvaneApp app;
        EXPECT_EQ(Utf8(app.SettingsFolder), inner + "/");
        EXPECT_TRUE(std::filesystem::is_directory(inner));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(inner + "/morvane defaults.xml"));
    // Unset so the variable does not carry over into later tests.
    unsetenv("MORVANE_SETTINGS_DIR");
}

// Sets values of many kinds, saves, restarts and saves again; the second file must equal the first
// byte for byte.
TEST_F(AppTest, WriteReadWriteGivesTheSameFile) {
    // An emptied path is written as an empty element, unlike the unset path of a first start, so
    // it stays empty after a restart.
    app->WaveFilePath = u"";
    app->TCPIPServerPort = 2400;
    app->AutoSetupLastTimeLength = 0.25;
    // Holds every character XML must escape plus one non-ASCII character, which the file is
    // expected to hold as a numeric character reference.
    app->DefaultEventFilter = u"a<b> & \"c\" \x00B5";
    app->AutoSelectSampleRateForBaud = false;
    // A negative channel code checks that signs survive the text form.
    app->DecoderChB = -13;
    app->DecoderChD = 7;
    app->RunTCPIPServerAtStart = true;
    app->Scope.TriggerVoltage = 3.3;
    app->Scope.CaptureType = 3;
    // A baud rate that is not a whole number checks that the double survives writing and reading
    // exactly.
    app->Configurations.Item(2)->BaudRate = 83333.3333;
    app->Configurations.Item(2)->BasicDatabasePath = u"db/can.mrdb";
    app->AddDecoder(6, cqlmString("J1850 PWM"));
    // A configuration marked IsTemplate is not saved, so the restart has 13 configurations (12
    // defaults plus J1850 PWM), not 14.
    app->AddDecoder(4, cqlmString("from a file"))->IsTemplate = true;
    ASSERT_TRUE(app->SaveDefaults());
    const std::string first = TempFolder::ReadBytes(SettingsPath());
    EXPECT_EQ(first.find("from a file"), std::string::npos);
    EXPECT_NE(first.find("<WaveFilePath></WaveFilePath>"), std::string::npos);
    EXPECT_NE(first.find("&#x00B5;"), std::string::npos);
    EXPECT_NE(first.find("<MorvaneScope>"), std::string::npos);
    app.reset();

    // A fresh app reads the file just written.
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_EQ(app->Configurations.Count(), 13);
    EXPECT_EQ(app->TCPIPServerPort, 2400);
    EXPECT_EQ(app->AutoSetupLastTimeLength, 0.25);
    EXPECT_EQ(app->DefaultEventFilter, cqlmString(u"a<b> & \"c\" \x00B5"));
    EXPECT_TRUE(app->WaveFilePath.IsEmpty());
    EXPECT_FALSE(app->AutoSelectSampleRateForBaud);
    EXPECT_EQ(app->DecoderChB, -13);
    EXPECT_EQ(app->DecoderChD, 7);
    EXPECT_EQ(app->Scope.TriggerVoltage, 3.3);
    EXPECT_EQ(app->Scope.CaptureType, 3);
    EXPECT_EQ(app->Configurations.Item(2)->BaudRate, 83333.3333);
    EXPECT_EQ(Utf8(app->Configurations.Item(12)->Description), "J1850 PWM");
    ASSERT_TRUE(app->SaveDefaults());
    // Saving the reloaded settings gives the same bytes, so reading and writing undo each other
    // for all these values.
    EXPECT_EQ(TempFolder::ReadBytes(SettingsPath()), first);
}

// One stored decoder replaces all twelve defaults rather than adding to them; the lower-case
// tcpipserverport still sets the port, so element names are matched without regard to case.
TEST_F(AppTest, OneStoredDecoderReplacesTheDefaults) {
    TempFolder::WriteBytes(SettingsPath(),
                           std::string(header) +
                               "<Morvane>\r\n<tcpipserverport>2500</tcpipserverport>\r\n"
                               "<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n\t<Key>7</Key>\r\n"
                               "\t<Description>Mine</Description>\r\n\t<DecoderType>4</DecoderType>\r\n"
                               "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n");
    // LoadDefaults can be called on the running app; it reads the file just written.
    ASSERT_TRUE(app->LoadDefaults());
    ASSERT_EQ(app->Configurations.Count(), 1);
    EXPECT_EQ(Utf8(app->Configurations.Item(0)->Description), "Mine");
    EXPECT_EQ(Utf8(app->Configurations.Item(0)->Key), "7");
    EXPECT_EQ(app->TCPIPServerPort, 2500);
    // Channel 0 is expected to use the only configuration, whose type is 4.
    EXPECT_EQ(app->GetChannelDecoderType(0), 4);
}

// Each case writes a damaged or odd file and restarts; the expected count and port show what was
// still taken, and 2301 is the port when nothing was read.
TEST_F(AppTest, BrokenSettingsFilesKeepWhatCameBefore) {
    struct Case {
        const char* name;
        std::string text;
        int configurations;
        int port;
    };
    // No decoder section keeps the defaults but takes the port; an upper-case declaration or an
    // empty file is not read at all; a file cut inside a decoder still gives that decoder and the
    // port before it; an out-of-range port is refused and an unknown element ignored.
    const Case cases[] = {
        {"no decoders",
         std::string(header) + "<Morvane>\r\n<TCPIPServerPort>2600</TCPIPServerPort>\r\n</Morvane>\r\n", 12,
         2600},
        {"not XML", "<?XML version=\"1.0\"?>\r\n<Morvane><TCPIPServerPort>2601</TCPIPServerPort></Morvane>",
         12, 2301},
        {"empty", "", 12, 2301},
        {"truncated inside a decoder",
         std::string(header) + "<Morvane>\r\n<TCPIPServerPort>2602</TCPIPServerPort>\r\n<MorvaneDecoders>\r\n"
                               "<MorvaneDecoder>\r\n\t<Description>Cut</Description>\r\n\t<BaudRate>12",
         1, 2602},
        {"absurd values",
         std::string(header) +
             "<Morvane>\r\n<TCPIPServerPort>99999999999</TCPIPServerPort>\r\n"
             "<DecoderChA>-2147483648</DecoderChA>\r\n<NoSuchKey>1</NoSuchKey>\r\n</Morvane>",
         12, 2301},
    };
    for (const Case& c : cases) {
        app.reset();
        TempFolder::WriteBytes(SettingsPath(), c.text);
        app = std::make_unique<cqlmzyvMorvaneApp>();
        // Streaming c.name into the expectation labels any failure with the case it came from.
        EXPECT_EQ(app->Configurations.Count(), c.configurations) << c.name;
        EXPECT_EQ(app->TCPIPServerPort, c.port) << c.name;
        // Whatever was loaded, building the channel analyses must give one decoder for each of the
        // four channels.
        app->CreateChannelAnalyses(false);
        EXPECT_EQ(app->ChannelDecoders.Count(), 4) << c.name;
    }
    // After the last case, which wrote the most negative int for DecoderChA, the channel is
    // expected to hold CodeNoDecode.
    EXPECT_EQ(app->DecoderChA, cqlmzyvMorvaneApp::CodeNoDecode);
}

// A file loaded by the loadconfig command asks to save files, start a capture, expose the server
// and load itself again; only harmless settings such as AutoSave, DecoderChC and a GUI refresh are
// expected to take effect.
TEST_F(AppTest, SettingsFilesCannotWriteFilesStartCapturesOrLoadThemselvesForever) {
    const std::string self = folder / "self.xml";
    const std::string written = folder / "written.mrvs";
    TempFolder::WriteBytes(self,
                           std::string(header) +
                               "<Morvane>\r\n<AutoSave>True</AutoSave>\r\n"
                               "<saveentirerawwaveform>" +
                               written + "</saveentirerawwaveform>\r\n<savebveilbuffer>" + written +
                               "</savebveilbuffer>\r\n<start>1</start>\r\n<refreshgui>1</refreshgui>\r\n"
                               "<TCPIPServerAllowRemote>True</TCPIPServerAllowRemote>\r\n"
                               "<loadconfig>" +
                               self +
                               "</loadconfig>\r\n"
                               "<DecoderChC>3</DecoderChC>\r\n</Morvane>\r\n");
    // The file names itself in loadconfig; the command still returns, so the nested load does not
    // repeat forever.
    EXPECT_EQ(Run(("loadconfig " + self).c_str()), "ok loadconfig");
    EXPECT_FALSE(app->StartRequest);
    EXPECT_TRUE(app->RefreshRequest);
    EXPECT_TRUE(app->AutoSave);
    EXPECT_FALSE(app->TCPIPServerAllowRemote);
    EXPECT_EQ(app->DecoderChC, 3);
    // Configurations stay at twelve because the file has no decoder section.
    EXPECT_EQ(app->Configurations.Count(), 12);
    // Neither save element produced the file it names.
    EXPECT_FALSE(std::filesystem::exists(written));
    // The same words still work from a command line.
    EXPECT_EQ(Run("start"), "ok start");
    EXPECT_TRUE(app->StartRequest);
}

// Only the settings file of the start sets how the command server is reached;
// a file it loads, and a template, leave that as it was.
TEST_F(AppTest, OnlyTheStartUpFileSetsTheServersExposure) {
    const std::string inner = folder / "inner.xml";
    // The three server settings a file might try to change, reused by every case below.
    const std::string server = "<TCPIPServerAllowRemote>True</TCPIPServerAllowRemote>\r\n"
                               "<TCPIPServerPort>2999</TCPIPServerPort>\r\n"
                               "<RunTCPIPServerAtStart>True</RunTCPIPServerAtStart>\r\n";
    TempFolder::WriteBytes(inner, std::string(header) + "<Morvane>\r\n" + server + "</Morvane>\r\n");
    struct Case {
        const char* name;
        std::string morvane; // the content of the start-up file's "Morvane" element
        bool remote;
        int port;
        bool atStart;
    };
    // Set directly in the start-up file they take effect; set only in a file it loads, they stay
    // at false, 2301 and false.
    const Case cases[] = {
        {"set by the start-up file", server, true, 2999, true},
        {"loaded by the start-up file", "<loadconfig>" + inner + "</loadconfig>\r\n", false, 2301, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        TempFolder::WriteBytes(SettingsPath(),
                               std::string(header) + "<Morvane>\r\n" + c.morvane + "</Morvane>\r\n");
        app = std::make_unique<cqlmzyvMorvaneApp>();
        EXPECT_EQ(app->TCPIPServerAllowRemote, c.remote);
        EXPECT_EQ(app->TCPIPServerPort, c.port);
        EXPECT_EQ(app->RunTCPIPServerAtStart, c.atStart);
    }

    // A template, and a file it loads.
    app.reset();
    // Removing the file first makes the new app start from defaults.
    std::filesystem::remove(SettingsPath());
    app = std::make_unique<cqlmzyvMorvaneApp>();
    const std::string path = folder / "Open 1.xml";
    TempFolder::WriteBytes(path, std::string(header) + "<Morvane>\r\n" + server + "<loadconfig>" + inner +
                                     "</loadconfig>\r\n<AutoSavePath>/runs</AutoSavePath>\r\n</Morvane>\r\n");
    // The template's AutoSavePath is taken, while its server settings, and those of the file it
    // loads, are not.
    ASSERT_TRUE(app->LoadAutoSetupTemplate(cqlmString(path.c_str())));
    EXPECT_EQ(Utf8(app->AutoSavePath), "/runs");
    EXPECT_FALSE(app->TCPIPServerAllowRemote);
    EXPECT_EQ(app->TCPIPServerPort, 2301);
    EXPECT_FALSE(app->RunTCPIPServerAtStart);
    // Command lines still set the port and the start-up flag.
    EXPECT_EQ(Run("tcpipserverport 2400"), "ok tcpipserverport");
    EXPECT_EQ(Run("runtcpipserveratstart 1"), "ok runtcpipserveratstart");
    EXPECT_EQ(app->TCPIPServerPort, 2400);
    EXPECT_TRUE(app->RunTCPIPServerAtStart);
}

// Template decoders are appended after the twelve saved configurations as templates, and the
// template's channel codes move with them: code 1 names its first decoder, T1, which lands at
// index 12, so 1 becomes 12 and 2 becomes 13, while the negative -10 is kept.
TEST_F(AppTest, AutoSetupTemplatesMergeAndShiftTheAssignments) {
    const std::string path = folder / "CAN 1.xml";
    TempFolder::WriteBytes(path,
                           std::string(header) +
                               "<Morvane>\r\n<DecoderChA>1</DecoderChA>\r\n<DecoderChB>2</DecoderChB>\r\n"
                               "<DecoderChC>-10</DecoderChC>\r\n<DecoderChD>1</DecoderChD>\r\n"
                               "<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n\t<Description>T1</Description>\r\n"
                               "</MorvaneDecoder>\r\n<MorvaneDecoder>\r\n\t<Description>T2</Description>\r\n"
                               "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n");
    ASSERT_TRUE(app->LoadAutoSetupTemplate(cqlmString(path.c_str())));
    ASSERT_EQ(app->Configurations.Count(), 14);
    EXPECT_TRUE(app->Configurations.Item(12)->IsTemplate);
    EXPECT_TRUE(app->Configurations.Item(13)->IsTemplate);
    EXPECT_EQ(Utf8(app->Configurations.Item(12)->Description), "T1");
    EXPECT_EQ(app->DecoderChA, 12);
    EXPECT_EQ(app->DecoderChB, 13);
    EXPECT_EQ(app->DecoderChC, -10);
    EXPECT_EQ(app->DecoderChD, 12);

    // A second merge first removes the first configuration the last one left.
    ASSERT_TRUE(app->LoadAutoSetupTemplate(cqlmString(path.c_str())));
    ASSERT_EQ(app->Configurations.Count(), 15);
    EXPECT_EQ(Utf8(app->Configurations.Item(12)->Description), "T2");
    EXPECT_EQ(app->DecoderChA, 13);

    // A template that cannot be opened still removes one.
    EXPECT_FALSE(app->LoadAutoSetupTemplate(cqlmString((folder / "missing 1.xml").c_str())));
    EXPECT_EQ(app->Configurations.Count(), 14);

    // Templates are never saved.
    ASSERT_TRUE(app->SaveDefaults());
    EXPECT_EQ(CountOf(TempFolder::ReadBytes(SettingsPath()), "<MorvaneDecoder>"), 12);
}

// The next start names the decoders the user had: written configurations move
// up past the unsaved template ones, and a template's is named by the saved
// configuration of the same description and type, or by No Decode.
TEST_F(AppTest, AssignmentsAreSavedAsTheNextStartReadsThem) {
    // Both template decoders are named UART, but only the first matches a saved default, UART of
    // type 9, in both description and type.
    const std::string path = folder / "Mixed 1.xml";
    TempFolder::WriteBytes(path, std::string(header) +
                                     "<Morvane>\r\n<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n"
                                     "\t<Description>UART</Description>\r\n\t<DecoderType>9</DecoderType>\r\n"
                                     "</MorvaneDecoder>\r\n<MorvaneDecoder>\r\n"
                                     "\t<Description>UART</Description>\r\n\t<DecoderType>4</DecoderType>\r\n"
                                     "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n");
    ASSERT_TRUE(app->LoadAutoSetupTemplate(cqlmString(path.c_str())));
    ASSERT_EQ(app->Configurations.Count(), 14);
    app->AddDecoder(4, cqlmString(u"Mine")); // saved, after the two templates
    app->DecoderChA = 12;                    // template UART: the saved UART (9)
    app->DecoderChB = 13;                    // template of another type: none saved
    app->DecoderChC = 14;                    // the 13th configuration written
    app->DecoderChD = 3;
    // The save writes the codes the next start will see: the two templates at 12 and 13 are
    // dropped, so Mine, now at 14, is written 13th and becomes index 12.
    ASSERT_TRUE(app->SaveDefaults());
    app.reset();
    app = std::make_unique<cqlmzyvMorvaneApp>();
    ASSERT_EQ(app->Configurations.Count(), 13);
    // Channel A now names the saved UART at index 9.
    EXPECT_EQ(app->DecoderChA, 9);
    EXPECT_EQ(Utf8(app->Configurations.Item(9)->Description), "UART");
    EXPECT_EQ(app->DecoderChB, cqlmzyvMorvaneApp::CodeNoDecode);
    // Channel C follows Mine to its new index, 12.
    EXPECT_EQ(app->DecoderChC, 12);
    EXPECT_EQ(Utf8(app->Configurations.Item(12)->Description), "Mine");
    EXPECT_EQ(app->DecoderChD, 3);
}

// A save that cannot be written returns false, sets SettingsError and leaves the earlier file and
// the folder as they were.
TEST_F(AppTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    ASSERT_TRUE(app->SaveDefaults());
    const std::string before = TempFolder::ReadBytes(SettingsPath());
    app->TCPIPServerPort = 2999;

    // Writes beyond a few bytes fail, as on a full disk.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
    const bool saved_ok = app->SaveDefaults();
    // Limit and handler are restored right after the save so later writes in this test and in
    // other tests are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(saved_ok);
    // The message names the path, carries the system's error text in parentheses and says the
    // previous file is kept.
    EXPECT_EQ(Utf8(app->SettingsError), "Problem saving the settings file \"" + SettingsPath() +
                                            "\": the file could not be written (File too large); the "
                                            "previous one is kept.");
    EXPECT_EQ(TempFolder::ReadBytes(SettingsPath()), before);
    // The listing shows only the settings file, so no partial or temporary file is left beside it.
    EXPECT_EQ(folder.Listing(), "morvane defaults.xml;");

    // A settings file that is a folder cannot be replaced.
    std::filesystem::remove(SettingsPath());
    // With a folder at the settings path, the save fails and reports the system's message for that
    // case.
    std::filesystem::create_directory(SettingsPath());
    EXPECT_FALSE(app->SaveDefaults());
    EXPECT_EQ(Utf8(app->SettingsError),
              "Problem saving the settings file \"" + SettingsPath() + "\": Is a directory.");
    std::filesystem::remove(SettingsPath());
}

namespace {

// The settings a user made: a setting and a decoder configuration of their own.
const std::string kUserSettings =
    "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<MorvaneDecoders>\r\n"
    "<MorvaneDecoder>\r\n\t<Description>Mine</Description>\r\n"
    "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n";

// Settings files with a first line other than the one the reader takes.
struct Unreadable {
    // name labels the case in SCOPED_TRACE output; bytes is the whole file written.
    const char* name;
    std::string bytes;
};
// Each variant differs from the accepted form only in its first line or its encoding, and the test
// expects every one to be refused although the settings after it are the user's own.
const Unreadable kUnreadable[] = {
    {"single quotes", "<?xml version='1.0'?>\r\n" + kUserSettings},
    {"blank line first", "\r\n" + std::string(header) + kUserSettings},
    {"space first", " " + std::string(header) + kUserSettings},
    {"upper case", "<?XML VERSION=\"1.0\"?>\r\n" + kUserSettings},
    {"version 1.1", "<?xml version=\"1.1\"?>\r\n" + kUserSettings},
    {"UTF-16", Utf16LeWithMark(header + kUserSettings)},
    {"no declaration", kUserSettings},
    {"one line, single quotes",
     "<?xml version='1.0'?><Morvane><AutoSavePath>/data/mine</AutoSavePath></Morvane>"},
};

// The text with every line end taken out.
std::string OnOneLine(std::string text) {
    // std::erase_if removes every CR and LF in place.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

} // namespace

// A settings file that cannot be read is moved aside, each under a name of
// its own, before the defaults are written at the end; the user is told.
TEST_F(AppTest, UnreadableSettingsFilesAreKeptAside) {
    // The first refused file is expected under .unreadable and the case at index i after it under
    // .unreadable.i, since the earlier copies are still there.
    std::string aside = SettingsPath() + ".unreadable";
    for (const Unreadable& c : kUnreadable) {
        SCOPED_TRACE(c.name);
        app.reset();
        TempFolder::WriteBytes(SettingsPath(), c.bytes);
        app = std::make_unique<cqlmzyvMorvaneApp>();
        // The file is moved, not copied: its bytes sit under the new name and nothing is at the
        // settings path while the app runs.
        EXPECT_EQ(TempFolder::ReadBytes(aside), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
        // Defaults are used; nothing, not even AutoSavePath, is taken from the refused file.
        EXPECT_EQ(app->Configurations.Count(), 12);
        EXPECT_TRUE(app->AutoSavePath.IsEmpty());
        EXPECT_EQ(Utf8(app->SettingsNoticeTitle), "Settings file not read");
        EXPECT_NE(Utf8(app->SettingsNotice).find("kept as \"" + aside + "\""), std::string::npos)
            << Utf8(app->SettingsNotice);
        app.reset();
        // Destruction writes the defaults in a readable form and leaves the copy as it was.
        EXPECT_EQ(TempFolder::ReadBytes(SettingsPath()).rfind(header, 0), 0u);
        EXPECT_EQ(TempFolder::ReadBytes(aside), c.bytes);
        // The pointer difference is the case's index, so the next case expects .unreadable.1, then
        // .2 and so on.
        aside = SettingsPath() + ".unreadable." + std::to_string(&c - kUnreadable + 1);
    }
    // Read whole, it stays where it is and nothing is said.
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_TRUE(app->SettingsNotice.IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(SettingsPath()));
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// A settings file written on one line, its declaration included, is read
// like any other and stays where it is; the next start reads the same settings.
TEST_F(AppTest, SettingsFilesOnOneLineAreRead) {
    // Three accepted forms: declaration and body on one line, the same with three leading bytes,
    // and a declaration with an encoding attribute, a space before the body and a final CRLF.
    const std::string body = OnOneLine(kUserSettings);
    const std::string files[] = {
        "<?xml version=\"1.0\"?>" + body,
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + body + "\r\n",
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(bytes);
        app.reset();
        TempFolder::WriteBytes(SettingsPath(), bytes);
        // The first start reads the file as written; its destruction rewrites it in the app's own
        // form, so on the second pass the file no longer equals the input but gives the same
        // settings.
        for (const bool again : {false, true}) {
            app = std::make_unique<cqlmzyvMorvaneApp>();
            EXPECT_EQ(Utf8(app->AutoSavePath), "/data/mine");
            ASSERT_EQ(app->Configurations.Count(), 1);
            EXPECT_EQ(Utf8(app->Configurations.Item(0)->Description), "Mine");
            EXPECT_EQ(Utf8(app->SettingsNotice), "");
            EXPECT_EQ(TempFolder::ReadBytes(SettingsPath()) == bytes, !again);
            app.reset();
        }
        // None of these files is moved aside.
        EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".unreadable"));
    }
}

// A template leaves the decoders built from the configurations as they are:
// it cannot delete them.
TEST_F(AppTest, ATemplateDeletesNoDecoder) {
    const std::string path = folder / "Decoders 1.xml";
    // Two elements that look like commands on the decoder list; coming from a template, neither
    // may remove any of the four decoders.
    for (const char* leaf : {"<an.deleteallobjects>1</an.deleteallobjects>", "<an.remove>0</an.remove>"}) {
        SCOPED_TRACE(leaf);
        // Rebuilt on each pass so the count starts at four whatever the last pass did.
        app->ChannelDecoders.DeleteAllObjects();
        ASSERT_TRUE(app->CreateChannelAnalyses(false));
        ASSERT_EQ(app->ChannelDecoders.Count(), 4);
        TempFolder::WriteBytes(path, std::string(header) + "<Morvane>\r\n" + leaf + "\r\n</Morvane>\r\n");
        ASSERT_TRUE(app->LoadAutoSetupTemplate(cqlmString(path.c_str())));
        EXPECT_EQ(app->ChannelDecoders.Count(), 4);
    }
}

// A file far larger than any settings file can be is refused before it is
// read, with a message, and kept: named by loadconfig, directly or through
// another file, as a template, and as the settings file of the start.
TEST_F(AppTest, FilesTooLargeForSettingsAreRefusedAndKept) {
    // huge is one byte over 64 MiB: 67108864 + 1 = 67108865 bytes; outer only names it in
    // loadconfig.
    const std::string huge = folder / "huge.xml", outer = folder / "outer.xml";
    const uint64_t size = (uint64_t(64) << 20) + 1;
    TempFolder::WriteBytes(huge, header + kUserSettings);
    // resize_file pads with zero bytes, so the file still begins with valid settings and only its
    // size gets it refused.
    std::filesystem::resize_file(huge, size);
    TempFolder::WriteBytes(outer, std::string(header) + "<Morvane>\r\n<loadconfig>" + huge +
                                      "</loadconfig>\r\n</Morvane>\r\n");
    const std::string refusal = "The file \"" + huge + "\" is not read: it holds " + std::to_string(size) +
                                " bytes, more than the 64 MiB a settings file can hold.";
    // On the command line the refusal comes back as an er reply naming the large file, whether
    // named directly or through outer; a missing file is not an error.
    EXPECT_EQ(Run(("loadconfig " + huge).c_str()), "er file too large:" + huge);
    EXPECT_EQ(Run(("loadconfig " + outer).c_str()), "er file too large:" + huge);
    EXPECT_EQ(Run(("loadconfig " + folder / "missing.xml").c_str()), "ok loadconfig");
    // As a template the file is refused with the full message, and none of its settings, such as
    // AutoSavePath, is taken.
    EXPECT_FALSE(app->LoadAutoSetupTemplate(cqlmString(huge.c_str())));
    EXPECT_EQ(Utf8(app->TemplateError), refusal);
    EXPECT_TRUE(app->AutoSavePath.IsEmpty());

    app.reset();
    // A start-up file that loads the large file is read in part and its notice names both files.
    TempFolder::WriteBytes(SettingsPath(), TempFolder::ReadBytes(outer));
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_EQ(Utf8(app->SettingsNoticeTitle), "Settings file read in part");
    EXPECT_EQ(Utf8(app->SettingsNotice), "The settings file \"" + SettingsPath() + "\" loads \"" + huge +
                                             "\", which is not read: it is larger than the 64 MiB a settings "
                                             "file can hold.");
    app.reset();
    // The large file as the settings file itself is not read at all.
    std::filesystem::rename(huge, SettingsPath());
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_EQ(Utf8(app->SettingsNoticeTitle), "Settings file not read");
    // The match starts at " is not read" because the notice names the settings path, not the huge
    // path that refusal holds.
    EXPECT_NE(Utf8(app->SettingsNotice).find(refusal.substr(refusal.find(" is not read"))), std::string::npos)
        << Utf8(app->SettingsNotice);
    app.reset();
    // The whole file, not a truncated part, is kept aside, and the rewritten defaults are small.
    EXPECT_EQ(std::filesystem::file_size(SettingsPath() + ".unreadable"), size);
    EXPECT_LT(std::filesystem::file_size(SettingsPath()), 100000u);
}

// A file that is read only in part keeps what was read, and the whole file is kept aside.
TEST_F(AppTest, SettingsFilesReadInPartAreKeptAside) {
    // Each damaged case has good settings before the damage, which are kept; the file is also kept
    // whole under .unreadable, while the whole cases, one being just the declaration, leave no
    // copy.
    const struct {
        const char* name;
        std::string bytes;
        bool inPart;
    } cases[] = {
        {"comment without its end",
         std::string(header) +
             "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<!-- old port\r\n"
             "<TCPIPServerPort>2500</TCPIPServerPort>\r\n<DecoderChB>3</DecoderChB>\r\n</Morvane>\r\n",
         true},
        {"cut inside a decoder",
         std::string(header) +
             "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<DecoderChB>3</DecoderChB>\r\n"
             "<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n\t<Description>Mi",
         true},
        {"cut inside a tag",
         std::string(header) + "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<DecoderChB>3</De",
         true},
        {"a decoder's end tag garbled",
         std::string(header) +
             "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<DecoderChB>3</DecoderChB>\r\n"
             "<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n\t<Description>One</Description>\r\n"
             "</MorvaneDec\x7f\x01"
             "der>\r\n<MorvaneDecoder>\r\n\t<Description>Two</Description>\r\n"
             "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n",
         true},
        {"a value's end tag garbled",
         std::string(header) +
             "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<DecoderChB>3</DecoderChB>\r\n"
             "<AutoRearm>True</AutoRe\xff\xff"
             "arm>\r\n</Morvane>\r\n",
         true},
        {"whole, with a comment",
         std::string(header) + "<Morvane>\r\n<!-- mine -->\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n"
                               "<DecoderChB>3</DecoderChB>\r\n</Morvane>\r\n",
         false},
        {"only the declaration", header, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        // Removed first so each case's copy is checked under the same name and an earlier copy
        // cannot pass for a later one.
        std::filesystem::remove(SettingsPath() + ".unreadable");
        TempFolder::WriteBytes(SettingsPath(), c.bytes);
        app = std::make_unique<cqlmzyvMorvaneApp>();
        // The declaration-only file holds no settings to check.
        if (c.bytes != header) {
            EXPECT_EQ(Utf8(app->AutoSavePath), "/data/mine");
            EXPECT_EQ(app->DecoderChB, 3);
        }
        // The port stays at 2301: the one case that names 2500 has it inside the unclosed comment.
        EXPECT_EQ(app->TCPIPServerPort, 2301);
        // Whole files leave no copy, expected to read as empty bytes.
        EXPECT_EQ(TempFolder::ReadBytes(SettingsPath() + ".unreadable"), c.inPart ? c.bytes : "");
        EXPECT_EQ(Utf8(app->SettingsNoticeTitle), c.inPart ? "Settings file read in part" : "");
        app.reset();
        if (c.inPart) {
            // The copy is still whole after destruction writes the settings.
            EXPECT_EQ(TempFolder::ReadBytes(SettingsPath() + ".unreadable"), c.bytes);
        }
    }
}

// When no name is left to move it to, the unreadable file stays as it is and
// the settings are not saved over it.
TEST_F(AppTest, AnUnreadableFileThatCannotBeMovedIsNotWrittenOver) {
    // Fills .unreadable and .unreadable.1 up to MaxUnreadableCopies - 1 so no name is free; the
    // check of .unreadable.99 below needs that constant to be at least 100.
    app.reset();
    TempFolder::WriteBytes(SettingsPath() + ".unreadable", "earlier");
    for (int n = 1; n < cqlmzyvMorvaneApp::MaxUnreadableCopies; ++n)
        TempFolder::WriteBytes(SettingsPath() + ".unreadable." + std::to_string(n), "earlier");
    // The single-quote variant, one the reader refuses.
    const std::string bytes = kUnreadable[0].bytes;
    TempFolder::WriteBytes(SettingsPath(), bytes);
    app = std::make_unique<cqlmzyvMorvaneApp>();
    // The notice warns that settings will not be saved, and SaveDefaults then fails naming the
    // path.
    EXPECT_NE(Utf8(app->SettingsNotice).find("not be saved"), std::string::npos) << Utf8(app->SettingsNotice);
    EXPECT_FALSE(app->SaveDefaults());
    EXPECT_NE(Utf8(app->SettingsError).find(SettingsPath()), std::string::npos);
    app.reset();
    // Destruction leaves the refused file unchanged and every earlier copy in place.
    EXPECT_EQ(TempFolder::ReadBytes(SettingsPath()), bytes);
    EXPECT_EQ(TempFolder::ReadBytes(SettingsPath() + ".unreadable.99"), "earlier");
}
