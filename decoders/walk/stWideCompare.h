#pragma once

// Comparator masks of blocks of 64 counts taken sixteen counts at a time, on processors that can
// (x86-64 with AVX2, asked at run time); the walks that use them fall back on the eight-lane
// comparisons of cqlmzyvCountSearch.h elsewhere, and where MORVANE_NO_WIDE_COMPARE is defined. The
// masks are the same either way.

#include <algorithm>
#include <cstdint>

#include "cqlmzyvCountSearch.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORVANE_NO_WIDE_COMPARE)
#include <immintrin.h>
#define MORVANE_WIDE_COMPARE 1
#endif

#if defined(MORVANE_WIDE_COMPARE)
// Whether the processor compares sixteen counts at once.
inline bool WideCompareAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Counts[0 .. 63] in four sets of sixteen lanes, the halves swapped (counts 0-7 and 16-23, then
// 8-15 and 24-31, and the same for the next 32) so that packing two comparisons puts the counts'
// bytes in order.
[[gnu::target("avx2"), gnu::always_inline]] inline void WideLoad(const short* counts, __m256i (&v)[4]) {
    for (int k = 0; k < 2; k++) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + 32 * k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + 32 * k + 16));
        v[2 * k] = _mm256_permute2x128_si256(x, y, 0x20);
        v[2 * k + 1] = _mm256_permute2x128_si256(x, y, 0x31);
    }
}

// Bit j set when count j of counts loaded by WideLoad lies below bound.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t WideBelow(const __m256i (&v)[4], short bound) {
    const __m256i b = _mm256_set1_epi16(bound);
    const uint64_t low = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(_mm256_cmpgt_epi16(b, v[0]), _mm256_cmpgt_epi16(b, v[1]))));
    const uint64_t high = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(_mm256_cmpgt_epi16(b, v[2]), _mm256_cmpgt_epi16(b, v[3]))));
    return low | high << 32;
}

// Bit j set when count j lies above bound.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t WideAbove(const __m256i (&v)[4], short bound) {
    const __m256i b = _mm256_set1_epi16(bound);
    const uint64_t low = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(_mm256_cmpgt_epi16(v[0], b), _mm256_cmpgt_epi16(v[1], b))));
    const uint64_t high = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(_mm256_cmpgt_epi16(v[2], b), _mm256_cmpgt_epi16(v[3], b))));
    return low | high << 32;
}

// A comparator whose four ranges each run from one end of a short's range (see
// stComparatorLanes::OneSided), its masks of 64 counts taken sixteen counts at a time.
class WideComparator {
public:
    explicit WideComparator(const stCountComparator& c)
        : m_rising(Bound(c.Rising.Low)), m_rearmHigh(Bound(c.RearmHigh.Low)),
          m_rearmLow(Bound(c.RearmLow.High)), m_falling(Bound(c.Falling.High)) {
        const stCountRange* r[4] = {&c.Rising, &c.Falling, &c.RearmLow, &c.RearmHigh};
        for (int k = 0; k < 4; k++)
            m_keep[k] = r[k]->Empty() ? 0 : ~uint64_t(0);
        // Equal thresholds: the falling range holds exactly the counts the rising one does not.
        m_complement = !c.Rising.Empty() && !c.Falling.Empty() && c.Falling.High + 1 == c.Rising.Low;
    }

    // The masks of the counts loaded by WideLoad.
    [[gnu::target("avx2"), gnu::always_inline]] inline void Fill(const __m256i (&v)[4],
                                                                 stComparatorMasks& m) const {
        m.Rising = ~WideBelow(v, m_rising) & m_keep[0];
        m.RearmHigh = ~WideBelow(v, m_rearmHigh) & m_keep[3];
        m.RearmLow = ~WideAbove(v, m_rearmLow) & m_keep[2];
        m.Falling = m_complement ? ~m.Rising : ~WideAbove(v, m_falling) & m_keep[1];
    }

    static short Bound(int count) { return static_cast<short>(std::clamp(count, -32768, 32767)); }

private:
    // The lower bounds of the ranges that run up, the upper bounds of those that run down.
    short m_rising, m_rearmHigh, m_rearmLow, m_falling;
    uint64_t m_keep[4]; // Rising, Falling, RearmLow, RearmHigh: none when the range is empty
    bool m_complement = false;
};
#endif

#if defined(MORVANE_WIDE_COMPARE)
// One trace's comparator masks of its whole blocks of 64 counts, taken sixteen counts at a time,
// with the block asked about last kept in hand; none when the processor cannot or the comparator
// is not one-sided.
class stWideMasks {
public:
    stWideMasks(const stCountComparator& c, const short* counts, int count, bool wide)
        : m_comparator(c), m_counts(counts),
          m_whole(wide && WideCompareAvailable() && stComparatorLanes(c).OneSided() ? count & ~63 : 0) {}

    // Whether the block from base (a multiple of 64) is one this gives.
    bool Holds(int base) const { return base < m_whole; }
    // The masks of the block from base, which Holds.
    const stComparatorMasks& Block(int base) {
        if (base != m_base)
            Load(base);
        return m_masks;
    }

private:
    WideComparator m_comparator;
    const short* m_counts;
    int m_whole;
    int m_base = -1;
    stComparatorMasks m_masks;

    [[gnu::target("avx2")]] void Load(int base) {
        m_base = base;
        __m256i v[4];
        WideLoad(m_counts + base, v);
        m_comparator.Fill(v, m_masks);
    }
};
#endif
