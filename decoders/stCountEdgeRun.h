#pragma once

#include <cstdint>

#include "cqlmzyvCountSearch.h"

// A hysteresis comparator stepped over a trace of counts from edge to edge. The next edge is
// searched once, with the sample at which the latch clears on the way there; the comparator's
// state at every sample in between follows from the two. A walk that looks at several samples
// between two edges (a bit time, a progress report) thus compares no sample twice.
//
// The comparisons are taken 64 counts at a time and kept as masks for the block in hand: the
// edges of a bus that changes level every few bit times lie a few dozen samples apart, so most
// searches end within the block of the edge before, in a few bit steps.
class stCountEdgeRun {
public:
    stCountEdgeRun(const stCountComparator& comparator, const short* counts, int count)
        : m_comparator(comparator), m_blocks(comparator, counts, count) {}

    // The comparator at level low with latch latched before sample from.
    void Start(int from, bool low, bool latched) {
        m_low = low;
        Search(from, latched);
    }

    // The next sample at which the comparator reports an edge; the count of samples when none.
    int Next() const { return m_next; }

    // The level and the latch after sample j, for j from the start (or the last edge taken) up
    // to Next() - 1.
    bool LowAfter() const { return m_low; }
    bool LatchedAfter(int j) const { return j < m_rearm; }

    // Passes the edge at Next(): the level flips and the comparator latches.
    void TakeEdge() {
        m_low = !m_low;
        // The latch clears at the earliest on the sample after the edge.
        Search(m_next + 1, true);
    }

private:
    stCountComparator m_comparator;
    stComparatorBlocks m_blocks;
    bool m_low = false;
    int m_rearm = 0; // the first sample whose comparison finds the latch cleared
    int m_next = 0;

    const stComparatorMasks& Block(int base) { return m_blocks.Block(base); }

    // The re-arming sample from from on (when latched) and the first edge from there: the first
    // set bit of a mask at or after a sample. The bits of a last, short block past the count are
    // clear, so a search that finds none reaches the count.
    void Search(int from, bool latched) {
        if (from >= m_blocks.Count()) {
            m_rearm = latched ? m_blocks.Count() : from;
            m_next = m_blocks.Count();
            return;
        }
        int base = from & ~63;
        uint64_t ahead = ~uint64_t(0) << (from - base);
        if (latched) {
            for (;;) {
                const stComparatorMasks& m = Block(base);
                const uint64_t rearm = (m_low ? m.RearmLow : m.RearmHigh) & ahead;
                if (rearm != 0) {
                    const int at = __builtin_ctzll(rearm);
                    m_rearm = base + at;
                    ahead = ~uint64_t(0) << at;
                    break;
                }
                base += 64;
                if ((base & (kStretch - 1)) == 0)
                    base = Pass(base, m_low ? m_comparator.RearmLow : m_comparator.RearmHigh);
                if (base >= m_blocks.Count()) {
                    m_rearm = m_next = m_blocks.Count();
                    return;
                }
                ahead = ~uint64_t(0);
            }
        } else {
            m_rearm = from;
        }
        // The re-arming sample itself may cross: the comparator re-arms before it compares.
        for (;;) {
            const stComparatorMasks& m = Block(base);
            const uint64_t edge = (m_low ? m.Rising : m.Falling) & ahead;
            if (edge != 0) {
                m_next = base + __builtin_ctzll(edge);
                return;
            }
            base += 64;
            if ((base & (kStretch - 1)) == 0)
                base = Pass(base, m_low ? m_comparator.Rising : m_comparator.Falling);
            if (base >= m_blocks.Count()) {
                m_next = m_blocks.Count();
                return;
            }
            ahead = ~uint64_t(0);
        }
    }

    // From block base on (the start of a stretch), which a search reaches having found nothing
    // in the block before: the whole stretches of kStretch counts none of which lies in range
    // (the comparison the search waits for) are passed by their extremes, without their masks;
    // the first block not passed. A bus idle for long holds its level within a few counts, so
    // most of it is passed so. Kept out of the search's way, as the loading of masks is.
    static constexpr int kStretch = 512;
    [[gnu::noinline]] int Pass(int base, const stCountRange& range) const {
        while ((base & (kStretch - 1)) == 0 && base + kStretch <= m_blocks.Count()) {
            // Looked at 64 counts at a time: inside a frame the count sought is mostly near.
            if (!range.Empty())
                for (int k = base; k < base + kStretch; k += 64) {
                    const stCountExtremes e = CountExtremes(m_blocks.Counts(), k, k + 64);
                    if (e.Largest >= range.Low && e.Smallest <= range.High)
                        return base;
                }
            base += kStretch;
        }
        return base;
    }
};
