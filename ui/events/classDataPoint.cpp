#include "classDataPoint.h"

#include <utility>

namespace {

void Swap(classDataPoint* r, int a, int b) {
    std::swap(r[a], r[b]);
}

// Heap sort of r[lo .. hi]; index arithmetic stays inside the range whatever
// the comparisons answer (a time that is not a number included).
void HeapSort(classDataPoint* r, int lo, int hi) {
    classDataPoint* a = r + lo;
    const long long n = static_cast<long long>(hi) - lo + 1;
    auto sift = [a](long long root, long long end) {
        for (;;) {
            long long child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && a[child].StartTime < a[child + 1].StartTime)
                ++child;
            if (!(a[root].StartTime < a[child].StartTime))
                return;
            std::swap(a[root], a[child]);
            root = child;
        }
    };
    for (long long i = n / 2 - 1; i >= 0; --i)
        sift(i, n);
    for (long long end = n - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        sift(0, end);
    }
}

// The median of the first, middle and last record goes to hi as the pivot, so
// that runs already in time order (each channel's frames are) split evenly.
void MedianToEnd(classDataPoint* r, int lo, int hi) {
    const int mid = lo + (hi - lo) / 2;
    if (r[mid].StartTime < r[lo].StartTime)
        Swap(r, mid, lo);
    if (r[hi].StartTime < r[lo].StartTime)
        Swap(r, hi, lo);
    if (r[mid].StartTime < r[hi].StartTime)
        Swap(r, mid, hi);
}

} // namespace

void SortDataPoints(classDataPoint* records, int lo, int hi) {
    classDataPoint* r = records;
    // Partitions allowed before the heap sort takes over: twice the depth of
    // an even split.
    int budget = 0;
    for (long long n = static_cast<long long>(hi) - lo + 1; n > 1; n >>= 1)
        budget += 2;
    while (lo < hi) {
        if (hi - lo < 2) {
            if (r[hi].StartTime < r[lo].StartTime)
                Swap(r, lo, hi);
            return;
        }
        if (budget-- <= 0) {
            HeapSort(r, lo, hi);
            return;
        }
        MedianToEnd(r, lo, hi);
        const double v = r[hi].StartTime;
        // Equal records gather at both ends ([lo, p] and [q, hi - 1]) while
        // the rest is partitioned around the pivot.
        int i = lo - 1, j = hi, p = lo - 1, q = hi;
        for (;;) {
            while (r[++i].StartTime < v) {
            }
            while (v < r[--j].StartTime) {
                if (j == lo)
                    break;
            }
            if (i >= j)
                break;
            Swap(r, i, j);
            if (r[i].StartTime == v)
                Swap(r, ++p, i);
            if (r[j].StartTime == v)
                Swap(r, j, --q);
        }
        Swap(r, i, hi);
        // The equal records move next to the pivot: the run [j + 1, i - 1]
        // around position i holds every record equal to it.
        j = i - 1;
        i = i + 1;
        for (int k = lo; k <= p; ++k, --j)
            Swap(r, k, j);
        for (int k = hi - 1; k >= q; --k, ++i)
            Swap(r, k, i);
        // Recurse into the smaller side, loop on the larger.
        if (j - lo < hi - i) {
            SortDataPoints(r, lo, j);
            lo = i;
        } else {
            SortDataPoints(r, i, hi);
            hi = j;
        }
    }
}
