#pragma once

#include <cstdint>

#include "stComparatorMasks.h"
#include "stCountCursors.h"
#include "stWalkDetector.h"

// The samples [from, to) of the block of 64 that starts at base, one bit each: from lies in the
// block, to may lie past its end.
inline uint64_t BlockSamples(int base, int from, int to) {
    const uint64_t onward = ~uint64_t(0) << (from - base);
    return to - base >= 64 ? onward : onward & ~(~uint64_t(0) << (to - base));
}

// The first sample of mask (not 0), taken out of ahead with every sample before it: its place in
// the block.
inline int TakeFirst(uint64_t mask, uint64_t& ahead) {
    const uint64_t first = mask & (~mask + 1);
    ahead &= ~(first | (first - 1));
    return __builtin_ctzll(first);
}

// One line's edge detector run over samples [First, End) of one block of 64 at once, from the
// block's comparator masks: the edges it reports there, the detector left as it stands after
// End - 1. The bit walks of the clocked decoders look for their events among these edges rather
// than visit each sample, and Leave puts the detector back to where the walk goes on.
struct stBlockEdges {
    const stComparatorMasks& Masks;
    int Base, First, End;
    bool LowBefore, LatchedBefore; // the detector before sample First
    uint64_t Edges;                // bit k: an edge at sample Base + k

    stBlockEdges(const stComparatorMasks& masks, int base, int first, int end, stWalkDetector& line)
        : Masks(masks), Base(base), First(first), End(end), LowBefore(line.Low), LatchedBefore(line.Latched),
          Edges(stEdgeCursor::EdgesIn(masks, BlockSamples(base, first, end), line.Low, line.Latched)) {}

    // The detector of line as it stands before sample p (First <= p <= End), with LastEdge that of
    // sample p - 1 when the walk passed it here.
    void Leave(int p, stWalkDetector& line) const {
        if (p < End) {
            line.Low = LowBefore;
            line.Latched = LatchedBefore;
            stEdgeCursor::EdgesIn(Masks, BlockSamples(Base, First, p), line.Low, line.Latched);
        }
        if (p > First)
            line.LastEdge = (Edges >> (p - 1 - Base)) & 1;
    }
};
