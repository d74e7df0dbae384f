#include "stCountRange.h"

namespace {

constexpr int kLowest = -32768;
constexpr int kHighest = 32767;

// The run of counts in [kLowest, kHighest] for which holds(c) is true, where
// holds is monotonic in c (true from some count up, or up to some count).
template <class Holds> stCountRange CountRun(Holds holds) {
    const bool atLowest = holds(kLowest);
    const bool atHighest = holds(kHighest);
    stCountRange range;
    if (atLowest == atHighest) {
        if (atLowest) {
            range.Low = kLowest;
            range.High = kHighest;
        }
        return range; // all counts or none
    }
    // Binary search for the boundary: 'in' holds, 'out' does not.
    int in = atLowest ? kLowest : kHighest;
    int out = atLowest ? kHighest : kLowest;
    while (in - out > 1 || out - in > 1) {
        const int mid = in + (out - in) / 2;
        (holds(mid) ? in : out) = mid;
    }
    if (atLowest) {
        range.Low = kLowest;
        range.High = in;
    } else {
        range.Low = in;
        range.High = kHighest;
    }
    return range;
}

// The boundary of a run is next to level / scale: with a positive scale the count is
// found from there, corrected by the comparison itself; otherwise by the search.
template <class Holds> stCountRange CountRunNear(double level, double scale, bool fromBelow, Holds holds) {
    const double q = level / scale;
    if (!(scale > 0) || !(q > kLowest + 2) || !(q < kHighest - 2))
        return CountRun(holds);
    stCountRange range;
    int c = static_cast<int>(q);
    if (fromBelow) {
        // holds from some count up: the smallest count that holds
        while (c > kLowest && holds(c - 1))
            c--;
        while (c <= kHighest && !holds(c))
            c++;
        if (c > kHighest)
            return stCountRange();
        range.Low = c;
        range.High = kHighest;
    } else {
        // holds up to some count: the largest count that holds
        while (c < kHighest && holds(c + 1))
            c++;
        while (c >= kLowest && !holds(c))
            c--;
        if (c < kLowest)
            return stCountRange();
        range.Low = kLowest;
        range.High = c;
    }
    return range;
}

} // namespace

stCountRange CountsAbove(double level, double scale) {
    return CountRunNear(level, scale, true, [level, scale](int c) { return c * scale > level; });
}

stCountRange CountsBelow(double level, double scale) {
    return CountRunNear(level, scale, false, [level, scale](int c) { return c * scale < level; });
}

stCountRange CountsAtOrAbove(double level, double scale) {
    return CountRunNear(level, scale, true, [level, scale](int c) { return c * scale >= level; });
}

stCountRange CountsAtOrBelow(double level, double scale) {
    return CountRunNear(level, scale, false, [level, scale](int c) { return c * scale <= level; });
}

stCountRange CountsBetween(double low, double high, double scale) {
    stCountRange range;
    if (!(scale > 0))
        return range; // none: every sample is taken on its own
    // With a positive scale, below low is a run from the lowest count up and above high
    // a run up to the highest.
    const stCountRange below = CountsBelow(low, scale);
    const stCountRange above = CountsAbove(high, scale);
    range.Low = below.Empty() ? kLowest : below.High + 1;
    range.High = above.Empty() ? kHighest : above.Low - 1;
    return range;
}
