#pragma once

#include "cqlmzyvCountSearch.h"

// A hysteresis comparator stepped over a trace of counts from edge to edge. The next edge is
// searched once, with the sample at which the latch clears on the way there; the comparator's
// state at every sample in between follows from the two. A walk that looks at several samples
// between two edges (a bit time, a progress report) thus compares no sample twice.
class stCountEdgeRun {
public:
    stCountEdgeRun(const stCountComparator& comparator, const short* counts, int count)
        : m_comparator(comparator), m_counts(counts), m_count(count) {}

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
    const stCountComparator& m_comparator;
    const short* m_counts;
    int m_count;
    bool m_low = false;
    int m_rearm = 0; // the first sample whose comparison finds the latch cleared
    int m_next = 0;

    void Search(int from, bool latched) {
        if (latched) {
            m_rearm = FindCountInRange(m_counts, from, m_count,
                                       m_low ? m_comparator.RearmLow : m_comparator.RearmHigh, m_count);
            from = m_rearm;
        } else {
            m_rearm = from;
        }
        // The re-arming sample itself may cross: the comparator re-arms before it compares.
        m_next = FindCountInRange(m_counts, from, m_count, m_low ? m_comparator.Rising : m_comparator.Falling,
                                  m_count);
    }
};
