/*
 * Counts the pieces a trace is cut into for a split walk, and sums a decoder's row errors from a
 * given row on.
 */
#include "stSplitWalk.h"

int SplitPieces(const stWalkSplit& split, int count, int crossings) {
    // No split (0) when neither threads nor pieces exceed one, or the trace is shorter than
    // LeastSamples.
    if ((split.Threads <= 1 && split.Pieces <= 1) || count < split.LeastSamples)
        return 0;
    // The piece count is capped by the sample count and the crossing count per piece; the max with
    // 1 avoids a division by zero.
    return std::min({split.Pieces > 0 ? split.Pieces : split.Threads, count / std::max(split.PieceSamples, 1),
                     crossings / std::max(split.PieceCrossings, 1)});
}

int RowErrors(const cqlmzyvWaveFormAnalysis& d, int first) {
    int errors = 0;
    for (int i = std::max(first, 0); i < d.Results.Count(); i++)
        errors += d.Results.Item(i)->ErrorCount;
    return errors;
}
