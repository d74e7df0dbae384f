#pragma once

#include <algorithm>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stCountComparator.h"
#include "stEdgeDetectorState.h"

// Lets a walk that runs the detector in the decoder's Edge (WalkSample) go straight from one sample
// it must look at to the next on a trace of counts, rather than visit every sample: it holds the
// counts and the detector's comparisons as count ranges (cqlmzyvWaveFormAnalysis::CanJump).
struct stCountJump {
    bool On; // the trace can be walked so
    const short* Counts;
    double Step;
    int Count;
    stCountComparator Comparator;

    stCountJump(const cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& trace)
        : On(d.CanJump(trace)), Counts(trace.Samples.data), Step(trace.TimeStep), Count(trace.SampleCount()),
          Comparator(d.ComparatorLevels(), On ? trace.VoltsPerCount : 1.0) {}

    // The next sample after i the walk must look at: the earliest of the next progress report (or
    // the last sample), due() (the sample of a time the state waits for; Count for none) and, with
    // toEdge, the first edge. d.Edge's level and latch are carried over the samples passed. i
    // itself when the trace cannot be jumped or the walk must stop at i (due is then not called).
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
