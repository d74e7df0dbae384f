#include "cqlmzyvWaveFormAnalysisSPI.h"

#include <algorithm>
#include <limits>
#include <string>

#include "cqlmzyvCountSearch.h"
#include "cqlmzyvDecoderLabels.h"
#include "stSampleReader.h"

namespace {

enum ClockState { SampleEdge = 0, Release = 1, WaitIdle = 2 };

// Window colour values, 0x00BBGGRR.
constexpr int ColourBit = 0xC0C0C0;
constexpr int ColourWord = 0xC00000;
constexpr int ColourName = 0xFFFFFF;

constexpr int kResultGrowthStep = 5000;
// A frame row holds three fields: slots for 8 at a time.
constexpr int kSubItemGrowthStep = 7;

// One more bit: first bit most significant with ordering 0, otherwise first
// bit least significant within `length` bits.
uint32_t TakeBit(uint32_t acc, int bit, int ordering, int length) {
    if (ordering == 0)
        return acc * 2u + uint32_t(bit);
    return (uint32_t(bit) << (length - 1)) | (acc >> 1);
}

struct Thresholds {
    double rising, falling, rearmA, rearmB;
};

Thresholds Save(const cqlmzyvWaveFormAnalysis& d) {
    return {d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB};
}

void Restore(cqlmzyvWaveFormAnalysis& d, const Thresholds& t) {
    d.ThresholdRising = t.rising;
    d.ThresholdFalling = t.falling;
    d.RearmA = t.rearmA;
    d.RearmB = t.rearmB;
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
    cqlmString text;
    text = WordCount;
    CurrentRow->AddSubItem(u"Len", start, end, WordCount, text);
    if (WordCount > MaxStoredWords)
        CurrentRow->AddWarning(start, end, u"Message Length Warning (truncated)");

    std::u16string hex, ascii;
    hex.reserve(size_t(n) * 3);
    ascii.reserve(size_t(n));
    for (int k = 0; k < n; k++) {
        text.SetHex2(Words.data[k]);
        hex += text.c_str();
        hex += u' ';
        ascii += char16_t(Words.data[k] & 0xFFFF);
    }
    text = hex.c_str();
    CurrentRow->AddSubItem(u"Data", start, end, n, text);
    text = ascii.c_str();
    CurrentRow->AddSubItem(u"Data (ASCII)", start, end, n, text);
}

// The sample walk: the clock's edge detector (in locals, given back to ClockEdge at every progress
// report and where the walk ends) and the clock states; the data line is read at the sampling
// edges. Both traces are only read, so decoders sharing one clock may walk it side by side.
//
// On a clock of counts with a positive scale (Skip), the samples at which nothing can happen are
// not visited one by one: while no stop is due, the walk goes straight to the next clock edge,
// progress report, clock level the state waits for or the end of the frame's idle time.
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisSPI::Walk(const cqlmzyvWaveForm& dataTrace, const Reader& clockData, int count,
                                      double top, bool inverted, double dataTh) {
    const cqlmzyvWaveForm* trace = &dataTrace;
    uint32_t id = 0;
    int idBits = 0;
    const float bitLow = float(top), bitHigh = float(top + 2 * BandHeight);
    const float wordLow = bitHigh, wordHigh = float(top + 4 * BandHeight);
    const float nameLow = wordHigh, nameHigh = float(top + 5 * BandHeight);
    const double clockTh = ThresholdFalling;
    const double bt = BitTime;
    const double idle = IdleBitCount * bt;
    // Word length and its mask; the shifts are defined for 1 to 32 bits.
    const int length = std::clamp(DataLengthBits, 1, 32);
    const uint32_t mask = uint32_t((uint64_t(1) << length) - 1);
    const int mode = SPIMode >= 0 && SPIMode <= 3 ? SPIMode : 1;
    const bool idleHigh = mode >= 2;
    const bool releaseHigh = mode == 1 || mode == 2;
    const bool sampleRising = mode == 0 || mode == 3;

    int state = WaitIdle;
    int bitCount = 0;
    uint32_t acc = 0;
    double wordStart = 0;
    bool framePending = false;
    double idFirst = 0, idLast = 0;
    cqlmzyvWaveFormAnalysisResultRegion* lastWord = nullptr;
    double previousEnd = 0;

    // Closes the pending frame at time tc; cut marks a frame that the end of
    // the trace broke off.
    auto endFrame = [&](double tc, bool cut) {
        framePending = false;
        cqlmzyvWaveFormAnalysisResult* row = AppendResult();
        row->SubItems.SetGrowthStep(kSubItemGrowthStep);
        CurrentRow = row;
        row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
        row->StartTime = FrameStartTime;
        row->EndTime = tc;
        row->MessageId = int(id);
        row->IdStart = idFirst - 0.5 * bt;
        row->IdEnd = idLast + 0.5 * bt;
        unsigned char bytes[8] = {};
        for (int k = 0; k < 8 && k < WordCount && k < MaxStoredWords; k++)
            bytes[k] = (unsigned char)(Words.data[k] & 0xFF);
        const int match = FindDatabaseItem(id, bytes);
        row->DatabaseIndex = match;
        row->GapPreviousEnd = previousEnd;
        row->GapFrameStart = FrameStartTime;
        row->GapLength = FrameStartTime - previousEnd;
        row->HasGap = FrameCount >= 1;
        if (lastWord != nullptr) {
            previousEnd = lastWord->EndTime() + bt;
            AddDataSubItems(lastWord, FrameStartTime, tc);
        }
        WordCount = 0;
        state = WaitIdle;
        if (cut)
            row->AddWarning(FrameStartTime, tc, u"Partial Frame Decode Warning");
        else if (bitCount != 0)
            row->AddError(FrameStartTime, tc, u"Bit Boundary Error");
        bitCount = 0;
        ErrorTotal += row->ErrorCount;
        if (cqlmzyvFormatNameLabel(RegionLabel, Database, match))
            AddRegion(RegionLabel, ColourName, row->StartTime, row->EndTime, nameLow, nameHigh);
    };

    bool low = ClockEdge.LevelLow, latched = ClockEdge.Latched;
    bool lastEdge = ClockEdge.EdgeFound;
    auto compared = [&clockData](int i, double raw) {
        return Average && i >= 3 ? (clockData.Value(i - 1) + raw + clockData.Value(i - 2)) * (1.0 / 3.0)
                                 : raw;
    };
    auto giveEdgeBack = [&](int i, bool edge) {
        const double raw = clockData.Value(i);
        ClockEdge.Set(clockData.Time(i), raw, compared(i, raw), edge, low, latched);
    };

    [[maybe_unused]] const double scale = Skip ? clockData.Scale : 1.0;
    [[maybe_unused]] const stCountComparator comparator(ThresholdRising, ThresholdFalling, RearmA, RearmB,
                                                        scale);
    // The clock levels the states wait for.
    [[maybe_unused]] const stCountRange idleLevel =
        idleHigh ? CountsAbove(clockTh, scale) : CountsAtOrBelow(clockTh, scale);
    [[maybe_unused]] const stCountRange releaseLevel =
        releaseHigh ? CountsAtOrAbove(clockTh, scale) : CountsBelow(clockTh, scale);
    // The clock's edges and levels, searched a block of counts at a time: the walk asks a few
    // samples on, two or three times a bit.
    [[maybe_unused]] stEdgeCursor edges(comparator, clockData.Counts, Skip ? count : 0);
    [[maybe_unused]] stRangeCursor idleCounts(idleLevel, clockData.Counts, Skip ? count : 0);
    [[maybe_unused]] stRangeCursor releaseCounts(releaseLevel, clockData.Counts, Skip ? count : 0);
    // The first sample at which the pending frame has been idle long enough, for the word start
    // last asked.
    [[maybe_unused]] double idleFrom = std::numeric_limits<double>::quiet_NaN();
    [[maybe_unused]] int idleEnd = 0;

    int i = 0;
    for (; i < count; i++) {
        if constexpr (Skip) {
            if (!(ErrorLimitReached() || OutOfMemory)) {
                // The next progress report, then the level the state waits for.
                int bound = static_cast<int>(std::min<int64_t>(count, (int64_t(i) + 4095) & ~int64_t(4095)));
                if (state == WaitIdle)
                    bound = idleCounts.Find(i, bound);
                else if (state == Release)
                    bound = releaseCounts.Find(i, bound);
                if (framePending) {
                    if (!(idleFrom == wordStart)) {
                        idleFrom = wordStart;
                        const double from = wordStart;
                        idleEnd = FirstIndexReached([&](int j) { return clockData.Time(j) - from >= idle; },
                                                    (from + idle) / clockData.Step, 0, count);
                    }
                    bound = std::min(bound, std::max(i, idleEnd));
                }
                const int stop = edges.NextEdge(i, bound, low, latched);
                if (stop > i) {
                    lastEdge = false;
                    i = stop;
                    if (i == count)
                        break;
                }
            }
        }
        // As WalkSample on the clock: the detector, progress every 4096 samples, the stop test.
        const double tc = clockData.Time(i);
        const double c = clockData.Value(i);
        const bool edge = CompareEdge(low, latched, compared(i, c));
        lastEdge = edge;
        if ((i & 4095) == 0) {
            giveEdgeBack(i, edge);
            ReportProgress(i, count, true);
        }
        if (ErrorLimitReached() || OutOfMemory) {
            giveEdgeBack(i, edge);
            break;
        }

        switch (state) {
        case WaitIdle:
            if (idleHigh ? c > clockTh : c <= clockTh)
                state = Release;
            break;
        case Release:
            if (releaseHigh ? c >= clockTh : c < clockTh)
                state = SampleEdge;
            break;
        case SampleEdge: {
            if (!(edge && (sampleRising ? c > clockTh : c <= clockTh)))
                break;
            const double d = trace->ValueAt(i);
            const int bit = (inverted ? d <= dataTh : d >= dataTh) ? 1 : 0;
            bitCount++;
            if (bitCount == 1) {
                // First bit of a word, and maybe of a frame; it is placed by the
                // same rule as the others.
                wordStart = tc;
                acc = 0;
                if (WordCount == 0) {
                    id = 0;
                    idBits = 0;
                    FrameStartTime = tc;
                    framePending = true;
                }
            }
            acc = TakeBit(acc, bit, DataBitOrdering, length);
            cqlmzyvWaveFormAnalysisResultRegion* r =
                AddRegion(bit ? u"1" : u"0", ColourBit, tc - 0.5 * bt, tc + 0.5 * bt, bitLow, bitHigh);
            if (idBits < IDLengthBits) {
                id = TakeBit(id, bit, DataBitOrdering, length);
                if (idBits == 0)
                    idFirst = tc;
                idLast = tc;
                idBits++;
            }
            if (bitCount == length) {
                const uint32_t word = acc & mask;
                stRegionLabel label(u"B");
                label.Decimal(WordCount).Add(u": ").Add(u" 0x").Hex(word, 2);
                AddRegion(label.Text(), ColourWord, wordStart, tc, wordLow, wordHigh);
                if (WordCount < MaxStoredWords)
                    Words.data[WordCount] = word;
                WordCount++;
                lastWord = r;
                bitCount = 0;
                acc = 0;
            }
            state = Release;
            break;
        }
        }

        if (framePending && tc - wordStart >= idle)
            endFrame(tc, false);
    }
    if (i == count && count > 0)
        giveEdgeBack(count - 1, lastEdge);
    // A frame that the end of the trace cut off is still shown.
    if (framePending && i == count && count > 0)
        endFrame(clockData.Time(count - 1), true);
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
    const Thresholds data = Save(*this);
    const double dataTh = ThresholdFalling;
    ErrorTotal = 0;
    WordCount = 0;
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
    if (clock.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        const stCountSampleReader scl(clock);
        if (MovingAverage)
            Walk<true, false>(*trace, scl, count, top, inverted, dataTh);
        else if (scl.Searchable())
            Walk<false, true>(*trace, scl, count, top, inverted, dataTh);
        else
            Walk<false, false>(*trace, scl, count, top, inverted, dataTh);
    } else {
        const stSampleReader scl{&clock};
        if (MovingAverage)
            Walk<true, false>(*trace, scl, count, top, inverted, dataTh);
        else
            Walk<false, false>(*trace, scl, count, top, inverted, dataTh);
    }

    Restore(*this, data);
    RecomputeErrorTotal();
    cqlmString text;
    text = FrameCount;
    AddScalar(u"FrameCount", text);
    text = ErrorTotal;
    if (ErrorLimitReached())
        text += u" (error limit)";
    AddScalar(u"TotalErrors", text);
    AddBusUtilization(*trace);
}
