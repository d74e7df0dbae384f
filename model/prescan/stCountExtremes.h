#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stCountRange.h"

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
