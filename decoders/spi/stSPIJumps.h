#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "stBlockEdges.h"
#include "stCountCursors.h"
#include "stSampleReader.h"
#include "stTimeIndex.h"
#include "stWalkDetector.h"

// The SPI walk's way over a clock of counts with a positive scale: the samples at which nothing can
// happen are passed without a visit. Within a frame the bits are taken straight from the clock's
// comparator masks of each block of 64 samples; elsewhere the walk goes straight to the next clock
// edge, the clock level its state waits for, the end of the frame's idle time or the next progress
// report. The clock's masks are kept for the block in hand, as the walk asks a few samples on.
class stSPIJumps {
public:
    using SPI = cqlmzyvWaveFormAnalysisSPI;

    template <class Frames>
    stSPIJumps(const cqlmzyvWaveFormAnalysis& d, const Frames& f, const stCountSampleReader& clock, int count)
        : m_edges(Comparator(d, clock.Scale), clock.Counts, count),
          // The clock levels the states wait for.
          m_idleCounts(f.idleHigh ? CountsAbove(f.clockThreshold, clock.Scale)
                                  : CountsAtOrBelow(f.clockThreshold, clock.Scale),
                       Comparator(d, clock.Scale), clock.Counts, count),
          m_releaseCounts(f.releaseHigh ? CountsAtOrAbove(f.clockThreshold, clock.Scale)
                                        : CountsBelow(f.clockThreshold, clock.Scale),
                          Comparator(d, clock.Scale), clock.Counts, count),
          m_clock(clock), m_count(count) {}

    // From sample i, the first sample the walk must visit, the bits of a frame under way taken on
    // the way; the clock's detector is carried to just before it. A bit that ends the frame or runs
    // out of memory ends the way after its sample.
    template <class Frames> [[gnu::always_inline]] int Advance(int i, Frames& f, stWalkDetector& clock) {
        using enum SPI::ClockState;
        if (f.state != WaitIdle) {
            i = Bits(i, f, clock);
            if (i == m_count || f.d.ErrorLimitReached() || f.d.OutOfMemory)
                return i;
        }
        const int stop = Pass(i, f, clock);
        if (stop > i)
            clock.LastEdge = false;
        return std::max(stop, i);
    }

private:
    // From sample i, the first sample the walk must visit; the clock's detector is carried to
    // just before it.
    template <class Frames> [[gnu::always_inline]] int Pass(int i, const Frames& f, stWalkDetector& clock) {
        using enum SPI::ClockState;
        // The next progress report or frame end, then the level the state waits for.
        int bound = Bound(i, f);
        if (f.state == WaitIdle)
            bound = m_idleCounts.Find(i, bound);
        else if (f.state == Release)
            bound = m_releaseCounts.Find(i, bound);
        return m_edges.NextEdge(i, bound, clock.Low, clock.Latched);
    }

    // The bits of a frame under way, from sample i on, without a visit per sample: the release
    // level and the sampling edge of each bit are found in the clock's masks of each block of 64
    // samples, whose detector edges are worked out for the rest of the block at once (what the
    // detector reports does not depend on the frame's state), and the bit is taken at once, up to
    // the next progress report or the end of the frame's idle time. Returns the sample at which the
    // walk goes on (i when there is nothing to do here); the detector and the last edge flag are
    // carried to just before it. A bit that ends the frame or runs out of memory ends the run after
    // its sample, as the visit to that sample would.
    template <class Frames> [[gnu::always_inline]] int Bits(int i, Frames& f, stWalkDetector& clock) {
        using enum SPI::ClockState;
        int bound = Bound(i, f);
        while (i < bound) {
            const int base = i & ~63;
            const int blockEnd = m_count - base < 64 ? m_count : base + 64;
            const stComparatorMasks& m = m_edges.BlockMasks(base);
            const uint64_t release = m_releaseCounts.BlockMask(m, base);
            // The detector's edges from i to the end of the block; it is left as it is after the block.
            const stBlockEdges run(m, base, i, blockEnd, clock);
            const uint64_t edges = run.Edges;
            // The run ends before sample p (i <= p <= blockEnd): the detector and flag as they are there.
            auto leave = [&](int p) {
                run.Leave(p, clock);
                return p;
            };
            uint64_t ahead = BlockSamples(base, i, bound);
            while (ahead != 0) {
                if (f.state == Release) {
                    const uint64_t r = release & ahead;
                    if (r == 0)
                        break;
                    // The state leaves at the release sample.
                    TakeFirst(r, ahead);
                    f.state = SampleEdge;
                    continue;
                }
                const uint64_t sampled = edges & ahead;
                if (sampled == 0)
                    break;
                const int at = base + TakeFirst(sampled, ahead);
                const double c = m_clock.Value(at);
                if (!f.AfterSamplingEdge(c))
                    continue;
                const double tc = m_clock.Time(at);
                f.Bit(at, tc);
                if (f.framePending && tc - f.wordStart >= f.idle) {
                    f.EndFrame(tc, false);
                    return leave(at + 1);
                }
                if (f.d.OutOfMemory)
                    return leave(at + 1);
                // A new frame or word moves the end of the frame's idle time.
                const int moved = Bound(at + 1, f);
                if (moved != bound) {
                    bound = moved;
                    ahead = at + 1 - base < 64 ? BlockSamples(base, at + 1, bound) : 0;
                }
            }
            i = leave(std::min(bound, blockEnd));
        }
        return i;
    }

    static stCountComparator Comparator(const cqlmzyvWaveFormAnalysis& d, double scale) {
        return stCountComparator(d.ComparatorLevels(), scale);
    }

    // The next progress report from sample i, or the first sample at which the pending frame has
    // been idle long enough, whichever comes first.
    template <class Frames> [[gnu::always_inline]] int Bound(int i, const Frames& f) {
        int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        // A cut the walk may hand over at is visited.
        bound = std::min(bound, std::max(i, f.d.Cuts.NextSample));
        if (f.framePending) {
            // For the word start last asked.
            if (!(m_idleFrom == f.wordStart)) {
                m_idleFrom = f.wordStart;
                const double from = f.wordStart, idle = f.idle;
                m_idleEnd = FirstIndexReached([&](int j) { return m_clock.Time(j) - from >= idle; },
                                              (from + idle) / m_clock.Step, 0, m_count);
            }
            bound = std::min(bound, std::max(i, m_idleEnd));
        }
        return bound;
    }

    stEdgeCursor m_edges;
    stLevelCursor m_idleCounts, m_releaseCounts;
    stCountSampleReader m_clock;
    int m_count;
    double m_idleFrom = std::numeric_limits<double>::quiet_NaN();
    int m_idleEnd = 0;
};
