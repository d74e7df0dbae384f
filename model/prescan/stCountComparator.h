#pragma once

#include "stCountRange.h"

// The hysteresis comparator's levels, in volts: the thresholds of the low and the high level and
// the re-arm levels above (A) and below (B) them.
struct stComparatorLevels {
    double Rising, Falling, RearmA, RearmB;
};

// The edge detector's comparisons as count ranges, for one scale.
struct stCountComparator {
    stCountRange Rising;    // low level: a crossing of ThresholdRising
    stCountRange Falling;   // high level: a crossing of ThresholdFalling
    stCountRange RearmLow;  // low level: below RearmB re-arms
    stCountRange RearmHigh; // high level: above RearmA re-arms

    stCountComparator(const stComparatorLevels& l, double scale)
        : Rising(CountsAbove(l.Rising, scale)), Falling(CountsBelow(l.Falling, scale)),
          RearmLow(CountsBelow(l.RearmB, scale)), RearmHigh(CountsAbove(l.RearmA, scale)) {}

    // From a detector at level low with latch latched before sample from, the
    // first sample in [from, to) at which it reports an edge, or to. The latch
    // becomes what it is before that sample: a re-arm on the way clears it.
    // Counts up to readable - 1 may be read (see FindCount).
    int NextEdge(const short* counts, int from, int to, bool low, bool& latched, int readable = 0) const {
        if (latched) {
            const int rearm = FindCountInRange(counts, from, to, low ? RearmLow : RearmHigh, readable);
            if (rearm == to)
                return to;
            // The re-arming sample itself may cross: the comparator re-arms before it compares.
            latched = false;
            from = rearm;
        }
        return FindCountInRange(counts, from, to, low ? Rising : Falling, readable);
    }
    // The detector's level low and latch latched carried over [from, to) through every edge
    // there, as they stand before sample to.
    void Carry(const short* counts, int from, int to, bool& low, bool& latched, int readable = 0) const {
        for (;;) {
            from = NextEdge(counts, from, to, low, latched, readable);
            if (from >= to)
                return;
            low = !low; // the edge at sample from latches
            latched = true;
            from++;
        }
    }
    // Whether the detector, at level low since its edge at sample prev (-1: none, unlatched from
    // the start), is still latched before sample next: no count since prev re-armed it.
    bool LatchedBetween(const short* counts, int prev, int next, bool low) const {
        return prev >= 0 && FindCountInRange(counts, prev + 1, next, low ? RearmLow : RearmHigh) == next;
    }
};
