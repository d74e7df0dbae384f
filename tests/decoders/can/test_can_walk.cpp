// A trace of counts is walked by jumping from event to event; a trace of points is walked sample
// by sample. Both forms of the same trace must decode to exactly the same rows, fields, regions
// and summary, whatever the trace holds: noise and slow edges near the thresholds, rate switching,
// error frames, spikes, an inverted bus, the error limit stopping the walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cqlmzyvWaveformDataBase.h"
#include "decoders/can/test_can_fd_trace.h"
#include "decoders/can/test_can_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace cantest;

namespace {

// Exact text of a double.
std::string Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Everything a decode leaves behind, as text.
std::string Dump(const cqlmzyvWaveFormAnalysisCAN& d) {
    std::string out;
    for (int i = 0; i < d.Results.Count(); i++) {
        const Row* r = d.Results.Item(i);
        out += "row " + std::to_string(r->Kind) + " " + Utf8(r->Name()) + "=" + Utf8(r->ValueText()) + " " +
               Hex(r->StartTime) + " " + Hex(r->EndTime) + " id " + std::to_string(r->MessageId) + " gap " +
               Hex(r->GapLength) + "\n";
        for (const std::string& e : Errors(r))
            out += "  error " + e + "\n";
        for (const std::string& w : Warnings(r))
            out += "  warning " + w + "\n";
        for (int k = 0; k < r->SubItems.Count(); k++) {
            const cqlmzyvWaveFormAnalysisResultSubItem* s = r->SubItems.Item(k);
            out += "  " + Utf8(s->Name()) + "=" + Utf8(s->Text()) + " " + Hex(s->Value) + " " +
                   Hex(s->StartTime) + " " + Hex(s->EndTime) + "\n";
        }
    }
    for (int i = 0; i < d.RegionCount; i++) {
        const cqlmzyvWaveFormAnalysisResultRegion* g = d.GetRegion(i);
        out += "region " + std::string(g->Label() ? g->Label() : "<none>") + " " +
               std::to_string(g->Colour()) + " " + Hex(g->StartTime()) + " " + Hex(g->EndTime()) + " " +
               Hex(g->BandLow()) + " " + Hex(g->BandHigh()) + "\n";
    }
    // Where the walk stopped, and the detector's state there.
    const stEdgeDetectorState& e = d.Edge;
    out += "edge " + Hex(e.Time) + " " + Hex(e.Value) + " " + Hex(e.RawValue) + " " +
           std::to_string(e.EdgeFound) + std::to_string(e.Latched) + std::to_string(e.LevelLow) + "\n";
    return out;
}

// The same samples as points: the times the counts form computes, and volts that a float holds
// exactly (a power-of-two scale).
void LoadAsPoints(const Trace& t, cqlmzyvWaveForm& wave) {
    const int n = static_cast<int>(t.counts.size());
    wave.StorageMode = cqlmzyvWaveForm::ModePoints;
    ASSERT_TRUE(wave.Points.SetSize(n, false));
    for (int i = 0; i < n; i++)
        wave.Points.data[i] = {i * t.step, static_cast<float>(t.counts[i] * t.voltsPerCount), 0};
}

// Slow edges (a first-order response) and noise, with a few spikes.
void MakeAnalog(Trace& t, unsigned seed, int noise, double response, int spikes) {
    std::mt19937 random(seed);
    double y = t.counts.empty() ? 0 : t.counts[0];
    for (short& c : t.counts) {
        y += (c - y) * response;
        const int n = noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0;
        c = static_cast<short>(std::lround(y) + n);
    }
    for (int k = 0; k < spikes && !t.counts.empty(); k++) {
        const size_t at = random() % t.counts.size();
        t.counts[at] = static_cast<short>(t.counts[at] > 2500 ? 0 : 5000);
    }
}

// A classic frame's message: a random base identifier, 0 to 8 data bytes, random data.
Gen::stMessage RandomClassicMessage(std::mt19937& random) {
    Gen::stMessage m = Message(random() % 0x800, {});
    m.DataLength = static_cast<uint8_t>(random() % 9);
    for (int k = 0; k < 8; k++)
        m.Data[k] = static_cast<uint8_t>(random());
    return m;
}

void Frames(Trace& t, unsigned seed, int count, bool fd, int samplesPerBit, bool ack = true) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = Message(random() % 0x800, {});
        m.DataLength = static_cast<uint8_t>(fd ? random() % 16 : random() % 9);
        for (int k = 0; k < 64; k++)
            m.Data[k] = static_cast<uint8_t>(random());
        m.IsExtended = random() % 3 == 0;
        if (m.IsExtended)
            m.Identifier = random() % 0x20000000;
        m.FillAckBit = ack ? 1 : 0;
        if (fd) {
            m.IsCANFD = 1;
            m.UseISO = 1;
            m.BRS = 1;
            m.BitRate = 500000;
            m.BitRateData = 2000000;
            t.Append(*Generate(m));
        } else {
            auto g = Generate(m);
            t.Bits(*g, samplesPerBit);
        }
        t.Idle(static_cast<int>(random() % 5) * samplesPerBit);
    }
    t.Idle(20 * samplesPerBit);
}

// Classic frames whose bits last 9 to 11 samples, so that edges resynchronise the bit clock
// inside frames and recessive edges fall on bit samples; some frames with a bit flipped (stuff
// and CRC errors), some broken by a dominant run (an error flag), frames straight after one
// another, and the last frame cut off by the end of the trace.
void BrokenFrames(Trace& t, unsigned seed, int count) {
    std::mt19937 random(seed);
    t.Idle(300);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = RandomClassicMessage(random);
        m.IsExtended = random() % 4 == 0;
        if (m.IsExtended)
            m.Identifier = random() % 0x20000000;
        m.FillAckBit = random() % 6 != 0 ? 1 : 0;
        auto g = Generate(m);
        std::vector<uint8_t> bits(g->Bits, g->Bits + g->BitCount);
        const size_t inside = 1 + random() % (bits.size() - 20);
        switch (random() % 4) {
        case 0:
            bits[inside] ^= 1;
            break;
        case 1:
            for (size_t k = inside; k < inside + 8; k++)
                bits[k] = 0;
            break;
        default:
            break;
        }
        const bool last = i == count - 1;
        const size_t n = last ? bits.size() / 2 : bits.size();
        for (size_t b = 0; b < n; b++)
            t.Bit(bits[b], 9 + static_cast<int>(random() % 3));
        if (!last)
            t.Idle(static_cast<int>(random() % 3) * 10);
    }
}

// Long idle stretches between frames, on the walk's stretches of 512 samples: single samples one
// count short of a threshold or a re-arm level, or just on it, at the first, a middle and the
// last sample of stretches, and frames whose first edge falls on a stretch's first sample, its
// last, or one either side of its start.
void SpikedIdle(Trace& t, unsigned seed) {
    constexpr size_t kStretch = 512;
    // At 1/1024 V a count: 3.0 V is 3072 counts (crossed from 3073 up and from 3071 down), the
    // re-arm levels 3.2 V and 2.8 V lie between 3276 and 3277 and between 2867 and 2868.
    const short spikes[] = {3072, 3073, 3071, 3276, 3277, 2867, 2868, 3072, 3073};
    const long firstEdge[] = {0, -1, 1, 511, 0, 2};
    std::mt19937 random(seed);
    size_t next = 0;
    t.Idle(300);
    for (long at : firstEdge) {
        const size_t gap = (t.counts.size() / kStretch + 1) * kStretch;
        t.Idle(static_cast<int>(gap + 14 * kStretch + at - t.counts.size()));
        for (size_t k = 1; k < 9; k++) {
            const size_t stretch = gap + k * kStretch;
            const size_t where[] = {stretch, stretch + kStretch / 2, stretch + kStretch - 1};
            t.counts[where[k % 3]] = spikes[next++ % std::size(spikes)];
        }
        // A pulse, then a level between a threshold and its re-arm level for three stretches:
        // the comparator waits latched through a stretch, re-arms on a spike in the next one and
        // crosses on a spike in the third.
        auto level = [&t](int v) { return static_cast<short>(t.recessive > t.dominant ? 6144 - v : v); };
        const size_t plateau = gap + 10 * kStretch;
        t.counts[plateau - 2] = t.counts[plateau - 1] = level(3277);
        std::fill(t.counts.begin() + long(plateau), t.counts.begin() + long(plateau + 3 * kStretch),
                  level(2950));
        t.counts[plateau + kStretch + 256] = level(2867);
        t.counts[plateau + 2 * kStretch + 100] = level(3073);
        t.counts[plateau + 2 * kStretch + 101] = level(3277);
        Gen::stMessage m = RandomClassicMessage(random);
        t.Bits(*Generate(m), 10);
    }
    t.Idle(static_cast<int>(3 * kStretch));
}

// Clean two-level frames with single samples beyond either level here and there (no edge, as
// each lies on the side of the threshold it stands for): only after such a sample do a frame's
// extremes take in every count of the trace, and the bands of the bits after it show whether
// the sample was taken into them.
void Excursions(Trace& t, unsigned seed) {
    std::mt19937 random(seed);
    t.Idle(300);
    Frames(t, seed, 40, false, 10);
    // One to three counts beyond, so that frames see extremes one count short of the trace's.
    for (int k = 0; k < 400; k++) {
        const size_t at = 300 + random() % (t.counts.size() - 300);
        const int beyond = 1 + static_cast<int>(random() % 3);
        t.counts[at] =
            static_cast<short>(t.counts[at] == t.dominant ? t.dominant + beyond : t.recessive - beyond);
    }
}

// Classic frames at a bit time that is no whole number of samples: bit k holds the samples whose
// times lie in [k, k + 1) bit times, so that bit lengths alternate and the bits' sample times fall
// anywhere between two samples.
void FractionalFrames(Trace& t, unsigned seed, int count, double samplesPerBit) {
    std::mt19937 random(seed);
    double at = static_cast<double>(t.counts.size());
    auto bit = [&](int value) {
        at += samplesPerBit;
        t.Bit(value, static_cast<int>(std::ceil(at)) - static_cast<int>(t.counts.size()));
    };
    for (int k = 0; k < 30; k++)
        bit(1);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = RandomClassicMessage(random);
        m.IsExtended = random() % 3 == 0;
        if (m.IsExtended)
            m.Identifier = random() % 0x20000000;
        auto g = Generate(m);
        for (int b = 0; b < g->BitCount; b++)
            bit(g->Bits[b]);
        for (int k = static_cast<int>(random() % 4); k > 0; k--)
            bit(1);
    }
    for (int k = 0; k < 20; k++)
        bit(1);
}

// Classic frames whose bits last 7 to 13 samples at random: the edge after a bit of one length
// and one of another lies on the sample of the bit after them, one sample before it (and
// resynchronises it) or one after it, in every combination, and the frames break with stuff
// errors, CRC errors and error flags.
void JitteredFrames(Trace& t, unsigned seed, int count) {
    std::mt19937 random(seed);
    t.Idle(300);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = RandomClassicMessage(random);
        auto g = Generate(m);
        // Mostly near the bit time, so that many frames get far before they break.
        for (int b = 0; b < g->BitCount; b++)
            t.Bit(g->Bits[b], random() % 4 == 0 ? 7 + static_cast<int>(random() % 7) : 10);
        t.Idle(120 + static_cast<int>(random() % 40));
    }
}

// Frames with runs of dominant bits from six to twelve long at places that are stuffed (error
// flags from a field's first bit, a stuff bit's place, the CRC) and dominant stuff bits after
// five recessive bits.
void FlaggedFrames(Trace& t, unsigned seed, int count) {
    std::mt19937 random(seed);
    t.Idle(300);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = Message(random() % 0x800, {});
        m.DataLength = static_cast<uint8_t>(1 + random() % 8);
        for (int k = 0; k < 8; k++)
            m.Data[k] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : random());
        auto g = Generate(m);
        std::vector<uint8_t> bits(g->Bits, g->Bits + g->BitCount);
        if (i % 4 != 3) {
            const size_t at = 1 + random() % (bits.size() - 14);
            const size_t run = 6 + random() % 7;
            for (size_t k = at; k < at + run && k < bits.size(); k++)
                bits[k] = 0;
        }
        for (uint8_t b : bits)
            t.Bit(b, 10);
        t.Idle(200);
    }
}

// Frames broken after their CRC, where no bit is stuffed: dominant runs of one to nine bits from
// the CRC delimiter, the ACK delimiter or a place in the end of frame (error flags where they
// reach six, lone dominant bits where they do not), and frames nobody acknowledges.
void TailFlaggedFrames(Trace& t, unsigned seed, int count) {
    std::mt19937 random(seed);
    t.Idle(300);
    for (int i = 0; i < count; i++) {
        Gen::stMessage m = RandomClassicMessage(random);
        m.FillAckBit = i % 5 != 4 ? 1 : 0;
        auto g = Generate(m);
        std::vector<uint8_t> bits(g->Bits, g->Bits + g->BitCount);
        // The last thirteen bits: the CRC delimiter, the ACK slot and delimiter, the end of frame
        // and the intermission.
        if (i % 6 != 5) {
            const size_t at = bits.size() - 13 + random() % 13;
            const size_t run = 1 + random() % 9;
            for (size_t k = at; k < at + run && k < bits.size(); k++)
                bits[k] = 0;
        }
        for (uint8_t b : bits)
            t.Bit(b, 9 + static_cast<int>(random() % 3));
        t.Idle(static_cast<int>(random() % 4) * 10 + 30);
    }
}

struct Case {
    const char* name;
    void (*build)(Trace&);
    void (*configure)(cqlmzyvWaveFormAnalysisCAN&);
};

void Manual(cqlmzyvWaveFormAnalysisCAN& d) {
    Configure(d, 500000);
}

const Case kCases[] = {
    {"clean classic frames",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 1, 40, false, 10);
     },
     Manual},
    {"noisy slow classic frames",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 2, 40, false, 10);
         MakeAnalog(t, 3, 700, 0.35, 0);
     },
     Manual},
    {"spikes make error frames",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 4, 60, false, 10);
         MakeAnalog(t, 5, 300, 0.6, 40);
     },
     Manual},
    {"rate-switching FD frames",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 6, 25, true, 0);
         MakeAnalog(t, 7, 400, 0.5, 0);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) { Configure(d, 500000, true, true, 2000000); }},
    {"FD frames switching at their sample points, both ESI values",
     [](Trace& t) {
         const FdTiming timing{2.0, 0.25, 0.6, 0.9};
         FdLevels l;
         l.step = 0.0125;
         l.Idle(timing, 20);
         std::mt19937 random(15);
         for (int i = 0; i < 24; i++) {
             FdFrame f;
             f.id = random() % 0x800;
             f.data.resize(static_cast<size_t>(Gen::DLCToFDLength(static_cast<int>(random() % 16))));
             for (uint8_t& b : f.data)
                 b = static_cast<uint8_t>(random());
             f.esiRecessive = i % 2 == 1;
             f.ack = i % 5 != 0;
             f.flippedBit = i % 7 == 3 && !f.data.empty() ? 5 : -1;
             l.Frame(Transmit(f), timing);
             l.Idle(timing, static_cast<int>(random() % 4));
         }
         l.Idle(timing, 20);
         l.Into(t);
         MakeAnalog(t, 16, 400, 0.4, 6);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) { Configure(d, 500000, true, true, 4000000); }},
    {"inverted bus",
     [](Trace& t) {
         t.dominant = 0;
         t.recessive = 5000;
         t.Idle(300);
         Frames(t, 8, 30, false, 10);
         MakeAnalog(t, 9, 500, 0.4, 0);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) {
         Configure(d, 500000);
         d.Inverted = true;
     }},
    {"error limit stops the walk",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 10, 30, false, 10, false);
         MakeAnalog(t, 11, 200, 0.7, 0);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) {
         Configure(d, 500000);
         d.ErrorLimit = 7;
     }},
    {"automatic thresholds and rate",
     [](Trace& t) {
         t.Idle(300);
         Frames(t, 12, 30, false, 10);
         MakeAnalog(t, 13, 600, 0.4, 0);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) {
         ConfigureAuto(d, 500000);
         d.AutoBaud = true;
     }},
    {"clean frames with single samples beyond either level", [](Trace& t) { Excursions(t, 24); }, Manual},
    {"drifting and broken frames, the last cut off", [](Trace& t) { BrokenFrames(t, 17, 120); }, Manual},
    {"drifting and broken frames with noise, the last cut off",
     [](Trace& t) {
         BrokenFrames(t, 18, 120);
         MakeAnalog(t, 19, 400, 0.6, 0);
     },
     Manual},
    {"spikes on long idle stretches, frames starting at stretch boundaries",
     [](Trace& t) { SpikedIdle(t, 22); }, Manual},
    {"spikes on long idle stretches of an inverted bus",
     [](Trace& t) {
         t.dominant = 0;
         t.recessive = 5000;
         SpikedIdle(t, 23);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) {
         Configure(d, 500000);
         d.Inverted = true;
     }},
    {"classic frames at a bit time of 10.37 samples",
     [](Trace& t) {
         t.step = 2.0 / 10.37;
         FractionalFrames(t, 25, 40, 10.37);
     },
     Manual},
    {"noisy classic frames at a bit time of 9.5 samples",
     [](Trace& t) {
         t.step = 2.0 / 9.5;
         FractionalFrames(t, 26, 40, 9.5);
         MakeAnalog(t, 27, 300, 0.6, 0);
     },
     Manual},
    {"inverted classic frames at a bit time of 11.73 samples",
     [](Trace& t) {
         t.dominant = 0;
         t.recessive = 5000;
         t.step = 2.0 / 11.73;
         FractionalFrames(t, 28, 30, 11.73);
     },
     [](cqlmzyvWaveFormAnalysisCAN& d) {
         Configure(d, 500000);
         d.Inverted = true;
     }},
    {"edges on, one before and one after the bits' samples", [](Trace& t) { JitteredFrames(t, 29, 150); },
     Manual},
    {"error flags and dominant runs at stuffed places", [](Trace& t) { FlaggedFrames(t, 30, 80); }, Manual},
    {"error flags and dominant bits past the CRC", [](Trace& t) { TailFlaggedFrames(t, 32, 120); }, Manual},
    {"error flags and dominant bits past the CRC, with noise",
     [](Trace& t) {
         TailFlaggedFrames(t, 33, 120);
         MakeAnalog(t, 34, 400, 0.6, 0);
     },
     Manual},
    {"single-wire frames at normal and high voltage",
     [](Trace& t) {
         t.step = 1.0;
         std::mt19937 random(31);
         for (short level : {4000, 8000, 4000, 9000, 8000}) {
             t.dominant = level;
             t.Idle(600);
             std::vector<uint8_t> data(random() % 9);
             for (uint8_t& b : data)
                 b = static_cast<uint8_t>(random());
             t.Bits(*Generate(Message(random() % 0x800, data)), 30);
         }
         t.Idle(600);
     },
     ConfigureSingleWire},
    {"single-wire with high-speed switching",
     [](Trace& t) {
         t.step = 1.0;
         t.dominant = 4000;
         for (const std::vector<uint8_t>& data :
              {std::vector<uint8_t>{0xFE, 0x02, 0xA5, 0x02}, std::vector<uint8_t>{0xFE, 0x02, 0xA5, 0x03}}) {
             t.Idle(600);
             t.Bits(*Generate(Message(0x101, data)), 30);
         }
         t.Idle(240);
         t.Bits(*Generate(Message(0x222, {0x01, 0x02})), 12);
         t.Idle(600);
         MakeAnalog(t, 14, 300, 0.5, 0);
     },
     ConfigureSingleWire},
};

} // namespace

TEST(CanWalk, CountsAndPointsDecodeIdentically) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Trace t;
        t.voltsPerCount = 1.0 / 1024;
        c.build(t);

        Decoded counts;
        c.configure(counts.decoder);
        counts.Run(t);

        cqlmzyvWaveForm wave;
        LoadAsPoints(t, wave);
        cqlmzyvWaveFormAnalysisCAN points;
        c.configure(points);
        points.Decode(&wave);

        ASSERT_GT(counts.decoder.FrameCount, 0);
        EXPECT_EQ(Dump(counts.decoder), Dump(points));
    }
}

namespace {

using walktest::Keys;

// A database that names some of the random classic messages' identifiers.
cqlmzyvWaveformDataBase& NamingDatabase() {
    static cqlmzyvWaveformDataBase* db = [] {
        auto* p = new cqlmzyvWaveformDataBase;
        cqlmzyvWaveformDataBase& d = *p;
        d.Rows.SetSize(2, false);
        d.Rows.data[0].IdValue = 0x001;
        d.Rows.data[0].IdMask = 0x00F;
        d.Rows.data[0].Name = u"Low";
        d.Rows.data[0].Node = u"ECU";
        d.Rows.data[1].IdValue = 0x400;
        d.Rows.data[1].IdMask = 0x700;
        d.Rows.data[1].Name = u"High";
        d.Rows.data[1].Node = u"GW";
        return p;
    }();
    return *db;
}

} // namespace

// A trace cut into pieces that are walked at once decodes to what one walk makes of it: rows with
// their keys, gaps, fields, errors and warnings, every region, the summary, the counters and the
// detector where the walk ended; whatever the trace holds and wherever the cuts fall, with the
// error limit ending the walk in any piece.
TEST(CanWalk, PiecesDecodeAsOneWalk) {
    walktest::PieceJoins joins;
    for (const Case& c : kCases) {
        Trace t;
        t.voltsPerCount = 1.0 / 1024;
        c.build(t);
        cqlmzyvWaveForm wave;
        t.LoadInto(wave);
        // The idle bits before the first frame: 40 leaves the frames before the first long idle
        // unread.
        joins += walktest::PiecesDecodeAsOneWalk<cqlmzyvWaveFormAnalysisCAN>(
            c.name, static_cast<int>(t.counts.size()),
            {{0, 3}, {0, 8, 40}, {1, 8}, {3, 3}, {3, 5, 40}, {12, 8}, {12, 4}},
            [&](cqlmzyvWaveFormAnalysisCAN& d, const walktest::PieceSplit& s) {
                c.configure(d);
                s.SetLimit(d);
                if (s.idleBits > 0)
                    d.IdleBitCount = s.idleBits;
                d.Database = &NamingDatabase();
                d.Decode(&wave);
                // A CAN FD frame's data phase and bit-rate reading reach across frames: not cut.
                if (d.CANFD) {
                    EXPECT_EQ(d.PiecesCut, 0);
                }
                return walktest::Dump(d) + Keys(d);
            });
    }
    // The pieces were walked and joined, walked again for the error limit, and not cut where
    // the decode does not allow it.
    EXPECT_GT(joins.joined, 50);
    EXPECT_GT(joins.walkedAgain, 3);
    EXPECT_GT(joins.oneWalk, 0);
}

// The same for a trace long enough that its crossing log lies in several pieces of memory, cut
// into eight: frames close after one another at four samples a bit, unacknowledged ones in the
// middle, with noise and spikes that make error frames here and there.
TEST(CanWalk, LongTracePiecesDecodeAsOneWalk) {
    Trace t;
    t.voltsPerCount = 1.0 / 1024;
    t.step = 0.5;
    t.Idle(300);
    Frames(t, 41, 4000, false, 4);
    Frames(t, 42, 500, false, 4, false);
    Frames(t, 43, 4000, false, 4);
    MakeAnalog(t, 44, 300, 0.6, 60);
    const int samples = static_cast<int>(t.counts.size());

    Decoded whole, cut;
    for (Decoded* d : {&whole, &cut}) {
        Configure(d->decoder, 500000);
        d->decoder.ErrorLimit = 100000;
    }
    whole.decoder.Tuning.Walk = {1, 0, 1000, 1};
    whole.Run(t);
    cut.decoder.Tuning.Walk = {3, samples, samples / 10, 1, 8};
    cut.Run(t);
    ASSERT_GT(cut.decoder.Crossings.HeldBytes(), cqlmzyvCrossingLog::PieceBytes);
    ASSERT_EQ(cut.decoder.PiecesCut, 8);
    EXPECT_GE(cut.decoder.PiecesJoined, 6);
    ASSERT_EQ(cut.decoder.RegionCount, whole.decoder.RegionCount);
    for (int i = 0; i < whole.decoder.RegionCount; i++) {
        const cqlmzyvWaveFormAnalysisResultRegion* a = whole.decoder.GetRegion(i);
        const cqlmzyvWaveFormAnalysisResultRegion* b = cut.decoder.GetRegion(i);
        const bool same =
            std::string(a->Label() ? a->Label() : "") == std::string(b->Label() ? b->Label() : "") &&
            a->Colour() == b->Colour() && a->StartTime() == b->StartTime() && a->EndTime() == b->EndTime() &&
            a->BandLow() == b->BandLow() && a->BandHigh() == b->BandHigh();
        ASSERT_TRUE(same) << "region " << i;
    }
    // The rows and the rest.
    EXPECT_EQ(walktest::Dump(cut.decoder, false), walktest::Dump(whole.decoder, false));
    EXPECT_EQ(Keys(cut.decoder), Keys(whole.decoder));
}

// While the pieces are walked on several threads, the decode's progress is reported on the
// thread that decodes, as the share of the trace walked: never going back, up to the end.
TEST(CanWalk, PiecesReportProgressOnTheDecodingThread) {
    Trace t;
    t.Idle(300);
    Frames(t, 51, 600, false, 10);
    const int samples = static_cast<int>(t.counts.size());
    Decoded d;
    Configure(d.decoder, 500000);
    std::vector<int> percents;
    bool otherThread = false;
    const std::thread::id decoding = std::this_thread::get_id();
    d.decoder.ProgressCallback = [&](int state, int percent) {
        otherThread |= std::this_thread::get_id() != decoding;
        if (state == 1)
            percents.push_back(percent);
        return 1;
    };
    d.decoder.Tuning.Walk = {3, 0, samples / 5, 1, 4};
    d.Run(t);
    ASSERT_GE(d.decoder.PiecesCut, 4);
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GE(percents.back(), 95);
    // The callback is the decoder's again.
    EXPECT_TRUE(static_cast<bool>(d.decoder.ProgressCallback));
}

// A long trace of a few frames is walked at once with the split a decode has by default, even on
// a machine of eight processors: its pieces would hold little but their own memory.
TEST(CanWalk, QuietLongTraceIsWalkedAtOnce) {
    Trace t;
    t.Idle(3000000);
    Frames(t, 61, 40, false, 10);
    t.Idle(3000000);
    Decoded d;
    Configure(d.decoder, 500000);
    d.decoder.Tuning.Walk.Threads = 8;
    d.Run(t);
    EXPECT_EQ(d.decoder.FrameCount, 40);
    EXPECT_EQ(d.decoder.PiecesCut, 0);
}

// A decoder that decodes again keeps the rows of the decode before (a known oddity of one walk
// too), and their errors count for no error limit of the walk in pieces: it decodes as one walk
// of such a decoder does.
TEST(CanWalk, PiecesOfADecoderUsedAgainDecodeAsOneWalk) {
    Trace t;
    t.voltsPerCount = 1.0 / 1024;
    t.Idle(300);
    Frames(t, 71, 150, false, 10, false); // an acknowledge error each
    const int samples = static_cast<int>(t.counts.size());
    auto errors = [](const cqlmzyvWaveFormAnalysisCAN& d) {
        int n = 0;
        for (int i = 0; i < d.Results.Count(); i++)
            n += d.Results.Item(i)->ErrorCount;
        return n;
    };
    Decoded all;
    Configure(all.decoder, 500000);
    all.decoder.ErrorLimit = 0;
    all.Run(t);
    // No limit, and one that the second decode reaches in a later piece.
    for (const int limit : {0, errors(all.decoder) * 2 / 3}) {
        SCOPED_TRACE("error limit " + std::to_string(limit));
        Decoded once, cut;
        for (Decoded* d : {&once, &cut}) {
            Configure(d->decoder, 500000);
            d->decoder.ErrorLimit = limit;
            d->Run(t); // one walk: the trace is short for the decoder's own split
        }
        ASSERT_GT(errors(cut.decoder), 20);
        once.Run(t);
        cut.decoder.Tuning.Walk = {2, 0, samples / 6, 1, 4};
        cut.Run(t);
        EXPECT_GE(cut.decoder.PiecesCut, 4);
        EXPECT_EQ(walktest::Dump(cut.decoder), walktest::Dump(once.decoder));
    }
}
