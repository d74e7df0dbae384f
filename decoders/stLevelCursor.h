#pragma once

#include <cstdint>

#include "cqlmzyvCountSearch.h"

// FindCountInRange over one trace of counts for one range, the comparisons taken 64 counts at a
// time and kept as a mask for the block in hand: a walk that waits for a level again and again a
// few samples further on (a clock line, a bit at a time) compares each count once, and each
// question is a few bit steps.
class stLevelCursor {
public:
    stLevelCursor(stCountRange range, const short* counts, int count)
        : m_range(range), m_counts(counts), m_count(count) {}

    // The first index in [from, to) whose count lies in the range, or to; from and to within
    // [0, count].
    int Next(int from, int to) {
        int i = from;
        while (i < to) {
            const int base = i & ~63;
            const uint64_t found = Block(base) & (~uint64_t(0) << (i - base));
            if (found != 0) {
                const int at = base + __builtin_ctzll(found);
                return at < to ? at : to;
            }
            i = base + 64;
        }
        return to;
    }

private:
    stCountRange m_range;
    const short* m_counts;
    int m_count;
    int m_base = -1;
    uint64_t m_mask = 0;

    uint64_t Block(int base) {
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
};
