#pragma once

// For a walk on a trace of counts (sample j at time j * step) that samples bits one bit time
// apart: the sample at which each bit is taken, and the bit's level, without a branch on it.

#include <cmath>
#include <cstdint>

#include "stCountRange.h"
#include "stTimeIndex.h"

// Finds the first sample past each time a walk waits for: it tries first the sample one bit time
// (in whole samples) after the one found last, and searches only when that is not it.
struct stBitClock {
    double Step;
    double PerStep;
    int BitSamples; // the bit time in samples, rounded; 0 where it is not a sample count
    int Hint = -1;  // the sample tried first; -1 before the first search

    stBitClock(double step, double bitTime) : Step(step), PerStep(1 / step) {
        const double perBit = bitTime * PerStep;
        BitSamples = perBit >= 1 && perBit < 1e6 ? static_cast<int>(std::lround(perBit)) : 0;
    }

    // The first sample j in [from, bound) with j * Step > due; bound when there is none.
    int FirstPast(double due, int from, int bound) {
        const int j = IsFirstPast(Hint, due, from, bound)
                          ? Hint
                          : FirstIndexAtTime(due, Step, PerStep, true, from, bound);
        Hint = j + BitSamples;
        return j;
    }

private:
    bool IsFirstPast(int j, double due, int from, int bound) const {
        return j > from && j < bound && j * Step > due && !((j - 1) * Step > due);
    }
};

// stCountRange::Holds as 1 or 0 without a branch: a frame's data bits come at random.
struct stCountBit {
    int64_t Low;
    uint64_t Span;
    unsigned Any;
    explicit stCountBit(stCountRange r)
        : Low(r.Low), Span(r.Empty() ? 0 : uint64_t(int64_t(r.High) - r.Low)), Any(r.Empty() ? 0 : 1) {}
    unsigned operator()(int count) const { return Any & unsigned(uint64_t(int64_t(count) - Low) <= Span); }
};
