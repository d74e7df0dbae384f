/*
 * Builds and queries a min/max pyramid over one trace's samples. Build fills level 0 with
 * 32-sample buckets and then halves it level by level. It records the trace's address, sample
 * array, count and storage mode, and IsBuiltFor compares all four; when they differ, RangeMinMax
 * reads every sample instead. Walk combines whole aligned buckets from the highest level that fits
 * with single samples at the unaligned ends. ColumnPoints calls RangeMinMax once per screen
 * column.
 */
#include "cqlmzyvMinMaxPyramid.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "cqlmHugeBlocks.h"
#include "cqlmzyvWaveForm.h"

namespace {

template <class T> T Raw(const cqlmzyvWaveForm& t, int i);
template <> short Raw<short>(const cqlmzyvWaveForm& t, int i) {
    return t.Samples.data[i];
}
template <> float Raw<float>(const cqlmzyvWaveForm& t, int i) {
    return t.Points.data[i].Value;
}

// The sample array's address, checked by IsBuiltFor so that a reallocated array counts as another
// trace.
const void* DataOf(const cqlmzyvWaveForm& t) {
    return t.StorageMode == cqlmzyvWaveForm::ModeSamples ? static_cast<const void*>(t.Samples.data)
                                                         : static_cast<const void*>(t.Points.data);
}

// Volts of a count pair; a negative scale swaps smallest and largest.
void ToVolts(const cqlmzyvWaveForm& t, short lo, short hi, double& vlo, double& vhi) {
    // Example: a scale of -0.01 turns counts -100 and 200 into 1 and -2, which are swapped to -2
    // and 1.
    vlo = lo * t.VoltsPerCount;
    vhi = hi * t.VoltsPerCount;
    if (vlo > vhi)
        std::swap(vlo, vhi);
}

} // namespace

template <class T>
void cqlmzyvMinMaxPyramid::BuildLevels(const cqlmzyvWaveForm& trace, std::vector<Level<T>>& levels) {
    const int n = trace.SampleCount();
    constexpr int b = 1 << FirstLevelShift;
    // Example: 100 samples give 3 buckets, and samples 96 to 99 are not stored.
    const int buckets = n >> FirstLevelShift;
    if (buckets == 0)
        return;
    levels.emplace_back(buckets);
    Pair<T>* out = levels.back().data();
    cqlmHugeBlocks::AdviseHuge(out, std::size_t(buckets) * sizeof *out);
    for (int k = 0; k < buckets; k++) {
        // A whole bucket from the largest and smallest values of T on, so that
        // the fixed-length loop becomes vector code for counts.
        const int first = k * b;
        T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
        for (int i = 0; i < b; i++) {
            const T v = Raw<T>(trace, first + i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        out[k] = {lo, hi};
    }
    // Each level halves the one below, dropping an odd last entry, until one entry is left: 1000
    // samples give levels of 31, 15, 7, 3 and 1 entries.
    while (levels.back().size() >= 2) {
        const Level<T>& below = levels.back();
        Level<T> up(below.size() / 2);
        for (std::size_t k = 0; k < up.size(); k++) {
            const Pair<T>& a = below[2 * k];
            const Pair<T>& c = below[2 * k + 1];
            up[k] = {c.Lo < a.Lo ? c.Lo : a.Lo, c.Hi > a.Hi ? c.Hi : a.Hi};
        }
        levels.push_back(std::move(up));
    }
}

bool cqlmzyvMinMaxPyramid::Build(const cqlmzyvWaveForm& trace) {
    Clear();
    if (trace.SampleCount() == 0)
        return false;
    try {
        if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples)
            BuildLevels(trace, m_counts);
        else
            BuildLevels(trace, m_floats);
    } catch (const std::bad_alloc&) {
        Clear(); // queries read the samples directly
        return false;
    }
    // The identity fields are set only after every level is built, so a failed build never looks
    // built.
    m_trace = &trace;
    m_data = DataOf(trace);
    m_count = trace.SampleCount();
    m_mode = trace.StorageMode;
    return true;
}

void cqlmzyvMinMaxPyramid::Clear() {
    m_counts.clear();
    m_floats.clear();
    m_trace = nullptr;
    m_data = nullptr;
    m_count = 0;
    m_mode = -1;
}

bool cqlmzyvMinMaxPyramid::IsBuiltFor(const cqlmzyvWaveForm& trace) const {
    return m_trace == &trace && m_count == trace.SampleCount() && m_mode == trace.StorageMode &&
           m_data == DataOf(trace);
}

int cqlmzyvMinMaxPyramid::LevelCount() const {
    return int(m_mode == cqlmzyvWaveForm::ModeSamples ? m_counts.size() : m_floats.size());
}

std::size_t cqlmzyvMinMaxPyramid::MemoryBytes() const {
    std::size_t bytes = 0;
    for (const auto& l : m_counts)
        bytes += l.size() * sizeof(l[0]);
    for (const auto& l : m_floats)
        bytes += l.size() * sizeof(l[0]);
    return bytes;
}

// Smallest and largest of samples [first, end), first < end: whole buckets
// where a range is aligned to them, the largest that fit, single samples at
// the unaligned ends. At most 2 x 31 single samples and two buckets per level.
template <class T>
void cqlmzyvMinMaxPyramid::Walk(const cqlmzyvWaveForm& trace, const std::vector<Level<T>>& levels, int first,
                                int end, T& lo, T& hi) const {
    constexpr int mask = (1 << FirstLevelShift) - 1;
    lo = hi = Raw<T>(trace, first);
    int i = first;
    const int top = int(levels.size());
    while (i < end) {
        // Example for samples 10 to 199 (end 200) with enough levels: samples 10 to 31 are read
        // singly, then level 0's bucket at 32, then level 1's bucket at 64 (not aligned to 128),
        // then level 1's bucket at 128 (128 + 128 passes 200), then samples 192 to 199 singly.
        // int64_t keeps i plus the bucket size from overflowing near the top of int.
        if (top > 0 && (i & mask) == 0 && int64_t(i) + (1 << FirstLevelShift) <= end) {
            int level = 0;
            while (level + 1 < top) {
                const int shift = FirstLevelShift + level + 1;
                if ((int64_t(i) & ((int64_t(1) << shift) - 1)) != 0 ||
                    int64_t(i) + (int64_t(1) << shift) > end)
                    break;
                level++;
            }
            const int shift = FirstLevelShift + level;
            const Pair<T>& p = levels[level][std::size_t(i) >> shift];
            lo = p.Lo < lo ? p.Lo : lo;
            hi = p.Hi > hi ? p.Hi : hi;
            i += 1 << shift;
            continue;
        }
        // Single samples run to the next 32-sample boundary; with no levels they run straight to
        // end.
        const int stop = top > 0 ? std::min(end, (i | mask) + 1) : end;
        for (; i < stop; i++) {
            const T v = Raw<T>(trace, i);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
}

void cqlmzyvMinMaxPyramid::RangeMinMax(const cqlmzyvWaveForm& trace, int first, int last, double& lo,
                                       double& hi) const {
    // Zeros are returned when the clamped range is empty, which includes an empty trace.
    lo = hi = 0;
    const int n = trace.SampleCount();
    first = std::max(first, 0);
    last = std::min(last, n - 1);
    if (first > last)
        return;
    const bool built = IsBuiltFor(trace);
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        // An empty level list makes Walk read every sample when the pyramid belongs to another
        // trace.
        static const std::vector<Level<short>> none;
        short a, b;
        Walk(trace, built ? m_counts : none, first, last + 1, a, b);
        // Counts are converted after the walk, so the extremes are found in counts and scaled only
        // once.
        ToVolts(trace, a, b, lo, hi);
    } else if (trace.StorageMode == cqlmzyvWaveForm::ModePoints) {
        static const std::vector<Level<float>> none;
        float a, b;
        Walk(trace, built ? m_floats : none, first, last + 1, a, b);
        lo = a;
        hi = b;
    }
}

int cqlmzyvMinMaxPyramid::ColumnPoints(const cqlmzyvWaveForm& trace, int start, int end, int columns,
                                       std::vector<stChartPoint>& out) const {
    out.clear();
    const int n = trace.SampleCount();
    start = std::max(start, 0);
    end = std::min(end, n - 1);
    if (start > end)
        return 0;
    // Fewer than one column is treated as one.
    columns = std::max(columns, 1);
    if (int64_t(end) - start <= 2 * int64_t(columns)) {
        out.reserve(std::size_t(end - start + 1));
        for (int i = start; i <= end; i++)
            out.push_back({trace.TimeAt(i), trace.ValueAt(i)});
        return int(out.size());
    }
    const int64_t count = int64_t(end) - start + 1;
    out.reserve(std::size_t(2 * columns));
    for (int j = 0; j < columns; j++) {
        // Example: samples 0 to 999 in 100 columns. Column j covers samples 10j to 10j + 9, and
        // both of its points carry the time of sample 10j + 4.
        const int a = start + int(j * count / columns);
        const int b = start + int((j + 1) * count / columns); // exclusive, > a as count > 2 x columns
        double lo, hi;
        RangeMinMax(trace, a, b - 1, lo, hi);
        const double t = trace.TimeAt(a + (b - 1 - a) / 2);
        out.push_back({t, lo});
        out.push_back({t, hi});
    }
    // In this branch the result is always 2 x columns.
    return int(out.size());
}
