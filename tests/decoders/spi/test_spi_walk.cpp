// A clock of counts is walked by jumping from event to event; a clock of points is walked sample
// by sample. Both forms of the same lines must decode to exactly the same rows, fields, regions,
// progress reports and detector state, in every mode, whatever the lines do: slow noisy edges,
// thresholds apart, words cut short, frames ending exactly on their idle time or at the end of
// the trace, the error limit stopping the walk.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "decoders/test_i2cspi_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace i2cspi_test;

namespace {

using Decoder = cqlmzyvWaveFormAnalysisSPI;

constexpr double kStep = 0.125; // microseconds per sample: times fall exactly on the idle ends
constexpr double kScale = 1.0 / 1024;

// Frames of random words, some cut short, with gaps around the idle time; the last frame runs
// into the end of the trace.
SPIWave Frames(int mode, unsigned seed, int count) {
    std::mt19937 random(seed);
    SPIWave w(mode, 5);
    w.Idle(100);
    for (int k = 0; k < count; k++) {
        const int words = 1 + static_cast<int>(random() % 4);
        for (int n = 0; n < words; n++)
            w.Word(random() & 0xFF, 8);
        if (random() % 4 == 0)
            w.Word(random() & 7, 3); // a word cut short
        w.Idle(static_cast<int>(60 + random() % 120), static_cast<int>(random() % 2));
    }
    w.Word(0xA5, 8);
    return w;
}

struct Lines {
    std::vector<short> data, clk;
    double clkScale = kScale;
};

std::vector<short> Counts(const std::vector<double>& volts, double scale = kScale) {
    std::vector<short> out(volts.size());
    for (size_t i = 0; i < volts.size(); i++)
        out[i] = static_cast<short>(std::lround(volts[i] / scale));
    return out;
}

Lines Render(const SPIWave& w, double tau, double noise, double clkScale = kScale) {
    return {Counts(ToVolts(w.data, 0.1, 3.3, tau, noise, 5)),
            Counts(ToVolts(w.clk, 0.1, 3.3, tau, noise, 6), clkScale), clkScale};
}

void Manual(Decoder& d, double rising, double falling, double rearmA, double rearmB) {
    walktest::ManualThresholds(d, rising, falling, rearmA, rearmB);
}

struct Case {
    const char* name;
    int mode;
    Lines (*lines)(int mode);
    void (*configure)(Decoder&);
    int frames = 4; // at least this many frames decoded
};

void Application(Decoder&) {}

const Case kCases[] = {
    {"mode 0, sharp edges", 0, [](int m) { return Render(Frames(m, 1, 24), 0, 0); }, Application},
    {"mode 1, slow noisy edges", 1, [](int m) { return Render(Frames(m, 2, 24), 1.5, 0.1); }, Application},
    {"mode 2, slow noisy edges", 2, [](int m) { return Render(Frames(m, 3, 24), 1.5, 0.1); }, Application},
    {"mode 3, thresholds apart, noise near them", 3,
     [](int m) { return Render(Frames(m, 4, 24), 1.0, 0.15); },
     [](Decoder& d) { Manual(d, 2.0, 1.4, 2.3, 1.1); }},
    {"mode 0, the falling threshold above the rising one", 0,
     [](int m) { return Render(Frames(m, 5, 14), 1.0, 0.1); },
     [](Decoder& d) { Manual(d, 1.5, 1.8, 2.4, 1.0); }},
    {"frames end exactly on their idle time", 1, [](int m) { return Render(Frames(m, 6, 14), 0, 0); },
     [](Decoder& d) {
         d.AutoBaud = false;
         d.BitTime = 1.0; // the idle time is 80 samples
         d.IdleBitCount = 10;
     }},
    {"error limit stops the walk, idle time shorter than a word", 0,
     [](int m) { return Render(Frames(m, 7, 30), 0.5, 0.05); },
     [](Decoder& d) {
         d.IdleBitCount = 3; // frames end inside words, while the clock runs
         d.ErrorLimit = 4;
     },
     0},
};

} // namespace

TEST(SPIWalk, CountsAndPointsDecodeIdentically) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Lines l = c.lines(c.mode);
        cqlmzyvWaveForm data, clkCounts, clkPoints;
        walktest::LoadCounts(data, l.data, kStep, kScale);
        walktest::LoadCounts(clkCounts, l.clk, kStep, l.clkScale);
        ASSERT_TRUE(walktest::LoadPoints(clkPoints, l.clk, kStep, l.clkScale));

        Decoder jumping, stepping;
        for (Decoder* d : {&jumping, &stepping}) {
            Configure(*d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
            d->SPIMode = c.mode;
            c.configure(*d);
        }
        const std::string jumped = walktest::DecodeAndDump(jumping, data, &clkCounts);
        EXPECT_EQ(jumped, walktest::DecodeAndDump(stepping, data, &clkPoints));
        EXPECT_GE(stepping.FrameCount, c.frames);
    }
}

// A clock cut into pieces that are walked at once decodes to what one walk makes of it: rows with
// their keys, gaps, fields, errors and warnings, every region, the summary, the counters and the
// clock's detector where the walk ended; in every mode, wherever the cuts fall, with frames that
// take the last word before them and the error limit ending the walk in any piece.
TEST(SPIWalk, PiecesDecodeAsOneWalk) {
    walktest::PieceJoins joins;
    for (const Case& c : kCases) {
        const Lines l = c.lines(c.mode);
        cqlmzyvWaveForm data, clk;
        walktest::LoadCounts(data, l.data, kStep, kScale);
        walktest::LoadCounts(clk, l.clk, kStep, l.clkScale);
        const int samples = static_cast<int>(std::min(l.data.size(), l.clk.size()));
        // The error limit: none, the case's own, or one of a few frames' errors.
        joins += walktest::PiecesDecodeAsOneWalk<Decoder>(
            c.name, samples, walktest::EverySplit({-1, 0, 3, 9}, {3, 8}),
            [&](Decoder& d, const walktest::PieceSplit& s) {
                Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
                d.SPIMode = c.mode;
                c.configure(d);
                s.SetLimit(d);
                d.ClockTrace = &clk;
                d.Decode(&data);
                return walktest::Dump(d) + "clock " + walktest::DumpEdge(d.ClockEdge) + walktest::Keys(d) +
                       " words " + std::to_string(d.WordCount) + " " + walktest::Hex(d.FrameStartTime);
            });
    }
    // The pieces were walked and joined, and walked again.
    EXPECT_GT(joins.joined, 80);
    EXPECT_GT(joins.walkedAgain, 3);
}
