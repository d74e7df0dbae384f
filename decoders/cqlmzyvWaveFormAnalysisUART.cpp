/*
 * Decodes one asynchronous serial line into characters and messages by walking its samples once.
 * The walk first waits for the line to be idle, then between characters waits for an edge to the
 * start level, and inside a character samples each bit at its middle time, checking parity and the
 * stop bit. Characters accumulate into a message, through the shared accumulators and `ByteCount`,
 * until an idle gap closes it into a row. A stop bit read at the start level becomes a break,
 * which gets its own row after any message before it. `AddDataSubItems` fills a message row's
 * length and data fields.
 */
#include "cqlmzyvWaveFormAnalysisUART.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "cqlmzyvDecoderLabels.h"
#include "stDecoderWalk.h"

namespace {

// SearchingIdle is left only once, at the start; after that the walk alternates between
// BetweenCharacters and InCharacter.
enum class CharState { SearchingIdle, BetweenCharacters, InCharacter };

constexpr int FrameColour = cqlmzyvRgb(224, 224, 0);
constexpr int BitColour = cqlmzyvRgb(192, 192, 192);
constexpr int ByteColour = cqlmzyvRgb(0, 0, 192);
constexpr int ParityErrorColour = cqlmzyvRgb(255, 0, 0);
constexpr int NameColour = cqlmzyvRgb(255, 255, 255);

// Message rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
// A message row holds at most three fields.
constexpr int kSubItemGrowthStep = 2;

// Shifts one received bit into an accumulator of `width` bits.
inline uint32_t ShiftIn(uint32_t acc, uint32_t bit, int width, bool msbFirst) {
    // With LSB first each bit enters at position width-1 and moves down, so after `width` bits the
    // first bit is bit 0: width 3, bits 1,0,0 give 4, 2, then 1. Callers keep width between 1 and
    // 32, so the shift is defined.
    if (msbFirst)
        return (acc << 1) | bit;
    return (bit << (width - 1)) | (acc >> 1);
}

} // namespace

cqlmzyvWaveFormAnalysisUART::cqlmzyvWaveFormAnalysisUART() {
    // Times are in microseconds: one bit at 9600 baud lasts about 104.17.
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
    // A shift by 32 is undefined, so a 32-bit value is used whole; otherwise only the low n bits
    // count. Example: 0b1011 with n = 3 keeps 0b011, two ones, so the result is 0.
    if (n < 32)
        value &= (1u << n) - 1;
    return std::popcount(value) & 1;
}

void cqlmzyvWaveFormAnalysisUART::AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastCharRegion,
                                                  double start, double end) {
    cqlmzyvWaveFormAnalysisResult* row = CurrentRow;
    if (row == nullptr || lastCharRegion == nullptr)
        return;
    // `n` is every character received and `m` only those stored, so Len can exceed the number of
    // bytes shown.
    const int n = ByteCount;
    const int m = std::min(n, MaxMessageBytes);
    FrameCount++;

    cqlmString text;
    text = n;
    row->AddSubItem(u"Len", start, end, n, text);
    if (n > MaxMessageBytes)
        row->AddWarning(start, end, u"Message Length Warning (truncated)");

    std::u16string s;
    s.reserve(static_cast<size_t>(m) * 3);
    cqlmString hex;
    for (int k = 0; k < m; k++) {
        hex.SetHex2(MessageBytes[k]);
        s += hex.c_str();
        s += u' ';
    }
    text = s.c_str();
    row->AddSubItem(u"Data", start, end, m, text);

    s.clear();
    for (int k = 0; k < m; k++) {
        const char16_t ch = static_cast<char16_t>(MessageBytes[k] & 0xFFFF);
        // Zero characters are left out of the ASCII text; each byte is taken as one UTF-16 unit.
        if (ch != 0)
            s += ch;
    }
    text = s.c_str();
    row->AddSubItem(u"Data(ASCII)", start, end, m, text);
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
    PreScan(*trace);
    ResetRegions();
    ErrorTotal = 0;
    ByteCount = 0;
    CurrentRow = nullptr;
    if (CrossingCount < 2)
        return;
    BeginWalk();
    BandHeight = 1.5;
    const double top = trace->GetMaxValue();
    const float pulseLow = static_cast<float>(top);
    const float pulseHigh = static_cast<float>(top + 2 * BandHeight);
    const float byteHigh = static_cast<float>(top + 4 * BandHeight);
    const float nameHigh = static_cast<float>(top + 5 * BandHeight);

    // Settings outside what a character can hold are brought into range.
    const int dataBits = std::clamp(DataLengthBits, 1, 32);
    const int idBitsWanted = std::clamp(IDLengthBits, 0, 32);
    const bool msbFirst = DataBitOrdering == 0;
    const int parity = UARTParity;
    // The start bit is not counted: 8 data bits with no parity give 9, with parity 10.
    const int bitsPerChar = dataBits + 1 + (parity > 0 ? 1 : 0); // data, parity, first stop bit
    const double bt = BitTime;
    // The stop region ends this many bits after the stop bit's sampled middle: half a bit by
    // default, a full bit with setting 1, one and a half with setting 2.
    double stopLength = 0.5;
    if (UARTStopBitCount == 1)
        stopLength = 1.0;
    else if (UARTStopBitCount == 2)
        stopLength = 1.5;
    const bool inverted = Inverted;
    const double high = ThresholdRising;
    const double low = ThresholdFalling;

    CharState state = CharState::SearchingIdle;
    bool messageOpen = false;
    // Between characters `nextSample` holds the last sample time plus one bit, and the idle gap is
    // measured from it.
    double nextSample = 0, idleStart = 0;
    int bitIndex = 0;
    uint32_t acc = 0;
    bool messageParityError = false;
    uint32_t idAcc = 0;
    int idBits = 0;
    double idEnd = 0;
    double messageStart = 0, firstDataStart = 0, lastDataEnd = 0, lastStopEnd = 0, lastCharStopEnd = 0;
    double previousEnd = 0;
    // What the message held before the current character began, so that a
    // break's own bits do not count towards the message before it.
    uint32_t idAccAtStart = 0;
    int idBitsAtStart = 0;
    double idEndAtStart = 0;
    bool parityErrorAtStart = false;
    cqlmzyvWaveFormAnalysisResultRegion* lastCharRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* lastRegion = nullptr;
    cqlmString hex;
    double lastTime = 0;

    // Gap fields are filled only once `FrameCount`, raised in `AddDataSubItems`, shows an earlier
    // message.
    auto newRow = [&](double start, double end) {
        cqlmzyvWaveFormAnalysisResult* row = AppendResult();
        row->SubItems.SetGrowthStep(kSubItemGrowthStep);
        row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
        row->StartTime = start;
        row->EndTime = end;
        row->GapFrameStart = start;
        if (FrameCount >= 1) {
            row->GapPreviousEnd = previousEnd;
            row->GapLength = start - previousEnd;
            row->HasGap = true;
        }
        CurrentRow = row;
        return row;
    };

    // The row of the message received so far, ending at `end`.
    auto messageRow = [&](double end) {
        cqlmzyvWaveFormAnalysisResult* row = newRow(messageStart, end);
        row->MessageId = static_cast<int>(idAcc);
        row->IdStart = messageStart;
        row->IdEnd = idBits >= idBitsWanted && idBits > 0 ? idEnd : end;
        unsigned char first[8];
        for (int k = 0; k < 8; k++)
            first[k] = static_cast<unsigned char>(k < ByteCount && k < MaxMessageBytes ? MessageBytes[k] : 0);
        row->DatabaseIndex = FindDatabaseItem(idAcc, first);
        if (lastCharRegion != nullptr) {
            previousEnd = lastCharStopEnd;
            AddDataSubItems(lastCharRegion, messageStart, previousEnd);
        }
        if (messageParityError)
            row->AddError(row->StartTime, row->EndTime, u"Parity Error");
        ErrorTotal += row->ErrorCount;
        if (cqlmzyvFormatNameLabel(RegionLabel, Database, row->DatabaseIndex))
            lastRegion = AddRegion(RegionLabel, NameColour, row->StartTime, row->EndTime, byteHigh, nameHigh);
        // The accumulators are cleared so that the next character starts a new message.
        ByteCount = 0;
        messageParityError = false;
        idAcc = 0;
        idBits = 0;
        lastCharRegion = nullptr;
        return row;
    };

    const int count = trace->SampleCount();
    // On a trace of counts the walk goes straight to the samples the state looks at: an edge
    // between characters, the end of the idle gap after a message, a bit's sample time in a
    // character, and the progress reports. (The search for idle at the start looks at each.)
    const stCountJump jump(*this, *trace);
    const double idleGap = IdleBitCount * bt;
    stTimeIndex sampleIndex{jump.On ? jump.Step : 1.0, false};
    stTimeoutIndex gapEnd{jump.Step, false};
    for (int i = 0; i < count; i++) {
        // While searching for idle the walk inspects every sample.
        if (state != CharState::SearchingIdle) {
            const bool inCharacter = state == CharState::InCharacter;
            // The lambda gives the next time target: the next bit sample in a character, the end
            // of the idle gap while a message is open, and otherwise none, so only edges stop the
            // walk.
            i = jump.Next(*this, i, !inCharacter, [&] {
                if (inCharacter)
                    return sampleIndex.At(nextSample, count);
                return messageOpen ? gapEnd.At(nextSample, idleGap, count) : count;
            });
        }
        // A false return ends the walk; `Edge` then holds this sample's time, value and edge flag.
        if (!WalkSample(*trace, i, count, false))
            break;
        const double t = Edge.Time;
        const double v = Edge.Value;
        lastTime = t;

        if (state == CharState::SearchingIdle) {
            // Decoding starts once the line has been idle for IdleBitCount microseconds.
            const bool idle = inverted ? v <= high : v >= high;
            // The first sample, or any sample off the idle level, restarts the idle timer.
            if (i == 0 || !idle) {
                idleStart = t;
                continue;
            }
            if (!(t - idleStart > IdleBitCount))
                continue;
            state = CharState::BetweenCharacters;
        }

        if (state == CharState::BetweenCharacters) {
            // The start edge is judged against the falling threshold and bits against the rising
            // one, so the two thresholds give hysteresis.
            const bool startLevel = inverted ? v >= low : v <= low;
            if (Edge.EdgeFound && startLevel) {
                messageOpen = true;
                lastRegion = AddRegion(u"Strt", FrameColour, t, t + bt, pulseLow, pulseHigh);
                // The first data bit is sampled one and a half bits after the start edge, in its
                // middle: an edge at 1000 with 104.17 per bit samples it at 1156.25.
                nextSample = t + 1.5 * bt;
                StartBitTime = t;
                firstDataStart = t + bt;
                bitIndex = 0;
                acc = 0;
                if (ByteCount == 0)
                    messageStart = std::trunc(t);
                // A snapshot of the message state is taken so that a break can undo its own bits.
                idAccAtStart = idAcc;
                idBitsAtStart = idBits;
                idEndAtStart = idEnd;
                parityErrorAtStart = messageParityError;
                state = CharState::InCharacter;
            } else if (messageOpen && t - nextSample >= idleGap) {
                // Idle gap: the message is complete. After a break nothing may be left to report.
                messageOpen = false;
                if (ByteCount > 0)
                    messageRow(t);
            }
            continue;
        }

        // In a character: sample each bit in its middle.
        if (t < nextSample)
            continue;
        const uint32_t bit = (inverted ? v < high : v > high) ? 1u : 0u;
        const int k = bitIndex;
        // `k` runs 0 to dataBits-1 over data bits, then dataBits for the parity bit when present,
        // then the stop bit.
        if (k <= dataBits - 1) {
            acc = ShiftIn(acc, bit, dataBits, msbFirst);
            if (idBits < idBitsWanted) {
                idAcc = ShiftIn(idAcc, bit, idBitsWanted, msbFirst);
                idBits++;
                idEnd = t + bt / 2;
            }
        }
        cqlmzyvWaveFormAnalysisResultRegion* region =
            AddRegion(bit ? u"1" : u"0", BitColour, t - bt / 2, t + bt / 2, pulseLow, pulseHigh);
        lastRegion = region;
        nextSample += bt;
        if (k == dataBits - 1)
            lastDataEnd = t + bt / 2;
        // Mode 1 requires the total count of ones, parity included, to be even and mode 2 odd;
        // mode 3 requires a 1 and mode 4 a 0.
        if (k == dataBits && parity > 0) {
            region->SetColour(FrameColour);
            const int p = ParityOfBits(acc, dataBits);
            bool wrong = false;
            if (parity == 1)
                wrong = static_cast<int>(bit) != p;
            else if (parity == 2)
                wrong = static_cast<int>(bit) == p;
            else if (parity == 3)
                wrong = bit == 0;
            else if (parity == 4)
                wrong = bit == 1;
            if (wrong) {
                messageParityError = true;
                region->SetColour(ParityErrorColour);
            }
        }
        bitIndex++;
        // A 0 where the stop bit should be keeps the character going, one bit at a time, until a 1
        // is sampled. In 8N1, a 1 at index 9 ends a normal character; a 1 first read at index 12
        // makes a break of 12 bits.
        if (bitIndex < bitsPerChar || bit == 0)
            continue;

        // The stop bit.
        region->SetLabel("Stp");
        region->SetColour(FrameColour);
        region->SetEndTime(t + bt * stopLength);
        lastStopEnd = region->EndTime();
        state = CharState::BetweenCharacters;
        if (bitIndex == bitsPerChar) {
            cqlmzyvFormatByteLabel(RegionLabel, hex, ByteCount, acc);
            lastRegion = AddRegion(RegionLabel, ByteColour, firstDataStart, lastDataEnd, pulseHigh, byteHigh);
            // Bytes beyond `MaxMessageBytes` are counted but not stored.
            if (ByteCount < MaxMessageBytes)
                MessageBytes[ByteCount] = acc;
            ByteCount++;
            lastCharRegion = lastRegion;
            lastCharStopEnd = lastStopEnd;
            continue;
        }

        // The line was held at the start level: a break of bitIndex bits.
        // Characters received before it get a row of their own first.
        idAcc = idAccAtStart;
        idBits = idBitsAtStart;
        idEnd = idEndAtStart;
        messageParityError = parityErrorAtStart;
        if (ByteCount > 0)
            messageRow(lastCharStopEnd);
        // The break row runs from its start edge to the start of the bit that read 1. MessageId 1
        // marks it.
        cqlmzyvWaveFormAnalysisResult* row = newRow(StartBitTime, t - bt / 2);
        row->MessageId = 1;
        row->IdStart = row->StartTime;
        row->IdEnd = row->EndTime;
        // Keeping the message open lets the next idle gap close it, and with `ByteCount` at zero
        // that gap adds no row.
        messageOpen = true;
        cqlmString duration;
        // The duration is converted from microseconds to seconds for the label.
        duration.FormatEngineering((row->EndTime - row->StartTime) * 0.000001, u"0.000", u"s", false);
        RegionLabel = u"Break : ";
        RegionLabel += bitIndex;
        RegionLabel += u" bits ";
        RegionLabel += duration;
        lastRegion = AddRegion(RegionLabel, ByteColour, StartBitTime, t + bt / 2, pulseHigh, byteHigh);
        cqlmString text;
        text = bitIndex;
        row->AddSubItem(u"Brk(bits)", lastRegion->StartTime(), lastRegion->EndTime(), bitIndex, text);
        previousEnd = row->EndTime;
        lastCharRegion = nullptr;
        ByteCount = 0;
        messageParityError = false;
        idAcc = 0;
        idBits = 0;
    }

    // The message still being received gets its row, marked partial. (After
    // a break with nothing since, the line is idle and no message is open.)
    if (messageOpen && (ByteCount > 0 || state == CharState::InCharacter)) {
        // The warning span is read first because `messageRow` may add a name region and replace
        // `lastRegion`.
        const double warnStart = lastRegion->StartTime(), warnEnd = lastRegion->EndTime();
        cqlmzyvWaveFormAnalysisResult* row = messageRow(lastTime);
        row->AddWarning(warnStart, warnEnd, u"Partial Frame Decode Warning");
    }

    RecomputeErrorTotal();
    cqlmString text;
    text = FrameCount;
    // `FrameCount` counts message rows only; break rows are not included.
    AddScalar(u"FrameCount", text);
    text = ErrorTotal;
    if (ErrorLimitReached())
        text += u" (error limit)";
    AddScalar(u"TotalErrors", text);
    AddBusUtilization(*trace);
}
