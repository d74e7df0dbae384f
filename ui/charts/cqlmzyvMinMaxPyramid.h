#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

class cqlmzyvWaveForm;

// One drawn point of a chart channel.
struct stChartPoint {
    double Time;  // microseconds
    double Value; // volts
};

// Smallest and largest value of every aligned bucket of 2^k samples of one
// trace, for k from FirstLevelShift up to the whole trace, built once per load
// so that a chart can show any part of a long trace as one min/max pair per
// screen column without reading every sample of it.
//
// Levels hold the trace's own storage form (16-bit counts or 32-bit floats),
// so the pyramid takes about 4 / 2^(FirstLevelShift - 1) bytes per sample for
// counts (1/8 of the trace) and 8 / 2^(FirstLevelShift - 1) for points (1/32).
// A trailing partial bucket is not stored; queries read those samples
// directly, as they read the unaligned ends of every range.
//
// The pyramid does not see the trace change: build it again after every change
// of the samples (a load, the channel math). A query on a trace it was not built
// for (other trace, other sample count or storage) reads the samples directly,
// so a stale pyramid is slow, never wrong in size.
class cqlmzyvMinMaxPyramid {
public:
    static constexpr int FirstLevelShift = 5; // 32-sample buckets

    // False (and empty) when the trace holds no samples or memory runs out.
    bool Build(const cqlmzyvWaveForm& trace);
    void Clear();
    bool IsBuiltFor(const cqlmzyvWaveForm& trace) const;
    int LevelCount() const;
    std::size_t MemoryBytes() const;

    // Smallest and largest value of samples first..last (inclusive, within
    // the trace). Exact: the same as a walk over every sample.
    void RangeMinMax(const cqlmzyvWaveForm& trace, int first, int last, double& lo, double& hi) const;

    // The points that show samples start..end of the trace (clamped to its
    // samples) in a chart columns wide: every sample when end - start is at
    // most 2 x columns, else columns (time, min), (time, max) pairs. Column j
    // takes samples [start + j N / columns, start + (j + 1) N / columns) of the
    // N samples, so every sample is in exactly one column (unlike
    // DecimateMinMax, whose buckets are rounded up and drop a partial last
    // one); both points of a column carry the time of its middle sample.
    // Returns the number of points written to out (which is replaced).
    int ColumnPoints(const cqlmzyvWaveForm& trace, int start, int end, int columns,
                     std::vector<stChartPoint>& out) const;

private:
    template <class T> struct Pair { T Lo, Hi; };
    // Makes the elements of a level without clearing them first: every one is written once.
    template <class U> struct Uncleared : std::allocator<U> {
        template <class V> struct rebind { using other = Uncleared<V>; };
        Uncleared() = default;
        template <class V> Uncleared(const Uncleared<V>&) noexcept {}
        template <class V> void construct(V* at) noexcept { ::new (static_cast<void*>(at)) V; }
        template <class V, class... A> void construct(V* at, A&&... a) {
            ::new (static_cast<void*>(at)) V(std::forward<A>(a)...);
        }
    };
    template <class T> using Level = std::vector<Pair<T>, Uncleared<Pair<T>>>;
    template <class T> void BuildLevels(const cqlmzyvWaveForm& trace, std::vector<Level<T>>& levels);
    template <class T>
    void Walk(const cqlmzyvWaveForm& trace, const std::vector<Level<T>>& levels, int first, int end, T& lo,
              T& hi) const;

    const cqlmzyvWaveForm* m_trace = nullptr;
    const void* m_data = nullptr; // the sample array it was built from
    int m_count = 0;
    int m_mode = -1;
    std::vector<Level<short>> m_counts; // counts form
    std::vector<Level<float>> m_floats; // points form
};
