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

void SetWalkSplit(const stWalkSplit& split) {
    gThreads.store(std::max(split.Threads, 1), std::memory_order_relaxed);
    gLeast.store(split.LeastSamples, std::memory_order_relaxed);
    gPieceSamples.store(std::max(split.PieceSamples, 1), std::memory_order_relaxed);
    gPieceCrossings.store(std::max(split.PieceCrossings, 1), std::memory_order_relaxed);
    gPieces.store(std::max(split.Pieces, 0), std::memory_order_relaxed);
}

int SplitPieces(const stWalkSplit& split, int count, int crossings) {
    if ((split.Threads <= 1 && split.Pieces <= 1) || count < split.LeastSamples)
        return 0;
    return std::min({split.Pieces > 0 ? split.Pieces : split.Threads, count / split.PieceSamples,
                     crossings / split.PieceCrossings});
}

int RowErrors(const cqlmzyvWaveFormAnalysis& d, int first) {
    int errors = 0;
    for (int i = std::max(first, 0); i < d.Results.Count(); i++)
        errors += d.Results.Item(i)->ErrorCount;
    return errors;
}
