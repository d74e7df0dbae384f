#include "stCountScan.h"

#include <algorithm>
#include <vector>

#include "cqlmParallel.h"
#include "stComparatorMasks.h"
#include "stCountExtremes.h"

// The pre-scan of a long trace in parts on several threads, joined into what one pass leaves.

namespace {

// A part of a trace of counts scanned, on a thread of its own, from a state the comparator may not
// be in there: low and unlatched. Its head is stepped block by block with its edges kept, the rest
// scanned as one pass does; once the state the comparator is really in at the part's start is
// known, the head is stepped from that state until the two agree, and from there on the part's
// edges are the comparator's.
struct stCountPart {
    int from = 0, headEnd = 0, to = 0;
    std::vector<int> head;                    // the edges in [from, headEnd)
    bool headLow = true, headLatched = false; // the state at headEnd
    int smallest = 0, largest = 0;
    stCountScan rest; // the pass over [headEnd, to), its edges in log after the first
    cqlmzyvCrossingLog log;
};

// The comparator's level and latch.
struct stLevelLatch {
    bool low = true;
    bool latched = false;
    bool operator==(const stLevelLatch&) const = default;
};

// The comparator stepped block by block over the counts of one trace, each edge told to edge(at).
struct stBlockStepper {
    const stComparatorLanes& lanes;
    const short* c;
    template <class Edge> void Step(int from, int to, stLevelLatch& state, Edge edge) const {
        for (int i = from; i < to; i += 64)
            StepComparatorBlock(
                lanes.Masks(c + i, 64), state.low, state.latched, [&](int at) { edge(i + at); },
                [&](int at) { edge(i + at); });
    }
};

template <bool Keep>
void ScanPart(const stCountScanner& scan, const stBlockStepper& stepper, stCountPart& p, size_t most) {
    p.head.clear();
    stLevelLatch state;
    stepper.Step(p.from, p.headEnd, state, [&p](int at) { p.head.push_back(at); });
    p.headLow = state.low;
    p.headLatched = state.latched;
    const stCountExtremes e = SpanExtremes(scan.c, p.from, p.headEnd);
    p.rest = stCountScan();
    p.rest.low = state.low;
    p.rest.latched = state.latched;
    // A pulse begun in the head is timed once the head's edges are known.
    p.rest.riseAt = p.rest.lastEdge = p.headEnd - 1;
    p.rest.firstTimed = p.headEnd;
    if (Keep) {
        p.log.LimitBytes(most);
        p.log.Begin(scan.c, scan.n, scan.comparator);
    }
    scan.Scan<Keep>(p.rest, p.headEnd, p.to, p.log);
    if (Keep)
        cqlmzyvCrossingLog::Writer(p.log, p.rest.lastEdge).End();
    p.smallest = e.Smallest;
    p.largest = e.Largest;
    if (p.to > p.headEnd) {
        p.smallest = std::min(p.smallest, p.rest.smallest);
        p.largest = std::max(p.largest, p.rest.largest);
    }
}

// The pre-scan of counts 0 .. n - 1 in parts on several threads, which leaves in s and log what
// one pass over them leaves.
template <bool Keep>
void ScanCountParts(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log, int parts) {
    const int n = scan.n, threads = scan.split.Threads;
    const int size = n / parts / 512 * 512;
    // Taken by a part's log, it fills up no sooner than the whole log would.
    const size_t most = cqlmzyvCrossingLog::MostBytes + cqlmzyvCrossingLog::PieceBytes;
    const stComparatorLanes lanes(scan.comparator);
    const stBlockStepper stepper{lanes, scan.c};
    std::vector<stCountPart> part(static_cast<size_t>(parts));
    for (int k = 0; k < parts; k++) {
        stCountPart& p = part[size_t(k)];
        p.from = k * size;
        p.to = k + 1 < parts ? p.from + size : n;
        p.headEnd = p.from + std::min(4096, size / 2);
        p.head.reserve(size_t(p.headEnd - p.from));
    }
    cqlmParallel::Run(parts, threads, [&](int k) { ScanPart<Keep>(scan, stepper, part[size_t(k)], most); });
    if (Keep) {
        // The parts' edges are copied into the log on this thread: its new pages are faulted in
        // on all of them first.
        size_t bytes = 0;
        for (const stCountPart& p : part)
            bytes += p.log.UsedBytes();
        log.ReadyFor(bytes, threads);
    }

    // The parts joined in order. s holds the comparator's state at the start of the next part.
    const double step = scan.step;
    int smallest = part[0].smallest, largest = part[0].largest;
    auto edge = [&](int at) {
        if (Keep) {
            cqlmzyvCrossingLog::Writer writer(log, s.lastEdge);
            writer.Add(at);
            writer.Leave();
            s.lastEdge = at;
        }
        s.crossings++;
        if (s.low) {
            s.riseAt = at;
        } else if (s.riseAt != 0) {
            const double pulse = at * step - s.riseAt * step;
            if (pulse < s.shortest)
                s.shortest = pulse;
        }
        s.low = !s.low;
    };
    for (stCountPart& p : part) {
        smallest = std::min(smallest, p.smallest);
        largest = std::max(largest, p.largest);
        size_t h = 0;
        if (s.low != true || s.latched) {
            // Step the head from the real state, and (without its edges) from the part's, until the
            // two agree after a block.
            stLevelLatch real{s.low, s.latched}, assumed;
            int at = p.from;
            for (; at < p.headEnd && real != assumed; at += 64) {
                stepper.Step(at, at + 64, real, edge);
                stepper.Step(at, at + 64, assumed, [](int) {});
            }
            s.latched = real.latched;
            if (real != assumed) {
                // They never agree in the head: the rest from the real state.
                scan.Scan<Keep>(s, p.headEnd, p.to, log);
                continue;
            }
            while (h < p.head.size() && p.head[h] < at)
                h++;
        }
        for (; h < p.head.size(); h++)
            edge(p.head[h]);
        s.low = p.headLow;
        s.latched = p.headLatched;
        const stCountScan& r = p.rest;
        if (r.firstEdge >= 0) {
            // The first edge of the rest is measured from the edge before, and may end a pulse
            // begun before the rest.
            edge(r.firstEdge);
            s.crossings += r.crossings - 1;
            if (r.shortest < s.shortest)
                s.shortest = r.shortest;
            if (r.riseAt >= p.headEnd)
                s.riseAt = r.riseAt;
            if (Keep) {
                cqlmzyvCrossingLog::Writer writer(log, s.lastEdge);
                writer.AddAllButFirst(p.log, r.lastEdge);
                writer.Leave();
                s.lastEdge = r.lastEdge;
            }
        }
        s.low = r.low;
        s.latched = r.latched;
    }
    s.smallest = smallest;
    s.largest = largest;
}

template <bool Keep> void ScanAll(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log) {
    if (Keep)
        log.Begin(scan.c, scan.n, scan.comparator);
    const stPreScanSplit& split = scan.split;
    const int least = std::max(split.PartSamples, 1024);
    const int parts = scan.n >= split.LeastSamples ? std::min(scan.n / least, 4 * split.Threads) : 1;
    if (split.Threads > 1 && parts > 1)
        ScanCountParts<Keep>(s, scan, log, parts);
    else
        scan.Scan<Keep>(s, 0, scan.n, log);
    if (Keep)
        cqlmzyvCrossingLog::Writer(log, s.lastEdge).End();
}

} // namespace

void ScanCounts(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log, bool keep) {
    if (keep)
        ScanAll<true>(s, scan, log);
    else
        ScanAll<false>(s, scan, log);
}
