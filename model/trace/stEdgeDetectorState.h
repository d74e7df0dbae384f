#pragma once

// State of the hysteresis comparator run once per sample. A decoder keeps it
// either in the trace it reads or in itself. Both start at the high level and
// unlatched.
struct stEdgeDetectorState {
    double Time = 0;        // microseconds, of the current sample
    double Value = 0;       // volts, the value the comparator used (averaged or raw)
    double RawValue = 0;    // volts, the sample itself
    bool EdgeFound = false; // an edge was reported at the current sample
    bool Latched = false;   // an edge was reported and the comparator has not re-armed since
    bool LevelLow = false;  // the level after the last edge

    // The state a walk that kept it in locals gives back.
    void Set(double time, double raw, double value, bool edgeFound, bool levelLow, bool latched) {
        Time = time;
        RawValue = raw;
        Value = value;
        EdgeFound = edgeFound;
        LevelLow = levelLow;
        Latched = latched;
    }
};
