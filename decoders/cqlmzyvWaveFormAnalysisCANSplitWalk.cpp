// A long classic CAN trace walked in pieces on several threads at once, and the pieces' rows,
// regions and measurements joined in order as one walk would have made them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cqlmParallel.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h" // the texts and labels, which the pieces' destructors free
#include "stCountEdgeRun.h"

namespace {

// The split: one piece a processor, at most eight; a trace of 4 M counts or more, in pieces of
// 1 M counts and 20000 crossings or more. A piece is worth its set-up (its first region block,
// the memory its thread fills) only where the bus is busy: a long trace of a few frames is
// walked at once, and takes no more memory for being long. A piece walked for nothing (a cut
// inside a frame, a bus that never stands idle) costs only its thread's time.
std::atomic<int> gPieceThreads{std::min(cqlmParallel::ProcessorCount(), 8)};
std::atomic<int> gPieceLeast{4 << 20};
std::atomic<int> gPieceSamples{1 << 20};
std::atomic<int> gPieceCrossings{20000};
std::atomic<int> gPieces{0};

// Recessive bits before a cut: more than the longest recessive run inside a frame (five bits
// and a stuff bit), as many as a frame's end with the intermission leaves.
constexpr double kCutIdleBits = 10;

// The errors of the rows from row first on (the pre-scan's and the summary rows have none).
int RowErrors(const cqlmzyvWaveFormAnalysis& d, int first) {
    int errors = 0;
    for (int i = std::max(first, 0); i < d.Results.Count(); i++)
        errors += d.Results.Item(i)->ErrorCount;
    return errors;
}

} // namespace

cqlmzyvWaveFormAnalysisCAN::stPieceSplit cqlmzyvWaveFormAnalysisCAN::PieceSplit() {
    return {gPieceThreads.load(std::memory_order_relaxed), gPieceLeast.load(std::memory_order_relaxed),
            gPieceSamples.load(std::memory_order_relaxed), gPieceCrossings.load(std::memory_order_relaxed),
            gPieces.load(std::memory_order_relaxed)};
}

void cqlmzyvWaveFormAnalysisCAN::SetPieceSplit(const stPieceSplit& split) {
    gPieceThreads.store(std::max(split.Threads, 1), std::memory_order_relaxed);
    gPieceLeast.store(split.LeastSamples, std::memory_order_relaxed);
    gPieceSamples.store(std::max(split.PieceSamples, 1), std::memory_order_relaxed);
    gPieceCrossings.store(std::max(split.PieceCrossings, 1), std::memory_order_relaxed);
    gPieces.store(std::max(split.Pieces, 0), std::memory_order_relaxed);
}

std::vector<cqlmzyvWaveFormAnalysisCAN::stCut>
cqlmzyvWaveFormAnalysisCAN::FindCuts(const cqlmzyvWaveForm& tr, int pieces, int least) const {
    std::vector<stCut> cuts;
    const int count = tr.SampleCount();
    const double gapSamples = std::ceil(kCutIdleBits * BitTime / tr.TimeStep);
    if (!(gapSamples >= 1 && gapSamples < count))
        return cuts;
    const int gap = static_cast<int>(gapSamples);
    const stCountComparator comparator(ThresholdRising, ThresholdFalling, RearmA, RearmB, tr.VoltsPerCount);
    // The pre-scan's comparator starts low at sample 0, and its level turns at every edge. A
    // dominant edge leaves the recessive level.
    cqlmzyvCrossingLog::Reader reader(Crossings);
    int previous = -1;
    bool lowBefore = true;
    int64_t from = std::max<int64_t>(least, count / pieces); // where the next cut is looked for
    for (;;) {
        const cqlmzyvCrossingLog::Reader before = reader;
        const int edge = reader.Next();
        if (edge == cqlmzyvCrossingLog::NoMore || int64_t(count) - edge < least)
            break;
        if (edge >= from && lowBefore != Inverted && previous >= 0 && edge - previous >= gap) {
            cuts.push_back({edge, previous, lowBefore,
                            stCountEdgeRun::LatchedBetween(comparator, tr.Samples.data, count, previous, edge,
                                                           lowBefore),
                            before});
            if (static_cast<int>(cuts.size()) == pieces - 1)
                break;
            from =
                std::max<int64_t>(int64_t(edge) + least, int64_t(count) * int64_t(cuts.size() + 1) / pieces);
        }
        previous = edge;
        lowBefore = !lowBefore;
    }
    return cuts;
}

std::unique_ptr<cqlmzyvWaveFormAnalysisCAN>
cqlmzyvWaveFormAnalysisCAN::NewPiece(const cqlmzyvWaveForm& tr, const std::vector<stCut>& cuts, int k,
                                     const cqlmzyvWaveFormAnalysisCAN& setup) const {
    auto p = std::make_unique<cqlmzyvWaveFormAnalysisCAN>();
    p->TakeSettingsOf(setup);
    p->PrepareWalkRegions(tr);
    p->BeginDecodeWalk(tr);
    p->m_top = TopWaitForSOF;
    p->m_walkLog = &Crossings;
    p->m_cuts = &cuts;
    p->m_startCut = k;
    p->m_nextCut = k + 1;
    p->m_nextCutSample =
        k + 1 < static_cast<int>(cuts.size()) ? cuts[k + 1].Sample : std::numeric_limits<int>::max();
    p->m_keepIdle = true;
    return p;
}

void cqlmzyvWaveFormAnalysisCAN::JoinPiece(std::unique_ptr<cqlmzyvWaveFormAnalysisCAN> piece,
                                           bool measureFirstGap, cqlmzyvWaveFormAnalysisResult*& lastFrame) {
    cqlmzyvWaveFormAnalysisCAN& p = *piece;
    // The first frame of a piece walked on its own had no frame before it: its gap is measured
    // as the row opened after lastFrame measures it.
    if (measureFirstGap && lastFrame != nullptr && p.Results.Count() > 0) {
        cqlmzyvWaveFormAnalysisResult* first = p.Results.Item(0);
        first->GapPreviousEnd = lastFrame->EndTime;
        first->GapFrameStart = first->StartTime;
        first->GapLength = first->StartTime - lastFrame->EndTime;
        first->HasGap = true;
    }
    if (p.CurrentFrame != nullptr)
        lastFrame = p.CurrentFrame;
    p.Results.MoveAllTo(Results);
    FrameCount += p.FrameCount;
    m_errorFrameCount += p.m_errorFrameCount;
    for (const double sum : p.m_idleAdded)
        m_idleSum += sum;
    m_idleCount += p.m_idleCount;
    if (p.m_anyFrameVolts) {
        if (!m_anyFrameVolts) {
            m_anyFrameVolts = true;
            m_maxFrameV = p.m_maxFrameV;
            m_minFrameV = p.m_minFrameV;
        } else {
            if (p.m_maxFrameV > m_maxFrameV)
                m_maxFrameV = p.m_maxFrameV;
            if (p.m_minFrameV < m_minFrameV)
                m_minFrameV = p.m_minFrameV;
        }
    }
    // Progress only grows along the trace: the walk's last report is the largest.
    LastProgressPercent = std::max(LastProgressPercent, p.LastProgressPercent);
    OutOfMemory = OutOfMemory || p.OutOfMemory;
    // Where the walk ends, as the last piece leaves it.
    Edge = p.Edge;
    FrameInProgress = p.FrameInProgress;
    CurrentFrame = lastFrame;
    AppendRegionsOf(std::move(piece));
}

bool cqlmzyvWaveFormAnalysisCAN::WalkInPieces(const cqlmzyvWaveForm& tr) {
    const stPieceSplit split = PieceSplit();
    const int count = tr.SampleCount();
    // Classic frames only: a CAN FD frame's data phase and bit-rate reading reach across frames.
    if (CANFD || (split.Threads <= 1 && split.Pieces <= 1) || count < split.LeastSamples || m_startCut >= 0 ||
        !CanJump(tr))
        return false;
    const short* counts = tr.Samples.data;
    const double scale = tr.VoltsPerCount, step = tr.TimeStep;
    const stCountComparator comparator(ThresholdRising, ThresholdFalling, RearmA, RearmB, scale);
    if (!Crossings.Holds(counts, count, comparator) || !Crossings.Whole())
        return false;
    const int pieces = std::min({split.Pieces > 0 ? split.Pieces : split.Threads, count / split.PieceSamples,
                                 CrossingCount / split.PieceCrossings});
    if (pieces < 2)
        return false;
    const std::vector<stCut> cuts = FindCuts(tr, pieces, split.PieceSamples);
    if (cuts.empty())
        return false;
    const int n = static_cast<int>(cuts.size());

    const int firstRow = Results.Count();
    // The settings the pieces start from, as they stand before this decoder's walk (which may
    // change its bit time).
    cqlmzyvWaveFormAnalysisCAN setup;
    setup.TakeSettingsOf(*this);
    // Piece k + 1 from cut k on, set up on the thread that walks it; this decoder walks the first.
    std::vector<std::unique_ptr<cqlmzyvWaveFormAnalysisCAN>> walkers(n);
    m_nextCut = 0;
    m_nextCutSample = cuts[0].Sample;
    m_stopCut = -1;
    cqlmSharedProgress progress(std::move(ProgressCallback), count);
    {
        // This decoder's callback and cuts back, however the walks end (a walk that runs out of
        // memory throws as one walk does).
        struct stWalking {
            cqlmzyvWaveFormAnalysisCAN& d;
            cqlmSharedProgress& progress;
            stWalking(cqlmzyvWaveFormAnalysisCAN& decoder, cqlmSharedProgress& p,
                      const std::vector<stCut>& cuts)
                : d(decoder), progress(p) {
                d.ProgressCallback = nullptr;
                d.m_cuts = &cuts;
                progress.Join(d, 0);
            }
            ~stWalking() {
                d.ProgressCallback = std::move(progress.Callback());
                progress.Leave(d);
                d.m_cuts = nullptr;
                d.m_nextCutSample = std::numeric_limits<int>::max();
            }
        } walking(*this, progress, cuts);
        cqlmParallel::Run(n + 1, split.Threads, [&](int k) {
            if (k == 0) {
                WalkCounts(counts, count, scale, step);
                return;
            }
            walkers[k - 1] = NewPiece(tr, cuts, k - 1, setup);
            progress.Join(*walkers[k - 1], cuts[k - 1].Sample);
            walkers[k - 1]->WalkCounts(counts, count, scale, step);
        });
    }
    for (int k = 0; k < n; k++)
        progress.Leave(*walkers[k]);

    // The pieces handed over to, in order from the first. The errors counted are those of this
    // decode's frames: rows of a decode before stay (and count for no error limit).
    PiecesCut = n + 1;
    int errors = RowErrors(*this, firstRow);
    cqlmzyvWaveFormAnalysisResult* lastFrame = CurrentFrame;
    int at = m_stopCut;
    m_stopCut = -1;
    while (at >= 0) {
        std::unique_ptr<cqlmzyvWaveFormAnalysisCAN> piece = std::move(walkers[at]);
        const int pieceErrors = RowErrors(*piece, 0);
        if (ErrorLimit > 0 && errors + pieceErrors >= ErrorLimit) {
            // The error limit ends the walk in this piece or soon after: the piece is walked again
            // from its cut, after the frames before as one walk finds them, with the errors
            // counted before it (a frame's errors count once the next frame starts).
            piece = NewPiece(tr, cuts, at, setup);
            piece->m_nextCut = n; // no hand-over: to the end
            piece->m_nextCutSample = std::numeric_limits<int>::max();
            piece->CurrentFrame = lastFrame;
            piece->ErrorTotal = errors - (lastFrame != nullptr ? lastFrame->ErrorCount : 0);
            piece->WalkCounts(counts, count, scale, step);
            piece->m_cuts = nullptr;
            PieceWalkedAgain = true;
            JoinPiece(std::move(piece), false, lastFrame);
            break;
        }
        at = piece->m_stopCut;
        piece->m_cuts = nullptr;
        JoinPiece(std::move(piece), true, lastFrame);
        errors += pieceErrors;
        PiecesJoined++;
    }
    // The walk's last report, which the threads' reports may have fallen short of.
    if (ProgressCallback && LastProgressPercent > progress.Reported())
        ProgressCallback(1, LastProgressPercent);
    return true;
}
