#pragma once

// A sample as the comparator took it: its time (microseconds), its own value and the value
// compared (volts, the same or averaged).
struct stComparedSample {
    double Time;
    double Raw;
    double Value;
};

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

    // The state a walk that kept it in locals gives back, at sample s.
    void Set(const stComparedSample& s, bool edgeFound, bool levelLow, bool latched) {
        Time = s.Time;
        RawValue = s.Raw;
        Value = s.Value;
        EdgeFound = edgeFound;
        LevelLow = levelLow;
        Latched = latched;
    }
};

// The value the comparator compares for sample i whose own value is raw: with average the mean of
// it and the two samples before it (value(j) reads sample j) from sample 3 on, else raw. Inline
// for the walks that call it for every sample with average fixed.
template <class Value>
[[gnu::always_inline]] inline double ComparedValue(bool average, Value value, int i, double raw) {
    return average && i >= 3 ? (value(i - 1) + raw + value(i - 2)) * (1.0 / 3.0) : raw;
}
