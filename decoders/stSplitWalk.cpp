/*
 * Holds the process-wide settings that decide whether and how a long trace is walked in pieces,
 * and finds where such a trace may be cut. WalkSplit and SetWalkSplit read and store the settings
 * as relaxed atomics; SplitPieces turns them into a piece count for one trace; FindIdleCuts then
 * picks cut samples that end long stretches with no count in range, each with the comparator state
 * its piece starts from.
 */
#include "stSplitWalk.h"

#include <atomic>

namespace {

std::atomic<int> gThreads{std::min(cqlmParallel::ProcessorCount(), 8)};
std::atomic<int> gLeast{4 << 20};
std::atomic<int> gPieceSamples{1 << 20};
std::atomic<int> gPieceCrossings{20000};
std::atomic<int> gPieces{0};

} // namespace

stWalkSplit WalkSplit() {
    return {gThreads.load(std::memory_order_relaxed), gLeast.load(std::memory_order_relaxed),
            gPieceSamples.load(std::memory_order_relaxed), gPieceCrossings.load(std::memory_order_relaxed),
            gPieces.load(std::memory_order_relaxed)};
}

// Floors keep SplitPieces's divisions off zero: threads and piece sizes become at least 1, pieces
// at least 0 (0: one piece per thread).
void SetWalkSplit(const stWalkSplit& split) {
    gThreads.store(std::max(split.Threads, 1), std::memory_order_relaxed);
    gLeast.store(split.LeastSamples, std::memory_order_relaxed);
    gPieceSamples.store(std::max(split.PieceSamples, 1), std::memory_order_relaxed);
    gPieceCrossings.store(std::max(split.PieceCrossings, 1), std::memory_order_relaxed);
    gPieces.store(std::max(split.Pieces, 0), std::memory_order_relaxed);
}

// The smallest of the threads (or fixed pieces), whole PieceSamples blocks and whole
// PieceCrossings blocks; e.g. 8 threads, 10,000,000 samples, 100,000 crossings gives min(8, 9, 5)
// = 5.
int SplitPieces(const stWalkSplit& split, int count, int crossings) {
    if ((split.Threads <= 1 && split.Pieces <= 1) || count < split.LeastSamples)
        return 0;
    return std::min({split.Pieces > 0 ? split.Pieces : split.Threads, count / split.PieceSamples,
                     crossings / split.PieceCrossings});
}

int RowErrors(const cqlmzyvWaveFormAnalysis& d, int first) {
    int errors = 0;
    // A negative first counts from row 0.
    for (int i = std::max(first, 0); i < d.Results.Count(); i++)
        errors += d.Results.Item(i)->ErrorCount;
    return errors;
}

std::vector<stIdleCut> FindIdleCuts(const short* counts, int count, int pieces, int least, int gap,
                                    stCountRange range, const stCountComparator& comparator, bool idleLow) {
    std::vector<stIdleCut> cuts;
    if (pieces < 2 || gap < 1 || gap >= count)
        return cuts;
    // The search begins gap samples early so a quiet stretch ending exactly at from still
    // qualifies.
    int64_t from = std::max<int64_t>(least, count / pieces); // where the next cut is looked for
    int j = static_cast<int>(std::max<int64_t>(0, from - gap));
    while (j < count) {
        const int c = FindCountInRange(counts, j, count, range, count);
        if (c >= count || int64_t(count) - c < least)
            break;
        if (c - j >= gap && c >= from) {
            // The comparator at the idle level before the stretch, latched unless a count in the
            // stretch re-armed it, carried through any edge there.
            bool low = idleLow, latched = true;
            // Replays the comparator over the quiet stretch so the piece starts in the state a
            // full walk would reach at c.
            for (int k = c - gap;;) {
                k = comparator.NextEdge(counts, k, c, low, latched, count);
                if (k >= c)
                    break;
                low = !low;
                latched = true;
                k++;
            }
            cuts.push_back({c, low, latched});
            if (static_cast<int>(cuts.size()) == pieces - 1)
                break;
            // The next cut lies at least least samples on and no earlier than the next even share;
            // 64-bit math keeps count times cuts from overflowing.
            from = std::max<int64_t>(int64_t(c) + least, int64_t(count) * int64_t(cuts.size() + 1) / pieces);
            j = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(int64_t(c) + 1, from - gap)));
            continue;
        }
        // Past the run in range from c: a stretch outside it may begin there.
        j = FindCount<true>(counts, c, count, range, count);
    }
    return cuts;
}
