/*
 * Drives the application's command interpreter through the AppTest fixture and compares each reply
 * string exactly. A table of exchanges is replayed in order on one application object, so later
 * lines read values that earlier ones set, and the fields are checked directly once the table
 * ends. Replies begin with ok and the lower-cased keyword, plus a value for a query, or with er
 * and a reason. The other tests cover the result of ProcessCommandLine, request flags, decoder
 * scalars, byte-exact values, oscilloscope keys and the path checks of the save words.
 */
#include <filesystem>
#include <string>

#include "AppFixture.h"

namespace {

// One command line and the full reply Run must return for it; the order of the table matters
// because settings carry over from entry to entry.
struct Exchange {
    const char* line;
    // Worked cases from the table: port 0, 65536 and -5 are refused while 65535 is taken, an index
    // of sixteen zeros is refused but fifteen read as 0, de() reads index 0, decoderchc 12x stores
    // 12, and autosave reads TRUE as 1 but yes as 0.
    const char* reply;
};

// Run in order on one application object after a first start.
const Exchange exchanges[] = {
    {"TCPIPServerPort?", "ok tcpipserverport 2301"},
    {"tcpipserverport 2400", "ok tcpipserverport"},
    {"tcpipserverport?", "ok tcpipserverport 2400"},
    {"tcpipserverport 0", "er command not found:tcpipserverport"},
    {"tcpipserverport 65536", "er command not found:tcpipserverport"},
    {"tcpipserverport -5", "er command not found:tcpipserverport"},
    {"tcpipserverport?", "ok tcpipserverport 2400"},
    {"tcpipserverport 65535", "ok tcpipserverport"},
    {"wavefilepath?", "ok wavefilepath c:\\ding.wav"},
    {"wavefilepath C:\\My Sounds\\Bell.wav", "ok wavefilepath"},
    {"WaveFilePath?", "ok wavefilepath C:\\My Sounds\\Bell.wav"},
    {"framecnt 5", "ok framecnt"},
    {"framecnt?", "ok framecnt 0"},
    {"count 5", "er command not found:count"},
    {"an(9).getscalar? FrameCount", "er command not found:an(9).getscalar"},
    {"de(0).description?", "ok description DWCAN"},
    {"DE(1).Description?", "ok description DWCAN (Diff)"},
    {"de().description?", "ok description DWCAN"},
    {"de(12).description?", "er command not found:de(12).description"},
    {"de(-1).description?", "er command not found:de(-1).description"},
    {"de(0000000000000000).description?", "er command not found:de(0000000000000000).description"},
    {"de(000000000000000).description?", "ok description DWCAN"},
    {"de(0)x", "er command not found:de(0)x"},
    {"de(0", "er command not found:de(0"},
    {"de(0).nosuchkey?", "er command not found:nosuchkey"},
    {"de(t1).description?", "er command not found:de(t1).description"},
    {"de(0).baudrate 250000", "ok baudrate"},
    {"de(0).baudrate?", "ok baudrate 250000"},
    {"de.count?", "ok count 12"},
    {"de.count 5", "er command not found:count"},
    {"de.additem", "ok additem 12"},
    {"de.count?", "ok count 13"},
    {"de.keyexists 12", "ok keyexists 1"},
    {"de.keyexists 13", "ok keyexists 0"},
    {"de.returnindexfromkey 5", "ok returnindexfromkey 5"},
    {"de.returnindexfromkey zz", "ok returnindexfromkey -1"},
    {"de.remove 13", "er command not found:remove"},
    {"de.remove 0", "ok remove"},
    {"de(0).description?", "ok description DWCAN (Diff)"},
    {"de.nosuchword", "er command not found:nosuchword"},
    {"de.", "er command not found:de."},
    {"an.count?", "ok count 0"},
    {"an.additem", "ok additem 0"},
    {"an.count?", "ok count 1"},
    {"an(0).getscalar? FrameCount", "er command not found:getscalar"},
    {"an.deleteallobjects", "ok deleteallobjects"},
    {"an.count?", "ok count 0"},
    {"saveeventlist C:\\x.csv", "er command not found:saveeventlist"},
    {"saveentirerawwaveform?", "er command not found:saveentirerawwaveform"},
    {"saveentirerawwaveform relative.mrvs", "er command not found:saveentirerawwaveform"},
    {"savebveilbuffer /no/such/folder/x.txt", "er command not found:savebveilbuffer"},
    {"", "er cmd not long enough"},
    {"?", "er command not found:"},
    {"xyz?", "er command not found:xyz"},
    {"9", "er command not found:9"},
    {"decoderchb?", "ok decoderchb 0"},
    {"decoderchb -13", "ok decoderchb"},
    {"decoderchb?", "ok decoderchb -13"},
    {"decoderchc 12x", "ok decoderchc"},
    {"decoderchc?", "ok decoderchc 12"},
    {"autosetuplasttimelength?", "ok autosetuplasttimelength 0.01"},
    {"autosetuplasttimelength 2.5e-3", "ok autosetuplasttimelength"},
    {"autosetuplasttimelength?", "ok autosetuplasttimelength 0.0025"},
    {"autoselectsamplerateforbaud?", "ok autoselectsamplerateforbaud 1"},
    {"autosave TRUE", "ok autosave"},
    {"autosave?", "ok autosave 1"},
    {"autosave yes", "ok autosave"},
    {"autosave?", "ok autosave 0"},
    {"autosave 1x", "ok autosave"},
    {"autosave?", "ok autosave 1"},
    {"defaulteventfilter?", "ok defaulteventfilter <Filter>"},
    {"defaultevent?", "ok defaultevent 0"},
    {"hascaptureddata 1", "ok hascaptureddata"},
    {"hascaptureddata?", "ok hascaptureddata 1"},
    {"isrunning 1", "ok isrunning"},
    {"isrunning?", "ok isrunning 0"},
    {"lastimporttype?", "ok lastimporttype 0"},
    {"lastwaveformpath /Data/Run 1.mrvx", "ok lastwaveformpath"},
    {"lastwaveformpath?", "ok lastwaveformpath /Data/Run 1.mrvx"},
    {"runtcpipserveratstart?", "ok runtcpipserveratstart 0"},
    {"showstartupwizard?", "ok showstartupwizard 1"},
    {"wavefileplayonmatch?", "ok wavefileplayonmatch 0"},
    {"autosetuplasttemplate CAN 500k", "ok autosetuplasttemplate"},
    {"autosetuplasttemplate?", "ok autosetuplasttemplate CAN 500k"},
    {"tcpipserverallowremote?", "ok tcpipserverallowremote 0"},
    {"tcpipserverallowremote 1", "er command not found:tcpipserverallowremote"},
    {"loadconfig /no/such/file.xml", "ok loadconfig"},
    {"loadconfig?", "ok loadconfig"},
    {"refreshgui?", "ok refreshgui"},
    {"an.", "er command not found:an."},
    {"sc.", "er command not found:sc."},
    {"wavefilepath", "ok wavefilepath"},
    {"wavefilepath?", "ok wavefilepath"},
};

} // namespace

// The field checks tie the table to state: the port keeps its last accepted value, framecnt stays
// 0 although set to 5, twelve configurations remain after one was added and index 0 removed, so
// the last key is the added 12, the refused allow-remote and the set isrunning stay false, and the
// bare wavefilepath line emptied the path.
TEST_F(AppTest, CommandLinesGiveTheirReplies) {
    for (const Exchange& e : exchanges)
        EXPECT_EQ(Run(e.line), e.reply) << "line: " << e.line;
    EXPECT_EQ(app->TCPIPServerPort, 65535);
    EXPECT_EQ(app->framecnt, 0);
    EXPECT_EQ(app->DecoderChB, -13);
    EXPECT_EQ(app->LastWaveformPath, cqlmString("/Data/Run 1.mrvx"));
    EXPECT_EQ(app->Configurations.Count(), 12);
    EXPECT_EQ(app->Configurations.Item(11)->Key, cqlmString("12"));
    EXPECT_FALSE(app->TCPIPServerAllowRemote);
    EXPECT_FALSE(app->isrunning);
    EXPECT_TRUE(app->WaveFilePath.IsEmpty());
}

// Here the result is true for the ok reply to de.count? and false for an unknown word and for an
// empty line, which replies er cmd not long enough.
TEST_F(AppTest, ResultOfProcessCommandLineFollowsTheReply) {
    cqlmString reply;
    EXPECT_TRUE(app->ProcessCommandLine(cqlmString("de.count?"), reply));
    EXPECT_FALSE(app->ProcessCommandLine(cqlmString("nothing"), reply));
    EXPECT_FALSE(app->ProcessCommandLine(cqlmString(""), reply));
}

// Starting also clears hascaptureddata; the query form stop? replies ok but leaves StopRequest
// down, and only the plain word raises it.
TEST_F(AppTest, RequestWordsRaiseFlags) {
    app->hascaptureddata = true;
    EXPECT_EQ(Run("start"), "ok start");
    EXPECT_TRUE(app->StartRequest);
    EXPECT_FALSE(app->hascaptureddata);
    EXPECT_EQ(Run("stop?"), "ok stop");
    EXPECT_FALSE(app->StopRequest);
    EXPECT_EQ(Run("stop"), "ok stop");
    EXPECT_TRUE(app->StopRequest);
    EXPECT_EQ(Run("refreshgui"), "ok refreshgui");
    EXPECT_TRUE(app->RefreshRequest);
}

// Only decoder 1 holds the scalar, and its key is matched without case. The set form without a
// question mark and a decoder lacking the key report just getscalar, while an index past the two
// decoders reports the whole an(2).getscalar. After an.remove 0 the former decoder 1 answers at
// index 0.
TEST_F(AppTest, DecoderScalarsAnswerByIndexAndKey) {
    app->ChannelCount = 2;
    app->CreateChannelAnalyses(false);
    ASSERT_EQ(app->ChannelDecoders.Count(), 2);
    app->ChannelDecoders.Item(1)->AddScalar(u"FrameCount", cqlmString("17"));
    EXPECT_EQ(Run("an(1).getscalar? framecount"), "ok getscalar 17");
    EXPECT_EQ(Run("an(1).getscalar FrameCount"), "er command not found:getscalar");
    EXPECT_EQ(Run("an(0).getscalar? FrameCount"), "er command not found:getscalar");
    EXPECT_EQ(Run("an(2).getscalar? FrameCount"), "er command not found:an(2).getscalar");
    EXPECT_EQ(Run("an.count?"), "ok count 2");
    EXPECT_EQ(Run("an.remove 0"), "ok remove");
    EXPECT_EQ(Run("an(0).getscalar? FrameCount"), "ok getscalar 17");
}

TEST_F(AppTest, ValuesKeepTheirCaseAndBytes) {
    // A line widened from bytes 0x80 and above keeps them through get and set.
    cqlmString line(u"wavefilepath /Sounds/\xFFB5 Bell.wav");
    // The path is stored and echoed unchanged, while the upper-case keyword WAVEFILEPATH? still
    // matches.
    cqlmString reply;
    ASSERT_TRUE(app->ProcessCommandLine(line, reply));
    EXPECT_EQ(app->WaveFilePath, cqlmString(u"/Sounds/\xFFB5 Bell.wav"));
    ASSERT_TRUE(app->ProcessCommandLine(cqlmString("WAVEFILEPATH?"), reply));
    EXPECT_EQ(reply, cqlmString(u"ok wavefilepath /Sounds/\xFFB5 Bell.wav"));
}

TEST_F(AppTest, OscilloscopeWordsGoToTheOscilloscope) {
    // The sc. prefix routes keys to app->Scope, mixed-case TriggerVoltage is matched, and an
    // unknown key is reported without the prefix.
    EXPECT_EQ(Run("sc.capturetype?"), "ok capturetype 0");
    EXPECT_EQ(Run("sc.TriggerVoltage 3.3"), "ok triggervoltage");
    EXPECT_EQ(app->Scope.TriggerVoltage, 3.3);
    EXPECT_EQ(Run("sc.nosuchkey?"), "er command not found:nosuchkey");
}

TEST_F(AppTest, SaveWordsWriteOnlyToCheckedPaths) {
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    a.StorageMode = cqlmzyvWaveForm::ModeSamples;
    a.TimeStep = 0.008;
    a.VoltsPerCount = 0.001;
    ASSERT_TRUE(a.ResizeSamples(16));
    for (int i = 0; i < 16; ++i)
        a.Samples.data[i] = static_cast<short>(i * 100);
    // Trace 0 now holds sixteen samples, 0, 100 and so on up to 1500, and ChannelCount is 1, so
    // both save words have data for the absolute paths in the fixture's folder; the traffic file
    // must begin with its header, which rfind at position 0 tests.
    app->ChannelCount = 1;

    const std::string wave = folder / "run.mrvs";
    const std::string traffic = folder / "traffic.txt";
    EXPECT_EQ(Run(("saveentirerawwaveform " + wave).c_str()), "ok saveentirerawwaveform");
    EXPECT_GT(TempFolder::ReadBytes(wave).size(), 16u);
    EXPECT_EQ(Run(("savebveilbuffer " + traffic).c_str()), "ok savebveilbuffer");
    EXPECT_EQ(TempFolder::ReadBytes(traffic).rfind("Busveil 3 Bus Traffic File", 0), 0u);

    // Relative paths, missing folders, folders and links are refused, and nothing is written.
    std::filesystem::create_directory(folder / "sub");
    // The link points at a file that does not exist, so writing through it would create
    // elsewhere.mrvs, whose absence is checked afterwards.
    std::filesystem::create_symlink(folder / "elsewhere.mrvs", folder / "link.mrvs");
    // Refused in turn: a relative name, a file under a missing folder, an existing folder, a path
    // ending in .., the link and an empty path; each must fail for both save words.
    const std::string refused[] = {"run2.mrvs",       folder / "missing/run.mrvs", folder / "sub",
                                   folder / "sub/..", folder / "link.mrvs",        ""};
    for (const std::string& path : refused) {
        EXPECT_EQ(Run(("saveentirerawwaveform " + path).c_str()),
                  "er command not found:saveentirerawwaveform")
            << path;
        EXPECT_EQ(Run(("savebveilbuffer " + path).c_str()), "er command not found:savebveilbuffer") << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.mrvs"));
    // The relative name would have resolved against the working directory, so its absence there
    // shows nothing was written.
    EXPECT_FALSE(std::filesystem::exists("run2.mrvs"));
}
