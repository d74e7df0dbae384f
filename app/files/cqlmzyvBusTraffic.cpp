/*
 * Turns the frame rows of waveform decoders into fixed bus message records, merges the records of
 * several decoders into one time-ordered array, and writes that array as a comma-separated bus
 * traffic text file. SaveBusTrafficFile drives the whole path: BuildSortedMessages runs
 * BuildMessages on each decoder, where FillMessage fills each record by protocol, then copies
 * every record with its time in seconds as the sort key and sorts. WriteBusTrafficFile then writes
 * fixed header lines and one AppendMessageLine per record. Payloads beyond the eight bytes a
 * record holds live in separate extra entries that records reach through ExtraIndex; these are
 * renumbered when merged. The tick source is shared state: it stamps every record and the file's
 * System Time line.
 */
#include "cqlmzyvBusTraffic.h"

#include "cqlmFile.h"
#include "cqlmStringArray.h"
#include "cqlmzyvWaveFormAnalysisResult.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Result = cqlmzyvWaveFormAnalysisResult;
using BT = cqlmzyvBusTraffic;

// Status bits: BuildMessages sets statusAlways and statusErrors, and FillMessage sets
// statusExtended and statusRemote for CAN; the rest are only read when lines are written.
constexpr uint32_t statusAlways = 0x04000000u;
constexpr uint32_t statusErrors = 0x1u;
constexpr uint32_t statusTransmitted = 0x2u;
constexpr uint32_t statusExtended = 0x4u;
constexpr uint32_t statusRemote = 0x8u;
constexpr uint32_t statusBusError = 0x200u;
constexpr uint32_t statusTrigger = 0x200000u;

constexpr double secondsPerTick = 2.5e-8;   // time stamps count 25 ns
constexpr double secondsPerCount = 1.25e-8; // FlexRay frame and TSS lengths
// The line buffer is reserved at 32000 chars and written out once it passes 25000, which leaves
// 7000 chars for the line that crosses the mark.
constexpr size_t lineBufferChars = 32000;
constexpr size_t flushChars = 25000;

// Atomic so SetTickSource and TickCount may run on different threads; null selects the steady
// clock.
std::atomic<BT::TickSource> tickSource{nullptr};

// Truncation toward zero that stays defined for any double.
int64_t Truncate64(double v) {
    // Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
    // before the cast.
    if (std::isnan(v))
        return 0;
    // 9.2e18 lies just below INT64_MAX (about 9.223e18), so every value from there up saturates.
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    // Inside the range the cast truncates toward zero: -2.7 gives -2.
    return static_cast<int64_t>(v);
}

int Truncate(double v) {
    const int64_t t = Truncate64(v);
    // Clamps to int as well: 3e9 gives INT_MAX.
    return t > INT_MAX ? INT_MAX : t < INT_MIN ? INT_MIN : static_cast<int>(t);
}

// A sub-item's value as an integer; 0 when the row has none of that name.
int Number(const Result& row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* sub = row.FindSubItem(name);
    // The value is truncated, so 5.9 reads as 5.
    return sub != nullptr ? Truncate(sub->Value) : 0;
}

// The fields of the row's "Data" text, each read as hexadecimal (an empty
// field as 0); false when the row has no "Data".
bool DataFields(const Result& row, std::vector<uint32_t>& fields) {
    // Cleared first, so callers that ignore a false return still see no fields.
    fields.clear();
    const cqlmzyvWaveFormAnalysisResultSubItem* sub = row.FindSubItem(u"Data");
    if (sub == nullptr)
        return false;
    cqlmString text = sub->Text();
    text.Trim();
    if (text.IsEmpty())
        return true;
    cqlmStringArray parts;
    parts.Split(text, cqlmString(u" "), false);
    for (int i = 0; i < parts.Count(); ++i)
        fields.push_back(parts.Get(i)->HexToUInt());
    return true;
}

uint8_t Clamp8(size_t n) {
    // Saturates, so counts of 255 and more store as 255.
    return static_cast<uint8_t>(n < 255 ? n : 255);
}

// Puts the payload bytes into extra element j and names it in the record.
bool SetPayload(cqlmzyvWaveFormAnalysis& decoder, int j, _qlmZyvMessage& m,
                const std::vector<uint8_t>& bytes) {
    // Extra element j pairs with record j, since BuildMessages sizes both arrays alike and uses
    // one index for both.
    cqlmDynamicArrayTemplate<unsigned char>& store = decoder.MessageExtra.data[j].Bytes;
    // A failed allocation returns false, which makes BuildMessages discard all records of the
    // decoder.
    if (bytes.size() > static_cast<size_t>(INT_MAX) || !store.SetSize(static_cast<int>(bytes.size()), false))
        return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        store.data[i] = bytes[i];
    // The record keeps at most the first eight bytes inline; the whole payload is only in the
    // extra element.
    m.DataLength = Clamp8(bytes.size() < 8 ? bytes.size() : 8);
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        m.Data[i] = bytes[i];
    // Set only on success, so a record without payload keeps the -1 that BuildMessages gave it.
    m.ExtraIndex = j;
    return true;
}

bool FillFlexRay(cqlmzyvWaveFormAnalysis& decoder, int j, const Result& row, _qlmZyvMessage& m) {
    // Packs the identifier: MessageId in the low bits, cycle count in bits 16 to 21 (CycCount 70
    // gives 70 & 0x3F = 6), channel in bit 22 or 23, indicators in bits 24 to 29.
    uint32_t id = static_cast<uint32_t>(row.MessageId);
    id |= (static_cast<uint32_t>(Number(row, u"CycCount")) & 0x3Fu) << 16;
    // A missing or zero "Ch" sets bit 22, any other value bit 23; lines print these as A and B.
    id |= row.FindSubItem(u"Ch") == nullptr || Number(row, u"Ch") == 0 ? 1u << 22 : 1u << 23;
    const struct {
        const char16_t* name;
        int bit;
    } indicators[] = {{u"Start", 24}, {u"Sync", 25}, {u"Null", 26}, {u"PPI", 27}, {u"Res", 28}, {u"Dyn", 29}};
    for (const auto& f : indicators) {
        if (Number(row, f.name) != 0)
            id |= 1u << f.bit;
    }
    m.SetId(id);
    const uint32_t headerCrc = static_cast<uint32_t>(Number(row, u"H-CRC"));
    // The header CRC keeps 11 bits: 0x5A3 stores 5 in the high byte and 0xA3 in the low one.
    m.FlexRayHeaderCrcHigh = static_cast<uint8_t>((headerCrc >> 8) & 7);
    m.FlexRayHeaderCrcLow = static_cast<uint8_t>(headerCrc);
    const uint32_t crc = static_cast<uint32_t>(Number(row, u"CRC"));
    // The 24-bit frame CRC is stored low byte first.
    m.FlexRayFrameCrc[0] = static_cast<uint8_t>(crc);
    m.FlexRayFrameCrc[1] = static_cast<uint8_t>(crc >> 8);
    m.FlexRayFrameCrc[2] = static_cast<uint8_t>(crc >> 16);
    m.FlexRayTssLength = static_cast<uint8_t>(Number(row, u"TSS(bits)"));
    // Frame length in units of 12.5 ns, high byte first as the export reads it.
    const int64_t length = Truncate64((row.EndTime - row.StartTime) * 80.0);
    // Clamped to 0..0xFFFF: a frame of 10 time units gives 800, stored as 0x03, 0x20.
    const uint32_t units = length < 0 ? 0 : length > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(length);
    m.FlexRayFrameLength[0] = static_cast<uint8_t>(units >> 8);
    m.FlexRayFrameLength[1] = static_cast<uint8_t>(units);

    std::vector<uint32_t> words;
    // A row without "Data" still counts as a frame, just without payload.
    if (!DataFields(row, words))
        return true;
    std::vector<uint8_t> bytes;
    // Each field is a 16-bit word split high byte first: 1A2B gives 0x1A, 0x2B; higher bits are
    // dropped.
    for (uint32_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w >> 8));
        bytes.push_back(static_cast<uint8_t>(w));
    }
    return SetPayload(decoder, j, m, bytes);
}

// SPI and I2C: all data fields as payload bytes, their count at offset 52.
bool FillSerialPayload(cqlmzyvWaveFormAnalysis& decoder, int j, const Result& row, _qlmZyvMessage& m) {
    std::vector<uint32_t> fields;
    if (!DataFields(row, fields))
        return true;
    std::vector<uint8_t> bytes;
    // Only the low byte of each field is kept.
    for (uint32_t f : fields)
        bytes.push_back(static_cast<uint8_t>(f));
    if (!SetPayload(decoder, j, m, bytes))
        return false;
    m.SetPayloadCount(static_cast<int32_t>(bytes.size()));
    return true;
}

// Fills record m from the row by protocol; it returns false only when a payload allocation fails.
bool FillMessage(cqlmzyvWaveFormAnalysis& decoder, int j, int protocol, const Result& row,
                 _qlmZyvMessage& m) {
    std::vector<uint32_t> fields;
    switch (protocol) {
    case BT::ProtocolCAN: {
        m.SetId(static_cast<uint32_t>(row.MessageId));
        const cqlmzyvWaveFormAnalysisResultSubItem* ide = row.FindSubItem(u"IDE");
        const cqlmzyvWaveFormAnalysisResultSubItem* rtr = row.FindSubItem(u"RTR");
        // Any positive IDE or RTR value sets the flag.
        if (ide != nullptr && ide->Value > 0)
            m.Status |= statusExtended;
        if (rtr != nullptr && rtr->Value > 0)
            m.Status |= statusRemote;
        // A missing "Data" leaves no fields, so the frame gets zero data bytes.
        DataFields(row, fields);
        m.DataLength = Clamp8(fields.size() < 8 ? fields.size() : 8);
        for (size_t i = 0; i < fields.size() && i < 8; ++i)
            m.Data[i] = static_cast<uint8_t>(fields[i]);
        return true;
    }
    case BT::ProtocolLIN: {
        m.Header[0] = static_cast<uint8_t>(row.MessageId);
        DataFields(row, fields);
        const size_t n = fields.size();
        // With one field the header gets 2 bytes and no data; with five fields, fields 0 and 1 go
        // to Header[1..2] and fields 2 to 4 to Data[0..2].
        m.HeaderLength = n > 2 ? 3 : static_cast<uint8_t>(n + 1);
        m.DataLength = n > 2 ? Clamp8(n - 2) : 0;
        // Fields 1 and 2 complete the header, fields 3 to 10 are the data bytes.
        for (size_t i = 0; i < n && i < 10; ++i) {
            if (i + 1 < m.HeaderLength)
                m.Header[i + 1] = static_cast<uint8_t>(fields[i]);
            else
                m.Data[i + 1 - m.HeaderLength] = static_cast<uint8_t>(fields[i]);
        }
        return true;
    }
    case BT::ProtocolFlexRay:
        return FillFlexRay(decoder, j, row, m);
    case BT::ProtocolSPI: {
        if (!FillSerialPayload(decoder, j, row, m))
            return false;
        // The SPI identifier is the first up to three payload bytes, low byte first: bytes 01 02
        // 03 04 give 0x030201.
        uint32_t id = 0;
        const cqlmDynamicArrayTemplate<unsigned char>& bytes = decoder.MessageExtra.data[j].Bytes;
        for (int i = 0; i < bytes.count && i < 3; ++i)
            id |= uint32_t(bytes.data[i]) << (8 * i);
        m.SetId(id);
        return true;
    }
    case BT::ProtocolI2C:
        m.SetId(static_cast<uint32_t>(row.MessageId));
        return FillSerialPayload(decoder, j, row, m);
    default: {
        // J1850 and the rest: up to three header bytes, then the data bytes.
        DataFields(row, fields);
        const size_t n = fields.size();
        // With two fields both are header bytes; with five, three go to the header and two to the
        // data; at most three header and eight data bytes are written.
        m.HeaderLength = n > 3 ? 3 : static_cast<uint8_t>(n);
        m.DataLength = n > 3 ? Clamp8(n - 3) : 0;
        for (size_t i = 0; i < n && i < 11; ++i) {
            if (i < m.HeaderLength)
                m.Header[i] = static_cast<uint8_t>(fields[i]);
            else
                m.Data[i - m.HeaderLength] = static_cast<uint8_t>(fields[i]);
        }
        return true;
    }
    }
}

// ---------------------------------------------------------------- the file

void AppendNumber(std::string& out, double v) {
    char digits[40];
    // General format with 16 significant digits, as printf %.16g: 1.5 gives "1.5", 1e-5 gives
    // "1e-05".
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 16);
    out.append(digits, r.ptr);
}

void AppendHex(std::string& out, uint32_t v) {
    char digits[16];
    // to_chars writes lowercase without leading zeros; letters are raised, so 0xab gives "AB".
    const auto r = std::to_chars(digits, digits + sizeof digits, v, 16);
    for (char* p = digits; p < r.ptr; ++p)
        out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
}

// Two digits at least ('05', 'FF').
void AppendHex2(std::string& out, uint32_t v) {
    if (v < 16)
        out.push_back('0');
    AppendHex(out, v);
}

void AppendLowBytes(std::string& out, const cqlmString& text) {
    // Keeps the low byte of each UTF-16 unit, so characters above 0xFF lose their high byte.
    for (const char16_t* p = text.c_str(); *p != 0; ++p)
        out.push_back(static_cast<char>(*p & 0xFF));
}

// SPI, I2C and any other protocol get an empty Network column.
const char* NetworkName(int protocol) {
    switch (protocol) {
    case BT::ProtocolCAN:
        return "HS CAN";
    case BT::ProtocolJ1850VPW:
        return "J1850 VPW";
    case BT::ProtocolJ1850PWM:
        return "J1850 PWM";
    case BT::ProtocolLIN:
        return "LIN";
    case BT::ProtocolFlexRay:
        return "FlexRay";
    default:
        return "";
    }
}

// Written after the Notes line, each with CRLF; the last three are the column heads of the
// FlexRay, CAN and other layouts in that order.
const char* const headerLines[] = {
    "",
    "Network Description,Hardware,Network,Protocol,Baud Rate",
    "HS CAN,Default,HS CAN,CAN,500000,",
    "MS CAN,Default,MS CAN,CAN,500000,",
    "SW CAN,Default,SW CAN,CAN,33333,",
    "J1850 VPW,Default,J1850 VPW,J1850 VPW,10417,",
    "LIN,Default,ISO9141/KW2K,LIN,10417,",
    "LSFT CAN,Default,LSFT CAN,CAN,125000,",
    "J1850 PWM,Default,J1850 PWM,J1850 PWM,41600,",
    "J1708,Default,J1708,J1708,9600,",
    "Travo,Default,Travo,CAN,,",
    "HS CAN2 (Travo 3G),Default,HS CAN2 (Travo 3G),CAN,500000,",
    "HS CAN3 (Travo 3G),Default,HS CAN3 (Travo 3G),CAN,500000,",
    "LIN2 (Travo 3G),Default,LIN2 (Travo 3G),LIN,10417,",
    "LIN3 (Travo 3G),Default,LIN3 (Travo 3G),LIN,10417,",
    "LIN4 (Travo 3G),Default,LIN4 (Travo 3G),LIN,10417,",
    "CGI (Travo 3G),Default,CGI (Travo 3G),CAN,115200,",
    "FlexRay,Default,,FlexRay,,",
    "",
    "",
    "Line,Abs Time(Sec),Rel Time (Sec),Status,Er,Tx,Description,Network,Node,ID,Cycle,Ch,B1-256,Dyn,Symbol "
    "Type,Strt-PPI-NULL-Sync-Res,H-CRC,CRC,Tframe,Tss Length,Value,Trigger,Signals",
    "Line,Abs Time(Sec),Rel Time (Sec),Status,Er,Tx,Description,Network,Node,Arb "
    "ID,Remote,Xtd,B1,B2,B3,B4,B5,B6,B7,B8,Value,Trigger,Signals",
    "Line,Abs Time(Sec),Rel Time "
    "(Sec),Status,Er,Tx,Description,Network,Node,PT,Trgt,Src,B1,B2,B3,B4,B5,B6,B7,"
    "B8,Value,Trigger,Signals",
};

// One message line. Every layout has the 23 columns of its header: the
// columns after Node each begin with their separator.
void AppendMessageLine(std::string& line, int number, const classSortableMessage& sm, double previous,
                       const BT::Merged& in) {
    const _qlmZyvMessage& m = sm.Message;
    // Ticks of 25 ns: a TimeStamp of 40 is 1e-6 seconds.
    const double absolute = static_cast<double>(m.TimeStamp) * secondsPerTick;
    const bool error = (m.Status & statusErrors) != 0;
    // When the error bit is set this text replaces the ID in the FlexRay and CAN layouts, so that
    // column stays empty unless statusBusError is also set.
    const char* description = (m.Status & statusBusError) != 0 ? "CAN Bus Error" : "";
    const uint32_t id = m.GetId();
    line += std::to_string(number);
    line += ',';
    AppendNumber(line, absolute);
    line += ',';
    // The first line's relative time is 0; later ones subtract the previous line's absolute time,
    // which the caller passes.
    if (number == 1)
        line += '0';
    else
        AppendNumber(line, absolute - previous);
    line += ',';
    // Status is printed as a signed 32-bit decimal.
    line += std::to_string(static_cast<int32_t>(m.Status));
    line += error ? ",T," : ",F,";
    line += (m.Status & statusTransmitted) != 0 ? "T," : "F,";
    line += description;
    line += ',';
    line += NetworkName(m.Protocol);
    line += ','; // Node, always empty

    // Columns B1 to B8, blank beyond DataLength.
    auto dataColumns = [&] {
        for (int k = 0; k < 8; ++k) {
            line += ',';
            if (k < m.DataLength)
                AppendHex2(line, m.Data[k]);
        }
    };
    if (m.Protocol == BT::ProtocolFlexRay) {
        line += ',';
        if (error)
            line += description;
        else
            AppendHex(line, id & 0x7FF);
        line += ',';
        line += std::to_string((id >> 16) & 0x3F);
        line += ',';
        if (id & (1u << 22))
            line += 'A';
        if (id & (1u << 23))
            line += 'B';
        line += ',';
        // Every payload byte, not only the eight the record holds.
        const int extra = m.ExtraIndex;
        // The merged extra entry when ExtraIndex points into it, otherwise the inline bytes; each
        // byte is followed by a space, as "1A 2B ".
        if (in.Extra != nullptr && extra >= 0 && extra < in.Extra->count) {
            const cqlmDynamicArrayTemplate<unsigned char>& bytes = in.Extra->data[extra].Bytes;
            for (int k = 0; k < bytes.count; ++k) {
                AppendHex2(line, bytes.data[k]);
                line += ' ';
            }
        } else {
            for (int k = 0; k < m.DataLength && k < 8; ++k) {
                AppendHex2(line, m.Data[k]);
                line += ' ';
            }
        }
        line += (id & (1u << 29)) != 0 ? ",Y,Frame," : ",N,Frame,";
        // Bits in the header's order Strt, PPI, NULL, Sync, Res: Start and Sync set give
        // "1-0-0-1-0".
        const int bits[] = {24, 27, 26, 25, 28};
        for (int b = 0; b < 5; ++b) {
            if (b > 0)
                line += '-';
            line += (id >> bits[b]) & 1 ? '1' : '0';
        }
        line += ',';
        // Rebuilds the 11-bit header CRC: high 5 and low 0xA3 print "5A3".
        AppendHex(line, (m.FlexRayHeaderCrcHigh & 7u) * 256u + m.FlexRayHeaderCrcLow);
        line += ',';
        AppendHex(line, m.FlexRayFrameCrc[0] + m.FlexRayFrameCrc[1] * 256u + m.FlexRayFrameCrc[2] * 65536u);
        line += ',';
        // Length units are 12.5 ns: 800 units give 1e-05 seconds.
        AppendNumber(line, (m.FlexRayFrameLength[0] * 256.0 + m.FlexRayFrameLength[1]) * secondsPerCount);
        line += ',';
        // The TSS count is in the same 12.5 ns units.
        AppendNumber(line, m.FlexRayTssLength * secondsPerCount);
    } else if (m.Protocol == BT::ProtocolCAN) {
        line += ',';
        if (error)
            line += description;
        else
            AppendHex(line, id);
        line += (m.Status & statusRemote) != 0 ? ",T" : ",F";
        line += (m.Status & statusExtended) != 0 ? ",T" : ",F";
        dataColumns();
    } else {
        // Layouts other than FlexRay and CAN, LIN included, put up to three header bytes into PT,
        // Trgt and Src.
        for (int k = 0; k < 3; ++k) {
            line += ',';
            if (k < m.HeaderLength)
                AppendHex2(line, m.Header[k]);
        }
        dataColumns();
    }
    // Value and Signals stay empty; Trigger is '*' when statusTrigger is set.
    line += (m.Status & statusTrigger) != 0 ? ",,*,\r\n" : ",,,\r\n";
}

bool WriteText(cqlmFile& f, const std::string& text) {
    uint32_t written = 0;
    // Succeeds only when every byte was written.
    return f.Write(text.data(), static_cast<uint32_t>(text.size()), &written) && written == text.size();
}

// Bentley-McIlroy three-way partitioning, one level; the two parts left to
// sort are [l, *j] and [*i, r].
void Partition(classSortableMessage* a, int l, int r, int* jOut, int* iOut) {
    // The pivot is a copy of the last element. The scans park keys equal to it at both ends (up to
    // p and from q on) and then swap them next to it, so [l, j] ends below the pivot and [i, r]
    // above.
    const classSortableMessage v = a[r];
    int i = l - 1, j = r, p = l - 1, q = r;
    for (;;) {
        // Needs no bound: a[r] equals the pivot and stops the scan.
        while (a[++i].Key < v.Key) {
        }
        // Stops at l, as nothing on the left stops this scan.
        while (v.Key < a[--j].Key) {
            if (j == l)
                break;
        }
        if (i >= j)
            break;
        std::swap(a[i], a[j]);
        if (a[i].Key == v.Key) {
            ++p;
            std::swap(a[p], a[i]);
        }
        if (v.Key == a[j].Key) {
            --q;
            std::swap(a[j], a[q]);
        }
    }
    // Keys 2 1 2 end as 1 2 2 with j = 0 and i = 3: only the first element is left to sort on the
    // left and nothing on the right.
    std::swap(a[i], a[r]);
    j = i - 1;
    i = i + 1;
    for (int k = l; k <= p; ++k, --j)
        std::swap(a[k], a[j]);
    for (int k = r - 1; k >= q; --k, ++i)
        std::swap(a[k], a[i]);
    *jOut = j;
    *iOut = i;
}

} // namespace

// A null source brings back the steady clock.
void cqlmzyvBusTraffic::SetTickSource(TickSource source) {
    tickSource.store(source);
}

uint32_t cqlmzyvBusTraffic::TickCount() {
    if (TickSource source = tickSource.load())
        return source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Milliseconds truncated to 32 bits, so the count wraps about every 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool cqlmzyvBusTraffic::BuildMessages(cqlmzyvWaveFormAnalysis& decoder) {
    const int protocol = decoder.ProtocolId();
    int frames = 0;
    // Frames are counted first so both arrays get exactly one element per frame.
    for (int i = 0; i < decoder.Results.Count(); ++i)
        frames += decoder.Results.Item(i)->Kind == Result::KindFrame;
    // Stays 0 until every record is filled, so a failure leaves no count behind.
    decoder.MessageCount = 0;
    auto fail = [&] {
        decoder.Messages.Clear();
        decoder.MessageExtra.Clear();
        return false;
    };
    // fail empties both arrays, so a failed decoder holds no partial records.
    if (!decoder.Messages.SetSize(frames, false) || !decoder.MessageExtra.SetSize(frames, false))
        return fail();
    // One tick value for all records of a build.
    const uint32_t ticks = TickCount();
    int j = 0;
    for (int i = 0; i < decoder.Results.Count(); ++i) {
        const Result& row = *decoder.Results.Item(i);
        if (row.Kind != Result::KindFrame)
            continue;
        _qlmZyvMessage& m = decoder.Messages.data[j];
        std::memset(&m, 0, sizeof m);
        // EndTime × 40 in 25 ns ticks: 2.5 gives 100 ticks, written as 2.5e-6 seconds.
        m.TimeStamp = Truncate64(row.EndTime * 40.0);
        m.TickCount = ticks;
        m.Marker = 0x89;
        m.Protocol = static_cast<uint8_t>(protocol);
        m.Status = statusAlways | (row.ErrorCount > 0 ? statusErrors : 0);
        // -1 marks a record without an extra entry.
        m.ExtraIndex = -1;
        if (!FillMessage(decoder, j, protocol, row, m))
            return fail();
        ++j;
    }
    decoder.MessageCount = frames;
    return true;
}

bool cqlmzyvBusTraffic::BuildSortedMessages(cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders,
                                            const Merged& out) {
    int64_t total = 0, payloads = 0;
    for (int d = 0; d < decoders.Count(); ++d) {
        cqlmzyvWaveFormAnalysis& decoder = *decoders.Item(d);
        // The first failing decoder stops the build; decoders before it keep the records they
        // built.
        if (!BuildMessages(decoder))
            return false;
        total += decoder.MessageCount;
        // Payload records are counted so the merged extra array gets exactly one entry each.
        for (int j = 0; j < decoder.MessageCount; ++j)
            payloads += decoder.Messages.data[j].ExtraIndex >= 0;
    }
    // Checked before out is touched, as counts are int.
    if (total > INT_MAX)
        return false;
    // With no messages the array keeps its size; a FrameCount of 0 is what limits the writer.
    if (total > 0 && !out.Messages->SetSize(static_cast<int>(total), false))
        return false;
    if (!out.Extra->SetSize(static_cast<int>(payloads), false))
        return false;
    *out.FrameCount = static_cast<int>(total);
    int n = 0, e = 0;
    for (int d = 0; d < decoders.Count(); ++d) {
        const cqlmzyvWaveFormAnalysis& decoder = *decoders.Item(d);
        for (int j = 0; j < decoder.MessageCount; ++j, ++n) {
            classSortableMessage& s = out.Messages->data[n];
            s.Message = decoder.Messages.data[j];
            s.Key = static_cast<double>(s.Message.TimeStamp) * secondsPerTick;
            const int extra = s.Message.ExtraIndex;
            // Payloads are copied in merge order and their record renumbered to the new position.
            if (extra >= 0 && extra < decoder.MessageExtra.count) {
                out.Extra->data[e] = decoder.MessageExtra.data[extra];
                s.Message.ExtraIndex = e++;
            } else {
                s.Message.ExtraIndex = -1;
            }
        }
    }
    // A single decoder keeps its row order; several are merged by time in seconds.
    if (decoders.Count() > 1)
        SortMessages(out.Messages->data, 0, static_cast<int>(total) - 1);
    return true;
}

void cqlmzyvBusTraffic::SortMessages(classSortableMessage* a, int l, int r) {
    // The smaller part recursively, the larger in this loop: the stack stays
    // within log2(n) levels and the order is that of the plain recursion.
    while (r > l) {
        int j, i;
        Partition(a, l, r, &j, &i);
        if (j - l < r - i) {
            SortMessages(a, l, j);
            l = i;
        } else {
            SortMessages(a, i, r);
            r = j;
        }
    }
}

bool cqlmzyvBusTraffic::WriteBusTrafficFile(const cqlmString& path, const cqlmString& notes, int count,
                                            const Merged& in) {
    std::string line;
    line.reserve(lineBufferChars);
    cqlmFile f;
    if (!f.Open(path, true, true))
        return false;
    // Each header write is joined to ok after it, so all header lines are tried even after a
    // failure.
    bool ok = WriteText(f, "Busveil 3 Bus Traffic File\r\n");
    cqlmString now;
    now.FormatNow(1);
    line = "Save Date,";
    AppendLowBytes(line, now);
    ok = WriteText(f, line + "\r\n") && ok;
    now.FormatNow(0);
    line = "Save Time,";
    AppendLowBytes(line, now);
    ok = WriteText(f, line + "\r\n") && ok;
    ok = WriteText(f, "System Time," + std::to_string(TickCount()) + "\r\n") && ok;
    line = "Notes,";
    AppendLowBytes(line, notes);
    ok = WriteText(f, line + "\r\n") && ok;
    for (const char* text : headerLines)
        ok = WriteText(f, std::string(text) + "\r\n") && ok;

    // Never writes more lines than the array holds.
    const int held = in.Messages != nullptr ? in.Messages->count : 0;
    if (count > held)
        count = held;
    line.clear();
    double previous = 0;
    const bool reporting = in.Progress != nullptr && *in.Progress;
    for (int m = 0; m < count && ok; ++m) {
        // Every 1024 messages reports a percentage: message 2048 of 4096 reports 50.
        if (reporting && m % 1024 == 0)
            (*in.Progress)(1, static_cast<int>(int64_t(m) * 100 / count));
        const classSortableMessage& sm = in.Messages->data[m];
        AppendMessageLine(line, m + 1, sm, previous, in);
        previous = static_cast<double>(sm.Message.TimeStamp) * secondsPerTick;
        // Full chunks go out as the loop runs; the loop stops at the first failed write.
        if (line.size() > flushChars) {
            ok = WriteText(f, line);
            line.clear();
        }
    }
    ok = ok && WriteText(f, line);
    // Close is always tried; the result is false if it or any write fails.
    return f.Close() && ok;
}

bool cqlmzyvBusTraffic::SaveBusTrafficFile(cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders,
                                           const Merged& merged, const cqlmString& path,
                                           const cqlmString& notes) {
    const bool reporting = merged.Progress != nullptr && *merged.Progress;
    if (reporting)
        (*merged.Progress)(1, 0);
    // A build that failed would leave an older merge behind: write nothing then.
    const bool ok =
        BuildSortedMessages(decoders, merged) && WriteBusTrafficFile(path, notes, *merged.FrameCount, merged);
    // The last report is sent whether the save succeeded or not.
    if (reporting)
        (*merged.Progress)(0, 100);
    return ok;
}
