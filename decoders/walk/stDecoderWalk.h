#pragma once

// What the serial decoders' walks share: the jump from one sample the state looks at to the next
// on a trace of counts, the end of a gap or time-out as a sample index, and the edge detector of a
// walk that keeps it in locals and hands it back to the decoder's Edge. Everything here is inline:
// the walks call it for every event, and some for every sample.

#include <algorithm>
#include <limits>

#include "cqlmzyvCountSearch.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stEdgeDetectorState.h"

// The first sample j of a trace of counts at which a time-out running from a time has elapsed,
// j * step - from >= limit (> limit when strictly); the count of samples when none. Found again
// only when the start or the limit has moved: a walk asks at every event for the end of the gap
// it is in.
struct stTimeoutIndex {
    double step;
    bool strictly;
    double from = std::numeric_limits<double>::quiet_NaN();
    double limit = std::numeric_limits<double>::quiet_NaN();
    int index = 0;
    [[gnu::always_inline]] int At(double start, double length, int count) {
        if (!(from == start && limit == length)) {
            from = start;
            limit = length;
            const double s = step;
            const double guess = (start + length) / s;
            index = strictly
                        ? FirstIndexReached([s, start, length](int j) { return j * s - start > length; },
                                            guess, 0, count)
                        : FirstIndexReached([s, start, length](int j) { return j * s - start >= length; },
                                            guess, 0, count);
        }
        return index;
    }
};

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

// The edge detector of a walk that keeps its level and latch in locals rather than in the
// decoder's Edge, and hands the whole state back to Edge wherever others read it: at each
// progress report, where the walk stops, and after the last sample.
struct stWalkDetector {
    bool Low, Latched;
    bool LastEdge; // an edge at the last sample compared

    explicit stWalkDetector(const stEdgeDetectorState& s)
        : Low(s.LevelLow), Latched(s.Latched), LastEdge(s.EdgeFound) {}

    void GiveBack(stEdgeDetectorState& s, const stComparedSample& at, bool edge) const {
        s.Set(at, edge, Low, Latched);
    }

    // As WalkSample for sample i of count, taken as at: the comparator (LastEdge then tells
    // whether it reports an edge), progress every 4096 samples, then false when the walk must end
    // here.
    [[gnu::always_inline]] bool Sample(cqlmzyvWaveFormAnalysis& d, int i, int count,
                                       const stComparedSample& at) {
        const bool edge = d.CompareEdge(Low, Latched, at.Value);
        LastEdge = edge;
        if ((i & 4095) == 0) {
            GiveBack(d.Edge, at, edge);
            d.ReportProgress(i, count, true);
        }
        if (d.ErrorLimitReached() || d.OutOfMemory) {
            GiveBack(d.Edge, at, edge);
            return false;
        }
        return true;
    }

    // After a walk that went through all count samples: the state at the last one.
    template <bool Average, class Time, class Value>
    void GiveBackLast(stEdgeDetectorState& s, int count, Time time, Value value) const {
        const double raw = value(count - 1);
        GiveBack(s, {time(count - 1), raw, ComparedValue(Average, value, count - 1, raw)}, LastEdge);
    }
};
