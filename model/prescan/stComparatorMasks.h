#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stCountComparator.h"

// The comparator's four comparisons over a block of counts, one bit per count (bit k for
// counts[k]): set where the count lies in the comparison's range.
struct stComparatorMasks {
    uint64_t Rising = 0, Falling = 0, RearmLow = 0, RearmHigh = 0;
};

// Steps a hysteresis comparator through one block's masks: calls rise(at) or fall(at) for each of
// its edges in turn (at: the edge's place in the block), and leaves low and latched as they stand
// after the block. A latched comparator re-arms first, then compares that same sample; an edge
// latches it again from the next sample on. Each level looks at its own two masks only.
template <class Rise, class Fall>
inline void StepComparatorBlock(const stComparatorMasks& m, bool& low, bool& latched, Rise rise, Fall fall) {
    uint64_t ahead = ~uint64_t(0); // the samples of the block not yet passed
    auto from = [](uint64_t found) { return found | (0 - found); };
    auto past = [](uint64_t found) { return 0 - ((found & (0 - found)) << 1); };
    for (;;) {
        if (low) {
            if (latched) {
                const uint64_t rearm = m.RearmLow & ahead;
                if (rearm == 0)
                    return;
                ahead = from(rearm);
                latched = false;
            }
            const uint64_t edge = m.Rising & ahead;
            if (edge == 0)
                return;
            rise(__builtin_ctzll(edge));
            ahead = past(edge);
            low = false;
            latched = true;
        }
        if (latched) {
            const uint64_t rearm = m.RearmHigh & ahead;
            if (rearm == 0)
                return;
            ahead = from(rearm);
            latched = false;
        }
        const uint64_t edge = m.Falling & ahead;
        if (edge == 0)
            return;
        fall(__builtin_ctzll(edge));
        ahead = past(edge);
        low = true;
        latched = true;
    }
}

// The four comparisons of a comparator set up for blocks of 64 counts, once for many blocks.
class stComparatorLanes {
public:
    explicit stComparatorLanes(const stCountComparator& c) : m_comparator(c) {
        const stCountRange &rising = c.Rising, &falling = c.Falling;
        // A comparison with one level holds for a run of counts that reaches one end of a
        // short's range; with a positive scale the rising range and the upper re-arm reach the
        // highest count, the falling range and the lower re-arm the lowest. Outside such a run
        // is then one signed comparison per lane. Other ranges take the general way.
        m_oneSided = RunsUp(rising) && RunsDown(falling) && RunsDown(c.RearmLow) && RunsUp(c.RearmHigh);
        // Equal thresholds: the falling range holds exactly the counts the rising one does not.
        m_complement = m_oneSided && !rising.Empty() && !falling.Empty() && falling.High + 1 == rising.Low;
        // Re-arm levels beyond the thresholds, the usual hysteresis: a count at or beyond the lower
        // re-arm level lies below the falling threshold and not above the rising one, a count at or
        // beyond the upper one the other way round.
        const stCountRange &lower = c.RearmLow, &upper = c.RearmHigh;
        m_beyond = m_oneSided && !rising.Empty() && !falling.Empty() && !lower.Empty() && !upper.Empty() &&
                   lower.High <= falling.High && lower.High < rising.Low && upper.Low >= rising.Low &&
                   upper.Low > falling.High;
#if defined(__SSE2__)
        const stCountRange* r[4] = {&c.Rising, &c.Falling, &c.RearmLow, &c.RearmHigh};
        for (int k = 0; k < 4; k++) {
            m_keep[k] = r[k]->Empty() ? 0 : ~uint64_t(0);
            if (m_oneSided) {
                // The lower bound of a range that runs up, the upper bound of one that runs down.
                const int bound = k == 0 || k == 3 ? r[k]->Low : r[k]->High;
                m_bound[k] = _mm_set1_epi16(static_cast<short>(std::clamp(bound, -32768, 32767)));
            } else {
                // Low <= c <= High is c - Low <= High - Low taken without sign, which is a
                // signed comparison once both sides are moved by half the range of a short.
                m_shift[k] = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(0x8000 - r[k]->Low)));
                m_bound[k] = _mm_set1_epi16(
                    static_cast<short>(static_cast<uint16_t>(r[k]->High - r[k]->Low - 0x8000)));
            }
        }
#endif
    }

    // The masks of counts[0 .. n - 1] (n <= 64; the bits from n on are clear); counts[0 .. 63]
    // are read when n is 64.
    stComparatorMasks Masks(const short* counts, int n) const {
#if defined(__SSE2__)
        if (n == 64)
            return WholeBlock(counts);
#endif
        const stCountComparator& c = m_comparator;
        stComparatorMasks m;
        for (int k = 0; k < n; k++) {
            const uint64_t bit = uint64_t(1) << k;
            const int v = counts[k];
            m.Rising |= c.Rising.Holds(v) ? bit : 0;
            m.Falling |= c.Falling.Holds(v) ? bit : 0;
            m.RearmLow |= c.RearmLow.Holds(v) ? bit : 0;
            m.RearmHigh |= c.RearmHigh.Holds(v) ? bit : 0;
        }
        return m;
    }

    // Whether each comparison is one signed comparison per lane (the common case of a positive
    // scale), which takes the fewest steps a block.
    bool OneSided() const {
        return m_oneSided;
    }
    // Whether the comparator is one-sided with its re-arm levels beyond its thresholds (the usual
    // hysteresis): a count that re-arms the lower level then lies in the falling range and not the
    // rising one, a count that re-arms the upper level the other way round, and none re-arms both.
    bool RearmsBeyond() const {
        return m_beyond;
    }
    // The masks of counts[0 .. 63], for a walk that takes them inline.
    [[gnu::always_inline]] stComparatorMasks WholeBlock(const short* counts) const {
#if defined(__SSE2__)
        if (m_beyond)
            return RearmsFirst(counts);
        return m_oneSided ? (m_complement ? OneSided<true>(counts) : OneSided<false>(counts))
                          : General(counts);
#else
        return Masks(counts, 64);
#endif
    }

private:
    stCountComparator m_comparator;
    bool m_oneSided = false, m_complement = false, m_beyond = false;

    static bool RunsUp(stCountRange r) {
        return r.Empty() || (r.High >= 32767 && r.Low <= 32767);
    }
    static bool RunsDown(stCountRange r) {
        return r.Empty() || (r.Low <= -32768 && r.High >= -32768);
    }

#if defined(__SSE2__)
    __m128i m_bound[4], m_shift[4];
    uint64_t m_keep[4];

    // The masks from the bits of the counts outside each comparison's range (with complement,
    // the falling mask is the rising one's complement).
    stComparatorMasks Finish(const stComparatorMasks& outside, bool complement) const {
        stComparatorMasks m;
        m.Rising = ~outside.Rising & m_keep[0];
        m.Falling = complement ? ~m.Rising : ~outside.Falling & m_keep[1];
        m.RearmLow = ~outside.RearmLow & m_keep[2];
        m.RearmHigh = ~outside.RearmHigh & m_keep[3];
        return m;
    }

    // Each count is loaded once; a count lies outside a range that runs up when it is below
    // the range's lower bound, outside one that runs down when it is above its upper bound.
    template <bool Complement> stComparatorMasks OneSided(const short* counts) const {
        const __m128i rise = m_bound[0], fall = m_bound[1], low = m_bound[2], high = m_bound[3];
        uint64_t r = 0, f = 0, lo = 0, hi = 0;
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
            r |= LaneBits(_mm_cmplt_epi16(a, rise), _mm_cmplt_epi16(b, rise)) << (16 * k);
            if (!Complement)
                f |= LaneBits(_mm_cmpgt_epi16(a, fall), _mm_cmpgt_epi16(b, fall)) << (16 * k);
            lo |= LaneBits(_mm_cmpgt_epi16(a, low), _mm_cmpgt_epi16(b, low)) << (16 * k);
            hi |= LaneBits(_mm_cmplt_epi16(a, high), _mm_cmplt_epi16(b, high)) << (16 * k);
        }
        return Finish({r, f, lo, hi}, Complement);
    }

    // With the re-arm levels beyond the thresholds: the two re-arm comparisons first. Where every
    // count re-arms one level or the other (a block of settled levels, no count between them),
    // the crossings are the re-arms; only other blocks compare with the thresholds.
    stComparatorMasks RearmsFirst(const short* counts) const {
        const __m128i rise = m_bound[0], fall = m_bound[1], low = m_bound[2], high = m_bound[3];
        uint64_t lo = 0, hi = 0;
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
            lo |= LaneBits(_mm_cmpgt_epi16(a, low), _mm_cmpgt_epi16(b, low)) << (16 * k);
            hi |= LaneBits(_mm_cmplt_epi16(a, high), _mm_cmplt_epi16(b, high)) << (16 * k);
        }
        stComparatorMasks m;
        m.RearmLow = ~lo;
        m.RearmHigh = ~hi;
        if ((lo & hi) == 0) {
            m.Rising = m.RearmHigh;
            m.Falling = m.RearmLow;
            return m;
        }
        uint64_t r = 0, f = 0;
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
            r |= LaneBits(_mm_cmplt_epi16(a, rise), _mm_cmplt_epi16(b, rise)) << (16 * k);
            f |= LaneBits(_mm_cmpgt_epi16(a, fall), _mm_cmpgt_epi16(b, fall)) << (16 * k);
        }
        m.Rising = ~r;
        m.Falling = ~f;
        return m;
    }

    stComparatorMasks General(const short* counts) const {
        uint64_t out[4] = {};
        for (int k = 0; k < 4; k++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
            for (int q = 0; q < 4; q++)
                out[q] |= LaneBits(_mm_cmpgt_epi16(_mm_add_epi16(a, m_shift[q]), m_bound[q]),
                                   _mm_cmpgt_epi16(_mm_add_epi16(b, m_shift[q]), m_bound[q]))
                          << (16 * k);
        }
        return Finish({out[0], out[1], out[2], out[3]}, false);
    }
#endif
};

// The comparator masks of one trace of counts, 64 counts at a time, with the block asked about
// last kept in hand: the walks that ask about the same block many times running compare each
// count once.
class stComparatorBlocks {
public:
    stComparatorBlocks(const stCountComparator& comparator, const short* counts, int count)
        : m_lanes(comparator), m_counts(counts), m_count(count) {}

    // The masks of the block of 64 counts from base (a multiple of 64 below the count); the bits
    // of a last, short block past the count are clear.
    const stComparatorMasks& Block(int base) {
        if (base != m_base)
            Load(base);
        return m_masks;
    }
    const short* Counts() const { return m_counts; }
    int Count() const { return m_count; }

private:
    // Kept out of the callers' way: most questions find their block in hand.
    [[gnu::noinline]] void Load(int base) {
        m_base = base;
        const int n = m_count - base < 64 ? m_count - base : 64;
        m_masks = m_lanes.Masks(m_counts + base, n);
    }

    stComparatorLanes m_lanes;
    const short* m_counts;
    int m_count;
    int m_base = -1;
    stComparatorMasks m_masks;
};
