// The CAN decoder's walk on a trace of counts: from event to event (edges, bit samples, the idle
// end, progress reports), the samples between passed in bulk. It takes every bit as the walk
// sample by sample does (SampleBit), so both decode a trace alike.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "stCountComparator.h"
#include "stCountEdgeRun.h"
#include "stCountExtremes.h"
#include "stTimeIndex.h"

using namespace cqlmzyvCAN;

// What the walk on counts keeps: the trace, the comparator stepped from edge to edge, the
// blocks' extremes, the counts that change none of the frame's extremes and the sample indices
// of the times the frame decoder waits for.
struct cqlmzyvWaveFormAnalysisCAN::stCountWalk {
    const short* Counts;
    int Count;
    double Scale, Step, PerStep;
    double LastGuess; // Count - 1: the quotients below it are guessed
    stCountComparator Comparator;
    stCountEdgeRun Edges;
    stBlockExtremes Blocks;
    // The samples before TrackedTo are in the frame's extremes, or lie within Quiet: the counts
    // whose values lie within [QuietLow, QuietHigh], the extremes as they stood when it was
    // found. Extremes that only widen keep the promise.
    int TrackedTo = 0;
    double QuietLow = 0, QuietHigh = -1;
    stCountRange Quiet;
    // Every count of the trace lies within Quiet: no sample changes the extremes.
    bool AllQuiet = false;
    // The counts between the last few pairs of extremes asked: the frames of a bus narrow and
    // widen their extremes to the same few pairs again and again.
    struct stQuietKept {
        double Low = std::numeric_limits<double>::quiet_NaN(), High = Low;
        stCountRange Range;
    };
    stQuietKept QuietKept[4];
    int QuietNext = 0;
    stCountRange QuietBetween(double low, double high) {
        for (const stQuietKept& k : QuietKept)
            if (k.Low == low && k.High == high)
                return k.Range;
        stQuietKept& k = QuietKept[QuietNext];
        QuietNext = (QuietNext + 1) & 3;
        k = {low, high, CountsBetween(low, high, Scale)};
        return k.Range;
    }
    int SmallestCount, LargestCount; // of the whole trace
    // The first sample past the idle end, and at or past the next bit time, for the times asked.
    double IdleEnd = std::numeric_limits<double>::quiet_NaN();
    double BitTime = std::numeric_limits<double>::quiet_NaN();
    int IdleEndIndex = 0, BitIndex = 0;
    int LastVisit = -1;
    bool LastEdge = false;

    stCountWalk(const cqlmzyvWaveFormAnalysis& d, const stCountTrace& t, const cqlmzyvCrossingLog* log)
        : Counts(t.Counts), Count(t.Count), Scale(t.Scale), Step(t.Step), PerStep(1 / t.Step),
          LastGuess(t.Count - 1.0), Comparator(d.ComparatorLevels(), t.Scale),
          Edges(Comparator, t.Counts, t.Count, log), Blocks(t.Counts, t.Count),
          SmallestCount(d.PreScanSmallestCount), LargestCount(d.PreScanLargestCount) {}
    double Raw(int j) const { return Counts[j] * Scale; }
    // The first sample j at which j * Step reaches t (passes it, with Strictly); Count when none.
    template <bool Strictly> int IndexAt(double t) const {
        auto reached = [this, t](int j) { return Strictly ? j * Step > t : j * Step >= t; };
        const double guess = t * PerStep;
        if (guess >= 1 && guess < LastGuess) {
            // The quotient cut to a whole number is the sample before, or the one itself: the one
            // that reaches t where the one before does not.
            const int j = static_cast<int>(guess);
            if (reached(j)) {
                if (!reached(j - 1))
                    return j;
            } else if (reached(j + 1)) {
                return j + 1;
            }
        }
        return FirstIndexAtTime(t, Step, PerStep, Strictly, 0, Count);
    }
    int BitIndexAt(double t) {
        if (!(t == BitTime)) {
            BitTime = t;
            BitIndex = IndexAt<false>(t);
        }
        return BitIndex;
    }
    int IdleEndIndexAt(double t) {
        if (!(t == IdleEnd)) {
            IdleEnd = t;
            IdleEndIndex = IndexAt<true>(t);
        }
        return IdleEndIndex;
    }
};

// The walk from event to event, from sample i on, where the comparators c agree: the next edge,
// the sample at which the next bit or the idle end is due, the next progress report. The
// samples between are passed in bulk: a frame's extremes from the blocks' extremes, the idle sum
// from the counts' sum. Every sample that the sample-by-sample walk treats differently from its
// neighbours is visited as it is there.
void cqlmzyvWaveFormAnalysisCAN::WalkEvents(const stCountTrace& t, int i, const stWalkComparators& c) {
    const int count = t.Count;
    stCountWalk w(*this, t, m_walkLog);
    if (Cuts.Start >= 0) {
        const stCut& cut = (*Cuts.List)[Cuts.Start];
        w.Edges.StartInLog(cut.Before, cut.Previous, cut.LowBefore);
    } else {
        w.Edges.Start(i, c.Detector.Low, c.Detector.Latched);
    }
    RefreshQuiet(w, i);
    for (;;) {
        if (ErrorLimitReached() || OutOfMemory) {
            // As the sample-by-sample walk, the sample after the one that stopped it is compared.
            VisitEdgeAndProgress(w, i);
            GiveEdgeBack(w, i, w.LastEdge);
            return;
        }
        const int j = NextEvent(w, i);
        PassSamples(w, i, j);
        if (j == count)
            break;
        if (j >= Cuts.NextSample &&
            Cuts.HandsOverAt(j, [&](const stCut& cut) { return StandsAsCut(w, j, cut); })) [[unlikely]]
            return;
        VisitEvent(w, j);
        i = j + 1;
        if (i == count)
            break;
        if (m_top == TopInFrame)
            i = CANFD ? WalkFrame<false>(w, i) : WalkFrame<true>(w, i);
    }
    GiveEdgeBack(w, count - 1, w.LastVisit == count - 1 && w.LastEdge);
}

// Inside a frame, from sample i on: from bit sample to bit sample, through the edges between,
// as long as nothing but bits and edges is due. An edge before the next bit's sample is taken
// where it lies, without a visit: its sample goes into the frame's extremes with the samples
// before the bit, a dominant edge resynchronises the bit clock and is measured, a recessive one
// may end the acknowledge. Leaves, with the first sample not yet visited, at the frame's end,
// when the data phase is held back, when the walk must stop, and before the next progress
// report and the last sample, which the general walk visits.
// Classic: a decode without CAN FD (see SampleBit).
template <bool Classic> int cqlmzyvWaveFormAnalysisCAN::WalkFrame(stCountWalk& w, int i) {
    const int limit = static_cast<int>(std::min<int64_t>(w.Count - 1, (int64_t(i) + 4095) & ~4095));
    while (m_top == TopInFrame && !m_dataPhase.Holding && !(ErrorLimitReached() || OutOfMemory)) {
        int bit = std::max(i, w.BitIndexAt(m_nextSampleTime));
        int edge = w.Edges.Next();
        while (edge < bit && edge < limit) {
            const double t = edge * w.Step;
            // The comparator goes from the recessive level to the dominant one.
            const bool dominant = w.Edges.LowAfter() != Inverted;
            // A bit time too short to move the time makes the edge's sample a bit's: visited.
            if (dominant && t >= t + 0.5 * BitTime)
                break;
            w.Edges.TakeEdge();
            if (dominant) {
                OnDominantEdge(t);
                bit = std::max(i, w.BitIndexAt(m_nextSampleTime));
            } else {
                OnRecessiveEdge(t);
            }
            edge = w.Edges.Next();
        }
        const int j = std::min(bit, edge);
        if (j >= limit)
            break;
        if (j > i && j > w.TrackedTo)
            TrackFrameSpan(w, std::max(i, w.TrackedTo), j);
        if (j == edge)
            VisitEvent(w, j);
        else
            VisitBit<Classic>(w, j);
        i = j + 1;
    }
    return i;
}

// Sample j, a bit's sample inside a frame with no edge and no progress report there, as the
// general walk takes it. A classic bit moves the frame's extremes only where it starts the
// voltage measurement; a sample within the counts that change none of them is not taken.
template <bool Classic> void cqlmzyvWaveFormAnalysisCAN::VisitBit(stCountWalk& w, int j) {
    w.LastVisit = j;
    w.LastEdge = false;
    const double raw = w.Raw(j);
    const bool voltsStarted = m_measure.VoltsStarted;
    m_bitSample = j;
    SampleBit<Classic>(j * w.Step, raw, raw);
    m_bitSample = -1;
    if (!Classic || m_measure.VoltsStarted != voltsStarted)
        RefreshQuiet(w, j);
    if (m_top != TopInFrame) {
        AddIdle(raw, 1);
    } else if (j >= w.TrackedTo) {
        if (!(raw >= w.QuietLow && raw <= w.QuietHigh)) {
            TrackFrameSample(raw);
            RefreshQuiet(w, j + 1);
        }
        w.TrackedTo = std::max(w.TrackedTo, j + 1);
    }
}

// The first sample from i on that the walk must visit.
int cqlmzyvWaveFormAnalysisCAN::NextEvent(stCountWalk& w, int i) {
    int j =
        std::min(w.Edges.Next(), static_cast<int>(std::min<int64_t>(w.Count, (int64_t(i) + 4095) & ~4095)));
    if (m_top == TopInFrame)
        j = std::min(j, std::max(i, w.BitIndexAt(m_nextSampleTime)));
    else if (m_top == TopIdleSearch)
        j = std::min(j, std::max(i, w.IdleEndIndexAt(m_idleEnd)));
    return j;
}

// The samples [from, to), at none of which anything happens: into the frame's extremes, or the
// idle sum.
void cqlmzyvWaveFormAnalysisCAN::PassSamples(stCountWalk& w, int from, int to) {
    if (from >= to)
        return;
    if (m_top != TopInFrame) {
        AddIdle(static_cast<double>(CountSum(w.Counts, from, to)) * w.Scale, to - from);
    } else if (to > w.TrackedTo) {
        TrackFrameSpan(w, std::max(from, w.TrackedTo), to);
    }
}

// The samples [from, to) of a frame into its extremes. Only a sample beyond them changes them:
// a block of counts that holds none is passed at once (and the rest of it with it), in the
// others those samples are looked for and taken one by one. A span no longer than a block (the
// samples up to the next bit, mostly) is searched at once, without the blocks' extremes.
void cqlmzyvWaveFormAnalysisCAN::TrackFrameSpan(stCountWalk& w, int from, int to) {
    if (w.AllQuiet)
        from = std::max(from, w.Count);
    if (to - from <= 64) {
        for (int j = from;; j++) {
            j = FindCount<true>(w.Counts, j, to, w.Quiet, w.Count);
            if (j >= to)
                break;
            TrackFrameSample(w.Raw(j));
            RefreshQuiet(w, j + 1);
        }
        w.TrackedTo = std::max(w.TrackedTo, std::max(from, to));
        return;
    }
    while (from < to) {
        const int blockEnd = std::min((from & ~63) + 64, w.Count);
        if (w.Blocks.BlocksWithin(from, from + 1, w.Quiet)) {
            from = blockEnd;
            continue;
        }
        const int end = std::min(blockEnd, to);
        for (int j = from;; j++) {
            j = FindCount<true>(w.Counts, j, end, w.Quiet, w.Count);
            if (j == end)
                break;
            TrackFrameSample(w.Raw(j));
            RefreshQuiet(w, j + 1);
        }
        from = end;
    }
    w.TrackedTo = std::max(w.TrackedTo, from);
}

// The counts that change none of the frame's extremes, found again when the extremes have
// moved. Extremes that narrowed (a new frame, the start of the voltage measurement) break the
// promise for the samples from i on.
void cqlmzyvWaveFormAnalysisCAN::RefreshQuiet(stCountWalk& w, int i) {
    const double low = m_measure.VoltsStarted ? std::max(m_measure.MinRaw, m_measure.MinV) : m_measure.MinRaw;
    const double high =
        m_measure.VoltsStarted ? std::min(m_measure.MaxRaw, m_measure.MaxV) : m_measure.MaxRaw;
    if (low == w.QuietLow && high == w.QuietHigh)
        return;
    if (!(low <= w.QuietLow && high >= w.QuietHigh))
        w.TrackedTo = std::min(w.TrackedTo, i);
    w.QuietLow = low;
    w.QuietHigh = high;
    w.Quiet = w.QuietBetween(low, high);
    w.AllQuiet =
        w.SmallestCount <= w.LargestCount && w.Quiet.Low <= w.SmallestCount && w.Quiet.High >= w.LargestCount;
    // Then the promise holds for every sample up to the end, until the extremes narrow.
    if (w.AllQuiet)
        w.TrackedTo = w.Count;
}

void cqlmzyvWaveFormAnalysisCAN::TrackFrameSample(double raw) {
    TrackExtremes(raw, m_measure.MaxRaw, m_measure.MinRaw);
    if (m_measure.VoltsStarted)
        TrackExtremes(raw, m_measure.MaxV, m_measure.MinV);
}

// Sample j's comparison: an edge there is taken, and a progress report due there made. True
// when j holds an edge.
bool cqlmzyvWaveFormAnalysisCAN::VisitEdgeAndProgress(stCountWalk& w, int j) {
    const bool edge = j == w.Edges.Next();
    if (edge)
        w.Edges.TakeEdge();
    w.LastVisit = j;
    w.LastEdge = edge;
    if ((j & 4095) == 0) {
        GiveEdgeBack(w, j, edge);
        ReportProgress(j, w.Count, true);
    }
    return edge;
}

// Sample j as the sample-by-sample walk takes it.
void cqlmzyvWaveFormAnalysisCAN::VisitEvent(stCountWalk& w, int j) {
    const bool edge = VisitEdgeAndProgress(w, j);
    const double t = j * w.Step;
    const double raw = w.Raw(j);
    const int action = OnSample(t, raw, edge, w.Edges.LowAfter());
    if (action != SampleNothing) {
        TakeSample(action, t, raw, raw);
        RefreshQuiet(w, j);
    }
    if (m_top != TopInFrame) {
        AddIdle(raw, 1);
    } else if (j >= w.TrackedTo) {
        TrackFrameSample(raw);
        RefreshQuiet(w, j + 1);
        w.TrackedTo = std::max(w.TrackedTo, j + 1);
    }
}

// The skeleton's detector after sample j, as the walk leaves it.
void cqlmzyvWaveFormAnalysisCAN::GiveEdgeBack(const stCountWalk& w, int j, bool edge) {
    Edge.Set({j * w.Step, w.Raw(j), w.Raw(j)}, edge, w.Edges.LowAfter(), w.Edges.LatchedAfter(j));
}

// Between frames, waiting for a start of frame (no error flag, data phase or single-wire mode
// pending, at the nominal bit time), with the edge at j next and the comparator before it as the
// pre-scan's: from j on, the walk goes as that of a decoder that starts there so. The rows, the
// error total and the measurements over the decode are joined afterwards.
bool cqlmzyvWaveFormAnalysisCAN::StandsAsCut(const stCountWalk& w, int j, const stCut& cut) const {
    return m_top == TopWaitForSOF && !FrameInProgress && !m_flag.Seen && !m_flag.FrameRecorded &&
           !Rate.InDataPhase && !m_dataPhase.Holding && !Rate.SwitchBackDue && !Rate.HighSpeedMode &&
           !Rate.HighSpeedArmed && !Rate.HighSpeedPending && !Rate.NominalPending &&
           BitTime == Rate.NominalBitTime && w.Edges.Next() == j && w.Edges.LowAfter() == cut.LowBefore &&
           w.Edges.LatchedAfter(j - 1) == cut.Latched;
}
