/*
 * Tests the J1850 PWM decoder on traces built from levels. PwmRun pairs a decoder with a trace:
 * Builder starts every trace with 100 us of passive bus, and Decode renders the levels to points,
 * sets a fixed bit time, thresholds and error limit, and decodes. The tests then read region
 * labels by band, frame rows, scalars and the column list. The cases cover the active width that
 * tells a 1 from a 0, byte regions over two frames, a configuration's defaults, a trace with too
 * few crossings and an inverted line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"
#include "decoders/test_uart_j1850_traces.h"

using namespace uj_test;

namespace {

struct PwmRun {
    std::unique_ptr<cqlmzyvWaveFormAnalysisJ1850PWM> d = std::make_unique<cqlmzyvWaveFormAnalysisJ1850PWM>();
    cqlmzyvWaveForm trace;

    // Passive 0 V, active 5 V, 100 us of idle bus first.
    static LevelBuilder Builder() {
        LevelBuilder b;
        b.Level(false, 100);
        return b;
    }
    // Decode renders the builder once, so all levels must be added before it is called. It sets
    // only these fields, so anything set beforehand on d, such as Inverted, survives it.
    void Decode(const LevelBuilder& b, double stepUs = 0.5) {
        LoadPoints(trace, b.Render(stepUs), stepUs);
        // Gives a bit period of just over 24 us, the spacing PwmFrame's bytes are checked against
        // below: one byte spans 8 × 24 = 192 us.
        d->BitTime = 1e6 / 41666.666;
        // A single threshold halfway up the passive 0 V to active 5 V swing, with re-arm levels
        // 0.2 V either side of it.
        d->ThresholdRising = d->ThresholdFalling = 3.0;
        d->RearmA = 3.2;
        d->RearmB = 2.8;
        // High enough that none of these traces stops the decode early.
        d->ErrorLimit = 50;
        d->Decode(&trace);
    }
    // Bands start at the trace maximum (5 V) and step by 3 V.
    std::vector<std::string> Pulses() const { return RegionLabels(*d, 5.0); }
    // The byte band lies one 3 V step below the pulse band: 5 + 3 = 8.
    std::vector<std::string> Bytes() const { return RegionLabels(*d, 8.0); }
};

TEST(J1850PwmDecoder, OffersItsColumns) {
    cqlmzyvWaveFormAnalysisJ1850PWM d;
    d.DefineColumns();
    // The second call must not add to the first: the count stays at 9.
    d.DefineColumns();
    const char* want[][2] = {{"Brk (bits)", "LIN Sync Break In Bits"},
                             {"Sync", "LIN Sync Waveform"},
                             {"TSlvRsp", "LIN Slave Response Time"},
                             {"THeader", "LIN Header Time"},
                             {"TResponse", "LIN Slave Response Time"},
                             {"TMaxUtil", "LIN TMax Utilization"},
                             {"Len", "LIN Frame Length"},
                             {"ChkSum", "LIN Check Sum"},
                             {"Data", "Data"}};
    const int widths[] = {70, 60, 70, 80, 80, 80, 40, 80, 500};
    ASSERT_EQ(d.Columns.Count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(d.Columns.Item(i)->ShortName.ToUtf8(), want[i][0]);
        EXPECT_EQ(d.Columns.Item(i)->LongName.ToUtf8(), want[i][1]);
        EXPECT_EQ(d.Columns.Item(i)->Width, widths[i]);
    }
    EXPECT_EQ(d.ProtocolId(), 4);
}

// Each frame is a 32 us active and 16 us passive start of frame, then the bit under test, then a 1
// with 8 us active. The limit lies between 12 and 12.5 us: 12 still reads "1", 12.5 reads "0".
TEST(J1850PwmDecoder, ActivePartOf12usOrLessIsAOne) {
    // One short frame per width: a start of frame, the bit under test, a 1.
    const double widths[] = {4.0, 8.0, 12.0, 12.5, 16.0};
    LevelBuilder b = PwmRun::Builder();
    for (double active : widths) {
        b.Level(true, 32);
        b.Level(false, 16);
        b.Level(true, active);
        // Pads each bit under test to 24 us, so only its active width changes. For example, 16 us
        // active leaves 8 us passive.
        b.Level(false, 24 - active);
        b.Level(true, 8);
        // 200 us of passive bus ends the frame, so the next width starts with its own start of
        // frame.
        b.Level(false, 200);
    }
    PwmRun run;
    run.Decode(b);
    auto pulses = run.Pulses();
    // Five widths at three labels each give 15 pulses.
    ASSERT_EQ(pulses.size(), 3 * std::size(widths));
    for (size_t k = 0; k < std::size(widths); ++k) {
        EXPECT_EQ(pulses[3 * k], "SOF");
        EXPECT_EQ(pulses[3 * k + 1], widths[k] <= 12 ? "1" : "0") << widths[k];
        EXPECT_EQ(pulses[3 * k + 2], "1");
    }
}

TEST(J1850PwmDecoder, EveryFrameStartsAfreshAndItsLastByteIsKept) {
    LevelBuilder b = PwmRun::Builder();
    PwmFrame(b, {0x61, 0x6A, 0xF1});
    b.Level(false, 200);
    PwmFrame(b, {0xC4, 0x10, 0x00}, 24.0, 24.0); // the trace ends soon after the last bit
    PwmRun run;
    run.Decode(b);
    EXPECT_EQ(run.Bytes(), (std::vector<std::string>{"B0 0x61 'a'", "B1 0x6A 'j'", "B2 0xF1 '\xF1'",
                                                     "B3 0xC4 '\xC4'", "B4 0x10 '\x10'", "B5 0x00 ''"}));
    auto pulses = run.Pulses();
    EXPECT_EQ(std::count(pulses.begin(), pulses.end(), "SOF"), 2);
    // Two starts of frame plus six bytes of eight bits each.
    EXPECT_EQ(pulses.size(), 2u + 48u);

    // A bit period runs from its active edge to the next one; a byte from
    // its first bit's edge to the next byte's.
    const auto* sof = FindRegion(*run.d, "SOF");
    ASSERT_NE(sof, nullptr);
    // The start of frame begins after the 100 us of idle and lasts 48 us, so the first byte starts
    // at 148 and ends 192 us later, at 340.
    EXPECT_DOUBLE_EQ(sof->StartTime(), 100.0);
    EXPECT_DOUBLE_EQ(sof->EndTime(), 148.0);
    const auto* b0 = FindRegion(*run.d, "B0 0x61 'a'");
    const auto* b1 = FindRegion(*run.d, "B1 0x6A 'j'");
    ASSERT_NE(b0, nullptr);
    ASSERT_NE(b1, nullptr);
    EXPECT_DOUBLE_EQ(b0->StartTime(), 148.0);
    EXPECT_DOUBLE_EQ(b0->EndTime(), 148.0 + 8 * 24);
    EXPECT_DOUBLE_EQ(b1->StartTime(), b0->EndTime());
    EXPECT_EQ(b0->Colour(), 0xC00000);

    // Regions only: the pre-scan and bus scalars, no frame rows.
    EXPECT_TRUE(FrameRows(*run.d).empty());
    EXPECT_NE(Scalar(*run.d, u"ThresholdCount"), "<none>");
    EXPECT_NE(Scalar(*run.d, u"BusUtilization"), "<none>");
    EXPECT_NE(Scalar(*run.d, u"SamplesPerBit"), "<none>");
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "<none>");
}

TEST(J1850PwmDecoder, DecodesWithTheDefaultsOfAPwmConfiguration) {
    cqlmzyvMorvaneDecoderTemplate config;
    config.DecoderType = cqlmzyvMorvaneDecoderTemplate::TypeJ1850PWM;
    config.ApplyTypeDefaults();
    // Decode is not used here because it would overwrite the settings that CopyToAnalysis brought
    // from the configuration.
    PwmRun run;
    config.CopyToAnalysis(*run.d);
    LevelBuilder b = PwmRun::Builder();
    PwmFrame(b, {0x61, 0x6A});
    PwmFrame(b, {0xF1});
    LoadPoints(run.trace, b.Render(0.5), 0.5);
    run.d->Decode(&run.trace);
    EXPECT_EQ(run.Bytes(), (std::vector<std::string>{"B0 0x61 'a'", "B1 0x6A 'j'", "B2 0xF1 '\xF1'"}));
}

TEST(J1850PwmDecoder, FewerThanTwoCrossingsShowNothing) {
    LevelBuilder b = PwmRun::Builder();
    // One rising edge after the idle bus: a single crossing, so no regions and no bus utilization.
    b.Level(true, 100);
    PwmRun run;
    run.Decode(b);
    EXPECT_EQ(run.d->RegionCount, 0);
    EXPECT_EQ(Scalar(*run.d, u"ThresholdCount"), "1");
    EXPECT_EQ(Scalar(*run.d, u"BusUtilization"), "<none>");
}

TEST(J1850PwmDecoder, InvertedLineIsReadTheOtherWayUp) {
    LevelBuilder b = PwmRun::Builder();
    PwmFrame(b, {0x5A});
    b.Level(false, 100);
    // Flips every segment, idle included, so the passive bus now sits high. Inverted is set before
    // Decode, which leaves it untouched.
    for (Segment& s : b.segments)
        s.high = !s.high;
    PwmRun run;
    run.d->Inverted = true;
    run.Decode(b);
    EXPECT_EQ(run.Bytes(), std::vector<std::string>{"B0 0x5A 'Z'"});
}

} // namespace
