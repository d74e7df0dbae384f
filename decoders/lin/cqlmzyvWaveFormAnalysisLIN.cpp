/*
 * Turns a sampled LIN trace into frame rows and chart regions. Decode resets the per-trace state,
 * sets thresholds and polarity, then Walk steps through the samples: it waits for ten high bit
 * samples, samples each character at mid-bit times after its start edge, and passes the character
 * to StopBit at its stop bit. StopBit sends breaks to Break, which closes the previous frame and
 * opens a new row, and sends the later characters to SyncByte, IdentifierByte or ResponseByte. A
 * frame closes at the next break or when no start edge comes within m_timeout. CloseFrame then
 * runs DecodeResponse and CheckChecksum over the bytes kept in m_responseBytes, which these calls
 * share as member state.
 */
#include "cqlmzyvWaveFormAnalysisLIN.h"

#include <algorithm>
#include <cmath>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "cqlmzyvWaveForm.h"
#include "stCountJump.h"
#include "stTimeIndex.h"

namespace {

// Frame rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
// Nominal LIN times in bit times: the header (break, delimiter, sync and identifier
// characters) and one response character.
constexpr double HeaderBits = 34.0;
// Start bit, eight data bits and stop bit. The header's 34 is 13 break bits, 1 delimiter and two
// 10-bit characters.
constexpr double CharacterBits = 10.0;
constexpr int MaxDataBytes = 8;
// Break lengths outside 13..48 bit times are flagged by Break; the count includes the start bit.
constexpr int BreakMinBits = 13;
constexpr int BreakMaxBits = 48;

// Waiting for a falling start edge, or sampling the bits of a character at mid-bit times.
enum ByteState { StateWaitStart, StateSampling };

} // namespace

cqlmzyvWaveFormAnalysisLIN::cqlmzyvWaveFormAnalysisLIN() {
    // Microseconds per bit at 9600 baud, about 104.17 us.
    BitTime = 1e6 / 9600;
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormAnalysisLIN::~cqlmzyvWaveFormAnalysisLIN() = default;

int cqlmzyvWaveFormAnalysisLIN::ProtocolId() const {
    return 12;
}

void cqlmzyvWaveFormAnalysisLIN::DefineColumns() {
    // The short names are the keys that the AddSubItem calls below fill.
    static const stColumnDefinition columns[] = {
        {u"Brk(bits)", u"LIN Sync Break In Bits", 70},
        {u"Sync", u"LIN Sync Waveform", 60},
        {u"TSlvRsp", u"LIN Slave Response Time", 70},
        {u"THeader", u"LIN Header Time", 80},
        {u"TResponse", u"LIN Slave Message Time", 80},
        {u"TMaxUtil", u"LIN TMax Utilization", 80},
        {u"Len", u"LIN Frame Length", 40},
        {u"ChkSum", u"LIN Check Sum", 80},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

int cqlmzyvWaveFormAnalysisLIN::ProtectedId(int id) {
    // IdentifierByte only passes value & 0x3F, so that call never reaches this return.
    if (id < 0 || id > 63)
        return 0;
    auto b = [id](int n) { return (id >> n) & 1; };
    // Example: id 0x3C has bits 2..5 set, so p0 = 0^0^1^1 = 0 and p1 = (0^1^1^1)^1 = 0, giving
    // 0x3C. Id 0 gives p1 = 1, so 0x80.
    const int p0 = b(0) ^ b(1) ^ b(2) ^ b(4);
    const int p1 = (b(1) ^ b(3) ^ b(4) ^ b(5)) ^ 1;
    return id | (p0 << 6) | (p1 << 7);
}

int cqlmzyvWaveFormAnalysisLIN::Checksum(int start, const uint32_t* bytes, int count) {
    // The enhanced checksum passes the full protected identifier byte here.
    int sum = start & 0xFF;
    for (int k = 0; k < count; ++k) {
        sum += static_cast<int>(bytes[k] & 0xFFu);
        // The sum before this test is at most 510, so one subtraction keeps it within 0..255.
        // Example: 0xF0 + 0x20 = 272 becomes 17.
        if (sum > 255)
            sum -= 255; // the carry goes back into the low bit
    }
    // The result is the inverted sum. Example: one byte 0x4A gives 0xB5.
    return (sum ^ 0xFF) & 0xFF;
}

void cqlmzyvWaveFormAnalysisLIN::FormatSeconds(double microseconds) {
    // Times are kept in microseconds; the text shows seconds in engineering notation.
    m_text.FormatEngineering(microseconds * 1e-6, cqlmString(u"0.000"), cqlmString(u"s"), false);
}

void cqlmzyvWaveFormAnalysisLIN::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    cqlmzyvWaveForm& tr = *trace;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(tr);
        // The LIN line idles high: a trace whose mean lies below the middle is upside down.
        Inverted = ThresholdRising - tr.GetMeanValue() > 0;
    }
    PreScan(tr);
    // Per-trace counters are reset before the early return below, so a trace with fewer than two
    // crossings adds no FrameCount or TotalErrors scalars.
    ErrorTotal = 0;
    m_responseBytesSeen = 0;
    m_syncSeen = false;
    // A 40 % allowance over every nominal LIN time checked below.
    m_tolerance = 0.4;
    ResetRegions();
    if (CrossingCount < 2)
        return;
    BeginWalk();
    Edge = stEdgeDetectorState{};
    m_bandHeight = 1.5;
    // Chart bands stack above the trace maximum: bits from base to base+2h, bytes from base+2h to
    // base+4h, database names from base+4h to base+5h. Example: max 5 V and h 1.5 give 5-8, 8-11
    // and 11-12.5 V.
    m_bandBase = tr.GetMaxValue();
    m_currentFrame = nullptr;
    m_lastResponseRegion = nullptr;
    m_responseLength = 0;
    m_responseStartTime = 0;
    m_lastFrameEnd = 0;
    m_frameOpen = false;
    m_byteLow = float(m_bandBase + 2 * m_bandHeight);
    m_byteHigh = float(m_bandBase + 4 * m_bandHeight);
    m_headerEnd = m_breakByteStart = m_timeout = 0;

    const cqlmzyvWaveFormAnalysisResultRegion* current = Walk(tr);

    // A frame still open here was closed neither by a break nor by a timeout. Its response is
    // never decoded; it only gets a warning over the last region drawn.
    if (m_frameOpen && m_currentFrame != nullptr) {
        const double start = current != nullptr ? current->StartTime() : m_currentFrame->StartTime;
        const double end = current != nullptr ? current->EndTime() : m_currentFrame->EndTime;
        m_currentFrame->AddWarning(start, end, cqlmString(u"Partial Frame Decode Warning"));
    }
    // FrameCount only grows in DecodeResponse, so it counts frames whose response was evaluated.
    m_text = FrameCount;
    AddScalar(u"FrameCount", m_text);
    RecomputeErrorTotal();
    m_text = ErrorTotal;
    AddScalar(u"TotalErrors", m_text);
    AddBusUtilization(tr);
}

// The sample walk: the wait for an idle line, then characters and breaks. Returns the last
// region drawn.
cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisLIN::Walk(cqlmzyvWaveForm& tr) {
    const double bt = BitTime;
    const double th = ThresholdRising;
    const double tl = ThresholdFalling;
    const bool inv = Inverted;
    // Inverted swaps both tests, so high always means the idle level. A sample exactly on the
    // falling threshold counts as a start level.
    auto high = [inv, th](double v) { return inv ? v < th : v > th; };
    auto startLevel = [inv, tl](double v) { return inv ? v >= tl : v <= tl; };

    const float bitLo = float(m_bandBase), bitHi = float(m_bandBase + 2 * m_bandHeight);

    const int n = tr.SampleCount();
    // A bit time that is not a positive number leaves nothing to sample.
    const bool walk = std::isfinite(bt) && bt > 0 && n > 0;
    bool skipping = true;
    // The first idle check is 1.5 bit times after the first sample; later checks follow one bit
    // time apart.
    double skipNext = walk ? tr.TimeAt(0) + 1.5 * bt : 0;
    int highCount = 0;

    int state = StateWaitStart;
    double next = 0;
    int bitCount = 0;
    uint32_t accumulator = 0;
    int byteIndex = 0;
    double byteStart = 0, byteEnd = 0;
    double timeout = 0;
    cqlmzyvWaveFormAnalysisResultRegion* current = nullptr;

    // On a trace of counts the walk goes straight to the samples the state looks at: the bit
    // times while it waits for the line to idle and within a character, the edges and the end of
    // a frame's time between characters, and the progress reports.
    const stCountJump jump(*this, tr);
    stTimeIndex sampleIndex{jump.On ? jump.Step : 1.0, false};
    stTimeoutIndex timeoutEnd{jump.Step, false};
    for (int i = 0; walk && i < n; ++i) {
        // Outside a character and after the idle wait, only edges and the frame timeout matter, so
        // no sample time is needed.
        const bool sampling = skipping || state != StateWaitStart;
        i = jump.Next(*this, i, !sampling, [&] {
            if (sampling)
                return sampleIndex.At(skipping ? skipNext : next, n);
            // When no frame is open there is no timeout, so no target index is given.
            return m_frameOpen ? timeoutEnd.At(next, timeout, n) : n;
        });
        // A false return stops the walk, and any frame still open is left for Decode's
        // partial-frame warning.
        if (!WalkSample(tr, i, n, false))
            break;
        const double t = Edge.Time;
        const double v = Edge.Value;
        if (skipping) {
            // Wait for ten consecutive high bit samples.
            if (t < skipNext)
                continue;
            // Any low sample resets the count, so ten consecutive highs at bit spacing are needed:
            // ten bit times of idle line.
            highCount = high(v) ? highCount + 1 : 0;
            skipNext += bt;
            if (highCount < 10)
                continue;
            skipping = false;
        }
        if (state == StateWaitStart) {
            if (Edge.EdgeFound && startLevel(v)) {
                AddRegion(u"Strt", kYellow, t, t + bt, bitLo, bitHi);
                // The first data bit is sampled at its middle, 1.5 bit times after the edge. At
                // 9600 baud that is 156.25 us, then every 104.17 us.
                next = t + 1.5 * bt;
                m_startBitTime = t;
                byteStart = t + bt;
                bitCount = 0;
                accumulator = 0;
                state = StateSampling;
            } else if (m_frameOpen && t - next >= timeout) {
                m_frameOpen = false;
                CloseFrame();
            }
            continue;
        }
        if (t < next)
            continue;
        const bool bit = high(v);
        // Only the first eight samples go into the value, least significant bit first. Later low
        // samples only lengthen a break.
        if (bitCount <= 7 && bit)
            accumulator |= 1u << bitCount;
        current = AddRegion(bit ? u"1" : u"0", kSilver, t - 0.5 * bt, t + 0.5 * bt, bitLo, bitHi);
        next += bt;
        // byteEnd is the end of the eighth data bit; the byte region excludes the stop bit.
        if (bitCount == 7)
            byteEnd = t + 0.5 * bt;
        ++bitCount;
        // Trace of a 13-bit break: the start bit plus 12 low samples, then the high delimiter is
        // sampled as bitCount 12. The count then becomes 13 and the bit is high, so a character
        // with Bits 13 goes to StopBit.
        if (bitCount < 9 || !bit)
            continue; // data bits, or a low that goes on past the stop bit: a break
        const stCharacter character{
            .Bits = bitCount,
            .Value = accumulator & 0xFFu,
            .Start = byteStart,
            .End = byteEnd,
        };
        // current is the region of the bit just sampled, which StopBit relabels as the stop bit.
        current = StopBit(current, character, byteIndex, t);
        // The timeout is captured per character from the value Break last set; before the first
        // break no frame is open, so it is unused.
        timeout = m_timeout;
        state = StateWaitStart;
        // A break sets byteIndex to 0 through the reference, so after this increment the sync is
        // character 1, the identifier 2 and the response 3 onward.
        ++byteIndex;
    }
    return current;
}

// The stop bit of region stop, sampled at t, of character c or of a break. Returns the region of
// the byte.
cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisLIN::StopBit(cqlmzyvWaveFormAnalysisResultRegion* stop, const stCharacter& c,
                                    int& byteIndex, double t) {
    stop->SetLabel("Stp");
    stop->SetColour(kYellow);
    if (c.Bits > 9) {
        // A break: the line was low for c.Bits bit times, the start bit included.
        byteIndex = 0;
        return Break(c.Bits, t, c.Start);
    }
    cqlmzyvWaveFormAnalysisResultRegion* byte;
    // Characters before the first break reach ResponseByte with no current row.
    if (byteIndex == 1)
        byte = SyncByte(c.Value, c.Start, c.End);
    else if (byteIndex == 2)
        byte = IdentifierByte(c.Value, c.Start, c.End);
    else
        byte = ResponseByte(c.Value, byteIndex, c.Start, c.End);
    // The row grows to the end of each stop bit, half a bit after its sample.
    if (m_currentFrame != nullptr)
        m_currentFrame->EndTime = t + 0.5 * BitTime;
    return byte;
}

void cqlmzyvWaveFormAnalysisLIN::CloseFrame() {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    if (m_lastResponseRegion != nullptr && row != nullptr) {
        // The response byte region ends at its eighth data bit; one more bit time covers the stop
        // bit.
        const double frameEnd = m_lastResponseRegion->EndTime() + BitTime; // the end of the last stop bit
        DecodeResponse(m_lastResponseRegion, m_responseStartTime, frameEnd);
        // DecodeResponse has just set DatabaseIndex, so the name label uses this frame's lookup.
        if (cqlmzyvFormatNameLabel(m_regionLabel, Database, row->DatabaseIndex))
            AddRegion(m_regionLabel, kWhite, row->StartTime, row->EndTime,
                      float(m_bandBase + 4 * m_bandHeight), float(m_bandBase + 5 * m_bandHeight));
        // The next Break passes this as the previous frame's end.
        m_lastFrameEnd = frameEnd;
    }
    m_lastResponseRegion = nullptr;
    if (row == nullptr)
        return;
    // A header with a sync byte but no response byte is reported as a non-responding slave.
    if (m_syncSeen && m_responseBytesSeen == 0)
        row->AddError(row->StartTime, row->EndTime, cqlmString(u"Slave Not Responding Error"));
    ErrorTotal += row->ErrorCount;
}

void cqlmzyvWaveFormAnalysisLIN::DecodeResponse(cqlmzyvWaveFormAnalysisResultRegion* lastByte,
                                                double responseStart, double frameEnd) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    const int n = m_responseLength; // data bytes and the checksum byte
    // m_responseLength counts on to 256, so a longer response is skipped entirely and not counted
    // in FrameCount.
    if (row == nullptr || lastByte == nullptr || n < 1 || n > MaxResponseBytes)
        return;
    const double bt = BitTime;
    const double factor = 1 + m_tolerance;
    ++FrameCount;

    const double response = frameEnd - responseStart;
    FormatSeconds(response);
    // Example: at 9600 baud with n = 3, the limit is 10 × 104.17 × 3 × 1.4, about 4375 us.
    const bool responseTooLong = response > CharacterBits * bt * n * factor;
    if (responseTooLong)
        m_text += u" (err)";
    row->AddSubItem(u"TResponse", responseStart, frameEnd, response, m_text);
    if (responseTooLong)
        row->AddError(responseStart, frameEnd, cqlmString(u"TResponse Max Error"));

    // The length excludes the checksum byte, which is the last byte kept.
    m_text = n - 1;
    if (n - 1 > MaxDataBytes)
        m_text += u" (err)";
    row->AddSubItem(u"Len", responseStart, frameEnd, n - 1, m_text);
    if (n - 1 > MaxDataBytes)
        row->AddError(responseStart, frameEnd, cqlmString(u"Message Length Error"));

    m_dataText.Set(m_responseBytes, n - 1);
    row->AddSubItem(u"Data", responseStart, frameEnd, n - 1, m_dataText.Hex.c_str());

    CheckChecksum(lastByte);

    // The frame time is divided by the 1.4-scaled nominal header plus response. Example: n = 3 at
    // 9600 baud gives 64 × 104.17 × 1.4 ≈ 9333 us, so a 7000 us frame is 75.0 %.
    const double utilisation = (row->EndTime - row->StartTime) /
                               ((HeaderBits * bt * factor) + (CharacterBits * bt * n * factor)) * 100;
    m_text.FormatDoubleLike(utilisation, cqlmString(u"0.0"));
    m_text += u"%";
    if (utilisation > 100)
        m_text += u" (err)";
    row->AddSubItem(u"TMaxUtil", row->StartTime, row->EndTime, utilisation, m_text);
    if (utilisation > 100)
        row->AddError(responseStart, frameEnd, cqlmString(u"TMax violation Error"));

    // The lookup reads the data bytes; bytes the frame does not have are 0.
    unsigned char data[8] = {};
    for (int k = 0; k < 8 && k < n - 1; ++k)
        data[k] = static_cast<unsigned char>(m_responseBytes[k]);
    // MessageId holds the full protected identifier byte, parity bits included.
    row->DatabaseIndex = FindDatabaseItem(static_cast<uint32_t>(row->MessageId), data);
}

void cqlmzyvWaveFormAnalysisLIN::CheckChecksum(cqlmzyvWaveFormAnalysisResultRegion* checksumByte) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    const int n = m_responseLength;
    if (checksumByte == nullptr || row == nullptr || n < 1 || n > MaxResponseBytes)
        return;
    const int classic = Checksum(0, m_responseBytes, n - 1);
    // The enhanced sum starts from the received protected identifier byte, not from the six-bit
    // id.
    const int enhanced = Checksum(row->MessageId, m_responseBytes, n - 1);
    const int received = static_cast<int>(m_responseBytes[n - 1] & 0xFFu);
    m_text.SetHex2(static_cast<uint32_t>(received));
    // Both checksums can equal the received byte; only a byte matching neither is an error.
    const bool enh = received == enhanced, clas = received == classic;
    m_text += enh ? (clas ? u" (Enh+Std)" : u" (Enh)") : (clas ? u" (Clas)" : u" (Error)");
    if (!enh && !clas) {
        row->AddError(checksumByte->StartTime(), checksumByte->EndTime(), cqlmString(u"Checksum Error"));
        checksumByte->SetColour(kRed);
    }
    m_regionLabel = u"CS: ";
    m_regionLabel += m_text;
    checksumByte->SetLabelFromWide(m_regionLabel.c_str());
    row->AddSubItem(u"ChkSum", checksumByte->StartTime(), checksumByte->EndTime(), received, m_text);
}

// The sync byte of value value, its data bits from byteStart to byteEnd.
cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisLIN::SyncByte(uint32_t value, double byteStart,
                                                                          double byteEnd) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    // This flag arms the non-responding-slave check in CloseFrame.
    m_syncSeen = true;
    m_number.SetHex2(value);
    m_regionLabel = u"Sync: 0x";
    m_regionLabel += m_number;
    cqlmzyvWaveFormAnalysisResultRegion* current =
        AddRegion(m_regionLabel, kDarkBlue, byteStart, byteEnd, m_byteLow, m_byteHigh);
    // Before the first break there is no row, so the byte is drawn but not checked.
    if (row != nullptr) {
        m_text = m_number;
        // 0x55 is the LIN sync pattern of alternating bits.
        if (value != 0x55)
            m_text += u" (err)";
        row->AddSubItem(u"Sync", byteStart, byteEnd, value, m_text);
        if (value != 0x55) {
            row->AddError(byteStart, byteEnd, cqlmString(u"Sync Error"));
            current->SetColour(kRed);
        }
    }
    return current;
}

// The protected identifier byte: the header's time and the identifier's parity.
cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisLIN::IdentifierByte(uint32_t value, double byteStart, double byteEnd) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    const double bt = BitTime;
    m_regionLabel = u"ID: 0x";
    // The label shows the six-bit identifier followed by the full received byte.
    m_number.SetHex2(value & 0x3Fu);
    m_regionLabel += m_number;
    m_regionLabel += u" (0x";
    m_number.SetHex2(value);
    m_regionLabel += m_number;
    m_regionLabel += u")";
    cqlmzyvWaveFormAnalysisResultRegion* current =
        AddRegion(m_regionLabel, kDarkBlue, byteStart, byteEnd, m_byteLow, m_byteHigh);
    if (row != nullptr) {
        row->MessageId = static_cast<int>(value);
        row->IdStart = byteStart;
        row->IdEnd = byteEnd;
        // Resetting here makes the next response byte the first one, which triggers the TSlvRsp
        // measurement.
        m_responseLength = 0;
        // The header runs from the start of the break's start bit to the end of the identifier's
        // stop bit. The nominal 34 bits at 9600 baud are about 3542 us, so the limit is about 4958
        // us.
        const double headerStart = m_breakByteStart - bt;
        const double length = byteEnd + bt - headerStart;
        FormatSeconds(length);
        const bool tooLong = length > HeaderBits * bt * (1 + m_tolerance);
        if (tooLong)
            m_text += u" (err)";
        row->AddSubItem(u"THeader", headerStart, byteEnd + bt, length, m_text);
        if (tooLong)
            row->AddError(headerStart, byteEnd + bt, cqlmString(u"THeader Max Error"));
        if (ProtectedId(static_cast<int>(value & 0x3Fu)) != static_cast<int>(value)) {
            row->AddError(byteStart, byteEnd, cqlmString(u"ID Parity Error"));
            current->SetColour(kRed);
        }
    }
    // Set even without a row; ResponseByte measures the slave response time from here.
    m_headerEnd = byteEnd + bt;
    return current;
}

// Byte byteIndex of the frame, one of its response.
cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisLIN::ResponseByte(uint32_t value, int byteIndex, double byteStart, double byteEnd) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
    m_regionLabel = u"B";
    // The first response byte has byteIndex 3, so it is labelled B1.
    m_regionLabel += byteIndex - 2;
    m_regionLabel += u" 0x";
    m_number.SetHex2(value);
    m_regionLabel += m_number;
    cqlmzyvWaveFormAnalysisResultRegion* current =
        AddRegion(m_regionLabel, kDarkBlue, byteStart, byteEnd, m_byteLow, m_byteHigh);
    // Counted even without a row, for the non-responding check in CloseFrame.
    ++m_responseBytesSeen;
    if (row != nullptr) {
        if (m_responseLength == 0) {
            // The response space runs from the end of the header to this byte's start bit.
            const double startBit = byteStart - BitTime;
            FormatSeconds(startBit - m_headerEnd);
            row->AddSubItem(u"TSlvRsp", m_headerEnd, startBit, startBit - m_headerEnd, m_text);
            m_responseStartTime = startBit;
        }
        // Bytes past the 255th are not stored; the length still reaches 256 to mark the overflow.
        if (m_responseLength < MaxResponseBytes)
            m_responseBytes[m_responseLength] = value;
    }
    if (m_responseLength < MaxResponseBytes + 1)
        ++m_responseLength; // counts on to one past the longest response kept
    // CloseFrame treats the last response byte as the checksum byte.
    m_lastResponseRegion = current;
    return current;
}

// A break of bitCount bit times whose stop bit was sampled at t: the frame before it closes and
// a new one opens; byteStart is the end of its start bit.
cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisLIN::Break(int bitCount, double t,
                                                                       double byteStart) {
    const double bt = BitTime;
    if (m_frameOpen)
        CloseFrame();
    // Bytes after a closed frame belong to no response of the frame that follows.
    m_lastResponseRegion = nullptr;
    // The row starts at the break's falling edge and ends where the delimiter bit begins.
    cqlmzyvWaveFormAnalysisResult* row = OpenFrameRow({.Start = m_startBitTime,
                                                       .End = t - 0.5 * bt,
                                                       .FrameBefore = FrameCount >= 1,
                                                       .PreviousEnd = m_lastFrameEnd});
    m_frameOpen = true;
    // Holds 1 until IdentifierByte stores the received identifier.
    row->MessageId = 1;
    m_regionLabel = u"Break : ";
    m_regionLabel += bitCount;
    m_regionLabel += u" bits";
    cqlmzyvWaveFormAnalysisResultRegion* current =
        AddRegion(m_regionLabel, kDarkBlue, m_startBitTime, t + 0.5 * bt, m_byteLow, m_byteHigh);
    m_responseBytesSeen = 0;
    m_syncSeen = false;
    if (bitCount < BreakMinBits || bitCount > BreakMaxBits) {
        row->AddError(current->StartTime(), current->EndTime(),
                      cqlmString(bitCount < BreakMinBits ? u"Break Too Short" : u"Break Too Long"));
        current->SetColour(kRed);
    }
    m_breakByteStart = byteStart;
    // The time a frame may wait between characters. At 9600 baud it is (44 + 90) × 104.17 × 1.4,
    // about 19542 us.
    m_timeout = (44 * bt + CharacterBits * 9 * bt) * (1 + m_tolerance);
    m_number = bitCount;
    row->AddSubItem(u"Brk(bits)", current->StartTime(), current->EndTime(), bitCount, m_number);
    // Set last, so the sub-items above and all later bytes belong to the new row.
    m_currentFrame = row;
    return current;
}
