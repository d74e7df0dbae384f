#include "stCountScan.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stComparatorMasks.h"
#include "stCountExtremes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Two pairs of lanes pass a span in a quarter of the steps; the rest, fewer than 32 counts, as
// CountExtremes does.
stCountExtremes SpanExtremes(const short* c, int from, int to) {
#if defined(__SSE2__)
    if (to - from >= 32) {
        auto load = [c](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at)); };
        __m128i lo0 = load(from), hi0 = lo0, lo1 = load(from + 8), hi1 = lo1;
        int i = from;
        for (; i + 32 <= to; i += 32) {
            const __m128i a = load(i), b = load(i + 8), d = load(i + 16), e = load(i + 24);
            lo0 = _mm_min_epi16(lo0, _mm_min_epi16(a, d));
            hi0 = _mm_max_epi16(hi0, _mm_max_epi16(a, d));
            lo1 = _mm_min_epi16(lo1, _mm_min_epi16(b, e));
            hi1 = _mm_max_epi16(hi1, _mm_max_epi16(b, e));
        }
        alignas(16) short l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm_min_epi16(lo0, lo1));
        _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_max_epi16(hi0, hi1));
        stCountExtremes e = i < to ? CountExtremes(c, i, to) : stCountExtremes{l[0], h[0]};
        for (int k = 0; k < 8; k++) {
            e.Smallest = std::min(e.Smallest, int(l[k]));
            e.Largest = std::max(e.Largest, int(h[k]));
        }
        return e;
    }
#endif
    return CountExtremes(c, from, to);
}

namespace {

// Makes the comparator's masks of the pre-scan's blocks of 64 counts, and keeps the smallest and
// largest count compared on the way. Block fills the masks of counts[0 .. 63] and tells whether the
// block is settled: no count lies between the re-arm levels, so each re-arms one level or the
// other, the rising mask is the upper re-arm's, and the falling mask is the lower re-arm's (the
// complement of the rising one). Eight counts a step, the re-arm comparisons first: a settled
// block needs no others.
class stScanBlocks {
public:
    explicit stScanBlocks(const stCountComparator& c) : m_lanes(c), m_beyond(m_lanes.RearmsBeyond()) {
#if defined(__SSE2__)
        m_low = _mm_set1_epi16(static_cast<short>(std::clamp(c.RearmLow.High, -32768, 32767)));
        m_high = _mm_set1_epi16(static_cast<short>(std::clamp(c.RearmHigh.Low, -32768, 32767)));
        m_smallest = _mm_set1_epi16(32767);
        m_largest = _mm_set1_epi16(-32768);
#endif
    }

    bool Block(const short* counts, stComparatorMasks& m) {
#if defined(__SSE2__)
        if (m_beyond) {
            uint64_t lo = 0, hi = 0; // counts above the lower re-arm level, below the upper one
            __m128i smallest = m_smallest, largest = m_largest;
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
                lo |= LaneBits(_mm_cmpgt_epi16(a, m_low), _mm_cmpgt_epi16(b, m_low)) << (16 * k);
                hi |= LaneBits(_mm_cmplt_epi16(a, m_high), _mm_cmplt_epi16(b, m_high)) << (16 * k);
                smallest = _mm_min_epi16(smallest, _mm_min_epi16(a, b));
                largest = _mm_max_epi16(largest, _mm_max_epi16(a, b));
            }
            m_smallest = smallest;
            m_largest = largest;
            if ((lo & hi) == 0) {
                m.RearmLow = m.Falling = ~lo;
                m.RearmHigh = m.Rising = ~hi;
                return true;
            }
            m = m_lanes.WholeBlock(counts);
            return false;
        }
        __m128i smallest = m_smallest, largest = m_largest;
        for (int k = 0; k < 64; k += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + k));
            smallest = _mm_min_epi16(smallest, a);
            largest = _mm_max_epi16(largest, a);
        }
        m_smallest = smallest;
        m_largest = largest;
        m = m_lanes.WholeBlock(counts);
        return false;
#else
        const stCountExtremes e = CountExtremes(counts, 0, 64);
        m_smallestCount = std::min(m_smallestCount, e.Smallest);
        m_largestCount = std::max(m_largestCount, e.Largest);
        m = m_lanes.Masks(counts, 64);
        return false;
#endif
    }

    // The extremes of the counts of the blocks passed, folded into smallest and largest.
    void FoldExtremes(int& smallest, int& largest) const {
#if defined(__SSE2__)
        alignas(16) short l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), m_smallest);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), m_largest);
        for (int k = 0; k < 8; k++) {
            smallest = std::min(smallest, int(l[k]));
            largest = std::max(largest, int(h[k]));
        }
#else
        smallest = std::min(smallest, m_smallestCount);
        largest = std::max(largest, m_largestCount);
#endif
    }

private:
    stComparatorLanes m_lanes;
    bool m_beyond;
#if defined(__SSE2__)
    __m128i m_low, m_high, m_smallest, m_largest;
#else
    int m_smallestCount = 32767, m_largestCount = -32768;
#endif
};

// The edges a pass finds, in order: counted, logged with Keep, the first noted, and each fall
// after a rise at or past firstTimed timed as a high pulse (one begun at sample 0 is cut short by
// the start of the capture).
template <bool Keep> struct stPassEdges {
    cqlmzyvCrossingLog::Writer writer;
    const double step;
    const bool timedBySamples;
    const int firstTimed;
    int riseAt;
    double shortest;
    int crossings = 0;
    int firstEdge = -1;
    // Only the pulses of the fewest samples so far are timed, when more samples mean more time.
    int fewest = INT_MAX;

    stPassEdges(const stCountScanner& scan, stCountScan& s, cqlmzyvCrossingLog& log)
        : writer(log, s.lastEdge), step(scan.step), timedBySamples(scan.timedBySamples),
          firstTimed(s.firstTimed), riseAt(s.riseAt), shortest(s.shortest) {}

    [[gnu::always_inline]] void Edge(int at) {
        if (Keep)
            writer.Add(at);
        if (crossings++ == 0)
            firstEdge = at;
    }
    [[gnu::always_inline]] void Rise(int at) {
        Edge(at);
        riseAt = at;
    }
    [[gnu::always_inline]] void Fall(int at) {
        Edge(at);
        if (riseAt >= firstTimed && (at - riseAt <= fewest || !timedBySamples)) {
            fewest = at - riseAt;
            const double pulse = at * step - riseAt * step;
            if (pulse < shortest)
                shortest = pulse;
        }
    }

    // The edges of a settled block at base (see stScanBlocks), told from high, its rising
    // mask; low and latched go in as they stand before the block and come out as after it. Every
    // count of a settled block re-arms the level of its kind, so there is an edge at each change
    // from one kind of count to the other, unless a change follows another at once (the comparator
    // is still latched there): then false, with nothing done.
    [[gnu::always_inline]] bool SettledBlock(uint64_t high, int base, bool& low, bool& latched) {
        // The sample before the block counts as one of the current level's kind, and a latched
        // comparator as a change at that sample.
        const uint64_t changes = high ^ (high << 1 | uint64_t(!low));
        if ((changes & (changes << 1 | uint64_t(latched))) != 0)
            return false;
        uint64_t e = changes;
        auto next = [&e, base] {
            const int at = base + __builtin_ctzll(e);
            e &= e - 1;
            return at;
        };
        // Edges alternate, the first a rise from the low level.
        if (low) {
            while (e != 0) {
                Rise(next());
                if (e == 0)
                    break;
                Fall(next());
            }
        } else {
            while (e != 0) {
                Fall(next());
                if (e == 0)
                    break;
                Rise(next());
            }
        }
        low = (high >> 63) == 0;
        latched = (changes >> 63) != 0;
        return true;
    }
};

// What a pass over a stretch of counts is given: the stretch, the state it starts from and
// leaves, and the log its edges go to.
struct stCountPass {
    stCountScan& s;
    int from, to;
    cqlmzyvCrossingLog& log;
};

// The pass 64 counts at a time: the comparator's four comparisons become bit masks of a block
// (stScanBlocks makes them), and its state moves from one set bit to the next; the counts of the
// last, partial block are compared one by one. Flattened: the blocks' steps are taken inline.
template <bool Keep> [[gnu::flatten]] void ScanPass(const stCountScanner& scan, const stCountPass& pass) {
    stScanBlocks blocks(scan.comparator);
    stCountScan& s = pass.s;
    const short* c = scan.c;
    const int from = pass.from, to = pass.to;
    const stCountComparator& comparator = scan.comparator;
    stPassEdges<Keep> edges(scan, s, pass.log);
    bool low = s.low;
    bool latched = s.latched;
    // A stretch none of whose counts lies in the one range the comparator waits for (its re-arm
    // level while latched, else the crossing) changes nothing: long idle stretches are passed by
    // their extremes alone. A stretch is looked at only after a block without an edge, so that a
    // busy bus takes the blocks' masks straight away. Every count lies in a stretch looked at, a
    // block compared or the rest after the last block: the extremes of these are the trace's.
    constexpr int kStretch = 512;
    int i = from, busyUntil = from;
    int smallest = to > from ? c[from] : 0, largest = smallest;
    bool quiet = true; // the last block compared had no edge
    for (; i + 64 <= to; i += 64) {
        if (quiet && i >= busyUntil && i + kStretch <= to) {
            const stCountRange& waited = latched ? (low ? comparator.RearmLow : comparator.RearmHigh)
                                                 : (low ? comparator.Rising : comparator.Falling);
            const stCountExtremes e = SpanExtremes(c, i, i + kStretch);
            smallest = std::min(smallest, e.Smallest);
            largest = std::max(largest, e.Largest);
            if (waited.Empty() || e.Largest < waited.Low || e.Smallest > waited.High) {
                i += kStretch - 64;
                continue;
            }
            busyUntil = i + kStretch;
        }
        stComparatorMasks m;
        const int before = edges.crossings;
        if (!(blocks.Block(c + i, m) && edges.SettledBlock(m.Rising, i, low, latched)))
            StepComparatorBlock(
                m, low, latched, [&](int at) { edges.Rise(i + at); }, [&](int at) { edges.Fall(i + at); });
        quiet = edges.crossings == before;
    }
    blocks.FoldExtremes(smallest, largest);
    if (i < to) {
        const stCountExtremes e = CountExtremes(c, i, to);
        smallest = std::min(smallest, e.Smallest);
        largest = std::max(largest, e.Largest);
    }
    if (to > from) {
        s.smallest = smallest;
        s.largest = largest;
    }
    const stComparatorLevels& v = scan.levels;
    for (; i < to; i++) {
        const bool wasLow = low;
        if (!cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, c[i] * scan.scale, v))
            continue;
        if (wasLow)
            edges.Rise(i);
        else
            edges.Fall(i);
    }
    s.low = low;
    s.latched = latched;
    s.riseAt = edges.riseAt;
    s.crossings += edges.crossings;
    s.shortest = edges.shortest;
    s.firstEdge = edges.firstEdge;
    if (Keep) {
        s.lastEdge = edges.writer.Last();
        edges.writer.Leave();
    }
}

} // namespace

stCountScanner::stCountScanner(const cqlmzyvWaveForm& trace, const stComparatorLevels& l)
    : c(trace.Samples.data), n(trace.SampleCount()), scale(trace.VoltsPerCount), step(trace.TimeStep),
      timedBySamples(step > 0 && std::isfinite(step * n)), levels(l), comparator(l, scale) {}

template <bool Keep>
void stCountScanner::Scan(stCountScan& s, int from, int to, cqlmzyvCrossingLog& log) const {
    ScanPass<Keep>(*this, {s, from, to, log});
}

template void stCountScanner::Scan<true>(stCountScan&, int, int, cqlmzyvCrossingLog&) const;
template void stCountScanner::Scan<false>(stCountScan&, int, int, cqlmzyvCrossingLog&) const;
