// A trace of counts is walked by jumping from event to event; a trace of points is walked sample
// by sample. Both forms of the same trace must decode to exactly the same rows, fields, regions,
// progress reports and summary, whatever the line does: slow noisy edges near the thresholds,
// spikes, wakeup and collision avoidance symbols, dynamic frames, an inverted line, a trace that
// starts low or ends inside a frame, the error limit stopping the walk.

#include <gtest/gtest.h>

#include <vector>

#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "decoders/test_flexray_lin_trace.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace flexlin;

namespace {

using Decoder = cqlmzyvWaveFormAnalysisFlexRayDecode;

void Configure(Decoder& d) {
    d.BitTime = 0.1;
    d.ThresholdRising = d.ThresholdFalling = 2.5;
    d.RearmA = 3.0;
    d.RearmB = 2.0;
    d.FlexRayChannel = 2;
    d.ErrorLimit = 0;
    d.IdleBitCount = 10;
}

// Frames of random contents, some dynamic, some with corrupt CRCs, with random idle gaps.
void Frames(LineBuilder& line, const FlexRayLevels& lv, unsigned seed, int count, bool corrupt = false) {
    uint32_t r = seed;
    auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 8; };
    for (int k = 0; k < count; ++k) {
        FlexRayFrame f;
        f.id = 1 + next() % 2047;
        f.cycle = next() % 64;
        f.words.assign(next() % 6, 0);
        for (auto& w : f.words)
            w = static_cast<uint16_t>(next());
        f.dtsLowBits = next() % 4 == 0 ? 1 + static_cast<int>(next() % 5) : 0;
        if (corrupt && next() % 2)
            f.headerCrcXor = 1;
        AppendFlexRayFrame(line, f, lv);
        line.Idle(1.2 + 0.1 * (next() % 30));
    }
}

// A frame as AppendFlexRayFrame sends it, with faults in its coding: the byte start sequence of
// byte badBss sent high-high or low-low (the frame ends there), in byte late every edge moved by
// shiftUs, the byte's last bit shortened to make up for it, and before byte dip a dip of the
// start sequence's high bit that crosses the falling threshold but not the re-arm level below it
// (the detector is then low on a high line, and the start sequence's own falling edge is none).
void AppendFaultyFrame(LineBuilder& line, const FlexRayFrame& f, const FlexRayLevels& lv, int badBss,
                       bool bssLow, int late, double shiftUs, int dip = -1) {
    const double bt = lv.bitUs;
    const std::vector<int> bits = FlexRayFrameDataBits(f);
    line.Hold(lv.low, f.tssBits * bt);
    line.Hold(lv.high, bt);
    for (size_t b = 0; b < bits.size() / 8; ++b) {
        const bool bad = static_cast<int>(b) == badBss;
        if (static_cast<int>(b) == dip) {
            line.Hold(lv.high, 0.2 * bt);
            line.Hold(2.2, 0.2 * bt);
            line.Hold(lv.high, 0.6 * bt);
        } else {
            line.Hold(bad && bssLow ? lv.low : lv.high, bt);
        }
        line.Hold(bad && !bssLow ? lv.high : lv.low, bt);
        const double shift = static_cast<int>(b) == late ? shiftUs : 0;
        for (int k = 0; k < 8; ++k)
            line.Hold(bits[b * 8 + k] ? lv.high : lv.low, bt + (k == 0 ? shift : k == 7 ? -shift : 0));
    }
    line.Hold(lv.low, bt);
    line.Hold(lv.high, bt);
}

// Thresholds the wrong way round: levels between them are low for one test and high for another.
void RisingBelowFalling(Decoder& d) {
    Configure(d);
    d.ThresholdRising = 2.0;
    d.ThresholdFalling = 3.0;
    d.RearmA = 3.5;
    d.RearmB = 1.5;
}

struct Case {
    const char* name;
    bool frames; // the decode finds frames
    void (*build)(LineBuilder&, const FlexRayLevels&, RenderOptions&);
    void (*configure)(Decoder&);
    void (*touch)(std::vector<short>&); // changes to the rendered counts
};

const Case kCases[] = {
    {"clean frames", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Idle(12);
         Frames(l, lv, 1, 12);
     },
     Configure, nullptr},
    {"slow noisy edges near the thresholds", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         l.Idle(12);
         Frames(l, lv, 2, 12);
         o.riseTimeUs = 0.04;
         o.noiseVolts = 0.7;
     },
     [](Decoder& d) {
         Configure(d);
         d.ThresholdRising = 2.75;
         d.ThresholdFalling = 2.25;
         d.RearmA = 3.25;
         d.RearmB = 1.75;
     },
     nullptr},
    {"chatter at every transition", false,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         l.Idle(12);
         Frames(l, lv, 12, 10);
         o.riseTimeUs = 0.06;
         o.noiseVolts = 1.0;
     },
     Configure, nullptr},
    {"wakeup, collision avoidance and spikes", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         l.Idle(12);
         l.Hold(lv.low, 3.0); // CAS
         l.Idle(2);
         l.Hold(lv.low, 6.0); // wakeup
         l.Idle(2);
         Frames(l, lv, 3, 6);
         o.noiseVolts = 0.3;
     },
     Configure,
     [](std::vector<short>& c) {
         for (size_t k = 1500; k < c.size(); k += 2711)
             c[k] = static_cast<short>(c[k] > 2560 ? 0 : 5120);
     }},
    {"inverted line", true,
     [](LineBuilder& l, const FlexRayLevels&, RenderOptions& o) {
         FlexRayLevels inv;
         inv.high = 0.0;
         inv.low = 5.0;
         inv.idle = 0.0;
         l = LineBuilder(0.0);
         l.Idle(12);
         Frames(l, inv, 4, 10);
         o.noiseVolts = 0.5;
     },
     [](Decoder& d) {
         Configure(d);
         d.Inverted = true;
     },
     nullptr},
    {"automatic thresholds, idle between the bit levels", true,
     [](LineBuilder& l, const FlexRayLevels&, RenderOptions& o) {
         FlexRayLevels mid;
         mid.idle = 2.5;
         l = LineBuilder(mid.idle);
         l.Idle(12);
         Frames(l, mid, 5, 10);
         o.noiseVolts = 0.4;
     },
     [](Decoder& d) {
         Configure(d);
         d.AutoThreshold = true;
     },
     nullptr},
    {"starts low, idles too briefly, ends inside a frame", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Hold(lv.low, 2);
         l.Idle(6);
         l.Hold(lv.low, 0.3);
         l.Idle(10.01);
         Frames(l, lv, 6, 5);
         FlexRayFrame f;
         f.words.assign(20, 0x5A5A);
         AppendFlexRayFrame(l, f, lv);
     },
     Configure,
     [](std::vector<short>& c) {
         // Cut inside the last frame, right at a falling edge.
         size_t k = c.size() - 300;
         while (!(c[k] < 2560 && c[k - 1] >= 2560))
             k++;
         c.resize(k + 1);
     }},
    {"dips that cross one threshold only, during the idle wait", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Hold(lv.low, 1);
         l.Idle(3);
         l.Hold(2.5, 0.5);
         l.Idle(4);
         l.Hold(2.5, 0.3);
         l.Idle(6);
         Frames(l, lv, 8, 1); // still inside the wait
         l.Idle(11);
         Frames(l, lv, 11, 3);
     },
     [](Decoder& d) {
         Configure(d);
         d.ThresholdRising = 3.0;
         d.ThresholdFalling = 2.0;
         d.RearmA = 3.5;
         d.RearmB = 1.5;
     },
     nullptr},
    {"idle wait ends on a level between the thresholds, at an exact time", false,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         o.timeStepUs = 1.0 / 128; // the wait ends exactly IdleBitCount after the last low sample
         l.Hold(lv.low, 1);
         l.Hold(2.5, 12);
         l.Idle(2);
         Frames(l, lv, 9, 4);
     },
     RisingBelowFalling, nullptr},
    {"a frame starts between the thresholds without an edge", false,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Hold(lv.low, 1);
         l.Idle(12);
         l.Hold(lv.low, 4); // a collision avoidance symbol up to a latched high level
         l.Hold(3.2, 1);
         l.Hold(2.5, 1); // below the falling threshold, no edge
         l.Idle(2);
         Frames(l, lv, 10, 3);
     },
     RisingBelowFalling, nullptr},
    {"byte start sequences broken, CRC errors, edges early and late", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         l.Idle(12);
         uint32_t r = 21;
         auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 8; };
         for (int k = 0; k < 40; ++k) {
             FlexRayFrame f;
             f.id = 1 + next() % 2047;
             f.words.assign(1 + next() % 8, 0);
             for (auto& w : f.words)
                 w = static_cast<uint16_t>(next());
             f.frameCrcXor = k % 3 == 0 ? 1u << (next() % 24) : 0;
             const int bytes = 8 + 2 * static_cast<int>(f.words.size());
             // Edges up to four samples early or late, by half a bit or more off their place
             // (a bit sampled on the wrong side), a start sequence cut or merged.
             const double shifts[] = {0.01, -0.02, 0.04, -0.04, 0.06, -0.05, 0.03, 0};
             AppendFaultyFrame(l, f, lv, k % 4 == 1 ? static_cast<int>(next() % bytes) : -1, k % 8 == 5,
                               static_cast<int>(next() % bytes), shifts[k % 8],
                               k % 5 == 2 ? static_cast<int>(next() % bytes) : -1);
             l.Idle(1.2 + 0.1 * (next() % 30));
         }
         o.noiseVolts = 0.2;
     },
     Configure, nullptr},
    {"bit samples on the counts either side of the rising threshold", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Idle(12);
         Frames(l, lv, 15, 12);
     },
     Configure,
     [](std::vector<short>& c) {
         // Every third sample moved to the lowest count above the threshold (2.5 V at 1/1024 V
         // a count) or the highest one not above it; the others keep the levels that re-arm.
         for (size_t k = 0; k < c.size(); k += 3)
             c[k] = static_cast<short>(c[k] > 2560 ? 2561 : 2560);
     }},
    {"trace cut inside a byte, between two bit samples", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions&) {
         l.Idle(12);
         Frames(l, lv, 13, 3);
         FlexRayFrame f;
         f.words.assign(6, 0x6C93);
         AppendFlexRayFrame(l, f, lv);
     },
     Configure, [](std::vector<short>& c) { c.resize(c.size() - 1234); }},
    {"error limit stops the walk", true,
     [](LineBuilder& l, const FlexRayLevels& lv, RenderOptions& o) {
         l.Idle(12);
         Frames(l, lv, 7, 14, true);
         o.noiseVolts = 0.2;
     },
     [](Decoder& d) {
         Configure(d);
         d.ErrorLimit = 3;
     },
     nullptr},
};

// The case's line as counts, at 0.01 us a sample and 1/1024 V a count (opt tells them).
std::vector<short> CaseCounts(const Case& c, RenderOptions& opt) {
    FlexRayLevels lv;
    LineBuilder line(lv.idle);
    opt.timeStepUs = 0.01;
    opt.voltsPerCount = 1.0 / 1024;
    c.build(line, lv, opt);
    std::vector<short> counts = Render(line, opt);
    if (c.touch)
        c.touch(counts);
    return counts;
}

} // namespace

TEST(FlexRayWalk, CountsAndPointsDecodeIdentically) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RenderOptions opt;
        const std::vector<short> counts = CaseCounts(c, opt);

        Decoder stepping;
        const auto [jumped, stepped] =
            walktest::DecodeBothForms(counts, opt.timeStepUs, opt.voltsPerCount, c.configure, stepping);
        EXPECT_EQ(jumped, stepped);
        if (c.frames) {
            EXPECT_GT(stepping.FrameCount, 0);
        }
    }
}

// A trace that ends at any edge of a frame ends the walk in every state of the frame, with the edge
// at the last sample.
TEST(FlexRayWalk, TraceEndingAtEachEdgeOfAFrame) {
    FlexRayLevels lv;
    LineBuilder line(lv.idle);
    line.Idle(12);
    Frames(line, lv, 14, 2);
    const size_t lastFrame = static_cast<size_t>(line.Duration() / 0.01);
    FlexRayFrame f;
    f.words = {0x0F0F, 0x8001};
    AppendFaultyFrame(line, f, lv, 6, false, 2, 0.04, 4);
    line.Idle(2);
    RenderOptions opt;
    opt.timeStepUs = 0.01;
    opt.voltsPerCount = 1.0 / 1024;
    const std::vector<short> counts = Render(line, opt);
    int cuts = 0;
    for (size_t k = lastFrame; k < counts.size(); ++k) {
        if ((counts[k] < 2560) == (counts[k - 1] < 2560))
            continue;
        SCOPED_TRACE(k);
        const std::vector<short> cut(counts.begin(), counts.begin() + static_cast<long>(k) + 1);
        Decoder stepping;
        const auto [jumped, stepped] =
            walktest::DecodeBothForms(cut, opt.timeStepUs, opt.voltsPerCount, Configure, stepping);
        ASSERT_EQ(jumped, stepped);
        ++cuts;
    }
    EXPECT_GT(cuts, 40);
}

// A trace cut into pieces that are walked at once decodes to what one walk makes of it: rows with
// their keys, gaps, fields, errors and warnings, every region, the summary, the counters and the
// detector where the walk ended; whatever the line does and wherever the cuts fall, with the
// error limit ending the walk in any piece.
TEST(FlexRayWalk, PiecesDecodeAsOneWalk) {
    walktest::PieceJoins joins;
    for (const Case& c : kCases) {
        RenderOptions opt;
        const std::vector<short> counts = CaseCounts(c, opt);
        cqlmzyvWaveForm trace;
        walktest::LoadCounts(trace, counts, opt.timeStepUs, opt.voltsPerCount);
        joins += walktest::PiecesDecodeAsOneWalk<Decoder>(c.name, static_cast<int>(counts.size()),
                                                          {{0, 3}, {0, 8}, {1, 8}, {2, 4}, {5, 8}},
                                                          [&](Decoder& d, const walktest::PieceSplit& s) {
                                                              c.configure(d);
                                                              s.SetLimit(d);
                                                              d.Decode(&trace);
                                                              return walktest::Dump(d) + walktest::Keys(d);
                                                          });
    }
    // The pieces were walked and joined, and walked again for the error limit.
    EXPECT_GT(joins.joined, 50);
    EXPECT_GT(joins.walkedAgain, 3);
}
