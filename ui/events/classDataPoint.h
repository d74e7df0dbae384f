#pragma once

#include <cstdint>

// Sort record of one frame event while the event list is built: the frame's
// start time in microseconds, the channel of its decoder and its result-row
// index there.
struct classDataPoint {
    double StartTime = 0;
    int32_t Channel = 0;
    int32_t Index = 0;
};

// Sorts records[lo .. hi] (both included) by start time, ascending; records
// with equal times keep no defined order among themselves. A three-way
// partition quicksort that recurses only into the smaller part and falls back
// to a heap sort on unlucky pivots, so neither the stack nor the time can run
// away on tens of millions of records.
void SortDataPoints(classDataPoint* records, int lo, int hi);
