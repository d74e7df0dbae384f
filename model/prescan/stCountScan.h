#pragma once

#include "cqlmzyvCrossingLog.h"
#include "stCountComparator.h"
#include "stCountExtremes.h"
#include "stDecodeTuning.h"

class cqlmzyvWaveForm;

// The pre-scan's pass over a trace of 16-bit counts: the hysteresis comparator run over every
// count, which counts its crossings, times the shortest high pulse, finds the extremes of the
// counts and, when asked, logs its edges (cqlmzyvCrossingLog). The comparisons are made as count
// ranges (stCountRange.h), 64 counts a block; a long trace is scanned in parts on several
// threads whose results are joined into those of one pass.

// A pass of the pre-scan comparator over part of a trace of counts: what it starts from, and
// what it leaves.
struct stCountScan {
    bool low = true;
    bool latched = false;
    // The last rise (0 before the first); a fall after a rise at or past firstTimed times a high
    // pulse. Rises before it are not timed here: at sample 0 the pulse is cut short by the start
    // of the capture, and a part's head is timed where the parts are joined.
    int riseAt = 0;
    int firstTimed = 1;
    int lastEdge = -1;  // the last edge, for the crossing log's distances
    int firstEdge = -1; // the first edge of the pass, -1 for none
    int crossings = 0;
    double shortest = 1e6;         // microseconds
    int smallest = 0, largest = 0; // of the counts passed, when there are any
};

// The pre-scan comparator over one trace of counts, and the way its passes are taken.
struct stCountScanner {
    const short* c;
    int n;
    double scale, step;
    // On a grid of positive, finite step a pulse of more samples is the longer in time.
    bool timedBySamples;
    stComparatorLevels levels;
    stCountComparator comparator;
    stPreScanSplit split{1, 0, 0}; // one pass unless told

    stCountScanner(const cqlmzyvWaveForm& trace, const stComparatorLevels& levels);

    // One pass over counts [from, to) from the state in s, which it leaves there. Keep: the edges
    // go into log as well, after s.lastEdge.
    template <bool Keep> void Scan(stCountScan& s, int from, int to, cqlmzyvCrossingLog& log) const;
};

// The pre-scan of the whole trace from the low, unlatched state in s: one pass, or parts as
// scan.split says, which leave in s what one pass leaves. keep: the edges in log, begun and ended.
void ScanCounts(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log, bool keep);

// CountExtremes for long spans: 32 counts a step.
stCountExtremes SpanExtremes(const short* c, int from, int to);
