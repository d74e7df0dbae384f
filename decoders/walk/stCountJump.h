#pragma once

#include <algorithm>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stCountComparator.h"
#include "stEdgeDetectorState.h"

// A walk of WalkSample calls (the detector in the decoder's Edge) that goes straight from one
// sample it must look at to the next on a trace of counts (cqlmzyvWaveFormAnalysis::CanJump):
// the counts and the detector's comparisons as count ranges.
struct stCountJump {
    bool On; // the trace can be walked so
    const short* Counts;
    double Step;
    int Count;
    stCountComparator Comparator;

    stCountJump(const cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& trace)
        : On(d.CanJump(trace)), Counts(trace.Samples.data), Step(trace.TimeStep), Count(trace.SampleCount()),
          Comparator(d.ComparatorLevels(), On ? trace.VoltsPerCount : 1.0) {}

    // The sample after i that the walk looks at next: the next progress report or the last sample,
    // the sample due() at the latest (a time the state waits for, Count for none), and with toEdge
    // the first edge before them. The detector's level and latch in d.Edge are carried over the
    // samples passed. i itself when the trace cannot be jumped or the walk is to stop at i (due is
    // then not asked).
    template <class Due>
    [[gnu::always_inline]] int Next(cqlmzyvWaveFormAnalysis& d, int i, bool toEdge, Due due) const {
        if (!On || d.ErrorLimitReached() || d.OutOfMemory)
            return i;
        const int bound =
            std::min(cqlmzyvWaveFormAnalysis::NextVisit(i, Count), std::max(i, static_cast<int>(due())));
        // The first edge before bound, or Edge's level and latch carried through every edge there.
        stEdgeDetectorState& e = d.Edge;
        if (toEdge)
            return std::max(i, Comparator.NextEdge(Counts, i, bound, e.LevelLow, e.Latched, Count));
        Comparator.Carry(Counts, i, bound, e.LevelLow, e.Latched, Count);
        return bound;
    }
};
