/*
 * Decodes a J1850 VPW bus from a trace. Decode walks the samples through an idle, a start-of-frame
 * and two alternating passive/active symbol states, sorting each pulse by its width in
 * microseconds into a bit, an EOD, an NB or a break, and packing the bits into bytes. Each start
 * of frame opens a result row on CurrentRow. When the line stays still past FrameTimeout the frame
 * closes, and OutputFrame fills the row from FrameBytes, ByteIndex, IfrByteCount and the CRC
 * register that Decode keeps. Regions are drawn in bands stacked above the trace maximum: symbols,
 * bytes and database names.
 */
#include "cqlmzyvWaveFormJ1850VPW.h"

#include <algorithm>
#include <string>

#include "cqlmzyvDecoderLabels.h"
#include "stDecoderWalk.h"

namespace {

// Idle waits for the edge into the active level, StartOfFrame times the first active pulse, and
// Passive and Active take turns with each symbol, deciding how its width maps to a bit.
enum class PulseState { Idle, StartOfFrame, Passive, Active };

// Symbol limits in microseconds, independent of the configured bit rate.
constexpr double ShortSymbolMax = 96.0;
// A symbol up to ShortSymbolMax is short and one up to LongSymbolMax is long; anything longer is
// an EOD.
constexpr double LongSymbolMax = 163.0;
// A start pulse at least this long is a break, not a frame.
constexpr double BreakMin = 280.0;
// Inside a frame, no edge for longer than this ends the frame.
constexpr double FrameTimeout = 280.0;
// Added after the timeout of a frame that ends passive, giving its end time and its IFS region.
constexpr double InterFrameSpace = 20.0;

constexpr int FrameColour = cqlmzyvRgb(224, 224, 0);
constexpr int BitColour = cqlmzyvRgb(192, 192, 192);
constexpr int ByteColour = cqlmzyvRgb(0, 0, 192);
constexpr int CrcErrorColour = cqlmzyvRgb(255, 0, 0);
constexpr int NameColour = cqlmzyvRgb(255, 255, 255);

// Frame rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
// A frame row holds at most five fields.
constexpr int kSubItemGrowthStep = 4;

} // namespace

cqlmzyvWaveFormJ1850VPW::cqlmzyvWaveFormJ1850VPW() {
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormJ1850VPW::~cqlmzyvWaveFormJ1850VPW() = default;

int cqlmzyvWaveFormJ1850VPW::ProtocolId() const {
    return 3;
}

// These column names are the keys that OutputFrame and Decode pass to AddSubItem.
void cqlmzyvWaveFormJ1850VPW::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"SOF", u"J1850 Start of Frame (SOF) Time in Microseconds", 70},
        {u"Len", u"Frame Length", 40},
        {u"CRC", u"CRC", 80},
        {u"IFR", u"In-Frame Response Data", 40},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

void cqlmzyvWaveFormJ1850VPW::OutputFrame(cqlmzyvWaveFormAnalysisResultRegion* ifrRegion,
                                          cqlmzyvWaveFormAnalysisResultRegion* dataRegion, double frameStart,
                                          double frameEnd) {
    cqlmzyvWaveFormAnalysisResult* row = CurrentRow;
    // Without a row or a finished data byte there is nothing to fill; a frame with more than
    // MaxFrameBytes bytes is dropped whole and not counted.
    if (row == nullptr || dataRegion == nullptr || ByteIndex > MaxFrameBytes)
        return;
    // Header and data bytes; the byte after them is the CRC.
    const int n = ByteIndex - IfrByteCount - 1;
    // For 5 bytes before the EOD and one in-frame response byte, ByteIndex is 6, IfrByteCount 1
    // and n 4: bytes 0 to 3 are data, byte 4 is the CRC and byte 5 the response.
    FrameCount++;

    // The id is the first byte for 8-bit ids; for any other IDLengthBits it is the first three
    // bytes, most significant first.
    const uint32_t id = IDLengthBits == 8 ? ByteAt(0) : (ByteAt(0) << 16) + (ByteAt(1) << 8) + ByteAt(2);
    row->MessageId = static_cast<int>(id);

    cqlmString text;
    text = n;
    row->AddSubItem(u"Len", frameStart, frameEnd, n, text);

    std::u16string data;
    // Three characters per byte (two hex digits and a space), with n clamped at zero.
    data.reserve(static_cast<size_t>(n > 0 ? n : 0) * 3);
    cqlmString hex;
    for (int k = 0; k < n; k++) {
        hex.SetHex2(FrameBytes[k]);
        data += hex.c_str();
        data += u' ';
    }
    text = data.c_str();
    row->AddSubItem(u"Data", frameStart, frameEnd, n, text);

    // dataRegion is the region of the last byte before the response, which is the CRC byte, so the
    // CRC label and any error colour land there.
    const uint32_t crc = ByteAt(n);
    hex.SetHex(crc);
    text = u"CRC: 0x";
    text += hex;
    dataRegion->SetLabelFromWide(text.c_str());
    // CrcStep sees every bit before the response, the CRC byte included, starting from the 0xFF
    // set at start of frame, so a good frame leaves the register at CrcResidue.
    const bool ok = CrcRegister == CrcResidue;
    text = hex;
    text += ok ? u" (ok)" : u" (err)";
    row->AddSubItem(u"CRC", frameStart, frameEnd, crc, text);
    if (!ok) {
        row->AddError(frameStart, frameEnd, u"CRC Error");
        dataRegion->SetColour(CrcErrorColour);
    }

    // Only the last response byte is shown, even when IfrByteCount counts more.
    if (IfrByteCount > 0) {
        const uint32_t last = ByteAt(ByteIndex - 1);
        hex.SetHex(last);
        row->AddSubItem(u"IFR", frameStart, frameEnd, last, hex);
        if (ifrRegion != nullptr) {
            text = u"IFR: 0x";
            text += hex;
            ifrRegion->SetLabelFromWide(text.c_str());
        }
    }

    // The database lookup always gets the first eight bytes, whatever n is.
    unsigned char first[8];
    for (int k = 0; k < 8; k++)
        first[k] = static_cast<unsigned char>(ByteAt(k));
    row->DatabaseIndex = FindDatabaseItem(id, first);
}

void cqlmzyvWaveFormJ1850VPW::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    if (AutoThreshold)
        ApplyAutomaticThresholds(*trace);
    PreScan(*trace);
    ResetRegions();
    ErrorTotal = 0;
    ByteIndex = 0;
    BreakCount = 0;
    CurrentRow = nullptr;
    // With fewer than two crossings there is no pulse to time, and no scalars are added either.
    if (CrossingCount < 2)
        return;
    BeginWalk();
    BandHeight = 1.5;
    // At BandHeight 1.5 the symbols run from top to top+3 V, the bytes to top+6 V and the names to
    // top+7.5 V.
    const double top = trace->GetMaxValue();
    const float pulseLow = static_cast<float>(top);
    const float pulseHigh = static_cast<float>(top + 2 * BandHeight);
    const float byteHigh = static_cast<float>(top + 4 * BandHeight);
    const float nameHigh = static_cast<float>(top + 5 * BandHeight);
    // Only the falling threshold decides the level, for edges in both directions.
    const double level = ThresholdFalling;
    const bool inverted = Inverted;

    PulseState state = PulseState::Idle;
    double lastEdge = 0, frameStart = 0, byteStart = 0;
    int bitCount = 0;
    uint32_t bits = 0;
    bool endOfData = false, inFrameResponse = false, frameOpen = false;
    cqlmzyvWaveFormAnalysisResultRegion* dataRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* ifrRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* lastRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* sofRegion = nullptr;
    // The end of the last frame OutputFrame counted, used to measure the gap before the next row.
    double lastFrameEnd = 0;
    cqlmString hex;

    // The row of a frame that ends without a complete byte spans its pulses.
    auto closeEmptyRow = [&]() {
        if (CurrentRow != nullptr)
            CurrentRow->EndTime = lastEdge;
    };
    // lastFrameEnd moves only when OutputFrame counted the frame, so after a dropped frame the gap
    // is measured from the one before it.
    auto output = [&](double frameEnd) {
        const int before = FrameCount;
        OutputFrame(ifrRegion, dataRegion, frameStart, frameEnd);
        if (FrameCount != before)
            lastFrameEnd = frameEnd;
    };

    const int count = trace->SampleCount();
    // On a trace of counts the walk goes straight to the samples the state looks at: the edges,
    // the end of a symbol's time without an edge and the progress reports.
    const stCountJump jump(*this, *trace);
    stTimeoutIndex timeoutEnd{jump.Step, true};
    for (int i = 0; i < count; i++) {
        // In Passive and Active the walk must also stop where FrameTimeout runs out after the last
        // edge, or a quiet line would never end the frame.
        i = jump.Next(*this, i, true, [&] {
            const bool inSymbol = state == PulseState::Passive || state == PulseState::Active;
            return inSymbol ? timeoutEnd.At(lastEdge, FrameTimeout, count) : count;
        });
        // A false return stops the walk; a frame still open then gets the partial warning below.
        if (!WalkSample(*trace, i, count, false))
            break;
        const double t = Edge.Time;
        const double v = Edge.Value;
        const bool edge = Edge.EdgeFound;
        // The width of the current pulse since the last symbol edge; the Idle state does not use
        // it.
        const double w = t - lastEdge;
        const bool passiveLevel = inverted ? v >= level : v <= level;

        switch (state) {
        case PulseState::Idle:
            // An edge into the active level starts a frame: all per-frame state and the CRC
            // register are reset, and the previous row's errors go into ErrorTotal before the new
            // row replaces it.
            if (edge && (inverted ? v < level : v > level)) {
                sofRegion = lastRegion = AddRegion(u"SOF", FrameColour, t, t, pulseLow, pulseHigh);
                SofTime = frameStart = byteStart = lastEdge = t;
                bitCount = 0;
                bits = 0;
                endOfData = inFrameResponse = false;
                frameOpen = true;
                ByteIndex = 0;
                IfrByteCount = 0;
                CrcRegister = 0xFF;
                dataRegion = ifrRegion = nullptr;
                if (CurrentRow != nullptr)
                    ErrorTotal += CurrentRow->ErrorCount;
                cqlmzyvWaveFormAnalysisResult* row = AppendResult();
                row->SubItems.SetGrowthStep(kSubItemGrowthStep);
                row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
                row->StartTime = t;
                row->EndTime = t - 0.5 * BitTime; // provisional; set when the frame ends
                row->MessageId = 1;
                row->GapFrameStart = t;
                // A gap is measured only once a frame has been counted.
                if (FrameCount >= 1) {
                    row->GapPreviousEnd = lastFrameEnd;
                    row->GapLength = t - lastFrameEnd;
                    row->HasGap = true;
                }
                CurrentRow = row;
                state = PulseState::StartOfFrame;
            }
            break;

        case PulseState::StartOfFrame:
            if (edge && passiveLevel) {
                sofRegion->SetEndTime(t);
                cqlmString text;
                text.FormatDoubleLike(w, u"0.0");
                CurrentRow->AddSubItem(u"SOF", sofRegion->StartTime(), sofRegion->EndTime(), w, text);
                byteStart = lastEdge = t;
                // For example, a 300 µs start pulse is a break: the row gets a warning and no
                // bytes.
                if (w >= BreakMin) {
                    sofRegion->SetLabel("Break");
                    BreakCount++;
                    CurrentRow->AddWarning(sofRegion->StartTime(), sofRegion->EndTime(), u"J1850 Break");
                    CurrentRow->EndTime = t; // the break's trailing edge
                    frameOpen = false;
                    state = PulseState::Idle;
                } else {
                    state = PulseState::Passive;
                }
            }
            break;

        case PulseState::Passive:
        case PulseState::Active: {
            const bool active = state == PulseState::Active;
            // A symbol ends on the edge into the other level, toward passive from active and
            // toward active from passive.
            const bool symbolEnds = edge && (active ? passiveLevel : (inverted ? v <= level : v >= level));
            if (!symbolEnds) {
                // Before FrameTimeout runs out, a sample without that edge changes nothing.
                if (w <= FrameTimeout)
                    break;
                // No edge for too long: the frame has ended.
                frameOpen = false;
                state = PulseState::Idle;
                // With no data byte finished, the row only spans up to the last edge and nothing
                // is output.
                if (dataRegion == nullptr || CurrentRow == nullptr) {
                    closeEmptyRow();
                    break;
                }
                // When the timeout comes at the passive level, the frame ends InterFrameSpace
                // after that sample. For example, with the last edge at 1000 µs and the timeout
                // seen at 1281 µs, the frame ends at 1301 µs.
                if (!active) {
                    const double frameEnd = t + InterFrameSpace;
                    CurrentRow->EndTime = frameEnd;
                    output(frameEnd);
                    AddRegion(u"EOF", FrameColour, lastEdge, t, pulseLow, pulseHigh);
                    lastRegion = AddRegion(u"IFS", FrameColour, t, frameEnd, pulseLow, pulseHigh);
                    if (cqlmzyvFormatNameLabel(RegionLabel, Database, CurrentRow->DatabaseIndex)) {
                        lastRegion = AddRegion(RegionLabel, NameColour, CurrentRow->StartTime,
                                               CurrentRow->EndTime, byteHigh, nameHigh);
                    }
                } else {
                    // Held active: the frame ends with its last data byte.
                    const double frameEnd = dataRegion->EndTime();
                    output(frameEnd);
                    CurrentRow->EndTime = frameEnd;
                    lastRegion = AddRegion(u"EOF", BitColour, lastEdge, t, pulseLow, pulseHigh);
                }
                break;
            }

            const char16_t* label;
            int colour = BitColour;
            int bit = -1;
            // Widths are tested longest first. An EOD that ends a passive symbol marks the bytes
            // after it as in-frame response, which stay out of the CRC.
            if (w > LongSymbolMax) {
                label = u"EOD";
                colour = FrameColour;
                endOfData = true;
                if (!active)
                    inFrameResponse = true;
            } else if (endOfData) {
                label = u"NB";
                colour = FrameColour;
                endOfData = false;
                byteStart = t;
            } else {
                // For example, a 64 µs passive symbol is 0 and a 128 µs one is 1; on an active
                // symbol the same widths give 1 and 0.
                const bool longSymbol = w > ShortSymbolMax;
                // passive: short 0, long 1; active: short 1, long 0
                bit = (longSymbol != active) ? 1 : 0;
                label = bit ? u"1" : u"0";
            }
            lastRegion = AddRegion(label, colour, lastEdge, t, pulseLow, pulseHigh);
            if (bit >= 0) {
                // Bits go in most significant first; only the low eight are taken when the byte
                // completes.
                bits = bits * 2 + static_cast<uint32_t>(bit);
                if (!inFrameResponse)
                    CrcStep(bit);
                bitCount++;
            }
            lastEdge = t;
            state = active ? PulseState::Passive : PulseState::Active;

            // A byte completes only at the end of an active symbol, once eight bits are held.
            if (active && bitCount == 8) {
                const uint32_t value = bits & 0xFF;
                cqlmzyvFormatByteLabel(RegionLabel, hex, ByteIndex, value);
                lastRegion = AddRegion(RegionLabel, ByteColour, byteStart, t, pulseHigh, byteHigh);
                // Bytes beyond MaxFrameBytes are counted but not stored, and that count makes
                // OutputFrame drop the frame.
                if (ByteIndex < MaxFrameBytes)
                    FrameBytes[ByteIndex] = value;
                ByteIndex++;
                // dataRegion and ifrRegion keep the last byte region of each part for the labels
                // OutputFrame sets.
                if (inFrameResponse) {
                    IfrByteCount++;
                    ifrRegion = lastRegion;
                } else {
                    dataRegion = lastRegion;
                }
                bitCount = 0;
                byteStart = t;
            }
            break;
        }
        }
    }

    // frameOpen is only set together with lastRegion, so the warning always has a region to span.
    if (frameOpen && CurrentRow != nullptr) {
        CurrentRow->AddWarning(lastRegion->StartTime(), lastRegion->EndTime(),
                               u"Partial Frame Decode Warning");
        closeEmptyRow();
    }

    RecomputeErrorTotal();
    cqlmString text;
    text = FrameCount;
    AddScalar(u"FrameCount", text);
    text = BreakCount;
    AddScalar(u"BreakCount", text);
    text = ErrorTotal;
    AddScalar(u"TotalErrors", text);
    AddBusUtilization(*trace);
}
