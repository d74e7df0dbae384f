#pragma once

#include <cmath>

#include "cqlmzyvWaveForm.h"

// How a decoder's walk reads a trace's samples: stSampleReader reads a trace of either form
// through its accessors, stCountSampleReader a trace of counts straight from its counts.
struct stSampleReader {
    const cqlmzyvWaveForm* Trace;
    // Always none: a walk that searches counts reads them through stCountSampleReader.
    const short* Counts = nullptr;
    double Scale = 0;
    double Time(int i) const { return Trace->TimeAt(i); }
    double Value(int i) const { return Trace->ValueAt(i); }
};

struct stCountSampleReader {
    const short* Counts;
    double Step;
    double Scale;
    explicit stCountSampleReader(const cqlmzyvWaveForm& trace)
        : Counts(trace.Samples.data), Step(trace.TimeStep), Scale(trace.VoltsPerCount) {}
    double Time(int i) const { return i * Step; }
    double Value(int i) const { return Counts[i] * Scale; }
    // The counts can stand for the volts in searches: a positive, finite scale and step.
    bool Searchable() const { return Scale > 0 && std::isfinite(Scale) && Step > 0 && std::isfinite(Step); }
};
