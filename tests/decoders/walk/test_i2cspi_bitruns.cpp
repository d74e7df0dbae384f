// On traces of counts the I2C and SPI walks take the bits of a byte or word straight from the
// lines' masks of each block of 64 samples, and leave everything else to a visit of the sample.
// The same lines as points are walked sample by sample. Both must decode to exactly the same rows,
// fields, regions, progress reports and detector states where the lines go into and out of such a
// run: clock edges on every position of a block and on its boundaries, glitches on the clock,
// conditions and frame ends inside a byte or word, and traces that end inside one.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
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

// A pulse of n samples of the other level on a line from sample at on.
void Glitch(std::vector<uint8_t>& line, size_t at, int n) {
    for (size_t k = at; k < at + size_t(n) && k < line.size(); k++)
        line[k] ^= 1;
}

struct Lines {
    std::vector<uint8_t> data, clk;
    double tau = 0, noise = 0;
};

// Both forms of the lines decoded by decoders set up alike: the dumps of the counts walk and of
// the points walk, and the number of frames the points walk found.
template <class Decoder, class Setup>
void ExpectSameDecode(const Lines& lines, int type, Setup setup, int frames) {
    const std::vector<short> data = Counts(lines.data, lines.tau, lines.noise, 11);
    const std::vector<short> clk = Counts(lines.clk, lines.tau, lines.noise, 12);
    cqlmzyvWaveForm dataCounts, clkCounts, dataPoints, clkPoints;
    walktest::LoadCounts(dataCounts, data, 1.0, kScale);
    walktest::LoadCounts(clkCounts, clk, 1.0, kScale);
    ASSERT_TRUE(walktest::LoadPoints(dataPoints, data, 1.0, kScale));
    ASSERT_TRUE(walktest::LoadPoints(clkPoints, clk, 1.0, kScale));
    Decoder runs, stepping;
    for (Decoder* d : {&runs, &stepping}) {
        Configure(*d, type);
        setup(*d);
    }
    const std::string fast = walktest::DecodeAndDump(runs, dataCounts, &clkCounts);
    EXPECT_EQ(fast, walktest::DecodeAndDump(stepping, dataPoints, &clkPoints));
    EXPECT_GE(stepping.FrameCount, frames);
}

// I2C: transfers of random bytes, each begun `shift` samples later than the one before, so that
// over the trace the clock edges fall on every position of a block of 64 samples.
I2CWave Transfers(unsigned seed, int count, int half, int shift) {
    std::mt19937 random(seed);
    I2CWave w(half);
    w.Idle(64 - 3 * half / 2);
    for (int k = 0; k < count; k++) {
        std::vector<uint8_t> bytes(1 + random() % 3);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        const bool read = random() % 2 == 0;
        std::vector<int> acks(bytes.size(), 0);
        if (read)
            acks.back() = 1;
        w.Transfer(static_cast<uint8_t>(random() % 128), read, bytes, acks);
        w.Idle(4 * half + shift);
    }
    return w;
}

struct I2CCase {
    const char* name;
    Lines (*lines)();
    int frames;
};

const I2CCase kI2CCases[] = {
    {"clock edges on block boundaries (32 samples a half period)",
     [] {
         return Lines{Transfers(1, 40, 32, 0).data, Transfers(1, 40, 32, 0).clk};
     },
     40},
    {"clock edges on every position of a block",
     [] {
         return Lines{Transfers(2, 60, 8, 1).data, Transfers(2, 60, 8, 1).clk};
     },
     60},
    {"glitches on the clock, high and low, inside bytes",
     [] {
         I2CWave w = Transfers(3, 30, 10, 3);
         for (size_t at = 300; at + 2 < w.clk.size(); at += 977)
             Glitch(w.clk, at, 1 + int(at % 3));
         return Lines{w.data, w.clk};
     },
     10},
    {"glitches of two samples on the clock, at every position of a block",
     [] {
         I2CWave w = Transfers(7, 60, 10, 3);
         for (size_t at = 250; at + 2 < w.clk.size(); at += 129)
             Glitch(w.clk, at, 2);
         return Lines{w.data, w.clk};
     },
     1},
    {"glitches on the data line while the clock is high",
     [] {
         I2CWave w = Transfers(4, 30, 10, 5);
         for (size_t at = 200; at + 2 < w.clk.size(); at += 331)
             if (w.clk[at] && w.clk[at + 1])
                 Glitch(w.data, at, 1);
         return Lines{w.data, w.clk};
     },
     1},
    {"repeated starts and stops inside a byte",
     [] {
         I2CWave w(8);
         w.Idle(61);
         for (int k = 0; k < 24; k++) {
             w.Start();
             w.Byte(0xA2, 0);
             for (int b = 0; b < 1 + k % 7; b++)
                 w.Bit((k >> b) & 1);
             if (k % 2)
                 w.RepeatedStart();
             w.Bit(0);
             w.Bit(k & 1);
             w.Stop();
             w.Idle(17 + k);
         }
         return Lines{w.data, w.clk};
     },
     24},
    {"slow noisy edges",
     [] {
         return Lines{Transfers(5, 40, 10, 7).data, Transfers(5, 40, 10, 7).clk, 2.0, 0.1};
     },
     30},
};

void I2CSetup(cqlmzyvWaveFormAnalysisI2C&) {}

} // namespace

TEST(I2CBitRuns, RunsAndVisitsDecodeIdentically) {
    for (const I2CCase& c : kI2CCases) {
        SCOPED_TRACE(c.name);
        ExpectSameDecode<cqlmzyvWaveFormAnalysisI2C>(c.lines(), cqlmzyvMorvaneDecoderTemplate::TypeI2C,
                                                     I2CSetup, c.frames);
    }
}

TEST(I2CBitRuns, TraceCutInsideAByte) {
    I2CWave w = Transfers(6, 6, 8, 1);
    w.Start();
    w.Byte(0xA0, 0);
    w.Byte(0x5A, 0);
    // Every cut within the last byte and its acknowledge bit.
    for (int cut = 0; cut < 9 * 16 + 4; cut += 3) {
        SCOPED_TRACE(cut);
        Lines l{w.data, w.clk};
        l.data.resize(l.data.size() - size_t(cut));
        l.clk.resize(l.clk.size() - size_t(cut));
        ExpectSameDecode<cqlmzyvWaveFormAnalysisI2C>(l, cqlmzyvMorvaneDecoderTemplate::TypeI2C, I2CSetup, 6);
    }
}

namespace {

// SPI: frames of random words, each begun `shift` samples later than the one before.
SPIWave Frames(int mode, unsigned seed, int count, int half, int shift) {
    std::mt19937 random(seed);
    SPIWave w(mode, half);
    w.Idle(64);
    for (int k = 0; k < count; k++) {
        for (int n = 0; n < 1 + int(random() % 3); n++)
            w.Word(random() & 0xFF, 8);
        w.Idle(24 * half + shift, int(random() % 2));
    }
    return w;
}

// Whole words, each followed by a word cut short and a pause of four to five bits.
Lines CutWords(int mode) {
    SPIWave w(mode, 8);
    w.Idle(64);
    for (int k = 0; k < 30; k++) {
        w.Word(0xC3, 8);
        w.Word(unsigned(k), 1 + k % 7);
        w.Idle(70 + k % 9);
    }
    return Lines{w.data, w.clk};
}

struct SPICase {
    const char* name;
    int mode;
    Lines (*lines)(int mode);
    int idleBits;
    int frames;
    double bitTime = 16; // samples
};

const SPICase kSPICases[] = {
    {"clock edges on block boundaries (32 samples a half period)", 0,
     [](int m) {
         SPIWave w = Frames(m, 1, 30, 32, 0);
         return Lines{w.data, w.clk};
     },
     10, 30, 64},
    {"clock edges on every position of a block", 1,
     [](int m) {
         SPIWave w = Frames(m, 2, 60, 8, 1);
         return Lines{w.data, w.clk};
     },
     10, 60},
    {"glitches on the clock inside words", 2,
     [](int m) {
         SPIWave w = Frames(m, 3, 40, 8, 3);
         for (size_t at = 150; at + 2 < w.clk.size(); at += 613)
             Glitch(w.clk, at, 1 + int(at % 2));
         return Lines{w.data, w.clk};
     },
     10, 20},
    {"words cut short by a pause", 3, [](int m) { return CutWords(m); }, 9, 30},
    {"frames that end inside a word while the clock runs", 3, [](int m) { return CutWords(m); }, 3, 0},
    {"a clock of one sample a half period", 1,
     [](int m) {
         SPIWave w = Frames(m, 6, 60, 1, 1);
         return Lines{w.data, w.clk};
     },
     10, 0, 2},
    {"slow noisy edges", 0,
     [](int m) {
         SPIWave w = Frames(m, 4, 40, 8, 5);
         return Lines{w.data, w.clk, 1.5, 0.1};
     },
     10, 30},
};

} // namespace

TEST(SPIBitRuns, RunsAndVisitsDecodeIdentically) {
    for (const SPICase& c : kSPICases) {
        SCOPED_TRACE(c.name);
        ExpectSameDecode<cqlmzyvWaveFormAnalysisSPI>(
            c.lines(c.mode), cqlmzyvMorvaneDecoderTemplate::TypeSPI,
            [&c](cqlmzyvWaveFormAnalysisSPI& d) {
                d.SPIMode = c.mode;
                d.AutoBaud = false; // glitches must not set the bit time
                d.BitTime = c.bitTime;
                d.IdleBitCount = c.idleBits;
            },
            c.frames);
    }
}

TEST(SPIBitRuns, TraceCutInsideAWord) {
    for (int mode = 0; mode < 4; mode++) {
        SPIWave w = Frames(mode, 5, 6, 8, 1);
        w.Word(0x96, 8);
        for (int cut = 0; cut < 8 * 16 + 2; cut += 3) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(cut));
            Lines l{w.data, w.clk};
            l.data.resize(l.data.size() - size_t(cut));
            l.clk.resize(l.clk.size() - size_t(cut));
            ExpectSameDecode<cqlmzyvWaveFormAnalysisSPI>(
                l, cqlmzyvMorvaneDecoderTemplate::TypeSPI,
                [mode](cqlmzyvWaveFormAnalysisSPI& d) { d.SPIMode = mode; }, 6);
        }
    }
}
