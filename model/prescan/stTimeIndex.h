#pragma once

#include <limits>

// The bisection of FirstIndexReached after a poor guess, with from not reached and to standing
// for reached; kept out of line, as walks call FirstIndexReached at every event.
template <class Reached> [[gnu::noinline]] int BisectIndexReached(Reached reached, int from, int to) {
    int out = from, in = to;
    while (in - out > 1) {
        const int mid = out + (in - out) / 2;
        (reached(mid) ? in : out) = mid;
    }
    return in;
}

// The first index j in [from, to) at which reached(j) holds, for a test that fails up
// to some index and holds from there on (a time test on a monotonic time); guess is
// where the change is expected. to when there is none.
template <class Reached> inline int FirstIndexReached(Reached reached, double guess, int from, int to) {
    if (from >= to || reached(from))
        return from >= to ? to : from;
    int j = !(guess > from) ? from + 1 : guess >= to ? to : static_cast<int>(guess);
    // A guess cut to a whole number is usually one short.
    j += j < to && !reached(j);
    if ((j < to && !reached(j)) || (j - 1 > from && reached(j - 1)))
        j = BisectIndexReached(reached, from, to);
    return j;
}

// The first index j in [from, to) at which j * step >= time (or > time when
// strictly); to when there is none. Needs step > 0; perStep is 1 / step, which
// only guides the search.
inline int FirstIndexAtTime(double time, double step, double perStep, bool strictly, int from, int to) {
    auto reached = [time, step, strictly](int j) { return strictly ? j * step > time : j * step >= time; };
    return FirstIndexReached(reached, time * perStep, from, to);
}

// FirstIndexAtTime over [0, count), kept for the time last asked and found again only when the
// time moves (count stays the same): a walk asks at every event for the time its state waits for.
struct stTimeIndex {
    double step;
    bool strictly;
    double perStep = 1 / step;
    double time = std::numeric_limits<double>::quiet_NaN();
    int index = 0;
    [[gnu::always_inline]] int At(double t, int count) {
        if (!(time == t)) {
            time = t;
            index = strictly ? FirstIndexAtTime(t, step, perStep, true, 0, count)
                             : FirstIndexAtTime(t, step, perStep, false, 0, count);
        }
        return index;
    }
};

// The first sample j of a trace of counts at which a time-out running from a time has elapsed,
// j * step - from >= limit (> limit when strictly); the count of samples when none. Found again
// only when the start or the limit has moved: a walk asks at every event for the end of the gap
// it is in.
struct stTimeoutIndex {
    double step;
    bool strictly;
    double from = std::numeric_limits<double>::quiet_NaN();
    double limit = std::numeric_limits<double>::quiet_NaN();
    int index = 0;
    [[gnu::always_inline]] int At(double start, double length, int count) {
        if (!(from == start && limit == length)) {
            from = start;
            limit = length;
            const double s = step;
            const double guess = (start + length) / s;
            index = strictly
                        ? FirstIndexReached([s, start, length](int j) { return j * s - start > length; },
                                            guess, 0, count)
                        : FirstIndexReached([s, start, length](int j) { return j * s - start >= length; },
                                            guess, 0, count);
        }
        return index;
    }
};
