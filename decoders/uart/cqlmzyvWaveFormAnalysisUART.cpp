#include "cqlmzyvWaveFormAnalysisUART.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stCountComparator.h"
#include "stCountJump.h"
#include "stTimeIndex.h"

namespace {

enum class CharState { SearchingIdle, BetweenCharacters, InCharacter };

// Message rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
// Shifts one received bit into an accumulator of `width` bits.
inline uint32_t ShiftIn(uint32_t acc, uint32_t bit, int width, bool msbFirst) {
    if (msbFirst)
        return (acc << 1) | bit;
    return (bit << (width - 1)) | (acc >> 1);
}

} // namespace

cqlmzyvWaveFormAnalysisUART::cqlmzyvWaveFormAnalysisUART() {
    BitTime = 1e6 / 9600;
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormAnalysisUART::~cqlmzyvWaveFormAnalysisUART() = default;

void cqlmzyvWaveFormAnalysisUART::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"Brk(bits)", u"UART Break In Bits", 70},
        {u"Len", u"UART Frame Length", 40},
        {u"Data", u"Data", 500},
        {u"Data(ASCII)", u"Data", 500},
    };
    DeclareColumns(columns);
}

int cqlmzyvWaveFormAnalysisUART::ParityOfBits(uint32_t value, int n) {
    if (n < 1)
        return 0;
    if (n < 32)
        value &= (1u << n) - 1;
    return std::popcount(value) & 1;
}

void cqlmzyvWaveFormAnalysisUART::AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastCharRegion,
                                                  double start, double end) {
    cqlmzyvWaveFormAnalysisResult* row = CurrentRow;
    if (row == nullptr || lastCharRegion == nullptr)
        return;
    FrameCount++;
    const int shown = std::min(ByteCount, MaxMessageBytes);
    m_dataText.AddSubItems(*row, MessageBytes,
                           {.Start = start,
                            .End = end,
                            .Count = ByteCount,
                            .Shown = shown,
                            .DataValue = shown,
                            .Ascii = u"Data(ASCII)",
                            .ZeroAddsNothing = true});
}

void cqlmzyvWaveFormAnalysisUART::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(*trace);
        // A serial line idles high: it is inverted when it spends most of
        // its time below the middle level.
        Inverted = trace->GetMeanValue() < ThresholdRising;
    }
    PiecesCut = PiecesJoined = 0;
    PieceWalkedAgain = false;
    PreScan(*trace);
    ResetRegions();
    ErrorTotal = 0;
    ByteCount = 0;
    CurrentRow = nullptr;
    if (CrossingCount < 2)
        return;
    BeginDecodeWalk(trace->GetMaxValue());
    if (!WalkInPieces(*trace))
        Walk(*trace);

    cqlmString text;
    text = FrameCount;
    AddScalar(u"FrameCount", text);
    AddTotalErrors();
    AddBusUtilization(*trace);
}

void cqlmzyvWaveFormAnalysisUART::BeginDecodeWalk(double top) {
    BeginWalk();
    ByteCount = 0;
    CurrentRow = nullptr;
    BandHeight = 1.5;
    m_pulseLow = static_cast<float>(top);
    m_pulseHigh = static_cast<float>(top + 2 * BandHeight);
    m_byteHigh = static_cast<float>(top + 4 * BandHeight);
    m_nameHigh = static_cast<float>(top + 5 * BandHeight);
    // Settings outside what a character can hold are brought into range.
    m_idBitsWanted = std::clamp(IDLengthBits, 0, 32);
    m_message = stMessage{};
    m_previousEnd = 0;
    m_lastRegion = nullptr;
    m_framesBefore = false;
}

// The sample walk: the search for idle at the start, then characters and the gaps between
// them.
void cqlmzyvWaveFormAnalysisUART::Walk(cqlmzyvWaveForm& trace) {
    stCharacter c;
    c.DataBits = std::clamp(DataLengthBits, 1, 32);
    c.MsbFirst = DataBitOrdering == 0;
    c.Parity = UARTParity;
    c.BitsPerChar = c.DataBits + 1 + (c.Parity > 0 ? 1 : 0); // data, parity, first stop bit
    const double bt = BitTime;
    const bool inverted = Inverted;
    const double high = ThresholdRising;
    const double low = ThresholdFalling;

    CharState state = CharState::SearchingIdle;
    bool messageOpen = false;
    double& nextSample = c.NextSample;
    double idleStart = 0;
    double lastTime = 0;

    const int count = trace.SampleCount();
    // On a trace of counts the walk goes straight to the samples the state looks at: an edge
    // between characters, the end of the idle gap after a message, a bit's sample time in a
    // character, and the progress reports. (The search for idle at the start looks at each.)
    const stCountJump jump(*this, trace);
    const double idleGap = IdleBitCount * bt;
    stTimeIndex sampleIndex{jump.On ? jump.Step : 1.0, false};
    stTimeoutIndex gapEnd{jump.Step, false};
    int i = 0;
    if (Cuts.Start >= 0) {
        // A piece's walk starts at its cut, between messages.
        i = (*Cuts.List)[Cuts.Start].Sample;
        state = CharState::BetweenCharacters;
    }
    for (; i < count; i++) {
        if (state != CharState::SearchingIdle) {
            const bool inCharacter = state == CharState::InCharacter;
            i = jump.Next(*this, i, !inCharacter, [&] {
                if (inCharacter)
                    return sampleIndex.At(nextSample, count);
                return messageOpen ? gapEnd.At(nextSample, idleGap, count) : count;
            });
            // Waiting for a character after a frame, the comparator before the edge at the cut as
            // the piece from there has it: the walk from there is that piece's.
            if (i >= Cuts.NextSample && Cuts.HandsOverAt(i, [&](const stCut& cut) {
                    return state == CharState::BetweenCharacters && !messageOpen && ByteCount == 0 &&
                           (FrameCount >= 1 || m_framesBefore) && !ErrorLimitReached() && !OutOfMemory &&
                           Edge.LevelLow == cut.Low && Edge.Latched == cut.Latched;
                })) [[unlikely]]
                return;
        }
        if (!WalkSample(trace, i, count, false))
            break;
        const double t = Edge.Time;
        const double v = Edge.Value;
        lastTime = t;

        if (state == CharState::SearchingIdle) {
            // Decoding starts once the line has been idle for IdleBitCount microseconds.
            const bool idle = inverted ? v <= high : v >= high;
            if (i == 0 || !idle) {
                idleStart = t;
                continue;
            }
            if (!(t - idleStart > IdleBitCount))
                continue;
            state = CharState::BetweenCharacters;
        }

        if (state == CharState::BetweenCharacters) {
            const bool startLevel = inverted ? v >= low : v <= low;
            if (Edge.EdgeFound && startLevel) {
                messageOpen = true;
                StartBit(t);
                nextSample = t + 1.5 * bt;
                c.FirstDataStart = t + bt;
                c.BitIndex = 0;
                c.Acc = 0;
                state = CharState::InCharacter;
            } else if (messageOpen && t - nextSample >= idleGap) {
                // Idle gap: the message is complete. After a break nothing may be left to report.
                messageOpen = false;
                if (ByteCount > 0)
                    MessageRow(t);
            }
            continue;
        }

        // In a character: sample each bit in its middle.
        if (t < nextSample)
            continue;
        if (CharacterBit(c, t, (inverted ? v < high : v > high) ? 1u : 0u)) {
            state = CharState::BetweenCharacters;
            messageOpen = true;
        }
    }
    // The message still being received gets its row, marked partial. (After
    // a break with nothing since, the line is idle and no message is open.)
    if (messageOpen && (ByteCount > 0 || state == CharState::InCharacter)) {
        const double warnStart = m_lastRegion->StartTime(), warnEnd = m_lastRegion->EndTime();
        cqlmzyvWaveFormAnalysisResult* row = MessageRow(lastTime);
        row->AddWarning(warnStart, warnEnd, u"Partial Frame Decode Warning");
    }
}

bool cqlmzyvWaveFormAnalysisUART::WalkInPieces(cqlmzyvWaveForm& trace) {
    const int count = trace.SampleCount();
    if (Cuts.Start >= 0 || !CanJump(trace))
        return false;
    const stWalkSplit& split = Tuning.Walk;
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    const double scale = trace.VoltsPerCount, step = trace.TimeStep;
    const double gap = std::ceil((IdleBitCount + 4) * BitTime / step);
    if (!(gap >= 1 && gap < count))
        return false;
    // The edge of a start bit: the comparator's leaving the idle level.
    const stCountComparator comparator(ComparatorLevels(), scale);
    const std::vector<stCut> cuts = FindIdleCuts({
        .Counts = trace.Samples.data,
        .Count = count,
        .Pieces = pieces,
        .Least = split.PieceSamples,
        .Gap = static_cast<int>(gap),
        .Range = Inverted ? comparator.Rising : comparator.Falling,
        .Comparator = comparator,
        .IdleLow = Inverted,
    });
    // The settings the pieces start from, as they stand before this decoder's walk.
    cqlmzyvWaveFormAnalysisUART setup;
    setup.TakeSettingsOf(*this);
    const double top = m_pulseLow;
    using Self = cqlmzyvWaveFormAnalysisUART;
    return WalkSplitTrace<Self, stCut>({
        .Decoder = *this,
        .Cuts = cuts,
        .Count = count,
        .Threads = split.Threads,
        .NewPiece =
            [&](int k) {
                auto p = NewWalkPiece(setup, trace);
                p->BeginDecodeWalk(top);
                p->m_framesBefore = true;
                p->Edge.LevelLow = cuts[k].Low;
                p->Edge.Latched = cuts[k].Latched;
                return p;
            },
        .Walk = [&](Self& x) { x.Walk(trace); },
        .LastFrame = [](Self& x) -> cqlmzyvWaveFormAnalysisResult*& { return x.CurrentRow; },
        .StartAfter =
            [&](Self& p, cqlmzyvWaveFormAnalysisResult*, int errors) {
                // Its rows measure their gaps from the end of the row before, and count their errors
                // at once.
                p.m_previousEnd = m_previousEnd;
                p.m_framesBefore = FrameCount >= 1;
                p.ErrorTotal = errors;
            },
        .Join =
            [&](Self& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult*) {
                MeasureFirstGap(p, measureFirstGap, m_previousEnd);
                if (p.Results.Count() > 0)
                    m_previousEnd = p.m_previousEnd;
                FrameCount += p.FrameCount;
            },
    });
}

// A bit of the character sampled at time t; true at its stop bit, which ends the character or,
// coming late, a break.
[[gnu::always_inline]] inline bool cqlmzyvWaveFormAnalysisUART::CharacterBit(stCharacter& c, double t,
                                                                             uint32_t bit) {
    const double bt = BitTime;
    const int k = c.BitIndex;
    if (k <= c.DataBits - 1) {
        c.Acc = ShiftIn(c.Acc, bit, c.DataBits, c.MsbFirst);
        IdentifierBit(bit, c.MsbFirst, t + bt / 2);
    }
    cqlmzyvWaveFormAnalysisResultRegion* region =
        AddRegion(bit ? u"1" : u"0", kSilver, t - bt / 2, t + bt / 2, m_pulseLow, m_pulseHigh);
    m_lastRegion = region;
    c.NextSample += bt;
    if (k == c.DataBits - 1)
        c.LastDataEnd = t + bt / 2;
    if (k == c.DataBits && c.Parity > 0) {
        region->SetColour(kYellow);
        if (ParityWrong(c.Parity, bit, ParityOfBits(c.Acc, c.DataBits))) {
            m_message.ParityError = true;
            region->SetColour(kRed);
        }
    }
    c.BitIndex++;
    if (c.BitIndex < c.BitsPerChar || bit == 0)
        return false;
    // The stop bit; a later one ends a break of BitIndex bits.
    const double stopEnd = StopBit(region, t);
    if (c.BitIndex == c.BitsPerChar)
        CharacterComplete(c.Acc, c.FirstDataStart, c.LastDataEnd, stopEnd);
    else
        BreakRow(c.BitIndex, t);
    return true;
}

// A start bit at time t.
void cqlmzyvWaveFormAnalysisUART::StartBit(double t) {
    m_lastRegion = AddRegion(u"Strt", kYellow, t, t + BitTime, m_pulseLow, m_pulseHigh);
    StartBitTime = t;
    if (ByteCount == 0)
        m_message.Start = std::trunc(t);
    m_atCharacterStart = m_message;
}

// A data bit that may still belong to the message's identifier; end is the end of the bit.
void cqlmzyvWaveFormAnalysisUART::IdentifierBit(uint32_t bit, bool msbFirst, double end) {
    if (m_message.IdBits >= m_idBitsWanted)
        return;
    m_message.Id = ShiftIn(m_message.Id, bit, m_idBitsWanted, msbFirst);
    m_message.IdBits++;
    m_message.IdEnd = end;
}

bool cqlmzyvWaveFormAnalysisUART::ParityWrong(int parity, uint32_t bit, int p) {
    if (parity == 1) // even
        return static_cast<int>(bit) != p;
    if (parity == 2) // odd
        return static_cast<int>(bit) == p;
    if (parity == 3) // mark
        return bit == 0;
    if (parity == 4) // space
        return bit == 1;
    return false;
}

// The stop bit's region, sampled at time t; returns the end of the stop bit.
double cqlmzyvWaveFormAnalysisUART::StopBit(cqlmzyvWaveFormAnalysisResultRegion* region, double t) {
    double stopLength = 0.5;
    if (UARTStopBitCount == 1)
        stopLength = 1.0;
    else if (UARTStopBitCount == 2)
        stopLength = 1.5;
    region->SetLabel("Stp");
    region->SetColour(kYellow);
    region->SetEndTime(t + BitTime * stopLength);
    return region->EndTime();
}

// A character of value acc whose data bits ran from dataStart to dataEnd and whose stop bit
// ended at stopEnd.
void cqlmzyvWaveFormAnalysisUART::CharacterComplete(uint32_t acc, double dataStart, double dataEnd,
                                                    double stopEnd) {
    cqlmzyvFormatByteLabel(RegionLabel, m_hex, ByteCount, acc);
    m_lastRegion = AddRegion(RegionLabel, kDarkBlue, dataStart, dataEnd, m_pulseHigh, m_byteHigh);
    if (ByteCount < MaxMessageBytes)
        MessageBytes[ByteCount] = acc;
    ByteCount++;
    m_message.LastChar = m_lastRegion;
    m_message.LastCharStopEnd = stopEnd;
}

// The line was held at the start level: a break of bits bits whose stop bit was sampled at t.
// Characters received before it get a row of their own first.
void cqlmzyvWaveFormAnalysisUART::BreakRow(int bits, double t) {
    const double bt = BitTime;
    m_message = m_atCharacterStart;
    if (ByteCount > 0)
        MessageRow(m_message.LastCharStopEnd);
    cqlmzyvWaveFormAnalysisResult* row = NewRow(StartBitTime, t - bt / 2);
    row->MessageId = 1;
    row->IdStart = row->StartTime;
    row->IdEnd = row->EndTime;
    cqlmString duration;
    duration.FormatEngineering((row->EndTime - row->StartTime) * 0.000001, u"0.000", u"s", false);
    RegionLabel = u"Break : ";
    RegionLabel += bits;
    RegionLabel += u" bits ";
    RegionLabel += duration;
    m_lastRegion = AddRegion(RegionLabel, kDarkBlue, StartBitTime, t + bt / 2, m_pulseHigh, m_byteHigh);
    cqlmString text;
    text = bits;
    row->AddSubItem(u"Brk(bits)", m_lastRegion->StartTime(), m_lastRegion->EndTime(), bits, text);
    m_previousEnd = row->EndTime;
    m_message.LastChar = nullptr;
    ByteCount = 0;
    m_message.ParityError = false;
    m_message.Id = 0;
    m_message.IdBits = 0;
}

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysisUART::NewRow(double start, double end) {
    cqlmzyvWaveFormAnalysisResult* row = OpenFrameRow({.Start = start,
                                                       .End = end,
                                                       .FrameBefore = FrameCount >= 1 || m_framesBefore,
                                                       .PreviousEnd = m_previousEnd});
    CurrentRow = row;
    return row;
}

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysisUART::MessageRow(double end) {
    stMessage& m = m_message;
    cqlmzyvWaveFormAnalysisResult* row = NewRow(m.Start, end);
    row->MessageId = static_cast<int>(m.Id);
    row->IdStart = m.Start;
    row->IdEnd = m.IdBits >= m_idBitsWanted && m.IdBits > 0 ? m.IdEnd : end;
    unsigned char first[8];
    for (int k = 0; k < 8; k++)
        first[k] = static_cast<unsigned char>(k < ByteCount && k < MaxMessageBytes ? MessageBytes[k] : 0);
    row->DatabaseIndex = FindDatabaseItem(m.Id, first);
    if (m.LastChar != nullptr) {
        m_previousEnd = m.LastCharStopEnd;
        AddDataSubItems(m.LastChar, m.Start, m_previousEnd);
    }
    if (m.ParityError)
        row->AddError(row->StartTime, row->EndTime, u"Parity Error");
    ErrorTotal += row->ErrorCount;
    if (cqlmzyvFormatNameLabel(RegionLabel, Database, row->DatabaseIndex))
        m_lastRegion = AddRegion(RegionLabel, kWhite, row->StartTime, row->EndTime, m_byteHigh, m_nameHigh);
    ByteCount = 0;
    m.ParityError = false;
    m.Id = 0;
    m.IdBits = 0;
    m.LastChar = nullptr;
    return row;
}
