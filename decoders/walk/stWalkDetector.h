#pragma once

#include "cqlmzyvWaveFormAnalysis.h"
#include "stEdgeDetectorState.h"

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

    // WalkSample's step for sample i of count, read as at: the comparator (LastEdge then says
    // whether it reported an edge) and a progress report every 4096 samples; false when the walk
    // must end here.
    [[gnu::always_inline]] bool Sample(cqlmzyvWaveFormAnalysis& d, int i, int count,
                                       const stComparedSample& at) {
        return Sample(d, i, count, at, d.Edge);
    }
    // The same for a detector whose state is kept in s rather than in the decoder's Edge (a clock
    // line's, beside its data line).
    [[gnu::always_inline]] bool Sample(cqlmzyvWaveFormAnalysis& d, int i, int count,
                                       const stComparedSample& at, stEdgeDetectorState& s) {
        const bool edge = d.CompareEdge(Low, Latched, at.Value);
        LastEdge = edge;
        if ((i & 4095) == 0) {
            GiveBack(s, at, edge);
            d.ReportProgress(i, count, true);
        }
        if (d.ErrorLimitReached() || d.OutOfMemory) {
            GiveBack(s, at, edge);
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
