/*
 * Checks the FlexRay decoder against sigrok's own FlexRay decoder on a real one-cycle capture.
 * sigrok-cli turns the capture into raw samples. Bit 0 of each sample (channel A) becomes a 5 V or
 * 0 V count in a waveform at 0.01 us per sample. The decoder's rows are then compared field by
 * field with the frames parsed from the text file stored beside the capture. The test is skipped,
 * not failed, when the capture or the tool is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "decoders/test_flexray_lin_trace.h"

using namespace flexlin;

namespace {

// Relative to the shared data directory; the reference text is this same path with ".sigrok.txt"
// appended.
const char* const kCapture = "/captures/flexray/arbitrary_traffic/flexray_2s16_0d_one_cycle.sr";

// The capture's logic samples as sigrok-cli writes them: two bytes per sample, channel A
// in bit 0. Empty when the tool is missing.
std::vector<unsigned char> ReadSamples(const std::string& path) {
    std::vector<unsigned char> out;
    // The path is quoted for the shell, and stderr is discarded so that only sample bytes reach
    // the pipe.
    const std::string cmd = "sigrok-cli -i '" + path + "' -O binary 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    unsigned char buf[65536];
    size_t got;
    // Reads in 64 KiB chunks until fread returns 0. A tool that is missing writes nothing here,
    // which leaves out empty.
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.insert(out.end(), buf, buf + got);
    pclose(p);
    return out;
}

// The -1 and false defaults mark fields the text never supplied, so a frame missing a line fails
// the comparisons rather than matching by chance.
struct ReferenceFrame {
    int id = -1, length = -1, cycle = -1;
    unsigned headerCrc = 0, frameCrc = 0;
    bool headerOk = false, frameOk = false;
    std::vector<int> bytes;
};

// Frames as sigrok's own FlexRay decoder reported them (the text file beside the capture).
std::vector<ReferenceFrame> ReadReference(const std::string& path) {
    std::vector<ReferenceFrame> frames;
    std::ifstream in(path);
    std::string line;
    // Returns true when key occurs in the current line and sets rest to the text after it; for
    // example, "Payload length: 3" with key "Payload length: " gives rest "3".
    auto after = [&line](const char* key, std::string& rest) {
        const size_t at = line.find(key);
        if (at == std::string::npos)
            return false;
        rest = line.substr(at + std::strlen(key));
        return true;
    };
    std::string rest;
    while (std::getline(in, line)) {
        // A Frame ID line opens a new frame, and every later key fills the most recently opened
        // frame; lines before the first frame are skipped.
        if (after("Frame ID: ", rest)) {
            frames.emplace_back();
            frames.back().id = std::stoi(rest);
        } else if (frames.empty()) {
            continue;
        } else if (after("Payload length: ", rest)) {
            frames.back().length = std::stoi(rest);
        } else if (after("Header CRC: 0x", rest)) {
            // stoul stops at the first non-hex character, so a trailing "(OK)" does not disturb
            // the value; it is only searched for separately.
            frames.back().headerCrc = std::stoul(rest, nullptr, 16);
            frames.back().headerOk = rest.find("(OK)") != std::string::npos;
        } else if (after("Cycle: ", rest)) {
            frames.back().cycle = std::stoi(rest);
        } else if (after("Data byte ", rest)) {
            // The byte value is the hex after the first "0x" in the rest; for example, a rest of
            // "3: 0x5A" gives 0x5A.
            frames.back().bytes.push_back(std::stoi(rest.substr(rest.find("0x") + 2), nullptr, 16));
        } else if (after("Frame CRC: 0x", rest)) {
            frames.back().frameCrc = std::stoul(rest, nullptr, 16);
            frames.back().frameOk = rest.find("(OK)") != std::string::npos;
        }
    }
    return frames;
}

// Upper-case hex, zero-padded to digits; digits 0 means no padding. For example, Hex(0x1A, 4) is
// "001A" and Hex(0x1A) is "1A".
std::string Hex(unsigned v, int digits = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

TEST(FlexRayCapture, AgreesWithSigrokOnARealCycle) {
    const std::string path = std::string(MORVANE_SHARED_DIR) + kCapture;
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "capture not found: " << path;
    const std::vector<unsigned char> raw = ReadSamples(path);
    if (raw.size() < 2)
        GTEST_SKIP() << "sigrok-cli could not read the capture";
    const std::vector<ReferenceFrame> ref = ReadReference(path + ".sigrok.txt");
    // The capture holds exactly two frames in its one cycle.
    ASSERT_EQ(ref.size(), 2u);

    // 100 MHz logic samples of the receiver's output: high 5 V, low 0 V.
    RenderOptions opt;
    opt.timeStepUs = 0.01;
    opt.voltsPerCount = 0.001;
    // Two raw bytes per sample; only bit 0 of the first byte is read.
    std::vector<int16_t> counts(raw.size() / 2);
    for (size_t k = 0; k < counts.size(); ++k)
        counts[k] = (raw[2 * k] & 1) ? 5000 : 0;
    cqlmzyvWaveForm trace;
    LoadCounts(trace, counts, opt);

    cqlmzyvWaveFormAnalysisFlexRayDecode d;
    // 0.1 us per bit is ten samples per bit at this sample step.
    d.BitTime = 0.1;
    d.ThresholdRising = d.ThresholdFalling = 2.5;
    d.RearmA = 3.0;
    d.RearmB = 2.0;
    d.FlexRayChannel = 0;
    d.ErrorLimit = 50;
    d.Decode(&trace);
    const auto rows = Frames(d);
    ASSERT_EQ(rows.size(), ref.size());
    for (size_t k = 0; k < ref.size(); ++k) {
        SCOPED_TRACE(k);
        const ReferenceFrame& f = ref[k];
        // Only frames sigrok found correct are compared, so every decoded CRC must also read ok.
        ASSERT_TRUE(f.headerOk && f.frameOk);
        EXPECT_EQ(rows[k]->MessageId, f.id);
        EXPECT_EQ(Field(rows[k], u"Len"), std::to_string(f.length));
        EXPECT_EQ(Field(rows[k], u"CycCount"), std::to_string(f.cycle));
        EXPECT_EQ(Field(rows[k], u"H-CRC"), Hex(f.headerCrc, 2) + " (ok)");
        EXPECT_EQ(Field(rows[k], u"CRC"), Hex(f.frameCrc) + " (ok chA)");
        std::string data;
        // The payload length counts 16-bit words, while sigrok lists bytes, so there are two bytes
        // per word.
        ASSERT_EQ(f.bytes.size(), size_t(2 * f.length));
        for (size_t b = 0; b < f.bytes.size(); b += 2)
            data += Hex(unsigned(f.bytes[b] << 8 | f.bytes[b + 1]), 4) + " ";
        EXPECT_EQ(Field(rows[k], u"Data"), data);
        EXPECT_EQ(Field(rows[k], u"Sync"), "1");
        EXPECT_EQ(Field(rows[k], u"Start"), "1");
        EXPECT_EQ(Field(rows[k], u"Dyn"), "N");
        EXPECT_EQ(rows[k]->ErrorCount, 0);
        EXPECT_EQ(rows[k]->WarningCount, 0);
    }
    EXPECT_EQ(Scalar(d, u"FrameCount"), "2");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
}

} // namespace
