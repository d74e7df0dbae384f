/*
 * Works out the range of values each Modify change (new peak, factor, offset) may take on one
 * trace, and applies a chosen value. RangeFor bounds the results by LimitVolts or the trace's
 * current reach. For traces stored as 16-bit counts it also bounds them by the count limits. Apply
 * then rescales VoltsPerCount or rewrites the float points. It clamps counts but never volts, so
 * values should come from RangeFor.
 */
#include "cqlmzyvChannelChange.h"

#include <algorithm>
#include <cmath>

#include "cqlmzyvWaveForm.h"

namespace {

constexpr double kCountMin = -32768;
constexpr double kCountMax = 32767;

// v rounded towards 0 to three significant digits, so that a refusal names a
// bound a user can read; never below 1 for v of at least 1.
double ReadableBound(double v) {
    // Zero, negative and NaN all give 0.
    if (!(v > 0))
        return 0;
    // Example: v = 12345 gives scale 100 and 12300; v = 1.2345 gives scale 0.01 and 1.23.
    const double scale = std::pow(10.0, std::floor(std::log10(v)) - 2);
    return std::floor(v / scale) * scale;
}

// The largest factor either way that keeps every sample within the limit.
double FactorBound(const cqlmzyvWaveForm& trace) {
    const double reach = std::max(std::abs(trace.GetMaxValue()), std::abs(trace.GetMinValue()));
    // An all-zero trace stays zero under any factor.
    if (reach == 0)
        return cqlmzyvChannelChange::LimitVolts;
    // Example: a reach of 2.5 V gives 10000 / 2.5 = 4000; a trace already past the limit gives 1,
    // so the factor 1 stays allowed.
    return ReadableBound(std::max(cqlmzyvChannelChange::LimitVolts, reach) / reach);
}

} // namespace

cqlmzyvNumberText::Range cqlmzyvChannelChange::RangeFor(const cqlmzyvWaveForm& trace, How how) {
    const double max = trace.GetMaxValue(), min = trace.GetMinValue();
    const double reach = std::max({LimitVolts, std::abs(max), std::abs(min)});
    if (how == NewPeak) {
        // The lowest sample, scaled with the peak, stays within reach too.
        double top = LimitVolts;
        // Example: max 2 and min -5 give 10000 * 2 / 5 = 4000, a peak that takes the minimum to
        // -10000.
        if (max > 0 && std::abs(min) > max)
            top = std::max(0.001, std::min(top, ReadableBound(reach * max / std::abs(min))));
        return {.name = "peak voltage", .min = 0.001, .max = top, .unit = "V"};
    }
    if (how == Multiply) {
        const double bound = FactorBound(trace);
        return {.name = "factor", .min = -bound, .max = bound};
    }
    // Example: max 2 and min -5 give -9995 to 9998.
    double lo = -reach - min, hi = reach - max;
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        // Whole counts are added, and every sample stays a 16-bit count.
        const double step = trace.VoltsPerCount;
        // Apply skips offsets at a zero scale, so only 0 is offered.
        if (step == 0)
            return {.name = "offset", .min = 0, .max = 0, .unit = "V"};
        const double c1 = max / step, c2 = min / step;
        // A negative step swaps a and b, hence the min and max below. Example: step 0.001, max 2,
        // min -5 give -27.768 to 30.767 V.
        const double a = (kCountMin - std::min(c1, c2)) * step, b = (kCountMax - std::max(c1, c2)) * step;
        lo = std::max(lo, std::min(a, b));
        hi = std::min(hi, std::max(a, b));
    }
    // Rounding inwards to millivolts keeps both ends inside the range.
    return {.name = "offset",
            .min = std::ceil(lo * 1000) / 1000,
            .max = std::floor(hi * 1000) / 1000,
            .unit = "V"};
}

void cqlmzyvChannelChange::Apply(cqlmzyvWaveForm& trace, How how, double value) {
    double factor = 1.0, offset = 0.0;
    if (how == NewPeak)
        factor = value / trace.GetMaxValue();
    else if (how == Multiply)
        factor = value;
    else
        offset = value;
    const int n = trace.SampleCount();
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        // Scaling by 0 would zero VoltsPerCount and block later offsets, so the counts are cleared
        // instead.
        if (factor == 0.0)
            std::fill(trace.Samples.data, trace.Samples.data + n, short(0));
        else
            trace.VoltsPerCount *= factor;
        if (offset != 0.0 && trace.VoltsPerCount != 0.0) {
            // The offset snaps to whole counts, so the shift may differ from value by half a step.
            const double counts = std::round(offset / trace.VoltsPerCount);
            for (int i = 0; i < n; ++i) {
                const double v = trace.Samples.data[i] + counts;
                trace.Samples.data[i] = static_cast<short>(std::clamp(v, kCountMin, kCountMax));
            }
        }
    } else {
        for (int i = 0; i < n; ++i)
            trace.Points.data[i].Value = static_cast<float>(trace.Points.data[i].Value * factor + offset);
    }
    // The samples changed, so the trace's statistics are marked stale.
    trace.InvalidateStatistics();
}
