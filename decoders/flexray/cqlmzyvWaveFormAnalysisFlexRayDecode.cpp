#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "cqlmzyvWaveForm.h"
#include "stBitClock.h"
#include "stCountCursors.h"
#include "stCountExtremes.h"
#include "stSampleReader.h"
#include "stTimeIndex.h"
#include "stWalkDetector.h"

namespace {

constexpr int kResultGrowthStep = 5000;
// Symbol states of the decode walk.
enum SymbolState {
    StateIdle = 0,
    StateTss = 1,
    StateBssEdge = 2,
    StateBit = 3,
    StateBssCheck = 4,
    StateCid = 5,
    StateIdleMeasurement = 6,
    StateDts = 7
};

// A low of CasMinBits to CasMaxBits bit times is a collision avoidance symbol, a longer one a
// wakeup symbol, a shorter one the transmission start sequence of a frame.
constexpr double CasMinBits = 29.0;
constexpr double CasMaxBits = 55.0;

} // namespace

cqlmzyvWaveFormAnalysisFlexRayDecode::cqlmzyvWaveFormAnalysisFlexRayDecode() {
    // Frame rows come by the ten thousand: the row collection grows in large steps.
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormAnalysisFlexRayDecode::~cqlmzyvWaveFormAnalysisFlexRayDecode() = default;

int cqlmzyvWaveFormAnalysisFlexRayDecode::ProtocolId() const {
    return 16;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"Res", u"FlexRay Reserved Bit", 40},
        {u"PPI", u"FlexRay Payload Preamble Indicator", 40},
        {u"Null", u"FlexRay Null Frame Indicator", 40},
        {u"Sync", u"FlexRay Sync Frame Indicator", 40},
        {u"Start", u"FlexRay Startup Frame Indicator", 40},
        {u"Ch", u"FlexRay Channel", 30},
        {u"H-CRC", u"FlexRay Header CRC", 70},
        {u"CycCount", u"FlexRay Cycle Count", 80},
        {u"CRC", u"CRC", 120},
        {u"TSS(bits)", u"FlexRay Transmission Start Sequence Length", 90},
        {u"Dyn", u"FlexRay Is Dynamic Frame", 50},
        {u"Len", u"Length", 50},
        {u"Data", u"Data Section", 500},
        {u"MinVIdle", u"Min Voltage During CID", 100},
        {u"MaxVIdle", u"Max Voltage During CID", 100},
        {u"MinV", u"Minimum Frame Voltage", 100},
        {u"MaxV", u"Maximum Frame Voltage", 100},
    };
    DeclareColumns(columns);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    cqlmzyvWaveForm& tr = *trace;
    ResetRegions();
    if (AutoThreshold) {
        // The idle line sits in the middle between the two bit levels and must read as
        // high, so the threshold lies a tenth of the span on the low side of the middle.
        const double lo = tr.GetMinValue();
        const double span = tr.GetMaxValue() - lo;
        const double mid = lo + span * 0.5;
        if (mid - tr.GetMeanValue() > 0) {
            Inverted = false;
            ThresholdRising = ThresholdFalling = mid - span * 0.1;
        } else {
            Inverted = true;
            ThresholdRising = ThresholdFalling = mid + span * 0.1;
        }
        RearmA = ThresholdRising + span * 0.1;
        RearmB = ThresholdRising - span * 0.1;
    }
    PiecesCut = PiecesJoined = 0;
    PieceWalkedAgain = false;
    if (PreScan(tr) < 2)
        return;
    BeginDecodeWalk(tr.GetMaxValue());

    const int n = tr.SampleCount();
    // A bit time that is not a positive number leaves nothing to sample.
    if (std::isfinite(BitTime) && BitTime > 0) {
        if (tr.StorageMode == cqlmzyvWaveForm::ModeSamples) {
            const stCountSampleReader r(tr);
            auto time = [r](int i) { return r.Time(i); };
            auto value = [r](int i) { return r.Value(i); };
            if (MovingAverage)
                Walk<true, false>(n, time, value, &r);
            else if (!CanJump(tr))
                Walk<false, false>(n, time, value, &r);
            else if (!WalkInPieces(tr))
                Walk<false, true>(n, time, value, &r);
        } else {
            const stWaveformPoint* points = tr.Points.data;
            auto time = [points](int i) { return points[i].Time; };
            auto value = [points](int i) { return double(points[i].Value); };
            if (MovingAverage)
                Walk<true, false>(n, time, value, nullptr);
            else
                Walk<false, false>(n, time, value, nullptr);
        }
    }

    if (m_frameOpen && m_currentFrame != nullptr) {
        // A frame cut by the end of the trace (or a stopped decode) covers what was seen of it.
        if (m_currentFrame->EndTime < Edge.Time)
            m_currentFrame->EndTime = Edge.Time;
        m_currentFrame->AddWarning(m_currentFrame->StartTime, m_currentFrame->EndTime,
                                   cqlmString(u"Partial Frame Decode Warning"));
    }
    m_text = FrameCount;
    AddScalar(u"FrameCount", m_text);
    m_text = m_wakeups;
    AddScalar(u"WakeupCount", m_text);
    AddTotalErrors();
    AddBusUtilization(tr);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::BeginDecodeWalk(double bandBase) {
    BeginWalk();
    Edge = stEdgeDetectorState{};
    m_frameOpen = false;
    m_bandHeight = 0.75;
    m_currentFrame = nullptr;
    m_symbolRegion = nullptr;
    m_bandBase = bandBase;
    m_wakeups = 0;
}

// What the sample walk keeps from sample to sample, besides the detector.
struct cqlmzyvWaveFormAnalysisFlexRayDecode::stSymbolWalk {
    bool Skipping = true; // waiting for an idle line before the first symbol
    int State = StateIdle;
    double LastLow = 0; // while waiting: the time of the last low sample
    double Next = 0;    // the sample time the state waits for
    int FrameBit = 0;   // data bits of the frame so far
    // A byte start sequence becomes a region once its end is known: at its falling edge, where
    // it turns out to begin the frame end sequence, or where the walk ends.
    bool BssOpen = false;
    double BssStart = 0;
    int ByteBits = 0; // bits of the current byte
    bool InFrame = false;
    double FrameHigh = 0, FrameLow = 0, IdleHigh = 0, IdleLow = 0;
    // On the fast path, where the frame's and the idle line's extremes began: it takes the
    // extremes of the samples it passes from the counts once the span ends.
    int FrameFrom = 0, IdleFrom = 0;
    const short* Counts = nullptr;
    double Scale = 0;
    int Wakeups = 0;
    float SymbolLow = 0, SymbolHigh = 0; // the symbol band
    double Rising = 0, Falling = 0;      // the thresholds
    bool Inverted = false;

    // Level tests on the comparator's value; the inverted line compares the other way.
    bool LowBelow(double v, double threshold) const { return Inverted ? v > threshold : v < threshold; }
    bool High(double v) const { return Inverted ? v < Rising : v > Rising; }
    bool LowAfterCid(double v) const { return Inverted ? v > Rising : v < Falling; }
};

// What the fast path searches: the detector's edges, the counts of the level tests, the bits'
// sample times, and the first sample past the time the state waits for and past the idle time.
struct cqlmzyvWaveFormAnalysisFlexRayDecode::stSymbolSkip {
    int Count; // of the trace's samples
    double Step;
    stCountComparator Comparator;
    stEdgeCursor Edges;
    stCountRange LowOfRising, LowOfFalling; // low against either threshold
    stCountBit HighBit;                     // high against the rising threshold
    stBitClock Clock;
    stTimeIndex PastNext, AtNext;
    stTimeoutIndex IdleEnd;

    stSymbolSkip(const cqlmzyvWaveFormAnalysisFlexRayDecode& d, const short* counts, int n, double scale,
                 double step)
        : Count(n), Step(step), Comparator(d.ComparatorLevels(), scale), Edges(Comparator, counts, n),
          LowOfRising(d.Inverted ? CountsAbove(d.ThresholdRising, scale)
                                 : CountsBelow(d.ThresholdRising, scale)),
          LowOfFalling(d.Inverted ? CountsAbove(d.ThresholdFalling, scale)
                                  : CountsBelow(d.ThresholdFalling, scale)),
          HighBit(d.Inverted ? CountsBelow(d.ThresholdRising, scale) : CountsAbove(d.ThresholdRising, scale)),
          Clock(step, d.BitTime), PastNext{step, true}, AtNext{step, false}, IdleEnd{step, true} {}
};

// The sample walk: the skeleton's edge detector, kept in locals and given back to Edge at every
// progress report and where the walk ends, the wait for an idle line, then the symbol states.
// Skip: on a trace of counts, the fast path passes over the samples at which nothing can happen.
template <bool Average, bool Skip, class Time, class Value>
void cqlmzyvWaveFormAnalysisFlexRayDecode::Walk(int n, Time time, Value value, const stCountSampleReader* r) {
    const short* const counts = r != nullptr ? r->Counts : nullptr;
    const double scale = r != nullptr ? r->Scale : 0, step = r != nullptr ? r->Step : 0;
    stSymbolWalk w;
    w.Counts = counts;
    w.Scale = scale;
    w.SymbolLow = float(m_bandBase);
    w.SymbolHigh = float(m_bandBase + m_bandHeight);
    w.Rising = ThresholdRising;
    w.Falling = ThresholdFalling;
    w.Inverted = Inverted;
    stWalkDetector detector(Edge);
    [[maybe_unused]] stSymbolSkip skip(*this, counts, Skip ? n : 0, Skip ? scale : 1.0, Skip ? step : 1.0);

    int i = 0;
    if constexpr (Skip) {
        // A piece's walk starts at its cut, the line idle before it.
        if (Cuts.Start >= 0) {
            i = (*Cuts.List)[Cuts.Start].Sample;
            w.Skipping = false;
        }
    }
    for (; i < n; ++i) {
        if constexpr (Skip) {
            if (i > 0) {
                i = SkipAhead(w, skip, detector, i);
                if (i == n)
                    break;
                if (i >= Cuts.NextSample && HandsOver(w, detector, i)) [[unlikely]] {
                    m_wakeups = w.Wakeups;
                    return;
                }
            }
        }
        // As WalkSample: the detector, progress every 4096 samples, then the stop test.
        const double t = time(i);
        const double raw = value(i);
        const stComparedSample at{t, raw, ComparedValue(Average, value, i, raw)};
        if (!detector.Sample(*this, i, n, at))
            break;
        const double v = at.Value;
        if (w.Skipping) {
            // Wait for a line that has been idle (not low) for IdleBitCount microseconds.
            if (i == 0 || w.LowBelow(v, w.Rising)) {
                w.LastLow = t;
                continue;
            }
            if (!(t - w.LastLow > IdleBitCount))
                continue;
            w.Skipping = false;
        }
        if (w.InFrame) {
            w.FrameHigh = std::max(w.FrameHigh, raw);
            w.FrameLow = std::min(w.FrameLow, raw);
        }
        SymbolSample<Skip>(w, i, at, detector.LastEdge);
    }
    if (i == n && n > 0)
        detector.GiveBackLast<Average>(Edge, n, time, value);
    if (w.BssOpen)
        EndBss(w, u"BSS", w.BssStart); // the walk ended inside the sequence
    m_wakeups = w.Wakeups;
}

// The symbol states' answer to sample i, taken as at; edge: whether the detector reports an
// edge there.
template <bool Skip>
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::SymbolSample(stSymbolWalk& w, int i, const stComparedSample& at,
                                                   bool edge) {
    const double t = at.Time, raw = at.Raw, v = at.Value;
    switch (w.State) {
    case StateIdle:
        if (w.LowBelow(v, w.Falling))
            BeginTss(w, i, t, raw);
        break;
    case StateTss:
        if (edge && w.High(v))
            EndTss(w, t);
        break;
    case StateBssEdge:
        if (edge && w.LowBelow(v, w.Rising))
            BssFalls(w, t);
        break;
    case StateBit:
        if (t > w.Next)
            SampleFrameBit(w, t, w.High(v) ? 1 : 0, -1);
        break;
    case StateBssCheck:
        if (t > w.Next)
            CheckBss(w, t, w.High(v));
        break;
    case StateCid:
        if (t > w.Next)
            CidSample<Skip>(w, i, at);
        break;
    case StateDts:
        if (edge && w.High(v))
            EndDts<Skip>(w, i, t, raw);
        break;
    case StateIdleMeasurement:
        w.IdleHigh = std::max(w.IdleHigh, raw);
        w.IdleLow = std::min(w.IdleLow, raw);
        if (t >= w.Next) {
            if constexpr (Skip)
                std::tie(w.IdleHigh, w.IdleLow) = SpanExtremes(w, w.IdleFrom, i + 1);
            CloseFrame(w, t);
            w.State = StateIdle;
        }
        break;
    }
}

// A low line in the idle state: the transmission start sequence of a frame or a symbol.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::BeginTss(stSymbolWalk& w, int i,
                                                                                  double t, double raw) {
    w.InFrame = true;
    w.FrameHigh = w.FrameLow = raw;
    w.FrameFrom = i;
    m_tssStartTime = t;
    m_symbolRegion = AddRegion(u"TSS", kSilver, t, t, w.SymbolLow, w.SymbolHigh);
    w.FrameBit = 0;
    ResetCrcRegisters();
    std::fill(std::begin(m_payloadWords), std::end(m_payloadWords), 0u);
    w.State = StateTss;
}

// The line high again after the TSS at time t: a new row, then by the length of the low a
// wakeup symbol, a collision avoidance symbol or the frame start sequence.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::EndTss(stSymbolWalk& w, double t) {
    const double bt = BitTime;
    m_symbolRegion->SetEndTime(t);
    cqlmzyvWaveFormAnalysisResult* previous = m_currentFrame;
    if (previous != nullptr)
        ErrorTotal += previous->ErrorCount;
    cqlmzyvWaveFormAnalysisResult* row =
        OpenFrameRow({.Start = m_tssStartTime,
                      .End = t,
                      .FrameBefore = previous != nullptr,
                      .PreviousEnd = previous != nullptr ? previous->EndTime : 0});
    m_currentFrame = row;
    const double low = m_symbolRegion->EndTime() - m_symbolRegion->StartTime();
    if (low >= CasMinBits * bt) {
        const bool wakeup = low > CasMaxBits * bt;
        m_symbolRegion->SetLabel(wakeup ? "Wakeup" : "CAS");
        row->EndTime = m_symbolRegion->EndTime();
        row->MessageId = wakeup ? 0x800 : 0x801;
        ++w.Wakeups;
        w.State = StateIdle;
        return;
    }
    const double bits = (t - m_tssStartTime) / bt;
    row->AddSubItem(u"TSS(bits)", m_tssStartTime, t, bits, TssText(bits));
    ++FrameCount;
    m_frameOpen = true;
    AddRegion(u"FSS", kSilver, t, t + bt, w.SymbolLow, w.SymbolHigh);
    BeginBss(w, t + bt);
    w.State = StateBssEdge;
}

// A byte start sequence from start on; its region is made when it ends.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::BeginBss(stSymbolWalk& w,
                                                                                  double start) {
    w.BssOpen = true;
    w.BssStart = start;
}

// The byte start sequence ends at end, as the region label gives it (BSS or FES).
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::EndBss(stSymbolWalk& w, const char16_t* label, double end) {
    w.BssOpen = false;
    m_symbolRegion = AddRegion(label, kYellow, w.BssStart, end, w.SymbolLow, w.SymbolHigh);
}

// The falling edge inside the byte start sequence, at time t: the byte's first bit is sampled
// one and a half bit times later.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::BssFalls(stSymbolWalk& w, double t) {
    const double bt = BitTime;
    EndBss(w, u"BSS", t + bt);
    w.Next = (t + bt) + 0.5 * bt;
    w.ByteBits = 0;
    w.State = StateBit;
}

// One data bit of the frame, sampled at time t: through the field machine and the frame CRC;
// after the eighth bit of a byte the next byte start sequence.
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::SampleFrameBit(stSymbolWalk& w, double t, int bit, int sample) {
    const double bt = BitTime;
    DecodeFrameBit(w.FrameBit, bit, m_bandBase, t);
    FrameCrcStep(bit);
    ++w.FrameBit;
    cqlmzyvRegionLook& look = bit ? m_bitLook1 : m_bitLook0;
    if (sample >= 0)
        AddRegion(look, uint32_t(sample), kSilver, t - 0.5 * bt, t + 0.5 * bt, w.SymbolLow, w.SymbolHigh);
    else
        AddRegion(look, kSilver, t - 0.5 * bt, t + 0.5 * bt, w.SymbolLow, w.SymbolHigh);
    if (++w.ByteBits == 8) {
        BeginBss(w, t + 0.5 * bt);
        w.Next = w.BssStart + 0.5 * bt;
        w.State = StateBssCheck;
    } else {
        w.Next += bt;
    }
}

// The first bit of a byte start sequence at time t: high, the sequence goes on; low, it begins
// the frame end sequence, and the channel idle delimiter follows.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::CheckBss(stSymbolWalk& w, double t,
                                                                                  bool high) {
    if (high) {
        w.State = StateBssEdge;
        return;
    }
    const double bt = BitTime;
    const double fesEnd = t + 1.5 * bt;
    EndBss(w, u"FES", fesEnd);
    w.Next = fesEnd + 0.5 * bt;
    m_symbolRegion = AddRegion(u"CID", kSilver, fesEnd, w.Next, w.SymbolLow, w.SymbolHigh);
    w.State = StateCid;
}

// The first bit after the FES: low, a dynamic trailing sequence follows; high, the channel idle
// delimiter runs on for ten bits and the idle line is measured.
template <bool Skip>
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::CidSample(stSymbolWalk& w, int i, const stComparedSample& at) {
    const bool dynamic = w.LowAfterCid(at.Value);
    if (!dynamic) {
        w.Next = at.Time + 10 * BitTime;
        m_symbolRegion->SetEndTime(w.Next);
    }
    m_currentFrame->AddSubItem(u"Dyn", m_symbolRegion->StartTime(), m_symbolRegion->EndTime(),
                               dynamic ? 1 : 0, dynamic ? u"Y" : u"N");
    if (dynamic)
        w.State = StateDts;
    else
        BeginIdleMeasurement<Skip>(w, i, at.Raw);
}

// The rising edge that ends the dynamic trailing sequence at time t: the channel idle delimiter
// follows, eleven bits long, and the idle line is measured.
template <bool Skip>
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::EndDts(stSymbolWalk& w, int i,
                                                                                double t, double raw) {
    const double bt = BitTime;
    m_symbolRegion->SetLabel("DTS");
    m_symbolRegion->SetEndTime(t + bt);
    m_symbolRegion = AddRegion(u"CID", kSilver, t + bt, t + bt + 11 * bt, w.SymbolLow, w.SymbolHigh);
    w.Next = m_symbolRegion->StartTime() + 11 * bt;
    BeginIdleMeasurement<Skip>(w, i, raw);
}

// The frame's extremes are complete at sample i; the idle line's begin with its value raw.
template <bool Skip>
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::BeginIdleMeasurement(stSymbolWalk& w, int i, double raw) {
    if constexpr (Skip)
        std::tie(w.FrameHigh, w.FrameLow) = SpanExtremes(w, w.FrameFrom, i + 1);
    w.IdleHigh = w.IdleLow = raw;
    w.IdleFrom = i;
    w.InFrame = false;
    w.State = StateIdleMeasurement;
}

// The end of the idle measurement at time t: the row's end, database name and voltages (the idle
// line's and the frame's extremes as w measured them).
void cqlmzyvWaveFormAnalysisFlexRayDecode::CloseFrame(const stSymbolWalk& w, double t) {
    const double idleHigh = w.IdleHigh, idleLow = w.IdleLow, frameHigh = w.FrameHigh, frameLow = w.FrameLow;
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    if (row == nullptr)
        return;
    // The lookup reads data bytes: the payload words, high byte first.
    unsigned char data[8];
    for (int k = 0; k < 4; ++k) {
        data[2 * k] = static_cast<unsigned char>((m_payloadWords[k] >> 8) & 0xFFu);
        data[2 * k + 1] = static_cast<unsigned char>(m_payloadWords[k] & 0xFFu);
    }
    row->DatabaseIndex = FindDatabaseItem(static_cast<uint32_t>(row->MessageId), data);
    row->EndTime = t;
    m_symbolRegion->SetEndTime(t);
    m_frameOpen = false;
    const double cidStart = m_symbolRegion->StartTime();
    struct Level {
        const char16_t* name;
        double value;
        double start, end;
    };
    const Level levels[] = {{u"MaxVIdle", idleHigh, cidStart, row->EndTime},
                            {u"MinVIdle", idleLow, cidStart, row->EndTime},
                            {u"MaxV", frameHigh, row->StartTime, cidStart},
                            {u"MinV", frameLow, row->StartTime, cidStart}};
    for (const Level& l : levels)
        row->AddSubItem(l.name, l.start, l.end, l.value, VoltText(l.value));
    if (cqlmzyvFormatNameLabel(m_regionLabel, Database, row->DatabaseIndex)) {
        AddRegion(m_regionLabel, kWhite, row->StartTime, row->EndTime, float(m_bandBase + 2 * m_bandHeight),
                  float(m_bandBase + 3 * m_bandHeight));
    }
}

// ---- the walk in pieces -------------------------------------------------------------------------

bool cqlmzyvWaveFormAnalysisFlexRayDecode::WalkInPieces(const cqlmzyvWaveForm& tr) {
    const int count = tr.SampleCount();
    if (Cuts.Start >= 0 || !CanJump(tr))
        return false;
    const stWalkSplit& split = Tuning.Walk;
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    const stCountSampleReader r(tr);
    // Sixteen bits: more than a frame's end and its channel idle delimiter take to bring the walk
    // back to the idle state, once the line is idle.
    const double gap = std::ceil(16 * BitTime / r.Step);
    if (!(gap >= 1 && gap < count))
        return false;
    const std::vector<stCut> cuts = FindIdleCuts({
        .Counts = r.Counts,
        .Count = count,
        .Pieces = pieces,
        .Least = split.PieceSamples,
        .Gap = static_cast<int>(gap),
        .Range = Inverted ? CountsAbove(ThresholdFalling, r.Scale) : CountsBelow(ThresholdFalling, r.Scale),
        .Comparator = stCountComparator(ComparatorLevels(), r.Scale),
        .IdleLow = Inverted,
    });
    auto time = [r](int i) { return r.Time(i); };
    auto value = [r](int i) { return r.Value(i); };
    // The settings the pieces start from, as they stand before this decoder's walk.
    cqlmzyvWaveFormAnalysisFlexRayDecode setup;
    setup.TakeSettingsOf(*this);
    const double bandBase = m_bandBase;
    using Self = cqlmzyvWaveFormAnalysisFlexRayDecode;
    return WalkSplitTrace<Self, stCut>({
        .Decoder = *this,
        .Cuts = cuts,
        .Count = count,
        .Threads = split.Threads,
        .NewPiece =
            [&](int k) {
                auto p = NewWalkPiece(setup, tr);
                p->BeginDecodeWalk(bandBase);
                p->Edge.LevelLow = cuts[k].Low;
                p->Edge.Latched = cuts[k].Latched;
                return p;
            },
        .Walk = [&](Self& x) { x.Walk<false, true>(count, time, value, &r); },
        .LastFrame = [](Self& x) -> cqlmzyvWaveFormAnalysisResult*& { return x.m_currentFrame; },
        .StartAfter =
            [](Self& p, cqlmzyvWaveFormAnalysisResult* last, int errors) {
                p.m_currentFrame = last;
                p.ErrorTotal = ErrorsBeforeFrame(errors, last);
            },
        .Join =
            [&](Self& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult* last) {
                MeasureFirstGap(p, measureFirstGap, last);
                FrameCount += p.FrameCount;
                m_wakeups += p.m_wakeups;
                m_frameOpen = p.m_frameOpen;
            },
    });
}

// At a cut's sample i: the walk hands over to the piece from there when it stands idle before
// the start sequence at the cut, with the comparator as that piece starts it.
bool cqlmzyvWaveFormAnalysisFlexRayDecode::HandsOver(const stSymbolWalk& w, const stWalkDetector& detector,
                                                     int i) {
    return !WalkEnds() && Cuts.HandsOverAt(i, [&](const stCut& cut) {
        return w.State == StateIdle && !w.Skipping && !w.InFrame && !w.BssOpen && !m_frameOpen &&
               detector.Low == cut.Low && detector.Latched == cut.Latched;
    });
}

// ---- the fast path on a trace of counts --------------------------------------------------------
// The samples at which no state can change are not visited: the walk goes straight to the next
// edge, progress report, bit time or level its state waits for, answering a frame's bits and
// byte start sequences on the way, and takes the extremes of the samples passed from their counts.

// From sample i: the next sample the walk looks at itself, the detector carried to it.
[[gnu::always_inline]] inline int cqlmzyvWaveFormAnalysisFlexRayDecode::SkipAhead(stSymbolWalk& w,
                                                                                  stSymbolSkip& s,
                                                                                  stWalkDetector& detector,
                                                                                  int i) {
    if (WalkEnds())
        return i;
    if (w.State == StateBssEdge || w.State == StateBit || w.State == StateBssCheck)
        i = FrameRun(w, s, detector, i);
    return WalkEnds() ? i : JumpAhead(w, s, detector, i);
}

// Inside a frame, from sample i up to the next progress report: the falling edges of the byte
// start sequences from the edge cursor and the bits' sample times from the bit clock, each
// answered as SymbolSample answers it. The detector is carried over the samples passed only where
// an edge is asked for and where the run ends. Returns the sample after the last one answered (i
// when none was); the run ends where the frame leaves these states or the walk ends.
int cqlmzyvWaveFormAnalysisFlexRayDecode::FrameRun(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector,
                                                   int i) {
    const int n = s.Count;
    const int bound = static_cast<int>(std::min<int64_t>(n, (int64_t(i) + 4095) & ~int64_t(4095)));
    const double step = s.Step;
    // The detector stands before sample known; next is the sample after the last one answered.
    int known = i, next = i;
    auto carryTo = [&](int to) {
        if (known < to) {
            detector.LastEdge = s.Edges.PassEdges(known, to, detector.Low, detector.Latched);
            known = to;
        }
    };
    while ((w.State == StateBssEdge || w.State == StateBit || w.State == StateBssCheck) && !WalkEnds()) {
        if (w.State == StateBssEdge) {
            carryTo(next);
            int from = next;
            int e = s.Edges.NextEdge(from, bound, detector.Low, detector.Latched);
            while (e < bound) {
                detector.Low = !detector.Low;
                detector.Latched = true;
                detector.LastEdge = true;
                if (s.LowOfRising.Holds(w.Counts[e]))
                    break;
                from = e + 1;
                e = s.Edges.NextEdge(from, bound, detector.Low, detector.Latched);
            }
            if (e == bound) {
                // The detector stands before the bound; its edge flag is that of the sample before.
                detector.LastEdge = detector.LastEdge && from == bound;
                return bound;
            }
            known = next = e + 1;
            BssFalls(w, e * step);
            continue;
        }
        const int j = s.Clock.FirstPast(w.Next, next, bound);
        if (j == bound)
            break;
        next = j + 1;
        const bool high = s.HighBit(w.Counts[j]) != 0;
        if (w.State == StateBit)
            SampleFrameBit(w, j * step, high ? 1 : 0, j);
        else
            CheckBss(w, j * step, high);
    }
    carryTo(next);
    return next;
}

// Between the frame runs, from sample i: the next sample the state looks at (the edge, time or
// level it waits for, or the next progress report), the detector carried to it; n at the end.
int cqlmzyvWaveFormAnalysisFlexRayDecode::JumpAhead(stSymbolWalk& w, stSymbolSkip& s,
                                                    stWalkDetector& detector, int i) {
    const int n = s.Count;
    int bound = static_cast<int>(std::min<int64_t>(n, (int64_t(i) + 4095) & ~int64_t(4095)));
    bool lowRun = false;
    if (w.Skipping) {
        // A run of low samples only moves the time of the last low one; on a line that is not
        // low the wait ends at the next low sample or the idle time.
        const int notLow = FindCount<true>(w.Counts, i, bound, s.LowOfRising, n);
        if (notLow > i) {
            lowRun = true;
            bound = notLow;
        } else {
            bound = FindCountInRange(w.Counts, i, bound, s.LowOfRising, n);
            bound = std::min(bound, std::max(i, s.IdleEnd.At(w.LastLow, IdleBitCount, n)));
        }
    } else if (w.State == StateIdle) {
        bound = FindCountInRange(w.Counts, i, bound, s.LowOfFalling, n);
    } else if (w.State == StateBit || w.State == StateBssCheck || w.State == StateCid) {
        bound = std::min(bound, std::max(i, s.PastNext.At(w.Next, n)));
    } else if (w.State == StateIdleMeasurement) {
        bound = std::min(bound, std::max(i, s.AtNext.At(w.Next, n)));
    }
    int stop;
    bool edgeBeforeStop = false;
    if (w.Skipping || w.State == StateTss || w.State == StateBssEdge || w.State == StateDts) {
        stop = s.Edges.NextEdge(i, bound, detector.Low, detector.Latched);
    } else {
        // The state waits for no edge: the detector takes those on the way to the bound.
        for (int j = i;; j++) {
            j = s.Edges.NextEdge(j, bound, detector.Low, detector.Latched);
            if (j == bound)
                break;
            CompareEdge(detector.Low, detector.Latched, w.Counts[j] * w.Scale);
            edgeBeforeStop = j == bound - 1;
        }
        stop = bound;
    }
    if (stop > i) {
        if (lowRun)
            w.LastLow = (stop - 1) * s.Step;
        detector.LastEdge = edgeBeforeStop;
        i = stop;
    }
    return i;
}

// The highest and lowest value of the counts in [from, to).
std::pair<double, double> cqlmzyvWaveFormAnalysisFlexRayDecode::SpanExtremes(const stSymbolWalk& w, int from,
                                                                             int to) {
    const stCountExtremes e = CountExtremes(w.Counts, from, to);
    return {e.Largest * w.Scale, e.Smallest * w.Scale};
}
