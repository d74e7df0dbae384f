#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cqlmzyvCountSearch.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveformDataBase.h"
#include "stDecoderWalk.h"

namespace {

constexpr int kResultGrowthStep = 5000;
// A frame row holds at most some twenty fields: slots for 24 at a time.
constexpr int kSubItemGrowthStep = 23;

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

// Lows of at least this many bit times are collision avoidance symbols, longer than the
// upper bound wakeup symbols.
// The width of the fields of each field state; 0 for those whose every bit is a field of its own
// or is not decoded.
constexpr int kFieldWidth[8] = {0, 11, 7, 11, 6, 16, 24, 0};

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

void cqlmzyvWaveFormAnalysisFlexRayDecode::ResetCrcRegisters() {
    m_headerCrc = HeaderCrcInit;
    m_frameCrcA = FrameCrcInitA;
    m_frameCrcB = FrameCrcInitB;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::HeaderCrcStep(int bit) {
    m_headerCrc = HeaderCrcNext(m_headerCrc, bit);
}

namespace {

// The frame CRC register after eight steps from zero with the bits of each byte value.
struct stFrameCrcTable {
    uint32_t next[256];
    constexpr stFrameCrcTable() : next{} {
        for (unsigned v = 0; v < 256; v++) {
            uint32_t reg = 0;
            for (int b = 7; b >= 0; b--)
                reg = cqlmzyvWaveFormAnalysisFlexRayDecode::FrameCrcNext(reg, static_cast<int>((v >> b) & 1));
            next[v] = reg;
        }
    }
};

} // namespace

uint32_t cqlmzyvWaveFormAnalysisFlexRayDecode::FrameCrcNextByte(uint32_t reg, unsigned byte) {
    static constexpr stFrameCrcTable table;
    // The register is linear: the eight bits shifted out, with the byte, give the feedback.
    return ((reg << 8) & 0xFFFFFFu) ^ table.next[((reg >> 16) ^ byte) & 0xFFu];
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::FrameCrcStep(int bit) {
    m_frameCrcA = FrameCrcNext(m_frameCrcA, bit);
    m_frameCrcB = FrameCrcNext(m_frameCrcB, bit);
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
            const short* counts = tr.Samples.data;
            const double step = tr.TimeStep;
            const double scale = tr.VoltsPerCount;
            auto time = [step](int i) { return i * step; };
            auto value = [counts, scale](int i) { return counts[i] * scale; };
            const bool skip = scale > 0 && std::isfinite(scale) && step > 0 && std::isfinite(step);
            if (MovingAverage)
                Walk<true, false>(n, time, value, counts, scale, step);
            else if (!skip)
                Walk<false, false>(n, time, value, counts, scale, step);
            else if (!WalkInPieces(tr))
                Walk<false, true>(n, time, value, counts, scale, step);
        } else {
            const stWaveformPoint* points = tr.Points.data;
            auto time = [points](int i) { return points[i].Time; };
            auto value = [points](int i) { return double(points[i].Value); };
            if (MovingAverage)
                Walk<true, false>(n, time, value, nullptr, 0, 0);
            else
                Walk<false, false>(n, time, value, nullptr, 0, 0);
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
    // A byte start sequence is made a region once its end is known (by the falling edge in it,
    // or as the frame end sequence it turns out to begin), or where the walk ends.
    bool BssOpen = false;
    double BssStart = 0;
    int ByteBits = 0; // bits of the current byte
    bool InFrame = false;
    double FrameHigh = 0, FrameLow = 0, IdleHigh = 0, IdleLow = 0;
    // On a trace of counts, where the frame's and the idle line's extremes began: the walk passes
    // the samples between its visits unseen, and takes the extremes of the whole span from the
    // counts when they end.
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

// What the walk on counts searches: the detector's edges a block of counts at a time (the walk
// asks a few samples on), the counts of the level tests, and the first sample past (at) the time
// the state waits for and past the idle time, found again only when those moved.
struct cqlmzyvWaveFormAnalysisFlexRayDecode::stSymbolSkip {
    stCountComparator Comparator;
    stEdgeCursor Edges;
    stCountRange LowOfRising, LowOfFalling; // low against either threshold
    stCountRange HighOfRising;              // high against the rising threshold
    // HighOfRising as 1 or 0 without a branch: the data bits of a frame come at random.
    struct stBitTest {
        int64_t Low;
        uint64_t Span;
        unsigned Any;
        explicit stBitTest(stCountRange r)
            : Low(r.Low), Span(r.Empty() ? 0 : uint64_t(int64_t(r.High) - r.Low)), Any(r.Empty() ? 0 : 1) {}
        unsigned operator()(int count) const {
            return Any & unsigned(uint64_t(int64_t(count) - Low) <= Span);
        }
    } HighBit;
    stTimeIndex PastNext, AtNext;
    stTimeoutIndex IdleEnd;

    stSymbolSkip(const cqlmzyvWaveFormAnalysisFlexRayDecode& d, const short* counts, int n, double scale,
                 double step)
        : Comparator(d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB, scale),
          Edges(Comparator, counts, n), LowOfRising(d.Inverted ? CountsAbove(d.ThresholdRising, scale)
                                                               : CountsBelow(d.ThresholdRising, scale)),
          LowOfFalling(d.Inverted ? CountsAbove(d.ThresholdFalling, scale)
                                  : CountsBelow(d.ThresholdFalling, scale)),
          HighOfRising(d.Inverted ? CountsBelow(d.ThresholdRising, scale)
                                  : CountsAbove(d.ThresholdRising, scale)),
          HighBit(HighOfRising), PastNext{step, true}, AtNext{step, false}, IdleEnd{step, true} {}
};

// The sample walk: the skeleton's edge detector (in locals, given back to Edge at every
// progress report and where the walk ends) and the symbol states; the wakeup symbols it finds
// are left in m_wakeups.
//
// On a trace of counts with a positive scale (Skip), the samples at which nothing can happen
// are not visited one by one: while no stop is due, the walk goes straight to the next edge,
// progress report, bit time or level the state waits for, and takes the frame's and the idle
// line's extremes of the samples passed over from their counts.
template <bool Average, bool Skip, class Time, class Value>
void cqlmzyvWaveFormAnalysisFlexRayDecode::Walk(int n, Time time, Value value,
                                               [[maybe_unused]] const short* counts,
                                               [[maybe_unused]] double scale, [[maybe_unused]] double step) {
    stSymbolWalk w;
    w.Counts = counts;
    w.Scale = scale;
    w.SymbolLow = float(m_bandBase);
    w.SymbolHigh = float(m_bandBase + m_bandHeight);
    w.Rising = ThresholdRising;
    w.Falling = ThresholdFalling;
    w.Inverted = Inverted;
    stWalkDetector detector(Edge);
    [[maybe_unused]] stSymbolSkip skip(*this, counts, Skip ? n : 0, Skip ? scale : 1.0, step);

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
            if (i > 0 && !(ErrorLimitReached() || OutOfMemory)) {
                if (w.State == StateBssEdge || w.State == StateBit || w.State == StateBssCheck)
                    i = FrameRun(w, skip, detector, i, n, step);
                if (!(ErrorLimitReached() || OutOfMemory))
                    i = JumpAhead(w, skip, detector, i, n, time, value);
                if (i == n)
                    break;
                if (i >= Cuts.NextSample && !(ErrorLimitReached() || OutOfMemory)) [[unlikely]] {
                    // Idle before the start sequence at the cut, the comparator as the piece from
                    // there has it: the walk from there is that piece's.
                    if (Cuts.HandsOverAt(i, [&](const stCut& cut) {
                            return w.State == StateIdle && !w.Skipping && !w.InFrame && !w.BssOpen &&
                                   !m_frameOpen && detector.Low == cut.Low && detector.Latched == cut.Latched;
                        })) {
                        m_wakeups = w.Wakeups;
                        return;
                    }
                }
            }
        }
        // As WalkSample: the detector, progress every 4096 samples, then the stop test.
        const double t = time(i);
        const double raw = value(i);
        const double v = ComparedValue(Average, value, i, raw);
        bool edge;
        if (!detector.Sample(*this, i, n, t, raw, v, edge))
            break;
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
        SymbolSample<Skip>(w, i, t, raw, v, edge);
    }
    if (i == n && n > 0)
        detector.GiveBackLast<Average>(Edge, n, time, value);
    if (w.BssOpen)
        EndBss(w, u"BSS", w.BssStart); // the walk ended inside the sequence
    m_wakeups = w.Wakeups;
}

// ---- the walk in pieces -------------------------------------------------------------------------

bool cqlmzyvWaveFormAnalysisFlexRayDecode::WalkInPieces(const cqlmzyvWaveForm& tr) {
    const int count = tr.SampleCount();
    if (Cuts.Start >= 0 || !CanJump(tr))
        return false;
    const stWalkSplit split = WalkSplit();
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    const short* counts = tr.Samples.data;
    const double step = tr.TimeStep, scale = tr.VoltsPerCount;
    // Sixteen bits: more than a frame's end and its channel idle delimiter take to bring the walk
    // back to the idle state, once the line is idle. The cut is at the idle state's start of a
    // transmission start sequence.
    const double gap = std::ceil(16 * BitTime / step);
    if (!(gap >= 1 && gap < count))
        return false;
    const std::vector<stCut> cuts =
        FindIdleCuts(counts, count, pieces, split.PieceSamples, static_cast<int>(gap),
                     Inverted ? CountsAbove(ThresholdFalling, scale) : CountsBelow(ThresholdFalling, scale),
                     stCountComparator(ThresholdRising, ThresholdFalling, RearmA, RearmB, scale), Inverted);
    auto time = [step](int i) { return i * step; };
    auto value = [counts, scale](int i) { return counts[i] * scale; };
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
        .Walk = [&](Self& x) { x.Walk<false, true>(count, time, value, counts, scale, step); },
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

// On a trace of counts, inside a frame (a byte start sequence, a byte's bits, the check after
// them), from sample i on: the samples the walk would look at up to the next progress report, taken
// straight from the bit times and the block masks. Each of them is answered as the walk answers it;
// the detector is carried over the samples passed only where an edge is asked for, and where the run
// ends. Returns the sample after the last one answered (i when none was), with the detector as it
// stands before that sample; the run ends early where the frame leaves these states or the walk is
// to stop.
int cqlmzyvWaveFormAnalysisFlexRayDecode::FrameRun(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector,
                                                   int i, int n, double step) {
    const int bound = static_cast<int>(std::min<int64_t>(n, (int64_t(i) + 4095) & ~int64_t(4095)));
    const double bt = BitTime;
    const double perStep = 1 / step;
    const double lastGuess = bound; // guesses below it are samples before the bound
    // A bit's length in samples, where it is one that a sample index holds; else 0.
    const double perBit = bt * perStep;
    const int bitSamples = perBit >= 1 && perBit < 1e6 ? static_cast<int>(std::lround(perBit)) : 0;
    int hint = -1; // the sample a bit after the last one answered
    const short* counts = w.Counts;
    // The detector stands before sample known; next is the sample after the last one answered.
    int known = i, next = i;
    bool low = detector.Low, latched = detector.Latched, lastEdge = detector.LastEdge;
    auto catchUp = [&] {
        if (known < next) {
            lastEdge = s.Edges.PassEdges(known, next, low, latched);
            known = next;
        }
    };
    for (;;) {
        if (w.State == StateBssEdge) {
            catchUp();
            // The falling edge that ends the byte start sequence.
            int from = next, e;
            for (;;) {
                e = s.Edges.NextEdge(from, bound, low, latched);
                if (e == bound)
                    break;
                low = !low;
                latched = true;
                lastEdge = true;
                if (s.LowOfRising.Holds(counts[e])) // LowBelow(v, Rising)
                    break;
                from = e + 1;
            }
            if (e == bound) {
                // No such edge before the progress report: the walk goes on from there, the edge
                // flag that of the last sample answered when the search began there.
                detector.Low = low;
                detector.Latched = latched;
                detector.LastEdge = from == bound && lastEdge;
                return bound;
            }
            known = next = e + 1;
            lastEdge = true;
            const double t = e * step;
            EndBss(w, u"BSS", t + bt);
            w.Next = (t + bt) + 0.5 * bt;
            w.ByteBits = 0;
            m_crcByte = 0;
            w.State = StateBit;
        } else if (w.State == StateBit || w.State == StateBssCheck) {
            for (;;) {
                // The first sample past the time the state waits for: the sample a bit after the
                // last one, or the guess from the time, or the sample beside the guess (a time on
                // a sample may round either way), where the sample before it is not past; the
                // search otherwise.
                const double due = w.Next;
                auto first = [&](int at) {
                    return at > next && at < bound && at * step > due && !((at - 1) * step > due);
                };
                int j = hint;
                if (!first(j)) {
                    const double guess = due * perStep + 1;
                    if (guess >= 1 && guess < lastGuess && (j = static_cast<int>(guess)) > next) {
                        if (!first(j) && !first(++j) && !first(j -= 2))
                            j = FirstIndexAtTime(due, step, perStep, true, next, bound);
                    } else {
                        j = FirstIndexAtTime(due, step, perStep, true, next, bound);
                    }
                }
                if (j == bound)
                    goto done;
                const double t = j * step;
                next = j + 1;
                hint = j + bitSamples;
                const unsigned high = s.HighBit(counts[j]); // High(v)
                if (w.State == StateBit) {
                    // The byte's bits and the check after them, one after the other; only
                    // region memory running out can stop the walk here.
                    SampleFrameBit(w, t, static_cast<int>(high), j);
                    if (OutOfMemory)
                        goto done;
                    continue;
                }
                CheckBss(w, t, high != 0);
                if (w.State != StateBssEdge)
                    goto done;
                break;
            }
        } else {
            break;
        }
        if (ErrorLimitReached() || OutOfMemory)
            break;
    }
done:
    catchUp();
    detector.Low = low;
    detector.Latched = latched;
    detector.LastEdge = lastEdge;
    return next;
}

// On a trace of counts, from sample i on: the sample the walk looks at next (the next progress
// report, then the next sample the state looks at), with the detector carried to it; n at the end.
template <class Time, class Value>
[[gnu::always_inline]] inline int
cqlmzyvWaveFormAnalysisFlexRayDecode::JumpAhead(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector,
                                                int i, int n, Time time, Value value) {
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
        // The state looks at no edge: the detector takes the edges on the way by itself, and
        // the walk goes on to the bound.
        for (int j = i;; j++) {
            j = s.Edges.NextEdge(j, bound, detector.Low, detector.Latched);
            if (j == bound)
                break;
            CompareEdge(detector.Low, detector.Latched, value(j));
            edgeBeforeStop = j == bound - 1;
        }
        stop = bound;
    }
    if (stop > i) {
        if (lowRun)
            w.LastLow = time(stop - 1);
        detector.LastEdge = edgeBeforeStop;
        i = stop;
    }
    return i;
}

// The symbol state's answer to one sample: t its time, raw its own value, v the compared value,
// edge whether the detector reports an edge there.
template <bool Skip>
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::SymbolSample(stSymbolWalk& w, int i,
                                                                                      double t, double raw,
                                                                                      double v, bool edge) {
    const double bt = BitTime;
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
        if (edge && w.LowBelow(v, w.Rising)) {
            EndBss(w, u"BSS", t + bt);
            w.Next = (t + bt) + 0.5 * bt;
            w.ByteBits = 0;
            m_crcByte = 0;
            w.State = StateBit;
        }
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
        if (t > w.Next) {
            // The first bit after the FES tells a dynamic trailing sequence (low) from the
            // channel idle delimiter (high).
            const bool dynamic = w.LowAfterCid(v);
            if (!dynamic) {
                w.Next = t + 10 * bt;
                m_symbolRegion->SetEndTime(w.Next);
            }
            m_currentFrame->AddSubItem(u"Dyn", m_symbolRegion->StartTime(), m_symbolRegion->EndTime(),
                                       dynamic ? 1 : 0, dynamic ? u"Y" : u"N");
            if (dynamic)
                w.State = StateDts;
            else
                BeginIdleMeasurement<Skip>(w, i, raw);
        }
        break;
    case StateDts:
        if (edge && w.High(v)) {
            m_symbolRegion->SetLabel("DTS");
            m_symbolRegion->SetEndTime(t + bt);
            m_symbolRegion = AddRegion(u"CID", kSilver, t + bt, t + bt + 11 * bt, w.SymbolLow, w.SymbolHigh);
            w.Next = m_symbolRegion->StartTime() + 11 * bt;
            BeginIdleMeasurement<Skip>(w, i, raw);
        }
        break;
    case StateIdleMeasurement:
        w.IdleHigh = std::max(w.IdleHigh, raw);
        w.IdleLow = std::min(w.IdleLow, raw);
        if (t >= w.Next) {
            if constexpr (Skip)
                SpanExtremes(w, w.IdleFrom, i + 1, w.IdleHigh, w.IdleLow);
            CloseFrame(t, w.IdleHigh, w.IdleLow, w.FrameHigh, w.FrameLow);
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
// wakeup symbol, a collision avoidance symbol or the start of a frame.
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::EndTss(stSymbolWalk& w, double t) {
    const double bt = BitTime;
    m_symbolRegion->SetEndTime(t);
    cqlmzyvWaveFormAnalysisResult* previous = m_currentFrame;
    if (previous != nullptr)
        ErrorTotal += previous->ErrorCount;
    cqlmzyvWaveFormAnalysisResult* row = AppendResult();
    row->SubItems.SetGrowthStep(kSubItemGrowthStep);
    row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
    row->StartTime = m_tssStartTime;
    // Closing the frame sets the real end; until then the row covers what was seen.
    row->EndTime = t;
    if (previous != nullptr) {
        row->GapPreviousEnd = previous->EndTime;
        row->GapFrameStart = m_tssStartTime;
        row->GapLength = m_tssStartTime - previous->EndTime;
        row->HasGap = true;
    }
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

// One data bit of the frame, sampled at time t.
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::SampleFrameBit(stSymbolWalk& w, double t, int bit, int sample) {
    const double bt = BitTime;
    // A bit inside a field (neither its first nor its last) only adds to the field's value and
    // to the header CRC, for the fields it covers.
    if (w.FrameBit > m_fieldStartBit && w.FrameBit < m_fieldLastBit) {
        m_accumulator |= static_cast<uint32_t>(bit) << (m_fieldLastBit - w.FrameBit);
        if (m_fieldState == FieldFrameId || m_fieldState == FieldPayloadLength)
            m_headerCrc = HeaderCrcNext(m_headerCrc, bit);
    } else {
        DecodeFrameBit(w.FrameBit, bit, m_bandBase, t);
    }
    // FrameCrcStep a byte at a time: the frame CRC field, the only reader of the registers,
    // begins on a byte.
    m_crcByte = m_crcByte << 1 | static_cast<unsigned>(bit);
    ++w.FrameBit;
    cqlmzyvRegionLook& look = bit ? m_bitLook1 : m_bitLook0;
    if (sample >= 0)
        AddRegion(look, uint32_t(sample), kSilver, t - 0.5 * bt, t + 0.5 * bt, w.SymbolLow, w.SymbolHigh);
    else
        AddRegion(look, kSilver, t - 0.5 * bt, t + 0.5 * bt, w.SymbolLow, w.SymbolHigh);
    if (++w.ByteBits == 8) {
        m_frameCrcA = FrameCrcNextByte(m_frameCrcA, m_crcByte);
        m_frameCrcB = FrameCrcNextByte(m_frameCrcB, m_crcByte);
        m_crcByte = 0;
        BeginBss(w, t + 0.5 * bt);
        w.Next = w.BssStart + 0.5 * bt;
        w.State = StateBssCheck;
    } else {
        w.Next += bt;
    }
}

// The first bit of a byte start sequence at time t: high, the sequence goes on; low, it begins
// the frame end sequence.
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

// The frame's extremes are complete at sample i; the idle line's begin with its value raw.
template <bool Skip>
[[gnu::always_inline]] inline void
cqlmzyvWaveFormAnalysisFlexRayDecode::BeginIdleMeasurement(stSymbolWalk& w, int i, double raw) {
    if constexpr (Skip)
        SpanExtremes(w, w.FrameFrom, i + 1, w.FrameHigh, w.FrameLow);
    w.IdleHigh = w.IdleLow = raw;
    w.IdleFrom = i;
    w.InFrame = false;
    w.State = StateIdleMeasurement;
}

// The highest and lowest value of the counts in [from, to).
[[gnu::always_inline]] inline void cqlmzyvWaveFormAnalysisFlexRayDecode::SpanExtremes(const stSymbolWalk& w,
                                                                                      int from, int to,
                                                                                      double& high,
                                                                                      double& low) {
    const stCountExtremes e = CountExtremes(w.Counts, from, to);
    high = e.Largest * w.Scale;
    low = e.Smallest * w.Scale;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::CloseFrame(double t, double idleHigh, double idleLow,
                                                      double frameHigh, double frameLow) {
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
    if (row->DatabaseIndex >= 0 && Database != nullptr && row->DatabaseIndex < Database->GetCount()) {
        const cqlmzyvMorvaneBasicDBItem& item = Database->Rows.data[row->DatabaseIndex];
        m_regionLabel = item.Node;
        m_regionLabel += u": ";
        m_regionLabel += item.Name;
        AddRegion(m_regionLabel, kWhite, row->StartTime, row->EndTime, float(m_bandBase + 2 * m_bandHeight),
                  float(m_bandBase + 3 * m_bandHeight));
    }
}

namespace {

// The slot of a value's bits among 64, from the high bits of the product, which every bit of the
// key reaches.
int ValueSlot(uint64_t key) {
    return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> 58);
}

uint64_t BitsOf(double v) {
    uint64_t key;
    std::memcpy(&key, &v, sizeof key);
    return key;
}

} // namespace

const cqlmString& cqlmzyvWaveFormAnalysisFlexRayDecode::VoltText(double volts) {
    const uint64_t key = BitsOf(volts);
    stValueText& e = m_voltTexts[ValueSlot(key)];
    if (!e.used || e.key != key) {
        const cqlmString unit(u"V"), pattern(u"0.000");
        e.text.FormatEngineering(volts, pattern, unit, false);
        e.key = key;
        e.used = true;
    }
    return e.text;
}

const cqlmString& cqlmzyvWaveFormAnalysisFlexRayDecode::TssText(double bits) {
    const cqlmString pattern(u"0.0");
    // One decimal: lengths that are not near the middle between two tenths read as the nearest
    // tenth (with the sign), whatever their last bits; those near it are formatted as they come.
    const double tenths = bits * 10;
    const double nearest = std::nearbyint(tenths);
    if (!(std::fabs(tenths) < 1e12 && std::fabs(tenths - nearest) < 0.25)) {
        m_text.FormatDoubleLike(bits, pattern);
        return m_text;
    }
    const uint64_t key =
        static_cast<uint64_t>(static_cast<int64_t>(nearest)) << 1 | (std::signbit(bits) ? 1 : 0);
    stValueText& e = m_tssTexts[ValueSlot(key)];
    if (!e.used || e.key != key) {
        e.text.FormatDoubleLike(bits, pattern);
        e.key = key;
        e.used = true;
    }
    return e.text;
}

cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisFlexRayDecode::AddFieldRegion(const char16_t* label, double start, double end) {
    return AddRegion(label, kDarkBlue, start, end, float(m_bandBase + m_bandHeight),
                     float(m_bandBase + 2 * m_bandHeight));
}

// Keys of the kept labels: the indicators, then the identifiers, lengths and cycle counts.
namespace {
constexpr uint32_t kIndicatorLabels = 0, kIdLabels = 0x10, kLengthLabels = 0x810, kCycleLabels = 0x890;
} // namespace

template <class Make>
cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisFlexRayDecode::AddFieldRegion(uint64_t key, Make make, double start, double end) {
    return AddRegion(m_fieldLabels, key, make, kDarkBlue, start, end, float(m_bandBase + m_bandHeight),
                     float(m_bandBase + 2 * m_bandHeight));
}

cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisFlexRayDecode::AddAloneFieldRegion(const char16_t* label, double start, double end) {
    return AddAloneRegion(label, kDarkBlue, start, end, float(m_bandBase + m_bandHeight),
                          float(m_bandBase + 2 * m_bandHeight));
}

bool cqlmzyvWaveFormAnalysisFlexRayDecode::CollectFieldBit(int i, int width, int bit) {
    m_accumulator |= static_cast<uint32_t>(bit != 0) << (width - 1 - i); // no branch: bits come at random
    return i == width - 1;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::NextField(int width, int state) {
    m_fieldStartBit += width;
    m_fieldState = state;
    m_fieldLastBit = m_fieldStartBit + kFieldWidth[state] - 1;
    m_accumulator = 0;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::DecodeFrameBit(int frameBit, int bit, double bandBase,
                                                          double time) {
    const double bt = BitTime;
    m_bandBase = bandBase;
    if (frameBit == 0) {
        m_fieldState = FieldIndicators;
        m_fieldStartBit = 0;
        m_fieldLastBit = -1;
        m_accumulator = 0;
    }
    const int i = frameBit - m_fieldStartBit;
    if (i == 0)
        m_fieldStartTime = time - 0.5 * bt;
    const double end = time + 0.5 * bt;
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;

    switch (m_fieldState) {
    case FieldIndicators:
        IndicatorBit(i, bit, time - 0.5 * bt, end, row);
        break;
    case FieldFrameId:
        HeaderCrcStep(bit);
        if (CollectFieldBit(i, 11, bit))
            EndFrameId(end, row);
        break;
    case FieldPayloadLength:
        HeaderCrcStep(bit);
        if (CollectFieldBit(i, 7, bit))
            EndPayloadLength(end, row);
        break;
    case FieldHeaderCrc:
        if (CollectFieldBit(i, 11, bit))
            EndHeaderCrc(end, row);
        break;
    case FieldCycleCount:
        if (CollectFieldBit(i, 6, bit)) {
            m_number = static_cast<int>(m_accumulator);
            stRegionLabel text;
            const int count = static_cast<int>(m_accumulator & 63);
            AddFieldRegion(
                kCycleLabels + uint32_t(count),
                [&] {
                    text = stRegionLabel(u"Cycle Cnt: ").Decimal(count);
                    return text.Text();
                },
                m_fieldStartTime, end);
            if (row != nullptr)
                row->AddSubItem(u"CycCount", m_fieldStartTime, end, m_accumulator, m_number);
            NextField(6, m_payloadLength > 0 ? FieldPayload : FieldFrameCrc);
        }
        break;
    case FieldPayload:
        if (CollectFieldBit(i, 16, bit))
            EndPayloadWord(end, row);
        break;
    case FieldFrameCrc:
        if (i == 0) {
            // The registers hold the CRC over every header and payload bit.
            m_frameCrcSnapshotA = m_frameCrcA;
            m_frameCrcSnapshotB = m_frameCrcB;
        }
        if (CollectFieldBit(i, 24, bit))
            EndFrameCrc(end, row);
        break;
    default:
        break; // later bits of the frame are not decoded
    }
}

// Indicator bit i (reserved, payload preamble, null frame, sync, startup), from start to end.
void cqlmzyvWaveFormAnalysisFlexRayDecode::IndicatorBit(int i, int bit, double start, double end,
                                                        cqlmzyvWaveFormAnalysisResult* row) {
    static const char16_t* const regionNames[5] = {u"Res", u"PPI", u"NULL", u"Sync", u"Strt"};
    static const char16_t* const subNames[5] = {u"Res", u"PPI", u"Null", u"Sync", u"Start"};
    AddFieldRegion(
        kIndicatorLabels + uint32_t(i), [&] { return regionNames[i]; }, start, end);
    if (row != nullptr)
        row->AddSubItem(subNames[i], start, end, bit, bit ? u"1" : u"0");
    if (i >= 3)
        HeaderCrcStep(bit); // the sync and startup indicators are covered by the header CRC
    if (i == 4)
        NextField(5, FieldFrameId);
}

// The last bit of each field at time end: its region, its sub-item and the next field.
void cqlmzyvWaveFormAnalysisFlexRayDecode::EndFrameId(double end, cqlmzyvWaveFormAnalysisResult* row) {
    stRegionLabel text;
    const uint32_t id = m_accumulator & 0x7FF;
    AddFieldRegion(
        kIdLabels + id,
        [&] {
            text = stRegionLabel(u"ID: ").Hex(id);
            return text.Text();
        },
        m_fieldStartTime, end);
    if (row != nullptr) {
        row->MessageId = static_cast<int>(m_accumulator);
        row->IdStart = m_fieldStartTime; // the region's, as they read back
        row->IdEnd = end;
    }
    NextField(11, FieldPayloadLength);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndPayloadLength(double end, cqlmzyvWaveFormAnalysisResult* row) {
    m_number = static_cast<int>(m_accumulator);
    stRegionLabel text;
    const int length = static_cast<int>(m_accumulator & 127);
    AddFieldRegion(
        kLengthLabels + uint32_t(length),
        [&] {
            text = stRegionLabel(u"Len: ").Decimal(length);
            return text.Text();
        },
        m_fieldStartTime, end);
    if (row != nullptr)
        row->AddSubItem(u"Len", m_fieldStartTime, end, m_accumulator, m_number);
    m_payloadLength = m_wordsRemaining = static_cast<int>(m_accumulator);
    m_wordIndex = 0;
    NextField(7, FieldHeaderCrc);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndHeaderCrc(double end, cqlmzyvWaveFormAnalysisResult* row) {
    m_number.SetHex2(m_accumulator);
    cqlmzyvWaveFormAnalysisResultRegion* r =
        AddFieldRegion(stRegionLabel(u"H-CRC: ").Hex(m_accumulator, 2).Text(), m_fieldStartTime, end);
    const bool ok = m_accumulator == m_headerCrc;
    if (row != nullptr) {
        m_text = m_number;
        m_text += ok ? u" (ok)" : u" (err)";
        row->AddSubItem(u"H-CRC", m_fieldStartTime, end, m_accumulator, m_text);
        if (!ok)
            row->AddError(m_fieldStartTime, end, cqlmString(u"Header CRC Error"));
    }
    if (!ok)
        r->SetColour(kRed);
    NextField(11, FieldCycleCount);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndPayloadWord(double end, cqlmzyvWaveFormAnalysisResult* row) {
    AddAloneFieldRegion(stRegionLabel(u"W").Decimal(m_wordIndex).Add(u" 0x").Hex(m_accumulator).Text(),
                        m_fieldStartTime, end);
    if (m_wordIndex < MaxPayloadWords)
        m_payloadWords[m_wordIndex] = m_accumulator;
    if (m_wordIndex == 0)
        m_payloadStartTime = m_fieldStartTime;
    ++m_wordIndex;
    --m_wordsRemaining;
    if (m_wordsRemaining > 0) {
        NextField(16, FieldPayload);
        return;
    }
    // Four hexadecimal digits and a blank per word.
    char16_t data[5 * MaxPayloadWords + 1];
    int at = 0;
    for (int w = 0; w < m_payloadLength && w < MaxPayloadWords; ++w) {
        for (int shift = 12; shift >= 0; shift -= 4)
            data[at++] = u"0123456789ABCDEF"[(m_payloadWords[w] >> shift) & 15];
        data[at++] = u' ';
    }
    data[at] = 0;
    if (row != nullptr)
        row->AddSubItem(u"Data", m_payloadStartTime, end, 0, data);
    NextField(16, FieldFrameCrc);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndFrameCrc(double end, cqlmzyvWaveFormAnalysisResult* row) {
    m_number.SetHex(m_accumulator);
    cqlmzyvWaveFormAnalysisResultRegion* r =
        AddAloneFieldRegion(stRegionLabel(u"CRC: 0x").Hex(m_accumulator).Text(), m_fieldStartTime, end);
    const bool okA = m_accumulator == m_frameCrcSnapshotA;
    const bool okB = m_accumulator == m_frameCrcSnapshotB;
    const char16_t* suffix = u" (err)";
    const char16_t* channel = nullptr;
    int channelValue = 0;
    switch (FlexRayChannel) {
    case 0:
        if (okA)
            suffix = u" (ok chA)";
        channel = u"A";
        break;
    case 1:
        if (okB)
            suffix = u" (ok chB)";
        channel = u"B";
        channelValue = 1;
        break;
    case 2:
        if (okA) {
            suffix = u" (ok chA)";
        } else if (okB) {
            suffix = u" (ok chB)";
            channelValue = 1;
        }
        channel = channelValue ? u"B" : u"A";
        break;
    default: // another channel number: compared with channel B alone, no channel of its own
        if (okB)
            suffix = u" (ok chB)";
        break;
    }
    const bool error = suffix[2] == u'e';
    if (row != nullptr) {
        m_text = m_number;
        m_text += suffix;
        row->AddSubItem(u"CRC", m_fieldStartTime, end, m_accumulator, m_text);
        if (error)
            row->AddError(m_fieldStartTime, end, cqlmString(u"CRC Error"));
        if (channel != nullptr)
            row->AddSubItem(u"Ch", m_fieldStartTime, end, channelValue, channel);
    }
    if (error)
        r->SetColour(kRed);
    NextField(24, FieldDone);
}
