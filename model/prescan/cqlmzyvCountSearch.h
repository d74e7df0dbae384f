#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Searching a trace held as 16-bit counts without converting every sample.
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

// The hysteresis comparator's levels, in volts: the thresholds of the low and the high level and
// the re-arm levels above (A) and below (B) them.
struct stComparatorLevels {
    double Rising, Falling, RearmA, RearmB;
};

// The edge detector's comparisons as count ranges, for one scale.
struct stCountComparator {
    stCountRange Rising;    // low level: a crossing of ThresholdRising
    stCountRange Falling;   // high level: a crossing of ThresholdFalling
    stCountRange RearmLow;  // low level: below RearmB re-arms
    stCountRange RearmHigh; // high level: above RearmA re-arms

    stCountComparator(const stComparatorLevels& l, double scale)
        : Rising(CountsAbove(l.Rising, scale)), Falling(CountsBelow(l.Falling, scale)),
          RearmLow(CountsBelow(l.RearmB, scale)), RearmHigh(CountsAbove(l.RearmA, scale)) {}

    // From a detector at level low with latch latched before sample from, the
    // first sample in [from, to) at which it reports an edge, or to. The latch
    // becomes what it is before that sample: a re-arm on the way clears it.
    // Counts up to readable - 1 may be read (see FindCount).
    int NextEdge(const short* counts, int from, int to, bool low, bool& latched, int readable = 0) const {
        if (latched) {
            const int rearm = FindCountInRange(counts, from, to, low ? RearmLow : RearmHigh, readable);
            if (rearm == to)
                return to;
            // The re-arming sample itself may cross: the comparator re-arms before it compares.
            latched = false;
            from = rearm;
        }
        return FindCountInRange(counts, from, to, low ? Rising : Falling, readable);
    }
    // The detector's level low and latch latched carried over [from, to) through every edge
    // there, as they stand before sample to.
    void Carry(const short* counts, int from, int to, bool& low, bool& latched, int readable = 0) const {
        for (;;) {
            from = NextEdge(counts, from, to, low, latched, readable);
            if (from >= to)
                return;
            low = !low; // the edge at sample from latches
            latched = true;
            from++;
        }
    }
    // Whether the detector, at level low since its edge at sample prev (-1: none, unlatched from
    // the start), is still latched before sample next: no count since prev re-armed it.
    bool LatchedBetween(const short* counts, int prev, int next, bool low) const {
        return prev >= 0 && FindCountInRange(counts, prev + 1, next, low ? RearmLow : RearmHigh) == next;
    }
};

// The comparator's four comparisons over a block of counts, one bit per count (bit k for
// counts[k]): set where the count lies in the comparison's range.
struct stComparatorMasks {
    uint64_t Rising = 0, Falling = 0, RearmLow = 0, RearmHigh = 0;
};

// A hysteresis comparator stepped through one block's masks: rise(at) and fall(at) for each of
// its edges in turn (at, the edge's place in the block), and its level and latch after the block.
// A latched comparator re-arms first, then compares that same sample; an edge latches it again
// from the next sample on. Each level looks at its own two masks only.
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

// FindCountInRange over one trace of counts for one range, the range's comparison taken 64
// counts at a time and kept as a mask for the block in hand: for a walk that asks for a level
// a few samples on, many times within a block.
class stRangeCursor {
public:
    stRangeCursor(stCountRange range, const short* counts, int count)
        : m_range(range), m_counts(counts), m_count(count)
#if defined(__SSE2__)
          ,
          m_lanes(range)
#endif
    {
    }

    // As FindCountInRange for from and to within [0, count].
    int Find(int from, int to) {
        int i = from;
        while (i < to) {
            const int base = i & ~63;
            const int end = to - base < 64 ? to - base : 64;
            uint64_t ahead = Block(base) & (~uint64_t(0) << (i - base));
            if (end < 64)
                ahead &= (uint64_t(1) << end) - 1;
            if (ahead != 0)
                return base + __builtin_ctzll(ahead);
            i = base + end;
        }
        return to;
    }

    // The comparison's mask of the block of 64 counts from base (a multiple of 64 below count).
    uint64_t BlockMask(int base) {
        return Block(base);
    }

private:
    stCountRange m_range;
    const short* m_counts;
    int m_count;
    int m_base = -1;
    uint64_t m_mask = 0;
#if defined(__SSE2__)
    stCountLanes m_lanes;
#endif

    uint64_t Block(int base) {
        if (base != m_base) {
            m_base = base;
            const int n = m_count - base < 64 ? m_count - base : 64;
#if defined(__SSE2__)
            if (n == 64 && !m_range.Empty())
                m_mask = ~OutsideMask64(m_lanes, m_counts + base);
            else
#endif
            {
                m_mask = 0;
                for (int k = 0; k < n; k++)
                    m_mask |= static_cast<uint64_t>(m_range.Holds(m_counts[base + k])) << k;
            }
        }
        return m_mask;
    }
};

// stCountComparator::NextEdge over one trace of counts, its comparisons taken 64 counts at a
// time and kept as masks for the block in hand: a walk that asks again and again a few samples
// further on compares each count once, and each question is a few bit steps. It pays where the
// questions come every few samples on two lines at once (I2C); a walk that asks once a bit is
// better served by the comparator's own search.
class stEdgeCursor {
public:
    stEdgeCursor(const stCountComparator& comparator, const short* counts, int count)
        : m_blocks(comparator, counts, count) {}

    // As stCountComparator::NextEdge for from and to within [0, count].
    int NextEdge(int from, int to, bool low, bool& latched) {
        if (from >= to)
            return to;
        int base = from & ~63;
        uint64_t ahead = ~uint64_t(0) << (from - base); // the samples of the block still asked about
        for (;;) {
            const stComparatorMasks& m = Block(base);
            const bool last = to - base <= 64;
            if (last)
                ahead &= ~uint64_t(0) >> (64 - (to - base));
            if (latched) {
                const uint64_t rearm = (low ? m.RearmLow : m.RearmHigh) & ahead;
                // The re-arming sample itself may cross: the comparator re-arms before it compares.
                latched = rearm == 0;
                ahead = rearm == 0 ? 0 : ahead & (~uint64_t(0) << __builtin_ctzll(rearm));
            }
            const uint64_t edge = (low ? m.Rising : m.Falling) & ahead;
            if (edge != 0)
                return base + __builtin_ctzll(edge);
            if (last)
                return to;
            base += 64;
            ahead = ~uint64_t(0);
        }
    }

    // The detector at level low with latch latched carried through every edge in [from, to)
    // (within [0, count]), as the comparator run on each sample leaves it: true when the last
    // sample, to - 1, makes an edge.
    bool PassEdges(int from, int to, bool& low, bool& latched) {
        bool lastEdge = false;
        for (int base = from & ~63; base < to; base += 64) {
            const stComparatorMasks& m = Block(base);
            uint64_t ahead = base < from ? ~uint64_t(0) << (from - base) : ~uint64_t(0);
            if (to - base < 64)
                ahead &= ~uint64_t(0) >> (64 - (to - base));
            for (;;) {
                if (latched) {
                    const uint64_t rearm = (low ? m.RearmLow : m.RearmHigh) & ahead;
                    if (rearm == 0)
                        break;
                    latched = false;
                    ahead &= ~uint64_t(0) << __builtin_ctzll(rearm);
                }
                const uint64_t edge = (low ? m.Rising : m.Falling) & ahead;
                if (edge == 0)
                    break;
                // An edge flips the level and latches the detector.
                const int at = __builtin_ctzll(edge);
                low = !low;
                latched = true;
                lastEdge = base + at == to - 1;
                ahead &= ~uint64_t(1) << at;
            }
        }
        return lastEdge;
    }

    // The masks of the block of 64 samples from base (a multiple of 64 below count), for a walk
    // that works through a block's events itself with the steps below.
    const stComparatorMasks& BlockMasks(int base) { return Block(base); }

    // Within one block's masks m: the first sample of span (one bit per sample) at which the
    // detector at level low with latch latched reports an edge, as a single bit (0 when none).
    // The latch becomes what it is before that sample, or after span when there is none.
    static uint64_t FirstEdge(const stComparatorMasks& m, uint64_t span, bool low, bool& latched) {
        if (latched) {
            const uint64_t rearm = (low ? m.RearmLow : m.RearmHigh) & span;
            if (rearm == 0)
                return 0;
            // The re-arming sample itself may cross: the comparator re-arms before it compares.
            latched = false;
            span &= ~uint64_t(0) << __builtin_ctzll(rearm);
        }
        const uint64_t edge = (low ? m.Rising : m.Falling) & span;
        return edge & (~edge + 1);
    }

    // The detector carried through the samples of span (one bit per sample, in one block's
    // masks m), as the comparator run on each leaves it: the samples at which it reports an edge.
    static uint64_t EdgesIn(const stComparatorMasks& m, uint64_t span, bool& low, bool& latched) {
        uint64_t edges = 0;
        for (;;) {
            const uint64_t edge = FirstEdge(m, span, low, latched);
            if (edge == 0)
                return edges;
            // An edge flips the level and latches the detector.
            low = !low;
            latched = true;
            edges |= edge;
            span &= ~(edge | (edge - 1));
        }
    }

private:
    stComparatorBlocks m_blocks;

    const stComparatorMasks& Block(int base) { return m_blocks.Block(base); }
};

// The smallest and largest count of the blocks of 64 of one trace of counts, for a walk that
// passes a few samples at a time and asks whether any of them changes an extreme it keeps: a
// block whose counts all lie within the extremes is passed without looking at its samples.
class stBlockExtremes {
public:
    stBlockExtremes(const short* counts, int count) : m_counts(counts), m_count(count) {}

    // True when every count in [from, to) lies in range, told from the smallest and largest
    // count of each block of 64 that the span touches; false means only that one of those blocks
    // holds a count outside it.
    bool BlocksWithin(int from, int to, stCountRange range) {
        for (int base = from & ~63; base < to; base += 64) {
            Extremes(base);
            if (m_smallest < range.Low || m_largest > range.High)
                return false;
        }
        return true;
    }

private:
    const short* m_counts;
    int m_count;
    int m_extremesBase = -1;
    int m_smallest = 0, m_largest = 0;

    void Extremes(int base) {
        if (base == m_extremesBase)
            return;
        m_extremesBase = base;
        const short* c = m_counts + base;
        const int n = m_count - base < 64 ? m_count - base : 64;
#if defined(__SSE2__)
        if (n == 64) {
            __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), hi = lo;
            for (int k = 8; k < 64; k += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
                lo = _mm_min_epi16(lo, v);
                hi = _mm_max_epi16(hi, v);
            }
            lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
            hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
            lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
            hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
            lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, _MM_SHUFFLE(2, 3, 0, 1)));
            hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, _MM_SHUFFLE(2, 3, 0, 1)));
            m_smallest = static_cast<short>(_mm_cvtsi128_si32(lo));
            m_largest = static_cast<short>(_mm_cvtsi128_si32(hi));
            return;
        }
#endif
        int smallest = c[0], largest = c[0];
        for (int k = 1; k < n; k++) {
            smallest = c[k] < smallest ? c[k] : smallest;
            largest = c[k] > largest ? c[k] : largest;
        }
        m_smallest = smallest;
        m_largest = largest;
    }
};

// The smallest and largest count in [from, to) (from < to), eight at a time.
struct stCountExtremes {
    int Smallest, Largest;
};
inline stCountExtremes CountExtremes(const short* counts, int from, int to) {
    int smallest = counts[from], largest = counts[from];
    int i = from;
#if defined(__SSE2__)
    if (to - from >= 8) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + from)), hi = lo;
        for (i = from + 8; i + 8 <= to; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
            lo = _mm_min_epi16(lo, v);
            hi = _mm_max_epi16(hi, v);
        }
        // The last eight, overlapping the ones before: the extremes do not mind.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + to - 8));
        lo = _mm_min_epi16(lo, v);
        hi = _mm_max_epi16(hi, v);
        alignas(16) short l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
        for (int k = 0; k < 8; k++) {
            smallest = l[k] < smallest ? l[k] : smallest;
            largest = h[k] > largest ? h[k] : largest;
        }
        return {smallest, largest};
    }
#endif
    for (; i < to; i++) {
        smallest = counts[i] < smallest ? counts[i] : smallest;
        largest = counts[i] > largest ? counts[i] : largest;
    }
    return {smallest, largest};
}

// Sum of the counts in [from, to).
inline int64_t CountSum(const short* counts, int from, int to) {
    int64_t sum = 0;
    int i = from;
#if defined(__SSE2__)
    // Pairs of counts summed into four 32-bit lanes, sixteen counts a step; a lane gains at most
    // 2 * 2^16 a step, so it is carried into the sum every 8192 steps, well before it can overflow.
    const __m128i ones = _mm_set1_epi16(1);
    while (to - i >= 16) {
        const int steps = std::min((to - i) / 16, 8192);
        __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (int k = 0; k < steps; k++, i += 16) {
            a = _mm_add_epi32(
                a, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i)), ones));
            b = _mm_add_epi32(
                b, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i + 8)), ones));
        }
        alignas(16) int32_t la[4], lb[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(la), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(lb), b);
        for (int k = 0; k < 4; k++)
            sum += int64_t(la[k]) + lb[k];
    }
#endif
    for (; i < to; i++)
        sum += counts[i];
    return sum;
}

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

// The counts c for which c * scale >= level, and those for which c * scale <= level, for
// a finite scale (an infinite one makes count 0 a hole: 0 * inf is not a number).
stCountRange CountsAtOrAbove(double level, double scale);
stCountRange CountsAtOrBelow(double level, double scale);

// The counts c for which c * scale is neither below low nor above high: the samples
// that change neither of a minimum low and a maximum high. None unless scale > 0.
stCountRange CountsBetween(double low, double high, double scale);

// FirstIndexAtTime over [0, count) for the time last asked, found again only when the time
// has moved (for one count): a walk asks at every event for the time its state waits for.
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
