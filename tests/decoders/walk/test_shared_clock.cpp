// Two data lines on one clock line, as the window decodes them: one decoder per data line, all
// on threads of their own at once. The clock trace is read by every one of them, so no decoder
// may write it (its caches included), and each must give exactly what it gives when the
// decoders run one after another. The thread sanitizer build runs these tests too.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "decoders/test_i2cspi_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace i2cspi_test;

namespace {

// Levels of several data lines and of their one clock.
struct SharedClockLines {
    std::vector<uint8_t> clock;
    std::vector<std::vector<uint8_t>> data;
};

// MOSI and MISO of one SPI bus in mode 0: register writes and reads.
SharedClockLines SpiLines() {
    SPIWave out(0, 6), in(0, 6);
    std::mt19937 random(7);
    out.Idle(200, 0);
    in.Idle(200, 0);
    for (int k = 0; k < 12; k++) {
        const int words = 1 + int(random() % 5);
        for (int w = 0; w < words; w++) {
            out.Word(uint8_t(random()), 8);
            in.Word(uint8_t(random()), 8);
        }
        const int gap = 300 + int(random() % 400);
        out.Idle(gap, 0);
        in.Idle(gap, 0);
    }
    EXPECT_EQ(out.clk, in.clk);
    return {out.clk, {out.data, in.data}};
}

// Two I2C data lines clocked by one SCL (two buses driven in step): the same transfers' clocking,
// other addresses, bytes and acknowledges.
SharedClockLines I2cLines() {
    std::mt19937 random(11);
    I2CWave a(8), b(8);
    a.Idle(100);
    b.Idle(100);
    for (int k = 0; k < 10; k++) {
        const size_t n = 1 + random() % 4;
        std::vector<uint8_t> bytesA(n), bytesB(n);
        for (size_t i = 0; i < n; i++) {
            bytesA[i] = uint8_t(random());
            bytesB[i] = uint8_t(random());
        }
        std::vector<int> acksA(n, 0), acksB(n, 0);
        acksB.back() = 1;
        a.Transfer(uint8_t(0x50 + k % 4), false, bytesA, acksA);
        b.Transfer(uint8_t(0x20 + k % 8), true, bytesB, acksB);
        a.Idle(60 + 10 * k);
        b.Idle(60 + 10 * k);
    }
    EXPECT_EQ(a.clk, b.clk);
    return {a.clk, {a.data, b.data}};
}

// Traces of the lines in one storage form, with cold caches: points or counts.
struct Traces {
    cqlmzyvWaveForm clock;
    std::vector<std::unique_ptr<cqlmzyvWaveForm>> data;

    Traces(const SharedClockLines& lines, bool counts, unsigned seed) {
        auto fill = [&](cqlmzyvWaveForm& w, const std::vector<uint8_t>& levels, unsigned s) {
            const std::vector<double> volts = ToVolts(levels, 0.1, 3.3, 1.0, 0.02, s);
            if (counts)
                FillCounts(w, volts, 0.1);
            else
                FillPoints(w, volts, 0.1);
        };
        fill(clock, lines.clock, seed);
        for (const auto& line : lines.data) {
            data.push_back(std::make_unique<cqlmzyvWaveForm>());
            fill(*data.back(), line, ++seed);
        }
    }
};

template <class Decoder> std::unique_ptr<Decoder> MakeDecoder(int type, const cqlmzyvWaveForm& clock) {
    auto d = std::make_unique<Decoder>();
    Configure(*d, type);
    d->ClockTrace = &clock;
    return d;
}

// Everything each decoder leaves behind, with the clock's detector it kept.
template <class Decoder> std::string DumpAll(const std::vector<std::unique_ptr<Decoder>>& decoders) {
    std::string out;
    for (const auto& d : decoders)
        out += walktest::Dump(*d) + "clock " + walktest::DumpEdge(d->ClockEdge) + "----\n";
    return out;
}

// The detector state a decoder that kept its clock state in the trace would have left there.
stEdgeDetectorState Marker() {
    stEdgeDetectorState e;
    e.Set({-1.0, 9.0, 9.0}, true, true, true);
    return e;
}

template <class Decoder> void CheckSharedClock(const SharedClockLines& lines, int type) {
    for (const bool counts : {false, true}) {
        SCOPED_TRACE(counts ? "counts" : "points");
        // One after another.
        Traces one(lines, counts, 40);
        std::vector<std::unique_ptr<Decoder>> first;
        for (const auto& trace : one.data) {
            first.push_back(MakeDecoder<Decoder>(type, one.clock));
            first.back()->Decode(trace.get());
        }
        const std::string expected = DumpAll(first);
        ASSERT_GT(FrameRows(*first[0]).size(), 5u);
        ASSERT_GT(FrameRows(*first[1]).size(), 5u);

        // Side by side, on fresh traces whose statistics nobody has asked for yet, and with a
        // detector state left in the clock trace that no decode may read or change.
        for (int round = 0; round < 4; round++) {
            Traces shared(lines, counts, 40);
            shared.clock.Edge = Marker();
            std::vector<std::unique_ptr<Decoder>> side;
            for (size_t k = 0; k < shared.data.size(); k++)
                side.push_back(MakeDecoder<Decoder>(type, shared.clock));
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (size_t k = 0; k < side.size(); k++)
                threads.emplace_back([&, k] {
                    ready.fetch_add(1);
                    while (ready.load() < int(side.size()))
                        std::this_thread::yield();
                    side[k]->Decode(shared.data[k].get());
                });
            for (auto& t : threads)
                t.join();
            EXPECT_EQ(DumpAll(side), expected) << "round " << round;
            EXPECT_EQ(walktest::DumpEdge(shared.clock.Edge), walktest::DumpEdge(Marker()))
                << "a decode wrote the clock trace";
        }
    }
}

} // namespace

TEST(SharedClock, SpiDataLinesOnOneClockDecodeSideBySideAsOneAfterAnother) {
    CheckSharedClock<cqlmzyvWaveFormAnalysisSPI>(SpiLines(), cqlmzyvMorvaneDecoderTemplate::TypeSPI);
}

TEST(SharedClock, I2cDataLinesOnOneSclDecodeSideBySideAsOneAfterAnother) {
    CheckSharedClock<cqlmzyvWaveFormAnalysisI2C>(I2cLines(), cqlmzyvMorvaneDecoderTemplate::TypeI2C);
}
