#pragma once

#include <algorithm>
#include <cstdint>

#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "stBlockEdges.h"
#include "stCountCursors.h"
#include "stSampleReader.h"

// The I2C walk's way over lines of counts with positive scales: the samples at which nothing can
// happen are passed without a visit. Between the bits of a byte the bits are taken straight from
// both lines' comparator masks of each block of 64 samples; elsewhere the walk goes straight to
// the next edge on the line its state looks at, the next level it waits for or the next progress
// report. Both lines' masks are kept for the block in hand, as the walk asks a few samples on,
// many times within a block.
class stI2CJumps {
public:
    using I2C = cqlmzyvWaveFormAnalysisI2C;

    stI2CJumps(const I2C& d, const stCountSampleReader& sda, const stCountSampleReader& scl, int count)
        : m_sdaEdges(Comparator(d, sda.Scale), sda.Counts, count),
          m_sclEdges(Comparator(d, scl.Scale), scl.Counts, count),
          // The levels the states wait for: SCL low, and SDA at rest (high) after a stop.
          m_sclLow(LowOrAt(d.Levels(), scl.Scale), Comparator(d, scl.Scale), scl.Counts, count),
          m_sdaRest(High(d.Levels(), sda.Scale), Comparator(d, sda.Scale), sda.Counts, count), m_count(count),
          m_bitClock(HighOrAt(d.Levels(), scl.Scale)), m_bitOne(High(d.Levels(), sda.Scale)) {}

    // From sample i, the first sample the walk must visit, the bits of a byte under way taken on
    // the way; both lines' detectors (sda and scl, walk lines over counts) are carried to just
    // before it. A bit that runs out of memory ends the way after its sample.
    template <class Transfer, class Line> int Advance(int i, Transfer& transfer, Line& sda, Line& scl) {
        if (transfer.state == I2C::SclHigh || transfer.state == I2C::WaitSclRise) {
            i = Bits(i, transfer, sda, scl);
            if (i == m_count || transfer.d.OutOfMemory)
                return i;
        }
        return Pass(i, transfer.state, sda, scl);
    }

private:
    // From sample i in transfer state state, the first sample the walk must visit; both lines'
    // detectors are carried to just before it.
    template <class Line> int Pass(int i, int state, Line& sda, Line& scl) {
        using enum I2C::TransferState;
        // The next progress report, then the level the state waits for.
        int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        if (state == SclHigh)
            bound = m_sclLow.Find(i, bound);
        else if (state == AfterStop)
            bound = m_sdaRest.Find(i, bound);
        // The next edge on the line the state looks at; the detector of a line whose edges the
        // state does not look at takes them on the way by itself.
        const bool dataEdges = state == Idle || state == SclHigh;
        const bool clockEdges = state == StartSeen || state == WaitSclRise;
        int stop = bound;
        if (dataEdges)
            stop = m_sdaEdges.NextEdge(i, bound, sda.Low, sda.Latched);
        else if (clockEdges)
            stop = m_sclEdges.NextEdge(i, bound, scl.Low, scl.Latched);
        if (stop > i) {
            sda.LastEdge = !dataEdges && m_sdaEdges.PassEdges(i, stop, sda.Low, sda.Latched);
            scl.LastEdge = !clockEdges && m_sclEdges.PassEdges(i, stop, scl.Low, scl.Latched);
        }
        return stop > i ? stop : i;
    }

    // The bits of an address phase or byte under way, from sample i on, without a visit per
    // sample: while SCL is high the state waits for its low level (an SDA edge before it, which may
    // be a stop or a repeated start, is left to the visit), and while SCL is low for its rising
    // edge, where SDA gives the bit. Both detectors' edges are worked out for the rest of each block
    // of 64 samples at once from the lines' masks (what they report does not depend on the
    // transfer's state), up to the next progress report. Returns the sample at which the walk goes
    // on (i when there is nothing to do here); both detectors and their last edge flags are carried
    // to just before it. A bit that runs out of memory ends the run after its sample, as the visit
    // to that sample would.
    template <class Transfer, class Line> int Bits(int i, Transfer& transfer, Line& sda, Line& scl) {
        using enum I2C::TransferState;
        // A multiple of 64 or the end of the trace.
        const int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        while (i < bound) {
            const int base = i & ~63;
            const int next = bound - base < 64 ? bound : base + 64;
            const stComparatorMasks& mc = m_sclEdges.BlockMasks(base);
            const uint64_t level = m_sclLow.BlockMask(mc, base);
            // Both lines' edges from i to before next; the detectors are left after next - 1.
            const stBlockEdges sdaRun(m_sdaEdges.BlockMasks(base), base, i, next, sda);
            const stBlockEdges sclRun(mc, base, i, next, scl);
            const uint64_t sdaEdges = sdaRun.Edges, sclEdges = sclRun.Edges;
            // The run ends before sample p (i <= p <= next): the detectors and flags as they are there.
            auto leave = [&](int p) {
                sdaRun.Leave(p, sda);
                sclRun.Leave(p, scl);
                return p;
            };
            uint64_t ahead = BlockSamples(base, i, next);
            while (ahead != 0) {
                if (transfer.state == SclHigh) {
                    const uint64_t l = level & ahead;
                    const uint64_t at = l & (~l + 1); // the first sample at the level, if any
                    const uint64_t before = at == 0 ? ahead : ahead & (at - 1);
                    // An SDA edge while SCL is high: the visit to it tells what it is.
                    if ((sdaEdges & before) != 0)
                        return leave(base + __builtin_ctzll(sdaEdges & before));
                    ahead &= ~(before | at);
                    if (at != 0)
                        transfer.state = WaitSclRise;
                    continue;
                }
                if (transfer.state != WaitSclRise)
                    return leave(base + __builtin_ctzll(ahead));
                const uint64_t edges = sclEdges & ahead;
                if (edges == 0)
                    break;
                const int at = base + TakeFirst(edges, ahead);
                // As the visit's tests of the clock's and the data line's values, on their counts.
                if (!m_bitClock.Holds(scl.r.Counts[at]))
                    continue;
                // The bit without a branch: data bits come at random.
                const int k = sda.r.Counts[at];
                transfer.Bit(int(k >= m_bitOne.Low) & int(k <= m_bitOne.High), sda.r.Time(at), at);
                if (transfer.d.OutOfMemory)
                    return leave(at + 1);
            }
            i = leave(next);
        }
        return i;
    }

    stEdgeCursor m_sdaEdges, m_sclEdges;
    stLevelCursor m_sclLow, m_sdaRest;
    int m_count;
    // The clock's counts at which a clock edge samples a bit, and the data line's counts of a 1.
    stCountRange m_bitClock, m_bitOne;

    static stCountComparator Comparator(const cqlmzyvWaveFormAnalysis& d, double scale) {
        return stCountComparator(d.ComparatorLevels(), scale);
    }
    // The counts of a line of that scale at the levels of I2C::stLevels.
    static stCountRange High(const I2C::stLevels& l, double scale) {
        return l.LowBelow ? CountsAbove(l.Threshold, scale) : CountsBelow(l.Threshold, scale);
    }
    static stCountRange LowOrAt(const I2C::stLevels& l, double scale) {
        return l.LowBelow ? CountsAtOrBelow(l.Threshold, scale) : CountsAtOrAbove(l.Threshold, scale);
    }
    static stCountRange HighOrAt(const I2C::stLevels& l, double scale) {
        return l.LowBelow ? CountsAtOrAbove(l.Threshold, scale) : CountsAtOrBelow(l.Threshold, scale);
    }
};
