// A long classic CAN trace walked in pieces on several threads at once, and the pieces' rows,
// regions and measurements joined in order as one walk would have made them.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h" // the texts and labels, which the pieces' destructors free
#include "stCountEdgeRun.h"

namespace {

// Recessive bits before a cut: more than the longest recessive run inside a frame (five bits
// and a stuff bit), as many as a frame's end with the intermission leaves.
constexpr double kCutIdleBits = 10;

} // namespace

std::vector<cqlmzyvWaveFormAnalysisCAN::stCut>
cqlmzyvWaveFormAnalysisCAN::FindCuts(const cqlmzyvWaveForm& tr, int pieces, int least) const {
    std::vector<stCut> cuts;
    const int count = tr.SampleCount();
    const double gapSamples = std::ceil(kCutIdleBits * BitTime / tr.TimeStep);
    if (!(gapSamples >= 1 && gapSamples < count))
        return cuts;
    const int gap = static_cast<int>(gapSamples);
    const stCountComparator comparator(ComparatorLevels(), tr.VoltsPerCount);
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
                            comparator.LatchedBetween(tr.Samples.data, previous, edge, lowBefore), before});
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
cqlmzyvWaveFormAnalysisCAN::NewPiece(const cqlmzyvWaveForm& tr,
                                     const cqlmzyvWaveFormAnalysisCAN& setup) const {
    auto p = NewWalkPiece(setup, tr);
    p->BeginDecodeWalk(tr);
    p->m_top = TopWaitForSOF;
    p->m_walkLog = &Crossings;
    p->m_keepIdle = true;
    return p;
}

void cqlmzyvWaveFormAnalysisCAN::JoinPiece(const cqlmzyvWaveFormAnalysisCAN& p) {
    FrameCount += p.FrameCount;
    m_totals.ErrorFrames += p.m_totals.ErrorFrames;
    for (const double sum : p.m_idleAdded)
        m_totals.IdleSum += sum;
    m_totals.IdleCount += p.m_totals.IdleCount;
    if (p.m_totals.AnyFrameVolts) {
        if (!m_totals.AnyFrameVolts) {
            m_totals.AnyFrameVolts = true;
            m_totals.MaxFrameV = p.m_totals.MaxFrameV;
            m_totals.MinFrameV = p.m_totals.MinFrameV;
        } else {
            if (p.m_totals.MaxFrameV > m_totals.MaxFrameV)
                m_totals.MaxFrameV = p.m_totals.MaxFrameV;
            if (p.m_totals.MinFrameV < m_totals.MinFrameV)
                m_totals.MinFrameV = p.m_totals.MinFrameV;
        }
    }
    // Where the walk ends, as the last piece leaves it.
    FrameInProgress = p.FrameInProgress;
}

bool cqlmzyvWaveFormAnalysisCAN::WalkInPieces(const cqlmzyvWaveForm& tr) {
    const stWalkSplit& split = Tuning.Walk;
    const int count = tr.SampleCount();
    // Classic frames only: a CAN FD frame's data phase and bit-rate reading reach across frames.
    if (CANFD || Cuts.Start >= 0 || !CanJump(tr))
        return false;
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    const short* counts = tr.Samples.data;
    const double scale = tr.VoltsPerCount, step = tr.TimeStep;
    const stCountComparator comparator(ComparatorLevels(), scale);
    if (!Crossings.Holds(counts, count, comparator) || !Crossings.Whole())
        return false;
    const std::vector<stCut> cuts = FindCuts(tr, pieces, split.PieceSamples);
    // The settings the pieces start from, as they stand before this decoder's walk (which may
    // change its bit time).
    cqlmzyvWaveFormAnalysisCAN setup;
    setup.TakeSettingsOf(*this);
    using Self = cqlmzyvWaveFormAnalysisCAN;
    return WalkSplitTrace<Self, stCut>({
        .Decoder = *this,
        .Cuts = cuts,
        .Count = count,
        .Threads = split.Threads,
        .NewPiece = [&](int) { return NewPiece(tr, setup); },
        .Walk = [&](Self& x) { x.WalkCounts(counts, count, scale, step); },
        .LastFrame = [](Self& x) -> cqlmzyvWaveFormAnalysisResult*& { return x.CurrentFrame; },
        .StartAfter =
            [](Self& p, cqlmzyvWaveFormAnalysisResult* last, int errors) {
                p.CurrentFrame = last;
                p.ErrorTotal = ErrorsBeforeFrame(errors, last);
            },
        .Join =
            [&](Self& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult* last) {
                MeasureFirstGap(p, measureFirstGap, last);
                JoinPiece(p);
            },
    });
}
