#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A trace held as 16-bit counts searched without converting every sample.
//
// A comparison of a sample's volts (count * VoltsPerCount, in double) with a
// level holds for one run of consecutive counts, because the product is
// monotonic in the count. The run is found once, and the samples are then
// compared as counts, eight at a time, giving exactly the answers the
// comparison in volts would give.
struct stCountRange {
    int Low = 1; // the comparison holds for Low <= count <= High; none when Low > High
    int High = 0;
    bool Empty() const { return Low > High; }
    bool Holds(int count) const { return count >= Low && count <= High; }
};

// The counts c for which c * scale > level, and those for which c * scale < level.
stCountRange CountsAbove(double level, double scale);
stCountRange CountsBelow(double level, double scale);

// The counts c for which c * scale >= level, and those for which c * scale <= level, for
// a finite scale (an infinite one makes count 0 a hole: 0 * inf is not a number).
stCountRange CountsAtOrAbove(double level, double scale);
stCountRange CountsAtOrBelow(double level, double scale);

// The counts c for which c * scale is neither below low nor above high: the samples
// that change neither of a minimum low and a maximum high. None unless scale > 0.
stCountRange CountsBetween(double low, double high, double scale);

#if defined(__SSE2__)
// A range's bounds as eight-lane comparands. Counts outside the range of a short never
// occur, so the bounds can be narrowed to it.
struct stCountLanes {
    __m128i Low, High;
    explicit stCountLanes(stCountRange range)
        : Low(_mm_set1_epi16(static_cast<short>(range.Low < -32768 ? -32768 : range.Low))),
          High(_mm_set1_epi16(static_cast<short>(range.High > 32767 ? 32767 : range.High))) {}
    // All ones in each lane of counts[0 .. 7] that lies outside the range.
    __m128i Outside(const short* counts) const {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
        return _mm_or_si128(_mm_cmplt_epi16(c, Low), _mm_cmpgt_epi16(c, High));
    }
};

// Sixteen bits, one per lane, from two comparisons of eight lanes each (every lane all ones or
// zero): the lanes of a then those of b, in order.
inline uint64_t LaneBits(__m128i a, __m128i b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// One bit per count of counts[0 .. 63] (bit k for counts[k]): set where the count lies outside
// the lanes' range.
inline uint64_t OutsideMask64(const stCountLanes& lanes, const short* counts) {
    uint64_t out = 0;
    for (int k = 0; k < 4; k++)
        out |= LaneBits(lanes.Outside(counts + 16 * k), lanes.Outside(counts + 16 * k + 8)) << (16 * k);
    return out;
}
#endif

// The first index in [from, to) whose count lies in range (or, with Outside, does
// not); to when there is none. Counts up to index readable - 1 may be read (a
// value below to means to), which lets a short search be one step of eight.
template <bool Outside = false>
inline int FindCount(const short* counts, int from, int to, stCountRange range, int readable = 0) {
    if (from >= to)
        return to;
    if (range.Empty())
        return Outside ? from : to;
    int i = from;
#if defined(__SSE2__)
    const stCountLanes lanes(range);
    // Two bits per count at i .. i + 7 that is found.
    auto found = [&](int at) {
        const int outside = _mm_movemask_epi8(lanes.Outside(counts + at));
        return static_cast<unsigned>(Outside ? outside : ~outside) & 0xFFFFu;
    };
    for (; i + 8 <= to; i += 8) {
        const unsigned f = found(i);
        if (f != 0)
            return i + (__builtin_ctz(f) >> 1);
    }
    if (i < to && i + 8 <= readable) {
        // The rest in one step, the counts at and past to masked off.
        const unsigned f = found(i) & ((1u << (2 * (to - i))) - 1);
        return f != 0 ? i + (__builtin_ctz(f) >> 1) : to;
    }
#endif
    for (; i < to; i++)
        if (range.Holds(counts[i]) != Outside)
            return i;
    return to;
}

// One bit per count of counts[0 .. 63] (bit k for counts[k]): set where the count lies in range.
inline uint64_t CountMask64(const short* counts, stCountRange range) {
    if (range.Empty())
        return 0;
#if defined(__SSE2__)
    return ~OutsideMask64(stCountLanes(range), counts);
#else
    uint64_t in = 0;
    for (int k = 0; k < 64; k++)
        in |= static_cast<uint64_t>(range.Holds(counts[k])) << k;
    return in;
#endif
}

inline int FindCountInRange(const short* counts, int from, int to, stCountRange range, int readable = 0) {
    return FindCount<false>(counts, from, to, range, readable);
}
