#pragma once

// A long trace walked in pieces on several threads at once, and the pieces' rows, regions and
// measurements joined in order as one walk would have made them.
//
// A decoder cuts the trace between frames, where the samples around a cut tell what state its
// walk will be in there (each decoder has its own kind of cut: the sample, and that state). The
// piece from each cut on is walked by a decoder of its own that starts there in that state; the
// decoder itself walks the first piece. A walk that reaches a cut in the state the piece from
// there started in hands over to that piece; one that does not walks on through the cut, and the
// piece from there is not used. So the result never depends on the guess.
//
// The pieces are then joined in order: a piece's first frame gets its gap from the frame before,
// its rows, regions and counts follow the decoder's own, and a piece that an error limit would
// have ended is walked again from its cut after the frames before it, with their errors.

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "cqlmParallel.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveFormAnalysisResult.h"
#include "stCountComparator.h"
#include "stDecodeTuning.h"

// The pieces split would cut a trace of count samples and crossings crossings into; below 2: none.
int SplitPieces(const stWalkSplit& split, int count, int crossings);

// The errors of a decoder's rows from row first on.
int RowErrors(const cqlmzyvWaveFormAnalysis& d, int first);

// Where a decoder's walk starts and may hand over, among the cuts of kind Cut (each with its Sample).
template <class Cut> struct stWalkCuts {
    const std::vector<Cut>* List = nullptr; // none: the walk goes to the end
    int Start = -1;                         // the cut the walk starts at; -1: the trace's start
    int Next = 0;                           // the first cut not yet passed
    int NextSample = INT_MAX;               // its sample; INT_MAX for none
    int Stop = -1; // the cut the walk handed over at; -1: it went to the end or stopped

    // Called by a walk about to take sample j, at or past NextSample. True when a cut lies at j
    // and stands(cut) says the walk is in the state the piece from that cut started in: the walk
    // hands over there, and Stop names the cut. Cuts before j are passed by.
    // Kept out of the walk's loop: it is called at a cut's sample only.
    template <class Stands> [[gnu::noinline]] bool HandsOverAt(int j, Stands stands) {
        const std::vector<Cut>& cuts = *List;
        const int n = static_cast<int>(cuts.size());
        while (Next < n && cuts[Next].Sample < j)
            Next++;
        if (Next < n && cuts[Next].Sample == j) {
            if (stands(cuts[Next])) {
                Stop = Next;
                return true;
            }
            Next++; // walked through: the piece from there is not used
        }
        NextSample = Next < n ? cuts[Next].Sample : INT_MAX;
        return false;
    }
    // Passes no more cuts.
    void End() {
        List = nullptr;
        NextSample = INT_MAX;
    }
};

// A cut on a trace of counts where the line has been idle: the sample of the first count in a
// range after a stretch of gap counts or more outside it, and the comparator's level and latch
// just before that sample. They are taken as the comparator leaves them when it stood latched at
// the idle level where the stretch began (a count in the stretch may re-arm it).
struct stIdleCut {
    int Sample;
    bool Low;
    bool Latched;
};
// Where FindIdleCuts looks: a trace of Count counts cut into up to Pieces pieces of at least
// Least counts, at the first count in Range after Gap counts or more outside it. Comparator is
// the line's, and IdleLow tells that its idle level is the low one.
struct stIdleCutSearch {
    const short* Counts;
    int Count;
    int Pieces;
    int Least;
    int Gap;
    stCountRange Range;
    stCountComparator Comparator;
    bool IdleLow;
};
// Such cuts, each the first past its share of the trace that accept(sample) takes; none where
// there is no such place.
template <class Accept> std::vector<stIdleCut> FindIdleCuts(const stIdleCutSearch& s, Accept accept) {
    std::vector<stIdleCut> cuts;
    const short* counts = s.Counts;
    const int count = s.Count, gap = s.Gap;
    if (s.Pieces < 2 || gap < 1 || gap >= count)
        return cuts;
    int64_t from = std::max<int64_t>(s.Least, count / s.Pieces); // where the next cut is looked for
    int j = static_cast<int>(std::max<int64_t>(0, from - gap));
    while (j < count) {
        const int c = FindCountInRange(counts, j, count, s.Range, count);
        if (c >= count || int64_t(count) - c < s.Least)
            break;
        if (c - j >= gap && c >= from && accept(c)) {
            // The comparator at the idle level before the stretch, latched unless a count in the
            // stretch re-armed it.
            bool low = s.IdleLow, latched = true;
            s.Comparator.Carry(counts, c - gap, c, low, latched, count);
            cuts.push_back({c, low, latched});
            if (static_cast<int>(cuts.size()) == s.Pieces - 1)
                break;
            from =
                std::max<int64_t>(int64_t(c) + s.Least, int64_t(count) * int64_t(cuts.size() + 1) / s.Pieces);
            j = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(int64_t(c) + 1, from - gap)));
            continue;
        }
        // Past the run in range from c: a stretch outside it may begin there.
        j = FindCount<true>(counts, c, count, s.Range, count);
    }
    return cuts;
}
inline std::vector<stIdleCut> FindIdleCuts(const stIdleCutSearch& s) {
    return FindIdleCuts(s, [](int) { return true; });
}

// The first row of piece p, walked with no frame before it, gets its gap as measured from
// previousEnd, the end the walk before it left (measure: p's walk started so).
inline void MeasureFirstGap(cqlmzyvWaveFormAnalysis& p, bool measure, double previousEnd) {
    if (!measure || p.Results.Count() == 0)
        return;
    cqlmzyvWaveFormAnalysisResult* first = p.Results.Item(0);
    first->MeasureGap(previousEnd);
    first->HasGap = true;
}
// For decoders that measure a frame's gap from the end of the row before, and count a frame's
// errors once the next frame starts: the gap from last (none: no gap)...
inline void MeasureFirstGap(cqlmzyvWaveFormAnalysis& p, bool measure,
                            const cqlmzyvWaveFormAnalysisResult* last) {
    if (last != nullptr)
        MeasureFirstGap(p, measure, last->EndTime);
}
// ...and a piece walked again starts after last, with the errors before it but last's own.
inline int ErrorsBeforeFrame(int errors, const cqlmzyvWaveFormAnalysisResult* last) {
    return errors - (last != nullptr ? last->ErrorCount : 0);
}

// A new decoder of setup's kind to walk a piece of trace: it takes setup's settings (those of the
// decoder that shares the trace out, as they stood before its walk), its regions on the trace's
// grid.
template <class D> std::unique_ptr<D> NewWalkPiece(const D& setup, const cqlmzyvWaveForm& trace) {
    auto p = std::make_unique<D>();
    p->TakeSettingsOf(setup);
    p->PrepareWalkRegions(trace);
    return p;
}

// What WalkSplitTrace needs to walk Decoder in pieces at Cuts. D has a public stWalkCuts<Cut> Cuts
// and the counters PiecesCut, PiecesJoined and PieceWalkedAgain; a D with a NeedsWalkBefore flag
// sets it where a piece's walk met something that only the walk of the trace before it can tell.
template <class D, class Cut> struct stSplitWalkTrace {
    D& Decoder;
    const std::vector<Cut>& Cuts;
    int Count;   // the trace's samples
    int Threads; // the threads the pieces are walked on
    // A decoder of D for the piece from cut k on, made on the thread that walks it, with the
    // settings Decoder had before its walk, and its walk set up to start at the cut.
    std::function<std::unique_ptr<D>(int k)> NewPiece;
    // Walks x (Decoder or a piece) from where its Cuts start to the end or its hand-over.
    std::function<void(D& x)> Walk;
    // x's last frame row (none: none).
    std::function<cqlmzyvWaveFormAnalysisResult*&(D& x)> LastFrame;
    // Sets up piece p, to be walked again, to start after the rows of the pieces before, last
    // among them, whose errors are errors.
    std::function<void(D& p, cqlmzyvWaveFormAnalysisResult* last, int errors)> StartAfter;
    // Adds piece p's counts and measurements to Decoder's, before its rows follow Decoder's (the
    // regions, progress, memory state and detector are joined by the walk). measureFirstGap:
    // p's walk started without the frames before, last the last of them.
    std::function<void(D& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult* last)> Join;
};

// Walks w.Decoder in pieces from w.Cuts on (none: nothing done, false).
template <class D, class Cut> bool WalkSplitTrace(const stSplitWalkTrace<D, Cut>& w) {
    D& d = w.Decoder;
    const std::vector<Cut>& cuts = w.Cuts;
    if (cuts.empty())
        return false;
    const int n = static_cast<int>(cuts.size());
    const int firstRow = d.Results.Count();
    auto setUp = [&](D& x, int k) {
        x.Cuts.List = &cuts;
        x.Cuts.Start = k;
        x.Cuts.Next = k + 1;
        x.Cuts.NextSample = k + 1 < n ? cuts[k + 1].Sample : INT_MAX;
        x.Cuts.Stop = -1;
    };
    std::vector<std::unique_ptr<D>> walkers(n);
    setUp(d, -1);
    cqlmzyvWaveFormAnalysis::cqlmSharedProgress progress(std::move(d.ProgressCallback), w.Count);
    {
        // The decoder's callback back, and its cuts ended, however the walks end (a walk that runs
        // out of memory throws as one walk does).
        struct stWalking {
            D& d;
            cqlmzyvWaveFormAnalysis::cqlmSharedProgress& progress;
            stWalking(D& decoder, cqlmzyvWaveFormAnalysis::cqlmSharedProgress& p) : d(decoder), progress(p) {
                d.ProgressCallback = nullptr;
                progress.Join(d, 0);
            }
            ~stWalking() {
                d.ProgressCallback = std::move(progress.Callback());
                progress.Leave(d);
                d.Cuts.End();
            }
        } walking(d, progress);
        cqlmParallel::Run(n + 1, w.Threads, [&](int k) {
            if (k == 0) {
                w.Walk(d);
                return;
            }
            walkers[k - 1] = w.NewPiece(k - 1);
            setUp(*walkers[k - 1], k - 1);
            progress.Join(*walkers[k - 1], cuts[k - 1].Sample);
            w.Walk(*walkers[k - 1]);
        });
    }
    for (int k = 0; k < n; k++)
        progress.Leave(*walkers[k]);

    auto joinPiece = [&](std::unique_ptr<D> p, bool measureFirstGap, cqlmzyvWaveFormAnalysisResult*& last) {
        w.Join(*p, measureFirstGap, last);
        if (w.LastFrame(*p) != nullptr)
            last = w.LastFrame(*p);
        p->Cuts.End();
        p->Results.MoveAllTo(d.Results);
        // Progress only grows along the trace: the walk's last report is the largest.
        d.LastProgressPercent = std::max(d.LastProgressPercent, p->LastProgressPercent);
        d.OutOfMemory = d.OutOfMemory || p->OutOfMemory;
        d.Edge = p->Edge; // where the walk ends, as the last piece leaves it
        w.LastFrame(d) = last;
        d.AppendRegionsOf(std::move(p));
    };

    // The pieces handed over to, in order from the first. The errors counted are those of this
    // decode's frames: rows of a decode before stay (and count for no error limit).
    d.PiecesCut = n + 1;
    int errors = RowErrors(d, firstRow);
    cqlmzyvWaveFormAnalysisResult* last = w.LastFrame(d);
    int at = d.Cuts.Stop;
    d.Cuts.Stop = -1;
    while (at >= 0) {
        std::unique_ptr<D> p = std::move(walkers[at]);
        const int pieceErrors = RowErrors(*p, 0);
        bool walkAgain = d.ErrorLimit > 0 && errors + pieceErrors >= d.ErrorLimit;
        if constexpr (requires { p->NeedsWalkBefore; })
            walkAgain = walkAgain || p->NeedsWalkBefore;
        if (walkAgain) {
            // The error limit ends the walk in this piece or soon after, or the piece met what only
            // the walk before it tells: the piece is walked again from its cut, after the frames
            // before as one walk finds them, with the errors counted before it.
            p = w.NewPiece(at);
            setUp(*p, at);
            p->Cuts.Next = n; // no hand-over: to the end
            p->Cuts.NextSample = INT_MAX;
            w.StartAfter(*p, last, errors);
            w.Walk(*p);
            d.PieceWalkedAgain = true;
            joinPiece(std::move(p), false, last);
            break;
        }
        at = p->Cuts.Stop;
        joinPiece(std::move(p), true, last);
        errors += pieceErrors;
        d.PiecesJoined++;
    }
    // The walk's last report, which the threads' reports may have fallen short of.
    if (d.ProgressCallback && d.LastProgressPercent > progress.Reported())
        d.ProgressCallback(1, d.LastProgressPercent);
    return true;
}
