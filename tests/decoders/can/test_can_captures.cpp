#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/can/test_can_sigrok.h"
#include "decoders/can/test_can_support.h"

using namespace cantest;

// Real bus captures against sigrok's own CAN decoder: identifiers, lengths, data bytes and the
// absence of errors must agree. The logic lines are low while the bus is dominant.

namespace {

struct Capture {
    const char* name;
    const char* file;
    const char* probe;
    double bitRate, dataRate;
    bool fd;
};

void PrintTo(const Capture& c, std::ostream* os) {
    *os << c.name;
}

const Capture kCaptures[] = {
    {"classic_222", "can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_msg_222_5bytes.sr", "CAN_RX", 125000, 0,
     false},
    {"extended_11223344", "can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_extmsg_11223344_7bytes.sr",
     "CAN_RX", 125000, 0, false},
    {"fd_standard_brs_8", "can/can_fd/arbitrary_traffic/can_fd_std_brs_8.sr", "CAN_L", 1000000, 2000000,
     true},
    {"fd_extended_64", "can/can_fd/arbitrary_traffic/can_fd_ext_without_brs_64.sr", "CAN_L", 1000000, 1000000,
     true},
};

class CanCapture : public ::testing::TestWithParam<Capture> {
protected:
    void SetUp() override {
        path = std::string(MORVANE_SHARED_DIR) + "/captures/" + GetParam().file;
        // Each capture is read once for all its tests.
        static std::map<std::string, LogicChannel> read;
        if (!read.count(path)) {
            LogicChannel channel;
            if (!ReadSigrokChannel(path, GetParam().probe, channel))
                GTEST_SKIP() << "capture not available: " << path;
            read[path] = ShortenIdle(channel, GetParam().bitRate);
        }
        logic = &read[path];
        expected = ReadSigrokFrames(path + ".sigrok.txt");
        ASSERT_FALSE(expected.empty());
    }

    // Recessive runs longer than 100 bit times are idle bus between frames: they are cut to 100
    // bit times, which leaves every frame as it was captured.
    static LogicChannel ShortenIdle(const LogicChannel& in, double bitRate) {
        const size_t keep = static_cast<size_t>(100 * in.sampleRate / bitRate);
        LogicChannel out;
        out.sampleRate = in.sampleRate;
        size_t run = 0;
        for (uint8_t level : in.level) {
            run = level ? run + 1 : 0;
            if (run <= keep)
                out.level.push_back(level);
        }
        return out;
    }

    // The logic line as a voltage trace: `dominantCounts` while the line is low.
    Trace ToTrace(short dominantCounts, short recessiveCounts) const {
        Trace t;
        t.step = 1e6 / logic->sampleRate;
        t.counts.reserve(logic->level.size());
        for (uint8_t level : logic->level)
            t.counts.push_back(level ? recessiveCounts : dominantCounts);
        return t;
    }

    void ExpectSigrokFrames(const Decoded& d) const {
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), expected.size());
        for (size_t i = 0; i < frames.size(); i++) {
            const Row* row = frames[i];
            const SigrokFrame& s = expected[i];
            EXPECT_EQ(static_cast<uint32_t>(row->MessageId), s.id) << i;
            const int length = GetParam().fd ? Gen::DLCToFDLength(s.dlc) : s.dlc;
            EXPECT_EQ(SubText(row, u"Len"), std::to_string(length)) << i;
            EXPECT_EQ(DataOf(row), s.data) << i;
            EXPECT_TRUE(Errors(row).empty()) << i << ": " << (Errors(row).empty() ? "" : Errors(row)[0]);
            EXPECT_TRUE(Warnings(row).empty()) << i;
            const std::string crc = SubText(row, u"CRC");
            EXPECT_EQ(crc.substr(crc.rfind(' ') + 1), "(ok)") << i;
            EXPECT_EQ(SubText(row, u"Ack"), "0") << i;
        }
        EXPECT_EQ(d.Scalar(u"TotalErrors"), "0");
        EXPECT_EQ(d.Scalar(u"ErrorFrameCount"), "0");
    }

    std::string path;
    const LogicChannel* logic = nullptr;
    std::vector<SigrokFrame> expected;
};

} // namespace

TEST_P(CanCapture, AgreesWithSigrok) {
    // Differential voltage: 2 V while dominant, 0 V recessive.
    Decoded d;
    Configure(d.decoder, GetParam().bitRate, GetParam().fd, true, GetParam().dataRate);
    d.decoder.ThresholdRising = d.decoder.ThresholdFalling = 1.0;
    d.decoder.RearmA = 1.2;
    d.decoder.RearmB = 0.8;
    d.Run(ToTrace(2000, 0));
    ExpectSigrokFrames(d);
}

TEST_P(CanCapture, AgreesWithSigrokOnTheReceiveLineItself) {
    // The receive line at 3.3 V logic levels, high while recessive: the automatic thresholds find
    // the polarity.
    Decoded d;
    ConfigureAuto(d.decoder, GetParam().bitRate, GetParam().fd, GetParam().dataRate);
    d.Run(ToTrace(0, 3300));
    EXPECT_TRUE(d.decoder.Inverted);
    ExpectSigrokFrames(d);
}

INSTANTIATE_TEST_SUITE_P(Sigrok, CanCapture, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param.name); });
