// End-to-end: waveform files saved through the application object, opened
// and decoded by the headless driver (tests/tools/morvane-decode).
#include "AppFixture.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "decoders/can/test_can_sigrok.h"
#include "foundation/Utf16.h"

#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Holds the exit status of morvane-decode and its merged stdout and stderr lines, each without its
// newline. The status stays -1 when the process could not start or did not exit normally.
struct Output {
    int status = -1;
    std::vector<std::string> lines;
    // A frame line is one holding a "start" JSON member. Scalar lines such as FrameCount and plain
    // messages are dropped.
    std::vector<std::string> Frames() const {
        std::vector<std::string> frames;
        for (const std::string& l : lines)
            if (l.find("\"start\":") != std::string::npos)
                frames.push_back(l);
        return frames;
    }
    std::string Text() const {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
};

// Runs the driver through the shell with stderr merged into stdout, so error messages reach the
// lines as well.
Output Decode(const std::string& arguments) {
    Output out;
    const std::string command =
        std::string(MORVANE_BINARY_DIR) + "/bin/morvane-decode " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::string line;
    // Reads one byte at a time and splits at '\n'. Only text ended by a newline becomes a line.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            out.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    const int status = pclose(pipe);
    // A process killed by a signal gives -1, so every assertion that expects status 0 fails on a
    // crash.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Single quotes keep a path that holds spaces as one shell argument.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The text of one JSON member ("name":"text") of a line.
std::string Member(const std::string& line, const std::string& name) {
    std::smatch m;
    // For example, the line text "id":"123" with the name "id" gives 123. When nothing matches,
    // the function returns "<absent>", so a failed comparison prints a readable value.
    if (std::regex_search(line, m, std::regex("\"" + name + "\":\"([^\"]*)\"")))
        return m[1];
    return "<absent>";
}

// Renders one CAN frame with the given identifier and data, with the acknowledge bit filled. It
// then appends idleSamples zero samples, so frames placed one after another are separated by an
// idle bus.
std::vector<short> Frame(uint32_t id, std::initializer_list<uint8_t> data, int idleSamples) {
    cqlmwaveGenerateCANWaveform g;
    g.Message.Identifier = id;
    g.Message.DataLength = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), g.Message.Data);
    g.Message.FillAckBit = 1;
    g.BuildFrameBits();
    EXPECT_TRUE(g.RenderSamples());
    // The samples are copied out of the generator's buffer before g goes out of scope.
    std::vector<short> s(g.Samples.data, g.Samples.data + g.SampleCount);
    s.insert(s.end(), static_cast<size_t>(idleSamples), 0);
    return s;
}

class Driver : public AppTest {
protected:
    // A DW CAN configuration with manual thresholds, assigned to channel A.
    void AssignCAN(double bitRate, double threshold) {
        // The new configuration is taken to be the last one, Count() - 1, and becomes channel A's
        // decoder. With auto baud off, BaudRate is used. The rearm levels sit 10% above and below
        // the threshold: 3.0 gives 3.3 and 2.7.
        cqlmzyvMorvaneDecoderTemplate* c = app->AddDecoder(0, cqlmString(u"End to end"));
        c->EnableAutoBaudRate = false;
        c->BaudRate = bitRate;
        c->ThresholdHigh = c->ThresholdLow = threshold;
        c->RearmA = threshold * 1.1;
        c->RearmB = threshold * 0.9;
        c->EnableManualThreshold = true;
        app->DecoderChA = app->Configurations.Count() - 1;
    }
    // Loads trace 0 as a full buffer starting at sample 0, limits the app to one channel and
    // applies channel math, so the trace can be saved.
    void LoadChannelA(const std::vector<short>& samples, double step, double scale) {
        cqlmzyvWaveForm& a = *app->Traces.Item(0);
        ASSERT_TRUE(a.LoadFromRingBuffer(samples.data(), 0, static_cast<int>(samples.size()),
                                         static_cast<int>(samples.size()), step, scale));
        app->ChannelCount = 1;
        app->ApplyChannelMath();
    }
};

} // namespace

TEST_F(Driver, GeneratedCANSavedInBothFormsDecodesBack) {
    // Two frames, each followed by 400 idle samples, joined on channel A.
    std::vector<short> samples = Frame(0x123, {0x05, 0x1A, 0x00}, 400);
    const std::vector<short> second = Frame(0x456, {0xDE, 0xAD, 0xBE, 0xEF}, 400);
    samples.insert(samples.end(), second.begin(), second.end());
    // A default generator, rendered only to read the SampleInterval, Scale and BitRate that
    // Frame's generators also used.
    cqlmwaveGenerateCANWaveform g;
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    LoadChannelA(samples, g.SampleInterval, g.Scale);
    AssignCAN(g.Message.BitRate, 3.0);

    // The same capture is saved in both file forms, and each form must decode back to the same
    // frames.
    for (const char* name : {"generated.mrvs", "generated.mrvx"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        ASSERT_TRUE(app->SaveWaveform(Utf16(path), 0, 0, true, false, false, 0, false));
        const std::string traffic = folder / "traffic.txt";
        // --bus-traffic also writes a traffic file, in addition to the JSON lines.
        const Output out = Decode("--bus-traffic " + Quoted(traffic) + " " + Quoted(path));
        ASSERT_EQ(out.status, 0) << out.Text();
        const std::vector<std::string> frames = out.Frames();
        ASSERT_EQ(frames.size(), 2u) << out.Text();
        EXPECT_EQ(Member(frames[0], "id"), "123");
        // Each data byte is followed by a space, so the text ends with one.
        EXPECT_EQ(Member(frames[0], "Data"), "05 1A 00 ");
        EXPECT_EQ(Member(frames[1], "id"), "456");
        EXPECT_EQ(Member(frames[1], "Data"), "DE AD BE EF ");
        for (const std::string& f : frames) {
            EXPECT_NE(f.find("\"ch\":0,"), std::string::npos) << f;
            EXPECT_NE(f.find("\"errors\":[]"), std::string::npos) << f;
        }
        EXPECT_NE(out.Text().find("{\"ch\":0,\"scalar\":\"FrameCount\",\"value\":\"2\"}"), std::string::npos)
            << out.Text();
        const std::string text = TempFolder::ReadBytes(traffic);
        // In each traffic row, data positions the frame does not use stay empty, and the row ends
        // with CR LF.
        EXPECT_NE(text.find(",HS CAN,,123,F,F,05,1A,00,,,,,,,,\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find(",HS CAN,,456,F,F,DE,AD,BE,EF,,,,,,,\r\n"), std::string::npos) << text;
    }
}

// A headless decode changes no setting: the settings file it read is not written again (which
// would also wait for the disk), and a folder without one gets none.
TEST_F(Driver, LeavesTheSettingsFolderAsItFoundIt) {
    cqlmwaveGenerateCANWaveform g;
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    LoadChannelA(Frame(0x321, {0x01}, 400), g.SampleInterval, g.Scale);
    AssignCAN(g.Message.BitRate, 3.0);
    const std::string path = folder / "settings-test.mrvx";
    ASSERT_TRUE(app->SaveWaveform(Utf16(path), 0, 0, true, false, false, 0, false));
    // Writes a settings file into the folder, so the driver has one to read.
    ASSERT_TRUE(app->SaveDefaults());
    // The inode shows whether the file was replaced, for example through a rename, even when the
    // content is the same. The content is compared separately.
    struct stat before {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &before), 0);
    const std::string text = TempFolder::ReadBytes(SettingsPath());
    // The listing catches any extra file the driver might leave, such as a temporary copy.
    const std::string listing = folder.Listing();

    Output out = Decode("--settings " + Quoted(folder.Path()) + " " + Quoted(path));
    ASSERT_EQ(out.status, 0) << out.Text();
    ASSERT_EQ(out.Frames().size(), 1u) << out.Text();
    struct stat after {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);                     // not replaced by a new file
    EXPECT_TRUE(TempFolder::ReadBytes(SettingsPath()) == text); // not EXPECT_EQ: pages of text on failure
    EXPECT_EQ(folder.Listing(), listing);

    // A fresh, empty folder: the driver must not create a settings file in it.
    TempFolder empty;
    out = Decode("--settings " + Quoted(empty.Path()) + " " + Quoted(path));
    ASSERT_EQ(out.status, 0) << out.Text();
    EXPECT_EQ(empty.Listing(), "");
}

TEST_F(Driver, RefusesWhatItCannotOpen) {
    // The file has a waveform extension, but its content is not a waveform.
    TempFolder::WriteBytes(folder / "broken.mrvs", "morvane500");
    Output out = Decode(Quoted(folder / "broken.mrvs"));
    // Status 1 means a file could not be opened and comes with exactly one message line. Status 2
    // means no arguments or an unknown option.
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.Text(), "Could not open file with path: " + folder / "broken.mrvs" + "\n");
    EXPECT_EQ(Decode("").status, 2);
    EXPECT_EQ(Decode("--nonsense x").status, 2);
}

TEST_F(Driver, RealCaptureConvertedSavedAndDecoded) {
    const std::string capture =
        std::string(MORVANE_SHARED_DIR) +
        "/captures/can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_msg_222_5bytes.sr";
    cantest::LogicChannel logic;
    if (!cantest::ReadSigrokChannel(capture, "CAN_RX", logic))
        GTEST_SKIP() << "capture not available: " << capture;
    // The expected frames come from the sigrok decoder output stored beside the capture.
    const std::vector<cantest::SigrokFrame> expected = cantest::ReadSigrokFrames(capture + ".sigrok.txt");
    ASSERT_FALSE(expected.empty());

    // The receive line as a differential voltage, 2 V while dominant (line low);
    // idle stretches beyond 100 bit times are cut.
    const std::vector<short> samples =
        cantest::DifferentialCounts(logic, static_cast<size_t>(100 * logic.sampleRate / 125000));
    // The step is in microseconds per sample, 1e6 / sampleRate. At 0.001 V per count, the 1.0 V
    // threshold below lies midway between idle and 2 V dominant.
    LoadChannelA(samples, 1e6 / logic.sampleRate, 0.001);
    AssignCAN(125000, 1.0);
    const std::string path = folder / "capture.mrvx";
    ASSERT_TRUE(app->SaveWaveform(Utf16(path), 0, 0, true, false, false, 0, false));

    const Output out = Decode("--settings " + Quoted(folder.Path()) + " " + Quoted(path));
    ASSERT_EQ(out.status, 0) << out.Text();
    const std::vector<std::string> frames = out.Frames();
    ASSERT_EQ(frames.size(), expected.size()) << out.Text();
    for (size_t i = 0; i < frames.size(); ++i) {
        char id[16];
        // The identifier is written as uppercase hexadecimal without leading zeros, so 0x222 gives
        // "222", matching the driver's text.
        std::snprintf(id, sizeof id, "%X", expected[i].id);
        EXPECT_EQ(Member(frames[i], "id"), id) << frames[i];
        std::string data;
        for (int b : expected[i].data) {
            char hex[4];
            // Each byte takes two digits and a space, which is three characters plus the NUL that
            // hex[4] holds.
            std::snprintf(hex, sizeof hex, "%02X ", b);
            data += hex;
        }
        EXPECT_EQ(Member(frames[i], "Data"), data) << frames[i];
        EXPECT_NE(frames[i].find("\"errors\":[]"), std::string::npos) << frames[i];
    }
}
