#include "cqlmzyvWaveFormAnalysisSPI.h"

#include <algorithm>
#include <limits>
#include <string>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stRegionLabel.h"
#include "stSPIJumps.h"
#include "stSampleReader.h"
#include "stTimeIndex.h"
#include "stWalkDetector.h"

namespace {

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
    const double dataThreshold;
    const float bitLow, bitHigh, wordLow, wordHigh, nameLow, nameHigh;
    const double clockThreshold, bitTime, idle;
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
        : d(decoder), trace(data.Trace), inverted(data.Inverted), dataThreshold(data.Threshold),
          bitLow(float(data.Top)), bitHigh(float(data.Top + 2 * decoder.BandHeight)), wordLow(bitHigh),
          wordHigh(float(data.Top + 4 * decoder.BandHeight)), nameLow(wordHigh),
          nameHigh(float(data.Top + 5 * decoder.BandHeight)), clockThreshold(decoder.ThresholdFalling),
          bitTime(decoder.BitTime), idle(decoder.IdleBitCount * decoder.BitTime),
          length(std::clamp(decoder.DataLengthBits, 1, 32)), mask(uint32_t((uint64_t(1) << length) - 1)),
          mode(decoder.SPIMode >= 0 && decoder.SPIMode <= 3 ? decoder.SPIMode : 1), idleHigh(mode >= 2),
          releaseHigh(mode == 1 || mode == 2), sampleRising(mode == 0 || mode == 3) {}

    // The clock's raw value c lies where a sampling edge takes it.
    bool AfterSamplingEdge(double c) const { return sampleRising ? c > clockThreshold : c <= clockThreshold; }

    // Clock sample i at time tc: c the raw clock value, edge whether the detector reported one.
    [[gnu::always_inline]] void Clock(int i, double tc, double c, bool edge) {
        switch (state) {
        case WaitIdle:
            if (idleHigh ? c > clockThreshold : c <= clockThreshold)
                state = Release;
            break;
        case Release:
            if (releaseHigh ? c >= clockThreshold : c < clockThreshold)
                state = SampleEdge;
            break;
        case SampleEdge:
            if (edge && AfterSamplingEdge(c))
                Bit(i, tc);
            break;
        }
        if (framePending && tc - wordStart >= idle)
            EndFrame(tc, false);
    }

    // A sampling edge at sample i: the data line's bit, and the word it completes.
    [[gnu::always_inline]] void Bit(int i, double tc) {
        const double v = trace->ValueAt(i);
        const int bit = (inverted ? v <= dataThreshold : v >= dataThreshold) ? 1 : 0;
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
            d.AddRegion(bit ? d.BitLook1 : d.BitLook0, uint32_t(i), kSilver, tc - 0.5 * bitTime,
                        tc + 0.5 * bitTime, bitLow, bitHigh);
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
                            .PreviousEnd = previousEnd});
        d.CurrentRow = row;
        row->MessageId = int(id);
        row->IdStart = idFirst - 0.5 * bitTime;
        row->IdEnd = idLast + 0.5 * bitTime;
        unsigned char bytes[8] = {};
        for (int k = 0; k < 8 && k < d.WordCount && k < MaxStoredWords; k++)
            bytes[k] = (unsigned char)(d.Words.data[k] & 0xFF);
        const int match = d.FindDatabaseItem(id, bytes);
        row->DatabaseIndex = match;
        if (lastWord == &d.SpareRegion)
            d.NeedsWalkBefore = true; // the word another walk ended with
        if (lastWord != nullptr) {
            previousEnd = lastWord->EndTime() + bitTime;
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

// The sample walk: the clock's edge detector (in locals, given back to ClockEdge at every progress
// report and where the walk ends) and the frames' clock states; the data line is read at the
// sampling edges. Both traces are only read, so decoders sharing one clock may walk it side by
// side. With Skip (a clock of counts with a positive scale), stSPIJumps passes the samples at which
// nothing can happen.
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisSPI::Walk(const stDataLine& data, const Reader& clockData, int count) {
    Frames f(*this, data);
    stWalkDetector clock(ClockEdge);
    // Clock sample i as the detector compares it.
    auto clockAt = [&clockData](int i) -> stComparedSample {
        const double raw = clockData.Value(i);
        return {clockData.Time(i), raw,
                ComparedValue(
                    Average, [&clockData](int j) { return clockData.Value(j); }, i, raw)};
    };
    [[maybe_unused]] auto jumps = [&] {
        if constexpr (Skip)
            return stSPIJumps(*this, f, clockData, count);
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
        // The clock's detector step (kept in ClockEdge), with the progress report and the stop test.
        const stComparedSample at = clockAt(i);
        if (!clock.Sample(*this, i, count, at, ClockEdge))
            break;
        f.Clock(i, at.Time, at.Raw, clock.LastEdge);
    }
    if (i == count && count > 0)
        clock.GiveBack(ClockEdge, clockAt(count - 1), clock.LastEdge);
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
    const double dataThreshold = ThresholdFalling;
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
    const stDataLine line{.Trace = trace, .Top = top, .Inverted = inverted, .Threshold = dataThreshold};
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
