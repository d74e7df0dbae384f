/*
 * Computes and caches the statistics of a voltage trace held either as 16-bit counts on a fixed
 * time step or as time-value points, and sizes and fills the trace. Each statistic getter goes
 * through Cached, which checks an atomic flag, fills the value under StatisticsLock on first use
 * and then sets the flag with release order. InvalidateStatistics clears all five flags, and code
 * that writes samples calls it. The value extremes can also be set early by NoteCountExtremes from
 * a pre-scan, and each extreme getter fills the other as well. Every branch tests StorageMode, and
 * a mode that is neither form counts as an empty trace.
 */
#include "cqlmzyvWaveForm.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "cqlmHugeBlocks.h"
#include "stCountExtremes.h"

cqlmzyvWaveForm::cqlmzyvWaveForm() = default;

cqlmzyvWaveForm::~cqlmzyvWaveForm() = default;

namespace {

// Smallest and largest count of a run of 16-bit samples, eight at a time.
void CountRange(const short* p, int n, int& lo, int& hi) {
    const stCountExtremes e = CountExtremes(p, 0, n);
    lo = e.Smallest;
    hi = e.Largest;
}

// Smallest and largest value of a run of points; the first value starts both
// and only strictly smaller (larger) values replace it, so a leading NaN stays.
void PointRange(const stWaveformPoint* p, int n, float& lo, float& hi) {
    // Needs n >= 1, since p[0] is read before any check; ValueRange and DecimateMinMax only call
    // it with at least one sample.
    float mn = p[0].Value, mx = p[0].Value;
    for (int i = 1; i < n; i++) {
        float v = p[i].Value;
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    lo = mn;
    hi = mx;
}

// Counts c1 <= c2 as values with scale k: the smaller and the larger value.
void ScaleRange(int c1, int c2, double k, double& lo, double& hi) {
    // A negative scale swaps the ends: counts -5 and 10 with k = -0.5 give lo = -5 (from 10) and
    // hi = 2.5 (from -5).
    if (k < 0) {
        lo = c2 * k;
        hi = c1 * k;
    } else {
        lo = c1 * k;
        hi = c2 * k;
    }
}

// Volts to a 16-bit count, truncated toward zero; out-of-range results are
// clamped and a value that is not a number (a zero scale) gives 0.
short ToCount(double volts, double voltsPerCount) {
    // Example: 1.9 V at 0.5 V per count gives 3.8, stored as 3, and -1.9 V gives -3; a nonzero
    // value over a zero scale is infinite and is clamped below.
    double c = volts / voltsPerCount;
    if (std::isnan(c))
        return 0;
    // The clamps come before the cast because converting an out-of-range double to short is
    // undefined behaviour.
    if (c >= 32767.0)
        return 32767;
    if (c <= -32768.0)
        return -32768;
    return short(c);
}

} // namespace

bool cqlmzyvWaveForm::ResizeSamples(int n) {
    if (n < 0)
        return false;
    // An allocation that throws std::bad_alloc returns false, the same as a failed SetSize.
    try {
        // A large trace is filled once, from start to end: in huge pages, it costs few faults.
        if (StorageMode == ModeSamples) {
            if (!Samples.SetSize(n, false))
                return false;
            // n is widened to size_t before the multiply, so the byte count of a long trace cannot
            // overflow int.
            cqlmHugeBlocks::AdviseHuge(Samples.data, size_t(n) * sizeof *Samples.data);
            return true;
        }
        if (StorageMode == ModePoints) {
            if (!Points.SetSize(n, false))
                return false;
            cqlmHugeBlocks::AdviseHuge(Points.data, size_t(n) * sizeof *Points.data);
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    // Reached for a storage mode that is neither form, or after a caught bad_alloc.
    return false;
}

void cqlmzyvWaveForm::TimeRange(double& lo, double& hi) const {
    int n = SampleCount();
    lo = hi = 0;
    if (n == 0)
        return;
    lo = hi = TimeAt(0);
    // Count times are i x TimeStep, which is monotonic in i, so only the two ends matter;
    // comparing the last time both ways also handles a negative TimeStep.
    if (StorageMode == ModeSamples) { // times run in steps from 0
        double last = TimeAt(n - 1);
        lo = last < lo ? last : lo;
        hi = last > hi ? last : hi;
        return;
    }
    // Point times are not assumed to be ordered, so every point is compared.
    for (int i = 1; i < n; i++) {
        double t = Points.data[i].Time;
        lo = t < lo ? t : lo;
        hi = t > hi ? t : hi;
    }
}

void cqlmzyvWaveForm::NoteCountExtremes(int smallest, int largest) const {
    // The lock-free early return covers the common case where both extremes are already cached.
    if (StorageMode != ModeSamples || SampleCount() == 0 ||
        (MinValueValid.load(std::memory_order_acquire) && MaxValueValid.load(std::memory_order_acquire)))
        return;
    double lo, hi;
    // Assumes smallest <= largest; ScaleRange puts them in order for a negative VoltsPerCount.
    ScaleRange(smallest, largest, VoltsPerCount, lo, hi);
    std::lock_guard<std::mutex> lock(StatisticsLock);
    // Each flag is checked again under the lock, so a value a getter filled in the meantime is not
    // overwritten.
    if (!MinValueValid.load(std::memory_order_relaxed)) {
        MinValue = lo;
        MinValueValid.store(true, std::memory_order_release);
    }
    if (!MaxValueValid.load(std::memory_order_relaxed)) {
        MaxValue = hi;
        MaxValueValid.store(true, std::memory_order_release);
    }
}

void cqlmzyvWaveForm::ValueRange(int first, int n, double& lo, double& hi) const {
    lo = hi = 0;
    // Callers must keep [first, first + n) within the samples; the range is not checked here.
    if (n <= 0)
        return;
    if (StorageMode == ModeSamples) {
        int c1, c2;
        CountRange(Samples.data + first, n, c1, c2);
        ScaleRange(c1, c2, VoltsPerCount, lo, hi);
    } else {
        float f1, f2;
        PointRange(Points.data + first, n, f1, f2);
        lo = f1;
        hi = f2;
    }
}

template <class Fill>
double cqlmzyvWaveForm::Cached(std::atomic<bool>& valid, double& value, Fill fill) const {
    // Double-checked locking: the acquire load pairs with the release store below, so a reader
    // that sees true also sees the stored value. Under the lock a relaxed reload is enough.
    if (!valid.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(StatisticsLock);
        if (!valid.load(std::memory_order_relaxed)) {
            fill(value);
            valid.store(true, std::memory_order_release);
        }
    }
    return value;
}

double cqlmzyvWaveForm::GetMaxTime() const {
    return Cached(MaxTimeValid, MaxTime, [this](double& v) {
        double lo;
        TimeRange(lo, v);
    });
}

double cqlmzyvWaveForm::GetMinTime() const {
    return Cached(MinTimeValid, MinTime, [this](double& v) {
        double hi;
        TimeRange(v, hi);
    });
}

// Both extremes come from one pass over the samples: a decoder that asks for one asks for the
// other too. The other is stored only when it is not valid yet, as readers may be reading it.
double cqlmzyvWaveForm::GetMaxValue() const {
    return Cached(MaxValueValid, MaxValue, [this](double& v) {
        double lo;
        ValueRange(0, SampleCount(), lo, v);
        // A relaxed load is enough here because Cached holds StatisticsLock while fill runs.
        if (!MinValueValid.load(std::memory_order_relaxed)) {
            MinValue = lo;
            MinValueValid.store(true, std::memory_order_release);
        }
    });
}

double cqlmzyvWaveForm::GetMinValue() const {
    return Cached(MinValueValid, MinValue, [this](double& v) {
        double hi;
        ValueRange(0, SampleCount(), v, hi);
        if (!MaxValueValid.load(std::memory_order_relaxed)) {
            MaxValue = hi;
            MaxValueValid.store(true, std::memory_order_release);
        }
    });
}

double cqlmzyvWaveForm::GetMeanValue() const {
    return Cached(MeanValid, MeanValue, [this](double& v) {
        int n = SampleCount();
        double mean = 0;
        // A mode that is neither form gives n = 0, so the mean stays 0.
        if (n > 0 && StorageMode == ModeSamples) {
            int64_t sum = 0; // exact for any count of 16-bit samples
            for (int i = 0; i < n; i++)
                sum += Samples.data[i];
            // The scale is applied once to the exact integer sum instead of to each sample.
            mean = double(sum) * VoltsPerCount / n;
        } else if (n > 0) {
            double sum = 0;
            for (int i = 0; i < n; i++)
                sum += Points.data[i].Value;
            mean = sum / n;
        }
        v = mean;
    });
}

double cqlmzyvWaveForm::GetSampleInterval() const {
    // Not cached: it reads only the first two sample times.
    if (SampleCount() < 2)
        return 0;
    return TimeAt(1) - TimeAt(0);
}

double cqlmzyvWaveForm::SampleGrid(double& origin) const {
    origin = 0;
    if (StorageMode == cqlmzyvWaveForm::ModeSamples)
        return TimeStep;
    const int n = SampleCount();
    if (StorageMode != cqlmzyvWaveForm::ModePoints || n < 2)
        return 0;
    const stWaveformPoint* p = Points.data;
    const double first = p[0].Time, last = p[n - 1].Time;
    // The tolerance grows with the size of the times: first 1000 and last 2000 give 3e-9.
    const double tolerance = 1e-12 * (std::fabs(first) + std::fabs(last));
    // The mean step, or one within a few units in its last place that gives the times back
    // exactly as first + i x step (the times were made so).
    const double mean = (last - first) / double(n - 1);
    // Rejects times that do not increase, a NaN or infinite mean, and steps so small that the
    // tolerance reaches 0.1% of the step.
    if (!(mean > 0) || !std::isfinite(mean) || !(tolerance < 0.001 * mean))
        return 0;
    const auto exact = [&](double s) {
        // Checks four sample indices; with n = 2, n / 3 is 0, which compares first with itself.
        for (int i : {1, n / 3, n / 2, n - 1})
            if (first + double(i) * s != p[i].Time)
                return false;
        return true;
    };
    double step = mean;
    double below = mean, above = mean;
    // Moves below and above outward by one unit in the last place per round, for at most five
    // rounds each. The loop stops once a step rebuilds the four checked times exactly, and
    // otherwise falls back to the mean.
    for (int k = 0; k <= 4 && !exact(step); k++) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 2 * mean);
        step = exact(below) ? below : exact(above) ? above : mean;
    }
    // Every point must then lie within the tolerance of the grid. A single outlier, or a NaN time
    // (which fails the comparison), gives 0.
    for (int i = 0; i < n; i++)
        if (!(std::fabs(p[i].Time - (first + double(i) * step)) <= tolerance))
            return 0;
    origin = first;
    return step;
}

void cqlmzyvWaveForm::InvalidateStatistics() {
    for (std::atomic<bool>* valid :
         {&MeanValid, &MaxValueValid, &MinValueValid, &MaxTimeValid, &MinTimeValid})
        valid->store(false, std::memory_order_release);
}

int cqlmzyvWaveForm::FindIndexAtTime(double t) const {
    // For points this needs ascending times, as ProbeSearch requires.
    return ProbeSearch(SampleCount(), t, [this](int i) { return TimeAt(i); });
}

bool cqlmzyvWaveForm::DecimateMinMax(cqlmzyvWaveForm& target, int from, int to, int buckets) const {
    if (&target == this || buckets < 1)
        return false;
    if (target.StorageMode != ModePoints && target.StorageMode != ModeSamples)
        return false;
    int count = SampleCount();
    if (from < 0)
        from = 0;
    if (to > count)
        to = count;
    int n = to > from ? to - from : 0;
    // Rounds the bucket size up, computed in 64 bits so n + buckets - 1 cannot overflow. Example:
    // n = 10 and buckets = 3 give bucket 4 and 2 pairs, so the last 2 samples are dropped. With n
    // = 0 the target is sized to 0.
    int bucket = n > 0 ? int((int64_t(n) + buckets - 1) / buckets) : 1;
    int pairs = n / bucket;
    int m = 2 * pairs;
    // The target's existing contents are overwritten, so it is resized only when its count
    // differs.
    if (target.SampleCount() != m && !target.ResizeSamples(m))
        return false;
    target.InvalidateStatistics();

    for (int b = 0; b < pairs; b++) {
        int first = from + b * bucket;
        int last = first + bucket - 1;
        double lo, hi;
        ValueRange(first, bucket, lo, hi);
        // In counts form each pair's time comes from the target's own TimeStep, which is not
        // changed here. In points form both points of a pair carry the time of the bucket's last
        // sample.
        if (target.StorageMode == ModeSamples) {
            target.Samples.data[2 * b] = ToCount(lo, target.VoltsPerCount);
            target.Samples.data[2 * b + 1] = ToCount(hi, target.VoltsPerCount);
        } else {
            double t = TimeAt(last);
            target.Points.data[2 * b] = {t, float(lo), 0};
            target.Points.data[2 * b + 1] = {t, float(hi), 0};
        }
    }
    return true;
}

bool cqlmzyvWaveForm::LoadFromRingBuffer(const short* ring, int start, int ringLength, int count,
                                         double timeStep, double voltsPerCount) {
    if (ring == nullptr || ringLength <= 0 || start < 0 || start >= ringLength || count < 0)
        return false;
    // Statistics are cleared even when the resize that follows fails.
    InvalidateStatistics();
    // A mode that is neither form goes to ResizeSamples, which refuses it.
    if (SampleCount() != count || (StorageMode != ModePoints && StorageMode != ModeSamples))
        if (!ResizeSamples(count))
            return false;
    TimeStep = timeStep;
    VoltsPerCount = voltsPerCount;

    int idx = start;
    int done = 0;
    // Copies in runs from idx to the end of the ring, then from 0. Example: ringLength 8, start 6
    // and count 5 copy indices 6 and 7, then 0 to 2. A count larger than the ring wraps more than
    // once.
    while (done < count) {
        int run = ringLength - idx;
        if (run > count - done)
            run = count - done;
        if (StorageMode == ModeSamples) {
            std::memcpy(Samples.data + done, ring + idx, size_t(run) * sizeof(short));
        } else {
            for (int k = 0; k < run; k++) {
                int i = done + k;
                // Point times start at 0 in steps of timeStep; each value is the count times
                // voltsPerCount, computed in double and stored as float.
                Points.data[i] = {i * timeStep, float(ring[idx + k] * voltsPerCount), 0};
            }
        }
        done += run;
        idx = 0;
    }
    return true;
}
