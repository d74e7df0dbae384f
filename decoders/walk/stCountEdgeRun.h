#pragma once

#include <cstdint>

#include "cqlmzyvCrossingLog.h"
#include "stComparatorMasks.h"
#include "stCountExtremes.h"

// A hysteresis comparator stepped over a trace of counts from edge to edge. The next edge is
// searched once, with the sample at which the latch clears on the way there; the comparator's
// state at every sample in between follows from the two. A walk that looks at several samples
// between two edges (a bit time, a progress report) thus compares no sample twice.
//
// The comparisons are taken 64 counts at a time and kept as masks for the block in hand: the
// edges of a bus that changes level every few bit times lie a few dozen samples apart, so most
// searches end within the block of the edge before, in a few bit steps.
//
// Given the crossing log the pre-scan kept of the same trace and comparator, the run follows it
// once the two comparators stand in the same state: from there on their edges are the same, and
// none is searched. They meet where the run starts in the state the pre-scan's comparator is in
// there, or at the first edge both report with the same level after it (both are then latched
// at that level). Until then, and past the end of a log that ran out of room, the run searches.
class stCountEdgeRun {
public:
    stCountEdgeRun(const stCountComparator& comparator, const short* counts, int count,
                   const cqlmzyvCrossingLog* log = nullptr)
        : m_comparator(comparator), m_blocks(comparator, counts, count),
          m_log(log != nullptr && log->Holds(counts, count, comparator) ? log : nullptr) {
        if (m_log != nullptr) {
            m_reader = cqlmzyvCrossingLog::Reader(*m_log);
            m_logNext = ReadLog();
        }
    }

    // The comparator at level low with latch latched before sample from.
    void Start(int from, bool low, bool latched) {
        m_low = low;
        m_following = false;
        if (m_log != nullptr && from < m_blocks.Count() && MeetsAt(from, latched)) {
            Follow(from, latched);
            return;
        }
        Search(from, latched);
    }

    // Starts the run at a logged edge, following the log from there: for a walk that starts at an
    // edge of the log. The edge is the one before reads next; the comparator is set as the
    // pre-scan's stood just before it: at level lowBefore, latched unless a count since prev (the
    // edge before, -1 for none) re-armed it.
    void StartInLog(const cqlmzyvCrossingLog::Reader& before, int prev, bool lowBefore) {
        m_reader = before;
        m_logNext = ReadLog();
        m_logPrev = prev;
        m_logLowBefore = lowBefore;
        m_low = lowBefore;
        m_following = false;
        Follow(m_logNext, m_comparator.LatchedBetween(m_blocks.Counts(), prev, m_logNext, lowBefore));
    }

    // The next sample at which the comparator reports an edge; the count of samples when none.
    int Next() const { return m_next; }

    // The level and the latch after sample j, for j from the start (or the last edge taken) up
    // to Next() - 1.
    bool LowAfter() const { return m_low; }
    bool LatchedAfter(int j) const { return j < Rearm(); }

    // Passes the edge at Next(): the level flips and the comparator latches.
    void TakeEdge() {
        m_low = !m_low;
        if (m_following) {
            m_from = m_next + 1;
            m_latchedFrom = true;
            const int next = m_reader.Next();
            if (next != cqlmzyvCrossingLog::NoMore) [[likely]] {
                m_next = next;
                return;
            }
        }
        TakeEdgeOtherwise();
    }

    // True while the run follows the log.
    bool Following() const { return m_following; }

private:
    stCountComparator m_comparator;
    stComparatorBlocks m_blocks;
    bool m_low = false;
    int m_rearm = 0; // the first sample whose comparison finds the latch cleared (searching)
    int m_next = 0;

    // The log followed; none when it is of another trace or comparator, or was read to its end
    // without the run meeting it. m_logNext is the first logged edge at or past the sample in hand
    // (the count when none; Unknown past the end of a log that is not whole); m_logLowBefore and
    // m_logPrev are the pre-scan's level before that edge and the edge before it (-1 for none).
    static constexpr int Unknown = cqlmzyvCrossingLog::NoMore;
    const cqlmzyvCrossingLog* m_log;
    cqlmzyvCrossingLog::Reader m_reader;
    int m_logNext = Unknown, m_logPrev = -1;
    bool m_logLowBefore = true;
    // While following: m_from is the sample after the last edge taken (or the start), and
    // m_latchedFrom the latch before it, at level m_low. The log's state above then stays as it
    // was where the run began to follow.
    bool m_following = false;
    bool m_latchedFrom = false;
    int m_from = 0;

    int ReadLog() {
        const int e = m_reader.Next();
        return e != cqlmzyvCrossingLog::NoMore ? e : m_log->Whole() ? m_blocks.Count() : Unknown;
    }
    void PassLogEdge() {
        m_logPrev = m_logNext;
        m_logLowBefore = !m_logLowBefore;
        m_logNext = ReadLog();
    }

    // TakeEdge where the run does not follow the log, or has come to the end of it. A run that
    // does not follow it yet starts to at an edge that both report with the same level after it.
    [[gnu::noinline]] void TakeEdgeOtherwise() {
        const int edge = m_next;
        if (m_following) {
            if (m_log->Whole()) {
                m_next = m_blocks.Count();
                return;
            }
            // The rest is searched.
            m_following = false;
            m_log = nullptr;
        } else if (m_log != nullptr) {
            while (m_logNext < edge)
                PassLogEdge();
            if (m_logNext == edge) {
                PassLogEdge();
                if (m_logLowBefore == m_low) {
                    Follow(edge + 1, true);
                    return;
                }
            }
        }
        // The latch clears at the earliest on the sample after the edge.
        Search(edge + 1, true);
    }

    // Whether the pre-scan's comparator stands before sample from as the run's does: at level
    // m_low, with latch latched (from below the count).
    bool MeetsAt(int from, bool latched) {
        while (m_logNext < from)
            PassLogEdge();
        if (m_logNext == Unknown || m_logLowBefore != m_low)
            return false;
        // Latched since the edge before, unless a sample since then re-armed it.
        const bool logLatched = m_comparator.LatchedBetween(m_blocks.Counts(), m_logPrev, from, m_low);
        return logLatched == latched;
    }

    // Following the log from sample from on, where the two comparators stand alike.
    void Follow(int from, bool latched) {
        if (m_logNext == Unknown) {
            // The log ends here: the rest is searched.
            m_log = nullptr;
            m_following = false;
            Search(from, latched);
            return;
        }
        m_following = true;
        m_from = from;
        m_latchedFrom = latched;
        m_next = m_logNext;
    }

    const stCountRange& RearmRange() const { return m_low ? m_comparator.RearmLow : m_comparator.RearmHigh; }

    // The first sample from the start or the last edge on at which the latch is clear; found
    // where asked while following (rarely: where the walk hands its detector back).
    int Rearm() const {
        if (!m_following)
            return m_rearm;
        if (!m_latchedFrom)
            return m_from;
        return FindCountInRange(m_blocks.Counts(), m_from, m_next, RearmRange(), m_blocks.Count());
    }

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

    // Skips, from block base on (the start of a stretch, reached by a search that found nothing
    // in the block before), every whole stretch of kStretch counts of which none lies in range
    // (the comparison the search waits for), told by their extremes without making their masks;
    // returns the first block not skipped. A bus idle for long holds its level within a few
    // counts, so most of it is skipped. Kept out of line, as the loading of masks is.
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
