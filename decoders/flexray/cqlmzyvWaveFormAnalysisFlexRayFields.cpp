// The FlexRay field machine: the data bits of a frame, in order, make the header (indicators,
// frame ID, payload length, header CRC, cycle count), the payload words and the frame CRC; and
// the CRC registers, the field regions and the texts of the frame's measurements.

#include <cmath>
#include <cstring>

#include "cqlmHexDigits.h"
#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "stRegionLabel.h"

namespace {

// Keys of the kept labels: the indicators, then the identifiers, lengths and cycle counts.
constexpr uint32_t kIndicatorLabels = 0, kIdLabels = 0x10, kLengthLabels = 0x810, kCycleLabels = 0x890;

} // namespace

// ---- CRC registers ------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisFlexRayDecode::ResetCrcRegisters() {
    m_headerCrc = HeaderCrcInit;
    m_frameCrcA = FrameCrcInitA;
    m_frameCrcB = FrameCrcInitB;
}

// ---- the field machine --------------------------------------------------------------------------

[[gnu::always_inline]] inline bool cqlmzyvWaveFormAnalysisFlexRayDecode::CollectFieldBit(int i, int width,
                                                                                         int bit) {
    m_accumulator |= static_cast<uint32_t>(bit != 0) << (width - 1 - i); // no branch: bits come at random
    return i == width - 1;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::NextField(int width, int state) {
    m_fieldStartBit += width;
    m_fieldState = state;
    m_accumulator = 0;
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::DecodeFrameBit(int frameBit, int bit, double bandBase,
                                                          double time) {
    const double bt = BitTime;
    m_bandBase = bandBase;
    if (frameBit == 0) {
        m_fieldState = FieldIndicators;
        m_fieldStartBit = 0;
        m_accumulator = 0;
    }
    const int i = frameBit - m_fieldStartBit;
    if (i == 0)
        m_fieldStartTime = time - 0.5 * bt;
    const double end = time + 0.5 * bt;
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;

    switch (m_fieldState) {
    case FieldIndicators:
        IndicatorBit(i, bit, time - 0.5 * bt, end);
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
        if (CollectFieldBit(i, 6, bit))
            EndCycleCount(end, row);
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

// Indicator bit i (reserved, payload preamble, null frame, sync, startup) of the frame being
// decoded, from start to end.
void cqlmzyvWaveFormAnalysisFlexRayDecode::IndicatorBit(int i, int bit, double start, double end) {
    cqlmzyvWaveFormAnalysisResult* row = m_currentFrame;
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

// A field shown as a decimal number (the payload length, the cycle count): its region, whose label
// is kept for the value, and its sub-item.
void cqlmzyvWaveFormAnalysisFlexRayDecode::DecimalField(const stDecimalField& field, double end,
                                                        cqlmzyvWaveFormAnalysisResult* row) {
    m_number = static_cast<int>(m_accumulator);
    stRegionLabel text;
    const int value = static_cast<int>(m_accumulator) & (field.LabelCount - 1);
    AddFieldRegion(
        field.Labels + uint32_t(value),
        [&] {
            text = stRegionLabel(field.Prefix).Decimal(value);
            return text.Text();
        },
        m_fieldStartTime, end);
    if (row != nullptr)
        row->AddSubItem(field.Name, m_fieldStartTime, end, m_accumulator, m_number);
}

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndPayloadLength(double end, cqlmzyvWaveFormAnalysisResult* row) {
    DecimalField({.Labels = kLengthLabels, .LabelCount = 128, .Prefix = u"Len: ", .Name = u"Len"}, end, row);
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

void cqlmzyvWaveFormAnalysisFlexRayDecode::EndCycleCount(double end, cqlmzyvWaveFormAnalysisResult* row) {
    DecimalField({.Labels = kCycleLabels, .LabelCount = 64, .Prefix = u"Cycle Cnt: ", .Name = u"CycCount"},
                 end, row);
    NextField(6, m_payloadLength > 0 ? FieldPayload : FieldFrameCrc);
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
    char16_t* at = data;
    for (int w = 0; w < m_payloadLength && w < MaxPayloadWords; ++w) {
        at = cqlmHexDigits::Write(at, m_payloadWords[w] & 0xFFFFu, 4);
        *at++ = u' ';
    }
    *at = 0;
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

// ---- field regions and kept texts --------------------------------------------------------------

cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisFlexRayDecode::AddFieldRegion(const char16_t* label, double start, double end) {
    return AddRegion(label, kDarkBlue, start, end, float(m_bandBase + m_bandHeight),
                     float(m_bandBase + 2 * m_bandHeight));
}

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

namespace {

// The slot of a key among 64, from the high bits of the product, which every bit of the key reaches.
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
    // A length less than a quarter tenth from a tenth reads as that tenth, and shares the kept text
    // of the tenth and sign; the others, near the middle between two tenths, are formatted each time.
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
