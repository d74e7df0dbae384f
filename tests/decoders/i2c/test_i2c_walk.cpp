// Traces of counts are walked by jumping from event to event; traces of points are walked sample
// by sample. Both forms of the same lines must decode to exactly the same rows, fields, regions,
// progress reports and detector states, whatever the lines do: slow noisy edges, a bus resting
// low, thresholds apart, lines of different scales and lengths, the error limit stopping the walk.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "decoders/test_i2cspi_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace i2cspi_test;

namespace {

using Decoder = cqlmzyvWaveFormAnalysisI2C;

// Transfers of every kind: writes, reads ended by a not-acknowledge, missing acknowledges,
// repeated starts, 10-bit addresses, a transfer without a stop.
I2CWave Transfers(unsigned seed, int count, bool missingAcks = false, int halfPeriod = 10) {
    std::mt19937 random(seed);
    I2CWave w(halfPeriod);
    w.Idle(60);
    for (int k = 0; k < count; k++) {
        std::vector<uint8_t> bytes(1 + random() % 4);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        const bool read = random() % 2 == 0;
        std::vector<int> acks(bytes.size(), 0);
        if (read)
            acks.back() = 1;
        if (missingAcks && random() % 2)
            acks[0] = 1;
        switch (random() % 4) {
        case 0: // a repeated start into a read
            w.Start();
            w.Byte(static_cast<uint8_t>(0x50 << 1), 0);
            w.Byte(bytes[0], 0);
            w.RepeatedStart();
            w.Byte(static_cast<uint8_t>(0x50 << 1 | 1), 0);
            w.Byte(bytes.back(), 1);
            w.Stop();
            break;
        case 1: // a 10-bit address
            w.Start();
            w.Byte(static_cast<uint8_t>(0xF0 | (random() % 4) << 1), 0);
            w.Byte(static_cast<uint8_t>(random()), 0);
            for (uint8_t b : bytes)
                w.Byte(b, 0);
            w.Stop();
            break;
        default:
            w.Transfer(static_cast<uint8_t>(random() % 128), read, bytes, acks);
            break;
        }
        w.Idle(static_cast<int>(10 + random() % 40));
    }
    w.Start();
    w.Byte(0xA0, 0);
    w.Byte(0x11, 0); // no stop: the trace ends inside the transfer
    return w;
}

struct Lines {
    std::vector<short> sda, scl;
    double sdaScale = 1.0 / 1024, sclScale = 1.0 / 1024;
};

std::vector<short> Counts(const std::vector<double>& volts, double scale) {
    std::vector<short> out(volts.size());
    for (size_t i = 0; i < volts.size(); i++)
        out[i] = static_cast<short>(std::lround(volts[i] / scale));
    return out;
}

// The lines as counts: first-order edges with time constant tau (samples) and noise.
Lines Render(const I2CWave& w, double tau, double noise, bool invert = false, double sdaTau = -1) {
    std::vector<uint8_t> d = w.data, c = w.clk;
    if (invert) {
        for (auto& x : d)
            x ^= 1;
        for (auto& x : c)
            x ^= 1;
    }
    Lines l;
    l.sda = Counts(ToVolts(d, 0.2, 3.3, sdaTau >= 0 ? sdaTau : tau, noise, 7), l.sdaScale);
    l.scl = Counts(ToVolts(c, 0.2, 3.3, tau, noise, 8), l.sclScale);
    return l;
}

void Manual(Decoder& d, double rising, double falling, double rearmA, double rearmB) {
    walktest::ManualThresholds(d, rising, falling, rearmA, rearmB);
    d.Inverted = true; // the decoder's sense for a bus resting high
}

struct Case {
    const char* name;
    Lines (*lines)();
    void (*configure)(Decoder&);
    int frames = 4; // at least this many transfers decoded
};

void Application(Decoder&) {}

const Case kCases[] = {
    {"sharp edges, automatic thresholds", [] { return Render(Transfers(1, 14), 0, 0); }, Application},
    {"ends on a data change while the state waits for the clock",
     [] {
         Lines l = Render(Transfers(10, 6), 0, 0);
         size_t k = l.sda.size() - 1;
         while (l.sda[k] == l.sda[k - 1])
             k--;
         l.sda.resize(k + 1);
         l.scl.resize(k + 1);
         return l;
     },
     Application},
    {"slow noisy edges", [] { return Render(Transfers(2, 14), 2.0, 0.12); }, Application},
    {"bus resting low", [] { return Render(Transfers(3, 10), 1.0, 0.05, true); }, Application},
    {"thresholds apart, noise near them", [] { return Render(Transfers(4, 12), 3.0, 0.25); },
     [](Decoder& d) { Manual(d, 2.0, 1.4, 2.3, 1.1); }},
    {"the falling threshold above the rising one", [] { return Render(Transfers(5, 12), 1.5, 0.1); },
     [](Decoder& d) { Manual(d, 1.5, 1.8, 2.4, 1.0); }, 1},
    {"clock edges while the data line has not re-armed",
     [] { return Render(Transfers(8, 14, false, 4), 0.5, 0.3, false, 5.0); },
     [](Decoder& d) { Manual(d, 1.9, 1.6, 2.6, 0.9); }},
    {"a coarse clock with samples right at the threshold",
     [] {
         Lines l = Render(Transfers(9, 12), 4.0, 0.2);
         l.sclScale = 0.25;
         std::vector<double> volts(l.scl.size());
         for (size_t i = 0; i < volts.size(); i++)
             volts[i] = l.scl[i] / 1024.0;
         l.scl = Counts(volts, l.sclScale);
         return l;
     },
     [](Decoder& d) { Manual(d, 2.5, 1.75, 3.0, 1.0); }},
    {"lines of different scales and lengths",
     [] {
         Lines l = Render(Transfers(6, 10), 1.0, 0.05);
         l.sclScale = 1.0 / 256;
         std::vector<double> volts(l.scl.size());
         for (size_t i = 0; i < volts.size(); i++)
             volts[i] = l.scl[i] / 1024.0;
         l.scl = Counts(volts, l.sclScale);
         l.sda.resize(l.sda.size() - 777);
         return l;
     },
     Application},
    {"10-bit addresses read after a repeated start, or named by no write before",
     [] {
         I2CWave w(10);
         w.Idle(60);
         for (int k = 0; k < 12; k++)
             PlayI2C(w, "S F4 A5 11 Sr F5 82 B7 P S F5 01 P S F2 34 Sr F3 44 Sr F7 55 P");
         return Render(w, 1.0, 0.05);
     },
     Application},
    {"error limit stops the walk", [] { return Render(Transfers(7, 14, true), 1.0, 0.05); },
     [](Decoder& d) { d.ErrorLimit = 3; }},
};

} // namespace

TEST(I2CWalk, CountsAndPointsDecodeIdentically) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Lines l = c.lines();
        cqlmzyvWaveForm sdaCounts, sclCounts, sdaPoints, sclPoints;
        walktest::LoadCounts(sdaCounts, l.sda, 1.0, l.sdaScale);
        walktest::LoadCounts(sclCounts, l.scl, 1.0, l.sclScale);
        ASSERT_TRUE(walktest::LoadPoints(sdaPoints, l.sda, 1.0, l.sdaScale));
        ASSERT_TRUE(walktest::LoadPoints(sclPoints, l.scl, 1.0, l.sclScale));

        Decoder jumping, stepping;
        for (Decoder* d : {&jumping, &stepping}) {
            Configure(*d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
            c.configure(*d);
        }
        const std::string jumped = walktest::DecodeAndDump(jumping, sdaCounts, &sclCounts);
        EXPECT_EQ(jumped, walktest::DecodeAndDump(stepping, sdaPoints, &sclPoints));
        EXPECT_GE(stepping.FrameCount, c.frames);
    }
}

// Lines cut into pieces that are walked at once decode to what one walk makes of them: rows with
// their keys, gaps, fields, errors and warnings, every region, the summary, the counters and both
// detectors where the walk ended; whatever the lines do and wherever the cuts fall, with the error
// limit ending the walk in any piece.
TEST(I2CWalk, PiecesDecodeAsOneWalk) {
    walktest::PieceJoins joins;
    for (const Case& c : kCases) {
        const Lines l = c.lines();
        cqlmzyvWaveForm sda, scl;
        walktest::LoadCounts(sda, l.sda, 1.0, l.sdaScale);
        walktest::LoadCounts(scl, l.scl, 1.0, l.sclScale);
        const int samples = static_cast<int>(std::min(l.sda.size(), l.scl.size()));
        joins += walktest::PiecesDecodeAsOneWalk<Decoder>(
            c.name, samples, walktest::EverySplit({0, 1, 2, 4}, {3, 8}),
            [&](Decoder& d, const walktest::PieceSplit& s) {
                Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
                c.configure(d);
                s.SetLimit(d);
                d.ClockTrace = &scl;
                d.Decode(&sda);
                return walktest::Dump(d) + "clock " + walktest::DumpEdge(d.ClockEdge) + walktest::Keys(d);
            });
    }
    // The pieces were walked and joined, and walked again for the error limit.
    EXPECT_GT(joins.joined, 50);
    EXPECT_GT(joins.walkedAgain, 3);
}
