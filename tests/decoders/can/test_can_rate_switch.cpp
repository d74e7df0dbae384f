// CAN FD frames whose bit rate switches where a controller switches it: at the sample point of the
// BRS bit and of the CRC delimiter, whatever the sample points (60 % to 90 % on either side) and
// the ratio of the rates (1 to 10), with ESI dominant or recessive, in ISO and non-ISO form. The
// frames come from the trace builder of test_can_fd_trace.h; sigrok's CAN decoder reads the same
// levels as the independent reference.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decoders/can/test_can_fd_trace.h"
#include "decoders/can/test_can_sigrok.h"
#include "decoders/test_i2cspi_support.h"

using namespace cantest;

namespace {

struct Rates {
    double nominal; // bit/s
    double data;
};

// The rate pairs of vehicle buses, then ratios between them up to 10.
const Rates kRates[] = {{500e3, 1e6},   {500e3, 2e6}, {500e3, 4e6},   {500e3, 5e6},   {1e6, 5e6},
                        {1e6, 8e6},     {250e3, 2e6}, {500e3, 500e3}, {500e3, 750e3}, {500e3, 1.25e6},
                        {500e3, 1.5e6}, {500e3, 3e6}, {500e3, 3.5e6}, {500e3, 4.5e6}, {250e3, 1.5e6}};

std::string Name(const Rates& r) {
    char s[64];
    std::snprintf(s, sizeof s, "%g k / %g k", r.nominal / 1e3, r.data / 1e3);
    return s;
}

FdTiming Timing(const Rates& r, double nominalSamplePoint, double dataSamplePoint) {
    return {1e6 / r.nominal, 1e6 / r.data, nominalSamplePoint, dataSamplePoint};
}

std::vector<uint8_t> Bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(random());
    return b;
}

// Frames whose DLC begins with 0 to 4 recessive bits (after a recessive ESI, that many recessive
// data bits come before the first dominant edge), standard and extended, CRC-17 and CRC-21.
std::vector<FdFrame> Shapes(bool esiRecessive, bool iso, unsigned seed) {
    const struct {
        uint32_t id;
        bool extended;
        size_t length;
    } shapes[] = {{0x123, false, 0},  {0x7FF, false, 3},      {0x1ABCDE, true, 8}, {0x5A5, false, 12},
                  {0x000, false, 20}, {0x1FFFFFFF, true, 32}, {0x03C, false, 48},  {0x010, false, 64}};
    std::vector<FdFrame> frames;
    for (const auto& s : shapes) {
        FdFrame f;
        f.id = s.id;
        f.extended = s.extended;
        f.data = Bytes(s.length, seed++);
        f.esiRecessive = esiRecessive;
        f.iso = iso;
        frames.push_back(f);
    }
    return frames;
}

// The frames one after another, each with `gap` nominal bits of idle bus after its intermission.
FdLevels Levels(const std::vector<FdFrame>& frames, const FdTiming& t, int gap = 2) {
    FdLevels l;
    l.step = t.data / 20; // twenty samples a data bit
    l.Idle(t, 20);
    for (const FdFrame& f : frames) {
        l.Frame(Transmit(f), t);
        l.Idle(t, gap);
    }
    l.Idle(t, 20);
    return l;
}

std::vector<Row*> Decode(Decoded& d, const FdLevels& l, const Rates& r, bool iso, double response = 1,
                         int noise = 0, unsigned seed = 1) {
    Trace t;
    l.Into(t, response, noise, seed);
    Configure(d.decoder, r.nominal, true, iso, r.data);
    d.Run(t);
    return d.Frames();
}

// A row against the frame sent: identifier, format bits, length, data, and the errors expected.
void ExpectFrame(const Row* row, const FdFrame& f, const std::vector<std::string>& errors = {}) {
    EXPECT_EQ(static_cast<uint32_t>(row->MessageId), f.id);
    EXPECT_EQ(SubText(row, u"IDE"), f.extended ? "1" : "0");
    EXPECT_EQ(SubText(row, u"EDL"), "1");
    EXPECT_EQ(SubText(row, u"BRS"), "1");
    EXPECT_EQ(SubText(row, u"ESI"), f.esiRecessive ? "1" : "0");
    EXPECT_EQ(SubText(row, u"Len"), std::to_string(f.data.size()));
    std::vector<int> data(f.data.begin(), f.data.end());
    if (f.flippedBit >= 0)
        data[static_cast<size_t>(f.flippedBit / 8)] ^= 0x80 >> (f.flippedBit % 8);
    EXPECT_EQ(DataOf(row), data);
    EXPECT_EQ(Errors(row), errors);
    EXPECT_TRUE(Warnings(row).empty());
}

// sigrok's CAN decoder on the levels (recessive high), told the rates and the sample point.
std::vector<SigrokFrame> SigrokOn(const FdLevels& l, const Rates& r, double samplePoint) {
    const std::string file =
        std::string(MORVANE_BINARY_DIR) + "/can_fd_switch-" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(l.levels.data()),
                  static_cast<std::streamsize>(l.levels.size()));
    }
    char options[160];
    std::snprintf(options, sizeof options,
                  "can:can_rx=0:nominal_bitrate=%.0f:fast_bitrate=%.0f:sample_point=%g", r.nominal, r.data,
                  samplePoint * 100);
    std::string text;
    i2cspi_test::RunCapture(
        "sigrok-cli -I binary:numchannels=1:samplerate=" + std::to_string(std::llround(1e6 / l.step)) +
            " -i " + i2cspi_test::ShellQuote(file) + " -P " + options + " -A can=fields 2>/dev/null",
        text);
    std::remove(file.c_str());
    const std::string listing = file + ".txt";
    {
        std::ofstream out(listing);
        out << text;
    }
    std::vector<SigrokFrame> frames = ReadSigrokFrames(listing);
    std::remove(listing.c_str());
    return frames;
}

} // namespace

TEST(CanFdTraceBuilder, CrcsGiveTheCheckValuesOfTheCanFamily) {
    // The check values of CRC-15/CAN, CRC-17/CAN-FD and CRC-21/CAN-FD over "123456789".
    std::vector<int> bits;
    for (char c : std::string("123456789"))
        for (int i = 7; i >= 0; i--)
            bits.push_back((c >> i) & 1);
    EXPECT_EQ(CanCrc(bits, 0x4599, 15, 0), 0x059Eu);
    EXPECT_EQ(CanCrc(bits, 0x1685B, 17, 0), 0x04F03u);
    EXPECT_EQ(CanCrc(bits, 0x102899, 21, 0), 0x0ED841u);
}

TEST(CanFdRateSwitch, EveryRatioAndSamplePointDecodesFrameByFrame) {
    // Each frame on a bus of its own, so that none learns from the frame before.
    for (const Rates& r : kRates) {
        for (double spn : {0.6, 0.7, 0.8, 0.9}) {
            for (double spd : {0.6, 0.75, 0.9}) {
                const FdTiming t = Timing(r, spn, spd);
                for (bool iso : {true, false}) {
                    for (bool esi : {false, true}) {
                        for (const FdFrame& f : Shapes(esi, iso, 7)) {
                            SCOPED_TRACE(Name(r) + " sample points " + std::to_string(spn) + " / " +
                                         std::to_string(spd) + (iso ? " ISO" : " non-ISO") +
                                         (esi ? " ESI recessive" : " ESI dominant") + " " +
                                         std::to_string(f.data.size()) + " bytes");
                            Decoded d;
                            const auto rows = Decode(d, Levels({f}, t), r, iso);
                            ASSERT_EQ(rows.size(), 1u);
                            ExpectFrame(rows[0], f);
                            const std::string crc = SubText(rows[0], u"CRC");
                            EXPECT_EQ(crc.substr(crc.find(' ') + 1), "(ok)");
                            // The ACK slot begins where the delimiter ends after the switch
                            // back, and lasts a nominal bit (to a sample or two).
                            const double step = t.data / 20 * 1e-6;
                            EXPECT_NEAR(SubValue(rows[0], u"AckSkew"), 0, 2.01 * step);
                            EXPECT_NEAR(SubValue(rows[0], u"AckWidth"), t.nominal * 1e-6, 2.01 * step);
                        }
                    }
                }
            }
        }
    }
}

TEST(CanFdRateSwitch, NoisyBusesAgreeWithSigrok) {
    if (!i2cspi_test::ToolAvailable("sigrok-cli"))
        GTEST_SKIP() << "sigrok-cli missing";
    // sigrok takes one sample point for both phases, and reads ESI only where it is dominant.
    unsigned seed = 100;
    for (size_t k = 0; k < 7; k++) {
        const Rates& r = kRates[k];
        for (double sp : {0.6, 0.75, 0.9}) {
            SCOPED_TRACE(Name(r) + " sample point " + std::to_string(sp));
            const bool iso = k % 2 == 0;
            std::vector<FdFrame> frames = Shapes(false, iso, seed);
            // Every other frame is not acknowledged: its ACK slot is sampled after the switch back.
            for (size_t i = 0; i < frames.size(); i++)
                frames[i].ack = i % 2 == 0;
            // sigrok ends a frame late when the rate switched: it finds the next SOF after a longer
            // idle bus.
            const FdLevels l = Levels(frames, Timing(r, sp, sp), 20);
            const std::vector<SigrokFrame> reference = SigrokOn(l, r, sp);
            ASSERT_EQ(reference.size(), frames.size()) << Name(r) << " " << sp;
            Decoded d;
            const auto rows = Decode(d, l, r, iso, 0.4, 400, seed++);
            ASSERT_EQ(rows.size(), frames.size());
            for (size_t i = 0; i < rows.size(); i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(reference[i].id, frames[i].id);
                EXPECT_EQ(reference[i].data, std::vector<int>(frames[i].data.begin(), frames[i].data.end()));
                EXPECT_EQ(static_cast<uint32_t>(rows[i]->MessageId), reference[i].id);
                EXPECT_EQ(SubValue(rows[i], u"Len"), Gen::DLCToFDLength(reference[i].dlc));
                EXPECT_EQ(DataOf(rows[i]), reference[i].data);
                ExpectFrame(rows[i], frames[i],
                            frames[i].ack ? std::vector<std::string>{}
                                          : std::vector<std::string>{"Ack Error"});
            }
        }
    }
}

TEST(CanFdRateSwitch, AFlippedDataBitGivesACrcErrorOnly) {
    // Between good frames of the same bus; the flipped bit changes the stuffing in some frames.
    for (const Rates& r : kRates) {
        for (const auto& sp : {std::pair{0.6, 0.6}, std::pair{0.75, 0.75}, std::pair{0.9, 0.9},
                               std::pair{0.6, 0.9}, std::pair{0.875, 0.7}}) {
            for (bool iso : {true, false}) {
                for (bool esi : {false, true}) {
                    std::vector<FdFrame> frames = Shapes(esi, iso, 31);
                    std::vector<FdFrame> bus;
                    for (size_t i = 1; i < frames.size(); i++) {
                        bus.push_back(frames[0]);
                        FdFrame bad = frames[i];
                        bad.flippedBit = static_cast<int>((i * 37) % (8 * bad.data.size()));
                        bus.push_back(bad);
                    }
                    SCOPED_TRACE(Name(r) + " sample points " + std::to_string(sp.first) + " / " +
                                 std::to_string(sp.second) + (iso ? " ISO" : " non-ISO") +
                                 (esi ? " ESI recessive" : " ESI dominant"));
                    Decoded d;
                    const auto rows =
                        Decode(d, Levels(bus, Timing(r, sp.first, sp.second)), r, iso, 0.5, 200);
                    ASSERT_EQ(rows.size(), bus.size());
                    for (size_t i = 0; i < rows.size(); i++) {
                        SCOPED_TRACE(i);
                        ExpectFrame(rows[i], bus[i],
                                    bus[i].flippedBit >= 0 ? std::vector<std::string>{"CRC Error"}
                                                           : std::vector<std::string>{});
                    }
                }
            }
        }
    }
}

TEST(CanFdRateSwitch, FrameMeasurementsOfTheHeldDataPhase) {
    // ESI recessive at 500 k / 4 M with a nominal sample point of 60 %: several readings of the
    // data phase are held until the CRC decides, and the measurements must not notice.
    const Rates r{500e3, 4e6};
    FdFrame f;
    f.data = Bytes(64, 3);
    f.esiRecessive = true;
    for (double slow : {1.0, 1.01}) {
        SCOPED_TRACE(slow);
        FdTiming t = Timing(r, 0.6, 0.9);
        t.data *= slow; // the data phase 1 % slow
        FdLevels l;
        l.step = t.data / 20;
        l.Idle(t, 20);
        l.Frame(Transmit(f), t);
        l.Idle(t, 20);
        Trace trace;
        l.Into(trace);
        // A peak in the arbitration field, before the frame voltages start, and a peak and a dip
        // in the data field.
        auto at = [&](double time, short level) {
            size_t i = static_cast<size_t>(time / l.step);
            while (trace.counts[i] != level)
                i++;
            return i;
        };
        trace.counts[at(l.brs - 10 * t.nominal, 5000)] = 7000;
        trace.counts[at(0.5 * (l.brs + l.delimiter), 5000)] = 6000;
        trace.counts[at(0.6 * l.brs + 0.4 * l.delimiter, 0)] = -800;
        Decoded d;
        Configure(d.decoder, r.nominal, true, true, r.data);
        d.Run(trace);
        const auto rows = d.Frames();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(DataOf(rows[0]), std::vector<int>(f.data.begin(), f.data.end()));
        EXPECT_NEAR(SubValue(rows[0], u"MaxV"), 6.0, 1e-9);
        EXPECT_NEAR(SubValue(rows[0], u"MinV"), -0.8, 1e-9);
        EXPECT_NEAR(SubValue(rows[0], u"BitTol"), slow == 1.0 ? 0.0 : -1.0, 0.02);
        EXPECT_EQ(Errors(rows[0]), slow == 1.0 ? std::vector<std::string>{}
                                               : std::vector<std::string>{"Bit Tolerance Limit Error"});
    }
}

TEST(CanFdRateSwitch, ErrorFlagsAndCutTracesInTheDataPhase) {
    const Rates r{500e3, 4e6};
    const FdTiming t = Timing(r, 0.6, 0.9);
    FdFrame f;
    f.data = Bytes(32, 4);
    f.esiRecessive = true;
    FdBits cut = Transmit(f);
    cut.bits.resize(cut.brs + 60); // the frame breaks off in its data field
    cut.lastCrc = cut.bits.size();

    // An error flag (six nominal bits dominant) and its delimiter, then a good frame.
    FdLevels l;
    l.step = t.data / 20;
    l.Idle(t, 20);
    l.Frame(cut, t);
    l.Hold(0, 6 * t.nominal);
    l.Hold(1, 11 * t.nominal);
    l.Frame(Transmit(f), t);
    l.Idle(t, 20);
    Decoded d;
    auto rows = Decode(d, l, r, true);
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> errors = Errors(rows[0]);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Error Frame"), errors.end());
    ExpectFrame(rows[1], f);
    EXPECT_EQ(d.Scalar(u"ErrorFrameCount"), "1");

    // A trace that ends while the data phase is held.
    FdLevels e;
    e.step = l.step;
    e.Idle(t, 20);
    e.Frame(cut, t);
    Decoded p;
    rows = Decode(p, e, r, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(rows[0]->MessageId), f.id);
    EXPECT_EQ(Warnings(rows[0]), std::vector<std::string>{"Partial Frame Decode Warning"});
}
