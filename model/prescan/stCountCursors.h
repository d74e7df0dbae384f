#pragma once

#include <cstdint>

#include "stComparatorMasks.h"

// Cursors over one trace of counts that answer many questions a few samples apart: each takes
// its comparisons 64 counts at a time and keeps the masks of the block in hand.

// FindCountInRange over one trace of counts for one range, the range's comparison taken 64
// counts at a time and kept as a mask for the block in hand: for a walk that asks for a level
// a few samples on, many times within a block.
class stRangeCursor {
public:
    stRangeCursor(stCountRange range, const short* counts, int count)
        : m_range(range), m_counts(counts), m_count(count) {}

    // As FindCountInRange for from and to within [0, count].
    int Find(int from, int to) {
        int i = from;
        while (i < to) {
            const int base = i & ~63;
            const int end = to - base < 64 ? to - base : 64;
            uint64_t ahead = BlockMask(base) & (~uint64_t(0) << (i - base));
            if (end < 64)
                ahead &= (uint64_t(1) << end) - 1;
            if (ahead != 0)
                return base + __builtin_ctzll(ahead);
            i = base + end;
        }
        return to;
    }

    // The comparison's mask of the block of 64 counts from base (a multiple of 64 below count).
    uint64_t BlockMask(int base) {
        if (base != m_base) {
            m_base = base;
            const int n = m_count - base < 64 ? m_count - base : 64;
            if (n == 64) {
                m_mask = CountMask64(m_counts + base, m_range);
            } else {
                m_mask = 0;
                for (int k = 0; k < n; k++)
                    m_mask |= static_cast<uint64_t>(m_range.Holds(m_counts[base + k])) << k;
            }
        }
        return m_mask;
    }

private:
    stCountRange m_range;
    const short* m_counts;
    int m_count;
    int m_base = -1;
    uint64_t m_mask = 0;
};

// Finds the samples of a trace of counts at a level a walk waits for (a range of counts), a block
// of 64 at a time. The level is usually the very range of one of the line's comparator
// comparisons; its mask of a block is then that comparison's mask, which the walk already holds.
class stLevelCursor {
public:
    stLevelCursor(stCountRange level, const stCountComparator& c, const short* counts, int count)
        : m_cursor(level, counts, count), m_maskOf(Same(level, c.Rising)    ? kRising
                                                   : Same(level, c.Falling) ? kFalling
                                                                            : kOwn) {}

    // The first sample in [from, to) at the level, or to.
    int Find(int from, int to) { return m_cursor.Find(from, to); }
    // The level's mask of the block from base, m the comparator's masks of that block.
    uint64_t BlockMask(const stComparatorMasks& m, int base) {
        return m_maskOf == kRising ? m.Rising : m_maskOf == kFalling ? m.Falling : m_cursor.BlockMask(base);
    }

private:
    // Where the level's block masks come from: the comparator's rising or falling comparison, when
    // the level is that comparison's range, or the cursor's own.
    enum MaskOf { kOwn, kRising, kFalling };
    stRangeCursor m_cursor;
    MaskOf m_maskOf;

    static bool Same(stCountRange a, stCountRange b) { return a.Low == b.Low && a.High == b.High; }
};

// stCountComparator::NextEdge over one trace of counts, its comparisons taken 64 counts at a
// time and kept as masks for the block in hand: a walk that asks again and again a few samples
// further on compares each count once, and each question is a few bit steps. It pays where the
// questions come every few samples on two lines at once (I2C); a walk that asks once a bit is
// better served by the comparator's own search.
class stEdgeCursor {
public:
    stEdgeCursor(const stCountComparator& comparator, const short* counts, int count)
        : m_blocks(comparator, counts, count) {}

    // As stCountComparator::NextEdge for from and to within [0, count].
    int NextEdge(int from, int to, bool low, bool& latched) {
        if (from >= to)
            return to;
        int base = from & ~63;
        uint64_t ahead = ~uint64_t(0) << (from - base); // the samples of the block still asked about
        for (;;) {
            const bool last = to - base <= 64;
            if (last)
                ahead &= ~uint64_t(0) >> (64 - (to - base));
            const uint64_t edge = FirstEdge(Block(base), ahead, low, latched);
            if (edge != 0)
                return base + __builtin_ctzll(edge);
            if (last)
                return to;
            base += 64;
            ahead = ~uint64_t(0);
        }
    }

    // The detector at level low with latch latched carried through every edge in [from, to)
    // (within [0, count]), as the comparator run on each sample leaves it: true when the last
    // sample, to - 1, makes an edge.
    bool PassEdges(int from, int to, bool& low, bool& latched) {
        uint64_t edges = 0; // those of the last block passed
        for (int base = from & ~63; base < to; base += 64) {
            uint64_t span = base < from ? ~uint64_t(0) << (from - base) : ~uint64_t(0);
            if (to - base < 64)
                span &= ~uint64_t(0) >> (64 - (to - base));
            edges = EdgesIn(Block(base), span, low, latched);
        }
        return to > from && ((edges >> ((to - 1) & 63)) & 1) != 0;
    }

    // The masks of the block of 64 samples from base (a multiple of 64 below count), for a walk
    // that works through a block's events itself with the steps below.
    const stComparatorMasks& BlockMasks(int base) { return Block(base); }

    // Within one block's masks m: the first sample of span (one bit per sample) at which the
    // detector at level low with latch latched reports an edge, as a single bit (0 when none).
    // The latch becomes what it is before that sample, or after span when there is none.
    static uint64_t FirstEdge(const stComparatorMasks& m, uint64_t span, bool low, bool& latched) {
        if (latched) {
            const uint64_t rearm = (low ? m.RearmLow : m.RearmHigh) & span;
            if (rearm == 0)
                return 0;
            // The re-arming sample itself may cross: the comparator re-arms before it compares.
            latched = false;
            span &= ~uint64_t(0) << __builtin_ctzll(rearm);
        }
        const uint64_t edge = (low ? m.Rising : m.Falling) & span;
        return edge & (~edge + 1);
    }

    // The detector carried through the samples of span (one bit per sample, in one block's
    // masks m), as the comparator run on each leaves it: the samples at which it reports an edge.
    static uint64_t EdgesIn(const stComparatorMasks& m, uint64_t span, bool& low, bool& latched) {
        uint64_t edges = 0;
        for (;;) {
            const uint64_t edge = FirstEdge(m, span, low, latched);
            if (edge == 0)
                return edges;
            // An edge flips the level and latches the detector.
            low = !low;
            latched = true;
            edges |= edge;
            span &= ~(edge | (edge - 1));
        }
    }

private:
    stComparatorBlocks m_blocks;

    const stComparatorMasks& Block(int base) { return m_blocks.Block(base); }
};
