#include "cqlmzyvWaveFormAnalysisSPI.h"

#include <algorithm>
#include <limits>
#include <string>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stCountCursors.h"
#include "stRegionLabel.h"
#include "stSampleReader.h"
#include "stTimeIndex.h"
#include "stWalkDetector.h"

namespace {

enum ClockState { SampleEdge = 0, Release = 1, WaitIdle = 2 };

constexpr int kResultGrowthStep = 5000;
// One more bit: first bit most significant with ordering 0, otherwise first
// bit least significant within `length` bits.
uint32_t TakeBit(uint32_t acc, int bit, int ordering, int length) {
    if (ordering == 0)
        return acc * 2u + uint32_t(bit);
    return (uint32_t(bit) << (length - 1)) | (acc >> 1);
}

void Restore(cqlmzyvWaveFormAnalysis& d, const stComparatorLevels& t) {
    d.ThresholdRising = t.Rising;
    d.ThresholdFalling = t.Falling;
    d.RearmA = t.RearmA;
    d.RearmB = t.RearmB;
}

} // namespace

cqlmzyvWaveFormAnalysisSPI::cqlmzyvWaveFormAnalysisSPI() {
    // Frame rows come by the hundred thousand: the row collection grows in large steps.
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormAnalysisSPI::~cqlmzyvWaveFormAnalysisSPI() = default;

int cqlmzyvWaveFormAnalysisSPI::ProtocolId() const {
    return 20;
}

void cqlmzyvWaveFormAnalysisSPI::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"Len", u"Length of data", 80},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

void cqlmzyvWaveFormAnalysisSPI::AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastWord, double start,
                                                 double end) {
    if (CurrentRow == nullptr || lastWord == nullptr)
        return;
    const int n = std::min(WordCount, std::min(MaxStoredWords, Words.GetCount()));
    FrameCount++;
    DataText.AddSubItems(*CurrentRow, Words.data,
                         {.Start = start, .End = end, .Count = WordCount, .Shown = n, .DataValue = n});
}

// The frames of one walk: their working state, and what each clock sample does to it.
struct cqlmzyvWaveFormAnalysisSPI::Frames {
    cqlmzyvWaveFormAnalysisSPI& d;
    const cqlmzyvWaveForm* trace;
    const bool inverted;
    const double dataTh;
    const float bitLow, bitHigh, wordLow, wordHigh, nameLow, nameHigh;
    const double clockTh, bt, idle;
    // Word length and its mask; the shifts are defined for 1 to 32 bits.
    const int length;
    const uint32_t mask;
    const int mode;
    const bool idleHigh, releaseHigh, sampleRising;

    int state = WaitIdle;
    uint32_t id = 0;
    int idBits = 0;
    int bitCount = 0;
    uint32_t acc = 0;
    double wordStart = 0;
    bool framePending = false;
    double idFirst = 0, idLast = 0;
    cqlmzyvWaveFormAnalysisResultRegion* lastWord = nullptr;
    double previousEnd = 0;

    Frames(cqlmzyvWaveFormAnalysisSPI& decoder, const stDataLine& data)
        : d(decoder), trace(data.Trace), inverted(data.Inverted), dataTh(data.Threshold),
          bitLow(float(data.Top)), bitHigh(float(data.Top + 2 * decoder.BandHeight)), wordLow(bitHigh),
          wordHigh(float(data.Top + 4 * decoder.BandHeight)), nameLow(wordHigh),
          nameHigh(float(data.Top + 5 * decoder.BandHeight)), clockTh(decoder.ThresholdFalling),
          bt(decoder.BitTime), idle(decoder.IdleBitCount * decoder.BitTime),
          length(std::clamp(decoder.DataLengthBits, 1, 32)), mask(uint32_t((uint64_t(1) << length) - 1)),
          mode(decoder.SPIMode >= 0 && decoder.SPIMode <= 3 ? decoder.SPIMode : 1), idleHigh(mode >= 2),
          releaseHigh(mode == 1 || mode == 2), sampleRising(mode == 0 || mode == 3) {}

    // Clock sample i at time tc: c the raw clock value, edge whether the detector reported one.
    [[gnu::always_inline]] void Clock(int i, double tc, double c, bool edge) {
        switch (state) {
        case WaitIdle:
            if (idleHigh ? c > clockTh : c <= clockTh)
                state = Release;
            break;
        case Release:
            if (releaseHigh ? c >= clockTh : c < clockTh)
                state = SampleEdge;
            break;
        case SampleEdge:
            if (edge && (sampleRising ? c > clockTh : c <= clockTh))
                Bit(i, tc);
            break;
        }
        if (framePending && tc - wordStart >= idle)
            EndFrame(tc, false);
    }

    // A sampling edge at sample i: the data line's bit, and the word it completes.
    [[gnu::always_inline]] void Bit(int i, double tc) {
        const double v = trace->ValueAt(i);
        const int bit = (inverted ? v <= dataTh : v >= dataTh) ? 1 : 0;
        bitCount++;
        if (bitCount == 1) {
            // First bit of a word, and maybe of a frame; it is placed by the
            // same rule as the others.
            wordStart = tc;
            acc = 0;
            if (d.WordCount == 0) {
                id = 0;
                idBits = 0;
                d.FrameStartTime = tc;
                framePending = true;
            }
        }
        acc = TakeBit(acc, bit, d.DataBitOrdering, length);
        cqlmzyvWaveFormAnalysisResultRegion* r =
            d.AddRegion(bit ? d.BitLook1 : d.BitLook0, uint32_t(i), kSilver, tc - 0.5 * bt, tc + 0.5 * bt,
                        bitLow, bitHigh);
        if (idBits < d.IDLengthBits) {
            id = TakeBit(id, bit, d.DataBitOrdering, length);
            if (idBits == 0)
                idFirst = tc;
            idLast = tc;
            idBits++;
        }
        if (bitCount == length)
            EndWord(r, tc);
        state = Release;
    }

    // The word whose last bit region is r ends at tc.
    void EndWord(cqlmzyvWaveFormAnalysisResultRegion* r, double tc) {
        const uint32_t word = acc & mask;
        stRegionLabel label(u"B");
        label.Decimal(d.WordCount).Add(u": ").Add(u" 0x").Hex(word, 2);
        d.AddRegion(label.Text(), kDarkBlue, wordStart, tc, wordLow, wordHigh);
        if (d.WordCount < MaxStoredWords)
            d.Words.data[d.WordCount] = word;
        d.WordCount++;
        lastWord = r;
        bitCount = 0;
        acc = 0;
    }

    // Closes the pending frame at time tc; cut marks a frame that the end of
    // the trace broke off.
    void EndFrame(double tc, bool cut) {
        framePending = false;
        cqlmzyvWaveFormAnalysisResult* row =
            d.OpenFrameRow({.Start = d.FrameStartTime,
                            .End = tc,
                            .FrameBefore = d.FrameCount >= 1 || d.m_framesBefore,
                            .PreviousEnd = previousEnd,
                            .NoGap = stNoGapFields::Span});
        d.CurrentRow = row;
        row->MessageId = int(id);
        row->IdStart = idFirst - 0.5 * bt;
        row->IdEnd = idLast + 0.5 * bt;
        unsigned char bytes[8] = {};
        for (int k = 0; k < 8 && k < d.WordCount && k < MaxStoredWords; k++)
            bytes[k] = (unsigned char)(d.Words.data[k] & 0xFF);
        const int match = d.FindDatabaseItem(id, bytes);
        row->DatabaseIndex = match;
        if (lastWord == &d.SpareRegion)
            d.NeedsWalkBefore = true; // the word another walk ended with
        if (lastWord != nullptr) {
            previousEnd = lastWord->EndTime() + bt;
            d.AddDataSubItems(lastWord, d.FrameStartTime, tc);
        }
        d.WordCount = 0;
        state = WaitIdle;
        if (cut)
            row->AddWarning(d.FrameStartTime, tc, u"Partial Frame Decode Warning");
        else if (bitCount != 0)
            row->AddError(d.FrameStartTime, tc, u"Bit Boundary Error");
        bitCount = 0;
        d.ErrorTotal += row->ErrorCount;
        if (cqlmzyvFormatNameLabel(d.RegionLabel, d.Database, match))
            d.AddRegion(d.RegionLabel, kWhite, row->StartTime, row->EndTime, nameLow, nameHigh);
    }
};

namespace {

// The SPI walk's way over a clock of counts with a positive scale: the samples at which nothing can
// happen are passed without a visit. Within a frame the bits are taken straight from the clock's
// comparator masks of each block of 64 samples; elsewhere the walk goes straight to the next clock
// edge, the clock level its state waits for, the end of the frame's idle time or the next progress
// report. The clock's masks are kept for the block in hand, as the walk asks a few samples on.
class SPIJumps {
public:
    template <class Frames>
    SPIJumps(const cqlmzyvWaveFormAnalysis& d, const Frames& f, const stCountSampleReader& clock, int count)
        : m_edges(Comparator(d, clock.Scale), clock.Counts, count),
          // The clock levels the states wait for.
          m_idleCounts(f.idleHigh ? CountsAbove(f.clockTh, clock.Scale)
                                  : CountsAtOrBelow(f.clockTh, clock.Scale),
                       Comparator(d, clock.Scale), clock.Counts, count),
          m_releaseCounts(f.releaseHigh ? CountsAtOrAbove(f.clockTh, clock.Scale)
                                        : CountsBelow(f.clockTh, clock.Scale),
                          Comparator(d, clock.Scale), clock.Counts, count),
          m_clock(clock), m_count(count) {}

    // From sample i, the first sample the walk must visit, the bits of a frame under way taken on
    // the way; the clock's detector is carried to just before it. A bit that ends the frame or runs
    // out of memory ends the way after its sample.
    template <class Frames> [[gnu::always_inline]] int Advance(int i, Frames& f, stWalkDetector& clock) {
        if (f.state != WaitIdle) {
            i = Bits(i, f, clock);
            if (i == m_count || f.d.ErrorLimitReached() || f.d.OutOfMemory)
                return i;
        }
        const int stop = Pass(i, f, clock);
        if (stop > i)
            clock.LastEdge = false;
        return std::max(stop, i);
    }

private:
    // From sample i, the first sample the walk must visit; the clock's detector is carried to
    // just before it.
    template <class Frames> [[gnu::always_inline]] int Pass(int i, const Frames& f, stWalkDetector& clock) {
        // The next progress report or frame end, then the level the state waits for.
        int bound = Bound(i, f);
        if (f.state == WaitIdle)
            bound = m_idleCounts.Find(i, bound);
        else if (f.state == Release)
            bound = m_releaseCounts.Find(i, bound);
        return m_edges.NextEdge(i, bound, clock.Low, clock.Latched);
    }

    // The bits of a frame under way, from sample i on, without a visit per sample: the release
    // level and the sampling edge of each bit are found in the clock's masks of each block of 64
    // samples, whose detector edges are worked out for the rest of the block at once (what the
    // detector reports does not depend on the frame's state), and the bit is taken at once, up to
    // the next progress report or the end of the frame's idle time. Returns the sample at which the
    // walk goes on (i when there is nothing to do here); the detector and the last edge flag are
    // carried to just before it. A bit that ends the frame or runs out of memory ends the run after
    // its sample, as the visit to that sample would.
    template <class Frames> [[gnu::always_inline]] int Bits(int i, Frames& f, stWalkDetector& clock) {
        bool &low = clock.Low, &latched = clock.Latched;
        int bound = Bound(i, f);
        while (i < bound) {
            const int base = i & ~63;
            const int blockEnd = m_count - base < 64 ? m_count : base + 64;
            const stComparatorMasks& m = m_edges.BlockMasks(base);
            const uint64_t release = m_releaseCounts.BlockMask(m, base);
            // The samples from i to the end of the block, one bit each, and the detector's edges
            // there; the detector is left as it is after the block.
            const uint64_t from = ~uint64_t(0) << (i - base);
            const uint64_t span = Before(from, base, blockEnd);
            const bool lowIn = low, latchedIn = latched;
            const uint64_t edges = stEdgeCursor::EdgesIn(m, span, low, latched);
            // The run ends before sample p (i <= p <= blockEnd): the detector and flag as they are there.
            auto leave = [&](int p) {
                if (p < blockEnd) {
                    low = lowIn;
                    latched = latchedIn;
                    stEdgeCursor::EdgesIn(m, Before(from, base, p), low, latched);
                }
                if (p > i)
                    clock.LastEdge = (edges >> (p - 1 - base)) & 1;
                return p;
            };
            uint64_t ahead = Before(span, base, bound);
            while (ahead != 0) {
                if (f.state == Release) {
                    const uint64_t r = release & ahead;
                    // The state leaves at the release sample.
                    ahead &= r == 0 ? 0 : ~(r ^ (r - 1));
                    if (r != 0)
                        f.state = SampleEdge;
                    continue;
                }
                const uint64_t sampled = edges & ahead;
                if (sampled == 0)
                    break;
                const uint64_t e = sampled & (~sampled + 1);
                ahead &= ~(e | (e - 1));
                const int at = base + __builtin_ctzll(e);
                const double c = m_clock.Value(at);
                if (!(f.sampleRising ? c > f.clockTh : c <= f.clockTh))
                    continue;
                const double tc = m_clock.Time(at);
                f.Bit(at, tc);
                if (f.framePending && tc - f.wordStart >= f.idle) {
                    f.EndFrame(tc, false);
                    return leave(at + 1);
                }
                if (f.d.OutOfMemory)
                    return leave(at + 1);
                // A new frame or word moves the end of the frame's idle time.
                const int moved = Bound(at + 1, f);
                if (moved != bound) {
                    bound = moved;
                    ahead =
                        at + 1 - base < 64 ? Before(span & ~uint64_t(0) << (at + 1 - base), base, bound) : 0;
                }
            }
            i = leave(std::min(bound, blockEnd));
        }
        return i;
    }

    static stCountComparator Comparator(const cqlmzyvWaveFormAnalysis& d, double scale) {
        return stCountComparator(d.ComparatorLevels(), scale);
    }

    // The samples of mask (one bit each in the block from base) that come before sample end.
    static uint64_t Before(uint64_t mask, int base, int end) {
        return end - base >= 64 ? mask : mask & ~(~uint64_t(0) << (end - base));
    }

    // The next progress report from sample i, or the first sample at which the pending frame has
    // been idle long enough, whichever comes first.
    template <class Frames> [[gnu::always_inline]] int Bound(int i, const Frames& f) {
        int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        // A cut the walk may hand over at is visited.
        bound = std::min(bound, std::max(i, f.d.Cuts.NextSample));
        if (f.framePending) {
            // For the word start last asked.
            if (!(m_idleFrom == f.wordStart)) {
                m_idleFrom = f.wordStart;
                const double from = f.wordStart, idle = f.idle;
                m_idleEnd = FirstIndexReached([&](int j) { return m_clock.Time(j) - from >= idle; },
                                              (from + idle) / m_clock.Step, 0, m_count);
            }
            bound = std::min(bound, std::max(i, m_idleEnd));
        }
        return bound;
    }

    stEdgeCursor m_edges;
    stLevelCursor m_idleCounts, m_releaseCounts;
    stCountSampleReader m_clock;
    int m_count;
    double m_idleFrom = std::numeric_limits<double>::quiet_NaN();
    int m_idleEnd = 0;
};

} // namespace

// The sample walk: the clock's edge detector (in locals, given back to ClockEdge at every progress
// report and where the walk ends) and the frames' clock states; the data line is read at the
// sampling edges. Both traces are only read, so decoders sharing one clock may walk it side by
// side. With Skip (a clock of counts with a positive scale), SPIJumps passes the samples at which
// nothing can happen.
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisSPI::Walk(const stDataLine& data, const Reader& clockData, int count) {
    Frames f(*this, data);
    stWalkDetector clock(ClockEdge);
    auto compared = [&clockData](int i, double raw) {
        return ComparedValue(
            Average, [&clockData](int j) { return clockData.Value(j); }, i, raw);
    };
    auto giveEdgeBack = [&](int i, bool edge) {
        const double raw = clockData.Value(i);
        clock.GiveBack(ClockEdge, {clockData.Time(i), raw, compared(i, raw)}, edge);
    };
    [[maybe_unused]] auto jumps = [&] {
        if constexpr (Skip)
            return SPIJumps(*this, f, clockData, count);
        else
            return 0;
    }();

    // Between frames on a resting clock the state waits for the next bit's release level, or for
    // its sampling edge where the resting level is the release level.
    const int resting = f.idleHigh == f.releaseHigh ? SampleEdge : Release;
    int i = 0;
    if constexpr (Skip) {
        if (Cuts.Start >= 0) {
            // A piece's walk starts at its cut, between frames.
            i = (*Cuts.List)[Cuts.Start].Sample;
            f.state = resting;
            f.lastWord = m_startLastWord;
            f.previousEnd = m_startPreviousEnd;
        }
    }
    for (; i < count; i++) {
        if constexpr (Skip) {
            if (!(ErrorLimitReached() || OutOfMemory)) {
                i = jumps.Advance(i, f, clock);
                if (i == count)
                    break;
                // Between frames after one, the comparator as the piece from the cut has it: the
                // walk from there is that piece's.
                if (!(ErrorLimitReached() || OutOfMemory) && i >= Cuts.NextSample &&
                    Cuts.HandsOverAt(i, [&](const stCut& cut) {
                        return f.state == resting && !f.framePending && f.bitCount == 0 && WordCount == 0 &&
                               (FrameCount >= 1 || m_framesBefore) && clock.Low == cut.Low &&
                               clock.Latched == cut.Latched;
                    })) [[unlikely]] {
                    m_lastWord = f.lastWord;
                    m_previousEnd = f.previousEnd;
                    return;
                }
            }
        }
        // As WalkSample on the clock: the detector, progress every 4096 samples, the stop test.
        const double tc = clockData.Time(i);
        const double c = clockData.Value(i);
        const bool edge = CompareEdge(clock.Low, clock.Latched, compared(i, c));
        clock.LastEdge = edge;
        if ((i & 4095) == 0) {
            giveEdgeBack(i, edge);
            ReportProgress(i, count, true);
        }
        if (ErrorLimitReached() || OutOfMemory) {
            giveEdgeBack(i, edge);
            break;
        }
        f.Clock(i, tc, c, edge);
    }
    if (i == count && count > 0)
        giveEdgeBack(count - 1, clock.LastEdge);
    // A frame that the end of the trace cut off is still shown.
    if (f.framePending && i == count && count > 0)
        f.EndFrame(clockData.Time(count - 1), true);
    m_lastWord = f.lastWord;
    m_previousEnd = f.previousEnd;
}

void cqlmzyvWaveFormAnalysisSPI::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    CurrentRow = nullptr;
    // Automatic thresholds set the levels only; the data polarity stays as configured.
    const bool inverted = Inverted;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(*trace);
        Inverted = inverted;
    }
    // The data line is compared with its own threshold; the clock with the
    // clock trace's, which the comparator fields hold during the walk.
    const stComparatorLevels data = ComparatorLevels();
    const double dataTh = ThresholdFalling;
    ErrorTotal = 0;
    WordCount = 0;
    PiecesCut = PiecesJoined = 0;
    PieceWalkedAgain = NeedsWalkBefore = m_framesBefore = false;
    m_startLastWord = nullptr;
    m_startPreviousEnd = 0;
    ResetRegions();
    if (ClockTrace == nullptr)
        return;
    const cqlmzyvWaveForm& clock = *ClockTrace;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(clock);
        Inverted = inverted;
    }
    if (PreScan(clock) < 2) {
        Restore(*this, data);
        return;
    }
    if (Words.GetCount() != MaxStoredWords && !Words.SetSize(MaxStoredWords, false)) {
        OutOfMemory = true;
        Restore(*this, data);
        return;
    }

    BandHeight = 1.5;
    const double top = trace->GetMaxValue();
    BeginWalk();
    ClockEdge = stEdgeDetectorState(); // a trace decoded again gives the same result

    const int count = std::min(trace->SampleCount(), clock.SampleCount());
    const stDataLine line{.Trace = trace, .Top = top, .Inverted = inverted, .Threshold = dataTh};
    if (clock.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        const stCountSampleReader scl(clock);
        if (MovingAverage)
            Walk<true, false>(line, scl, count);
        else if (CanJump(clock)) {
            if (!WalkInPieces(line, clock, count))
                Walk<false, true>(line, scl, count);
        } else
            Walk<false, false>(line, scl, count);
    } else {
        const stSampleReader scl{&clock};
        if (MovingAverage)
            Walk<true, false>(line, scl, count);
        else
            Walk<false, false>(line, scl, count);
    }

    Restore(*this, data);
    cqlmString text;
    text = FrameCount;
    AddScalar(u"FrameCount", text);
    AddTotalErrors();
    AddBusUtilization(*trace);
}

bool cqlmzyvWaveFormAnalysisSPI::WalkInPieces(const stDataLine& data, const cqlmzyvWaveForm& clock,
                                              int count) {
    if (Cuts.Start >= 0)
        return false;
    const stWalkSplit& split = Tuning.Walk;
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    // A frame ends IdleBitCount bits after its last word began, that is that many bits less the
    // word's after its last edge: two bits more, and at least two.
    const double gapBits = std::max(IdleBitCount - std::clamp(DataLengthBits, 1, 32) + 2.0, 2.0);
    const double gap = std::ceil(gapBits * BitTime / clock.TimeStep);
    if (!(gap >= 1 && gap < count))
        return false;
    // The clock's edge from its resting level (its comparator's low one in modes 0 and 1).
    const int mode = SPIMode >= 0 && SPIMode <= 3 ? SPIMode : 1;
    const bool restsLow = mode < 2;
    const stCountComparator comparator(ComparatorLevels(), clock.VoltsPerCount);
    const std::vector<stCut> cuts = FindIdleCuts({
        .Counts = clock.Samples.data,
        .Count = count,
        .Pieces = pieces,
        .Least = split.PieceSamples,
        .Gap = static_cast<int>(gap),
        .Range = restsLow ? comparator.Rising : comparator.Falling,
        .Comparator = comparator,
        .IdleLow = restsLow,
    });
    const stCountSampleReader scl(clock);
    // The settings the pieces start from, as they stand before this decoder's walk (the clock's
    // thresholds among them).
    cqlmzyvWaveFormAnalysisSPI setup;
    setup.TakeSettingsOf(*this);
    using Self = cqlmzyvWaveFormAnalysisSPI;
    return WalkSplitTrace<Self, stCut>({
        .Decoder = *this,
        .Cuts = cuts,
        .Count = count,
        .Threads = split.Threads,
        .NewPiece =
            [&](int k) {
                auto p = NewWalkPiece(setup, clock);
                p->ClockTrace = ClockTrace;
                p->BeginWalk();
                p->BandHeight = BandHeight;
                if (!p->Words.SetSize(MaxStoredWords, false))
                    p->OutOfMemory = true;
                p->m_framesBefore = true;
                p->m_startLastWord = &p->SpareRegion;
                p->FrameStartTime = -1; // none: clock times are not negative
                p->ClockEdge.LevelLow = cuts[k].Low;
                p->ClockEdge.Latched = cuts[k].Latched;
                return p;
            },
        .Walk =
            [&](Self& x) {
                if (!x.OutOfMemory)
                    x.Walk<false, true>(data, scl, count);
            },
        .LastFrame = [](Self& x) -> cqlmzyvWaveFormAnalysisResult*& { return x.CurrentRow; },
        .StartAfter =
            [&](Self& p, cqlmzyvWaveFormAnalysisResult* last, int errors) {
                // Its rows count their errors at once, and take the last word before them.
                p.CurrentRow = last;
                p.ErrorTotal = errors;
                p.m_framesBefore = FrameCount >= 1;
                p.m_startLastWord = m_lastWord;
                p.m_startPreviousEnd = m_previousEnd;
                p.NeedsWalkBefore = false;
            },
        .Join =
            [&](Self& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult*) {
                MeasureFirstGap(p, measureFirstGap, m_previousEnd);
                if (p.Results.Count() > 0)
                    m_previousEnd = p.m_previousEnd;
                if (p.m_lastWord != &p.SpareRegion)
                    m_lastWord = p.m_lastWord;
                FrameCount += p.FrameCount;
                // Where the walk ends, as the last piece leaves it.
                ClockEdge = p.ClockEdge;
                WordCount = p.WordCount;
                if (p.FrameStartTime >= 0)
                    FrameStartTime = p.FrameStartTime;
            },
    });
}
