// With both lines held as counts, the I2C decoder's pre-scan of the clock and its polarity search
// compare counts many at a time. The same lines as points take the pre-scan and the polarity
// search sample by sample. Both must give the same polarity,
// bit time, crossing count, scalars, rows and regions: on lines that start in either state, on
// buses resting high or low, on idle clocks, a single clock edge, a data line that never moves or
// moves as often with the clock low as high, and on lines of different lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "decoders/test_i2cspi_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace i2cspi_test;

namespace {

constexpr double kScale = 1.0 / 1024;

std::vector<short> Counts(const std::vector<uint8_t>& levels, double tau, double noise, unsigned seed) {
    const std::vector<double> volts = ToVolts(levels, 0.2, 3.3, tau, noise, seed);
    std::vector<short> out(volts.size());
    for (size_t i = 0; i < volts.size(); i++)
        out[i] = static_cast<short>(std::lround(volts[i] / kScale));
    return out;
}

struct Lines {
    std::vector<uint8_t> data, clk;
    double noise = 0; // volts
    double tau = 0;   // samples, the edges' time constant
    // Every so often, where the clock is high, a dip of two samples to just below the middle:
    // below the threshold, not below the lower re-arm level (and the threshold between counts).
    bool runts = false;
};

// A few transfers of a write and a read (ending on the master's not-acknowledge), from idle.
I2CWave Traffic(int half, int transfers) {
    I2CWave w(half);
    w.Idle(37);
    for (int k = 0; k < transfers; k++) {
        w.Transfer(uint8_t(0x20 + k), k % 2 == 1, {uint8_t(0x5A + 7 * k), uint8_t(k)}, {0, k % 2});
        w.Idle(3 * half + k);
    }
    return w;
}

std::vector<uint8_t> Inverted(std::vector<uint8_t> levels) {
    for (uint8_t& l : levels)
        l ^= 1;
    return levels;
}

// Two data changes while the clock is low, two while it is high, the data line low from the first
// sample with the clock low and low most of the time, so that its mean tells the other polarity
// than a clock that counts one change more with the clock low; with lastChange one such change on
// the last sample.
Lines Balanced(bool lastChange) {
    Lines l;
    auto hold = [&l](int c, int d, int n) {
        l.clk.insert(l.clk.end(), size_t(n), uint8_t(c));
        l.data.insert(l.data.end(), size_t(n), uint8_t(d));
    };
    hold(0, 0, 400);
    hold(0, 1, 40);
    hold(1, 1, 40);
    hold(1, 0, 40);
    hold(0, 0, 400);
    hold(0, 1, 40);
    hold(1, 1, 40);
    hold(1, 0, 400);
    if (lastChange)
        hold(0, 1, 1);
    return l;
}

struct Case {
    const char* name;
    Lines (*lines)();
    // What the clock must tell: 1 resting high, -1 resting low; 0 for nothing (or not looked at),
    // where the decoder goes by the data line's mean.
    int polarity;
};

const Case kCases[] = {
    {"a noisy bus resting high, over several stretches of 4096 samples",
     [] {
         const I2CWave w = Traffic(10, 30);
         return Lines{w.data, w.clk, 0.05};
     },
     1},
    {"slow noisy edges, many samples between the re-arm levels",
     [] {
         const I2CWave w = Traffic(10, 30);
         return Lines{w.data, w.clk, 0.1, 2.0};
     },
     1},
    {"runt dips on the clock, below its threshold but not its re-arm level",
     [] {
         const I2CWave w = Traffic(10, 30);
         return Lines{w.data, w.clk, 0, 0, true};
     },
     1},
    {"bus resting low (both lines inverted)",
     [] {
         const I2CWave w = Traffic(10, 30);
         return Lines{Inverted(w.data), Inverted(w.clk)};
     },
     -1},
    {"a long read of zeros: the data line low from the first sample and most of the time",
     [] {
         I2CWave w(8);
         w.d = 0;
         w.Hold(50);
         w.d = 1;
         w.Hold(20);
         w.Start();
         w.Byte(0xA1, 0);
         for (int k = 0; k < 60; k++)
             w.Byte(0, k == 59);
         w.Stop();
         w.Idle(9);
         return Lines{w.data, w.clk};
     },
     1},
    {"clock edges on block boundaries, the clock high at the first sample",
     [] {
         const I2CWave w = Traffic(32, 12);
         return Lines{w.data, w.clk};
     },
     1},
    {"the clock low at the first sample",
     [] {
         I2CWave w = Traffic(7, 10);
         for (int k = 0; k < 5; k++)
             w.clk[size_t(k)] = 0;
         return Lines{w.data, w.clk};
     },
     1},
    {"one clock pulse shorter than the others, late in the lines, after longer ones",
     [] {
         I2CWave w = Traffic(9, 20);
         // The last sample of every high pulse in the first half dropped, the last three of one
         // pulse in the second half.
         const size_t half = w.clk.size() / 2;
         bool shortened = false;
         for (size_t i = 40; i + 1 < w.clk.size(); i++)
             if (w.clk[i] && !w.clk[i + 1] && w.clk[i - 8]) {
                 if (i < half)
                     w.clk[i] = 0;
                 else if (!shortened)
                     w.clk[i] = w.clk[i - 1] = w.clk[i - 2] = 0, shortened = true;
             }
         return Lines{w.data, w.clk};
     },
     1},
    {"a clock pulse shorter than the others cut by the first sample",
     [] {
         I2CWave w = Traffic(7, 10);
         for (int k = 5; k < 30; k++)
             w.clk[size_t(k)] = 0;
         return Lines{w.data, w.clk};
     },
     1},
    {"an idle clock, resting high, the data line moving",
     [] {
         I2CWave w = Traffic(10, 6);
         std::fill(w.clk.begin(), w.clk.end(), uint8_t(1));
         return Lines{w.data, w.clk};
     },
     -1},
    {"an idle clock, resting low",
     [] {
         I2CWave w = Traffic(10, 6);
         std::fill(w.clk.begin(), w.clk.end(), uint8_t(0));
         return Lines{w.data, w.clk};
     },
     1},
    {"a single clock edge",
     [] {
         I2CWave w = Traffic(10, 6);
         for (size_t i = 0; i < w.clk.size(); i++)
             w.clk[i] = i >= 1000;
         return Lines{w.data, w.clk};
     },
     0},
    {"a data line that never moves",
     [] {
         I2CWave w = Traffic(10, 6);
         std::fill(w.data.begin(), w.data.end(), uint8_t(1));
         return Lines{w.data, w.clk};
     },
     0},
    {"as many data changes with the clock low as with it high, the data line low at first",
     [] { return Balanced(false); }, 0},
    {"the same with one more change, on the last sample, with the clock low", [] { return Balanced(true); },
     1},
    {"the clock shorter than the data line",
     [] {
         I2CWave w = Traffic(9, 20);
         w.clk.resize(w.clk.size() - 1500);
         return Lines{w.data, w.clk};
     },
     1},
    {"the data line shorter than the clock",
     [] {
         I2CWave w = Traffic(9, 20);
         w.data.resize(w.data.size() - 1499);
         return Lines{w.data, w.clk};
     },
     1},
};

} // namespace

TEST(I2CLineScan, CountsAndPointsFindTheSameClockAndPolarity) {
    // A negative scale (the counts negated) compares count by count rather than eight at a time.
    for (const double scale : {kScale, -kScale})
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (scale < 0 ? ", negative scale" : ""));
            const Lines lines = c.lines();
            std::vector<short> data = Counts(lines.data, lines.tau, lines.noise, 1),
                               clk = Counts(lines.clk, lines.tau, lines.noise, 2);
            if (lines.runts) {
                for (size_t i = 200; i + 4 < clk.size(); i += 173)
                    if (lines.clk[i - 1] && lines.clk[i] && lines.clk[i + 1] && lines.clk[i + 2])
                        clk[i] = clk[i + 1] = static_cast<short>(std::lround(1.65 / kScale));
                // The data line's highest count one up, so that the threshold lies between two
                // counts: the clock's falling comparison is then the rising one's complement.
                data[0]++;
            }
            if (scale < 0)
                for (std::vector<short>* v : {&data, &clk})
                    for (short& k : *v)
                        k = short(-k);
            cqlmzyvWaveForm dataCounts, clkCounts, dataPoints, clkPoints;
            walktest::LoadCounts(dataCounts, data, 1.0, scale);
            walktest::LoadCounts(clkCounts, clk, 1.0, scale);
            ASSERT_TRUE(walktest::LoadPoints(dataPoints, data, 1.0, scale));
            ASSERT_TRUE(walktest::LoadPoints(clkPoints, clk, 1.0, scale));
            cqlmzyvWaveFormAnalysisI2C counts, points;
            for (cqlmzyvWaveFormAnalysisI2C* d : {&counts, &points})
                Configure(*d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
            ASSERT_TRUE(points.AutoThreshold);
            const std::string stepped = walktest::DecodeAndDump(points, dataPoints, &clkPoints);
            EXPECT_EQ(walktest::DecodeAndDump(counts, dataCounts, &clkCounts), stepped);
            EXPECT_EQ(counts.Inverted, points.Inverted);
            EXPECT_EQ(counts.BitTime, points.BitTime);
            EXPECT_EQ(counts.CrossingCount, points.CrossingCount);
            // The clock's extremes, noted by the pre-scan, are those the trace finds itself.
            cqlmzyvWaveForm fresh;
            walktest::LoadCounts(fresh, clk, 1.0, scale);
            EXPECT_EQ(clkCounts.GetMinValue(), fresh.GetMinValue());
            EXPECT_EQ(clkCounts.GetMaxValue(), fresh.GetMaxValue());
            if (c.polarity != 0) {
                EXPECT_EQ(counts.Inverted, c.polarity > 0);
            }
        }
}
