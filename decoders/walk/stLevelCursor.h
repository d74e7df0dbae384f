#pragma once

#include <cstdint>

#include "cqlmzyvCountSearch.h"

// The samples of a trace of counts at a level a walk waits for (a range of counts), found a block
// of 64 at a time. A level is usually the very range of one of the line's comparisons (a threshold
// between two counts); its mask of a block then is that comparison's mask, which the walk holds.
class stLevelCursor {
public:
    stLevelCursor(stCountRange level, const stCountComparator& c, const short* counts, int count)
        : m_cursor(level, counts, count), m_from(Same(level, c.Rising)    ? 1
                                                 : Same(level, c.Falling) ? 2
                                                                          : 0) {}

    // The first sample in [from, to) at the level, or to.
    int Find(int from, int to) { return m_cursor.Find(from, to); }
    // The level's mask of the block from base, m the comparator's masks of that block.
    uint64_t BlockMask(const stComparatorMasks& m, int base) {
        return m_from == 1 ? m.Rising : m_from == 2 ? m.Falling : m_cursor.BlockMask(base);
    }

private:
    stRangeCursor m_cursor;
    int m_from; // 1: the level is the rising comparison's range, 2: the falling one's, 0: neither

    static bool Same(stCountRange a, stCountRange b) { return a.Low == b.Low && a.High == b.High; }
};
