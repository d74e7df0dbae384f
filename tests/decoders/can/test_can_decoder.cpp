/*
 * Tests the CAN decoder cqlmzyvWaveFormAnalysisCAN end to end. Frames come from the generator Gen,
 * either whole messages through Generate or raw fields through BuildClassic and BuildFD, which can
 * write forms Generate does not, such as a DLC above eight, a recessive RRS or a wrong ISO stuff
 * count. Each frame is rendered into a Trace of samples and decoded through the CanDecoder
 * fixture, which owns every Decoded so the returned references last the whole test. The checks
 * cover frame rows, their sub-items, errors and warnings, the labelled and coloured regions, and
 * the summary scalars. Most expected times assume 2 us per bit (10 samples of 0.2 us) with the SOF
 * 60 us into the trace.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cqlmzyvWaveformDataBase.h"
#include "decoders/can/test_can_support.h"

using namespace cantest;

namespace {

// These are the values Colour() returns for start-of-frame bits, identifier fields, stuff bits,
// fields and bits in error, and database names, as the tests compare them.
constexpr int kSilver = 0xC0C0C0;
constexpr int kDarkBlue = 0xC00000;
constexpr int kYellow = 0x00E0E0;
constexpr int kRed = 0x0000FF;
constexpr int kWhite = 0xFFFFFF;

// Unstuffed bits, most significant first.
void Put(Gen& g, uint32_t value, int width) {
    // Only the low width bits of value are written, so higher bits are dropped; e.g. Put(g, 0x2AA,
    // 11) appends 01010101010.
    for (int b = width - 1; b >= 0; b--)
        g.AppendBit((value >> b) & 1);
}

// The tail is appended after stuffing, so it is never stuffed: a recessive CRC delimiter, a
// dominant acknowledge, then eleven recessive bits (the ACK delimiter, end of frame and
// intermission that FieldRegionsSpanTheirBits places at head+33 to head+43).
void PutTail(Gen& g) {
    g.AppendBit(1); // CRC delimiter
    g.AppendBit(0); // ACK
    for (int i = 0; i < 11; i++)
        g.AppendBit(1);
}

// A classic base frame from raw fields: any DLC, any number of data bytes.
void BuildClassic(Gen& g, uint32_t id, int dlc, const std::vector<uint8_t>& data) {
    // Resetting BitCount lets one Gen build frame after frame. The CRC is appended before
    // InsertStuffBits, so stuffing covers SOF through CRC and nothing after.
    g.BitCount = 0;
    g.AppendBit(0);
    Put(g, id, 11);
    Put(g, 0, 3); // RTR, IDE, r0
    // The DLC is written as given, independent of how many bytes data holds, so a test can make
    // the two disagree (DLC 12 with eight bytes).
    Put(g, static_cast<uint32_t>(dlc), 4);
    for (uint8_t b : data)
        Put(g, b, 8);
    g.AppendCrc15();
    g.InsertStuffBits();
    PutTail(g);
}

// A CAN FD base frame from raw fields, with a chosen RRS bit and stuff count offset.
void BuildFD(Gen& g, uint32_t id, int rrs, const std::vector<uint8_t>& data, bool iso,
             int stuffCountOffset = 0, int parityFlip = 0) {
    g.Message.IsCANFD = 1;
    g.Message.UseISO = iso;
    // BitCount and ESIIndex are reset so the same Gen can be rebuilt in a loop, as
    // IsoStuffCountIsChecked does for every identifier.
    g.BitCount = 0;
    g.ESIIndex = 0;
    g.AppendBit(0);
    Put(g, id, 11);
    g.AppendBit(rrs);
    g.AppendBit(0); // IDE
    g.AppendBit(1); // FDF
    g.AppendBit(0); // res
    g.AppendBit(0); // BRS
    g.AppendBit(0); // ESI
    // The DLC is derived from the data size through the FD length table rather than passed in, so
    // DLC and data always agree here.
    Put(g, static_cast<uint32_t>(Gen::FDLengthToDLC(static_cast<int>(data.size()))), 4);
    for (uint8_t b : data)
        Put(g, b, 8);
    // Dynamic stuffing runs over SOF through the data before the CRC field exists. Its count is
    // what the ISO stuff count encodes, and CRCFieldStart records where that field begins.
    const int stuffs = g.InsertStuffBits();
    g.CRCFieldStart = g.BitCount;
    if (iso) {
        int gray = 0, parity = 0;
        // The offset shifts the encoded count and parityFlip inverts the parity bit afterwards, so
        // a test can send a count that is wrong, or a right count with the wrong parity.
        Gen::StuffCountCode(stuffs + stuffCountOffset, gray, parity);
        Put(g, static_cast<uint32_t>(gray), 3);
        g.AppendBit(parity ^ parityFlip);
    }
    // Up to 16 data bytes take CRC-17 and more take CRC-21, e.g. {0x12} gets CRC-17.
    if (data.size() <= 16)
        g.AppendCrc17();
    else
        g.AppendCrc21();
    // Fixed stuff bits are inserted into the CRC field after the CRC is appended. AfterCRCIndex
    // then marks the first tail bit, and the span from CRCFieldStart to it is what
    // IsoStuffCountIsChecked uses to count fixed stuff bits.
    g.InsertFixedStuffBits();
    g.AfterCRCIndex = g.BitCount;
    PutTail(g);
}

// A generated frame's samples as the generator renders them.
Trace Sent(const Gen& g) {
    // The tests that use this find the frame's SOF at 60 us, the same as OneFrame's defaults.
    Trace t;
    t.Append(g);
    return t;
}

// Thirty idle bit times go before and after the frame. With the defaults that is 300 samples of
// 0.2 us, so the SOF lands at 60 us and each bit lasts 2 us.
Trace OneFrame(const Gen& g, int samplesPerBit = 10, double step = 0.2) {
    Trace t;
    t.step = step;
    t.Idle(30 * samplesPerBit);
    t.Bits(g, samplesPerBit);
    t.Idle(30 * samplesPerBit);
    return t;
}

// Unlabelled regions give an empty string instead of being left out, so the list keeps one entry
// per region.
std::vector<std::string> Labels(const Decoded& d) {
    std::vector<std::string> out;
    for (const auto* r : d.Regions())
        out.push_back(r->Label() ? r->Label() : "");
    return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Every trace a test decodes gets a decoder of its own, set up for classic CAN at 500 kbit/s with
// the thresholds of the generator's traces unless the test sets it up otherwise; the decoders live
// as long as the test.
class CanDecoder : public ::testing::Test {
protected:
    using SetUp = std::function<void(cqlmzyvWaveFormAnalysisCAN&)>;
    static void Classic(cqlmzyvWaveFormAnalysisCAN& d) { Configure(d, 500000); }
    // CAN FD at 500 kbit/s, in the ISO form or not, with a data phase at dataRate.
    static SetUp Fd(bool iso, double dataRate = 500000) {
        // The arbitration phase stays at 500 kbit/s; only the data phase rate varies, and tests
        // pass 0 or -1 here to check that an unusable rate is survived.
        return [=](cqlmzyvWaveFormAnalysisCAN& d) { Configure(d, 500000, true, iso, dataRate); };
    }
    // As the generator's message m is sent.
    static SetUp As(const Gen::stMessage& m) {
        return [m](cqlmzyvWaveFormAnalysisCAN& d) { Configure(d, m); };
    }

    // setUp runs on the new decoder before Run, so a custom setup replaces the Classic defaults
    // entirely. Each Decoded lives in its own unique_ptr, so references handed out earlier stay
    // valid when m_decoded grows.
    const Decoded& Decode(const Trace& t, const SetUp& setUp = Classic) {
        m_decoded.push_back(std::make_unique<Decoded>());
        Decoded& d = *m_decoded.back();
        setUp(d.decoder);
        d.Run(t);
        return d;
    }

private:
    std::vector<std::unique_ptr<Decoded>> m_decoded;
};

class CanDecoderFaults : public CanDecoder {};

} // namespace

TEST_F(CanDecoder, DeclaresItsColumns) {
    const char16_t* expected[][2] = {
        {u"RTR", u"CAN Remote Transmit Request"},
        {u"IDE", u"CAN Identifier Extension Bit"},
        {u"EDL", u"CAN FD Extended Data Length Bit"},
        {u"RB0", u"CAN Reserved Bit Zero"},
        {u"RB1", u"CAN Reserved Bit One"},
        {u"BRS", u"CAN FD Bit Rate Switch Bit"},
        {u"ESI", u"CAN FD Error State Indicator Bit"},
        {u"HiV", u"Single Wire CAN High Voltage Message"},
        {u"HiVAck", u"Single Wire CAN High Voltage Ack Bit"},
        {u"HiSpd", u"Single Wire CAN High Speed Mode Bit Rate"},
        {u"SRR", u"CAN Substitute Remote Request"},
        {u"Len", u"Length"},
        {u"CRCDel", u"CAN CRC Delimiter"},
        {u"Ack", u"CAN Ack Slot"},
        {u"AckDel", u"CAN Ack Delimter"},
        {u"CRC", u"CRC Checksum"},
        {u"Stuffs", u"CAN Stuff Bits"},
        {u"SBCnt", u"CANFD Stuff Bit Count"},
        {u"Prty", u"CANFD Stuff Bits Partiy"},
        {u"ErFrm", u"Error Frame Count"},
        {u"Data", u"CAN Data Section"},
        {u"BitTol", u"CAN Bitrate Tolerance"},
        {u"MinV", u"Minimum Frame Voltage"},
        {u"MaxV", u"Maximum Frame Voltage"},
        {u"AckSkew", u"CAN Acknowledgement Bit Skew"},
        {u"AckWidth", u"CAN Acknowledgement Bit Width"},
        {u"DataPercent", u"Percentage of Time Used For Data"},
        {u"DataRate", u"Effective Data Rate"},
    };
    const int widths[] = {40, 40, 40, 40, 40, 40, 40,  40, 65,  55,  40, 40, 60, 60,
                          60, 80, 60, 60, 60, 60, 500, 60, 100, 100, 80, 80, 80, 80};
    for (bool singleWire : {false, true}) {
        cqlmzyvWaveFormAnalysisCAN d;
        d.SingleWire = singleWire;
        d.DefineColumns();
        // Expecting 25 or 28 columns after two calls shows that the second call replaced the first
        // set instead of appending to it.
        d.DefineColumns(); // declaring twice starts afresh
        ASSERT_EQ(d.Columns.Count(), singleWire ? 28 : 25);
        int c = 0;
        for (int i = 0; i < 28; i++) {
            // Table entries 7 to 9 (HiV, HiVAck, HiSpd) exist only for single wire. Skipping them
            // here keeps the running column index c in step with the table index i.
            if (!singleWire && i >= 7 && i <= 9)
                continue;
            const cqlmzyvWaveFormAnalysisColumn* col = d.Columns.Item(c++);
            EXPECT_EQ(col->ShortName, cqlmString(expected[i][0])) << i;
            EXPECT_EQ(col->LongName, cqlmString(expected[i][1])) << i;
            EXPECT_EQ(col->Width, widths[i]) << i;
        }
    }
    cqlmzyvWaveFormAnalysisCAN d;
    EXPECT_EQ(d.ProtocolId(), 1);
}

TEST_F(CanDecoder, CrcStepsAndStuffCountArithmetic) {
    // CRC check values of the standard over "123456789", through the decoder's own registers.
    cqlmzyvWaveFormAnalysisCAN d;
    // The registers start from zero and each ASCII digit is fed most significant bit first, one
    // step per bit, matching the standard check input.
    d.Crc.Crc15 = d.Crc.Crc17 = d.Crc.Crc21 = 0;
    for (const char* p = "123456789"; *p; p++)
        for (int b = 7; b >= 0; b--) {
            d.Crc15Step((*p >> b) & 1);
            d.Crc17Step((*p >> b) & 1);
            d.Crc21Step((*p >> b) & 1);
        }
    EXPECT_EQ(d.Crc.Crc15, 0x059Eu);
    EXPECT_EQ(d.Crc.Crc17, 0x04F03u);
    EXPECT_EQ(d.Crc.Crc21, 0x0ED841u);
    // count[gray] is the value each 3-bit Gray code stands for: gray 3 (011) decodes to 2 and gray
    // 4 (100) decodes to 7. The expected parity is that value's low bit.
    const int count[8] = {0, 1, 3, 2, 7, 6, 4, 5};
    for (int gray = 0; gray < 8; gray++) {
        EXPECT_EQ(cqlmzyvWaveFormAnalysisCAN::GrayToStuffCount(gray), count[gray]);
        EXPECT_EQ(cqlmzyvWaveFormAnalysisCAN::StuffCountParity(gray), count[gray] & 1);
    }
}

TEST_F(CanDecoder, ClassicFrameFieldsRegionsAndSummary) {
    auto g = Generate(Message(0x123, {0x11, 0x22}));
    const Decoded& d = Decode(Sent(*g));

    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Row* row = frames[0];
    EXPECT_EQ(row->MessageId, 0x123);
    EXPECT_TRUE(Errors(row).empty());
    EXPECT_TRUE(Warnings(row).empty());
    // IdStart is one 2 us bit after the SOF at 60 us, and IdEnd comes eleven identifier bits
    // later: 62 + 22 = 84.
    EXPECT_DOUBLE_EQ(row->StartTime, 60.0);
    // The row ends with the last bit of its interframe space (bit index 61).
    EXPECT_NEAR(row->EndTime, 60.0 + 2.0 * g->BitCount, 1e-9);
    EXPECT_NEAR(row->IdStart, 62.0, 1e-9);
    EXPECT_NEAR(row->IdEnd, 84.0, 1e-9);
    EXPECT_FALSE(row->HasGap);
    struct Field {
        const char16_t* name;
        const char* text;
    } fields[] = {{u"IDE", "0"},       {u"RTR", "0"},        {u"RB0", "0"},    {u"Len", "2"},
                  {u"Data", "11 22 "}, {u"CRC", "4B7 (ok)"}, {u"CRCDel", "1"}, {u"Ack", "0"},
                  {u"AckDel", "1"},    {u"ErFrm", "0"},      {u"Stuffs", "2"}, {u"BitTol", "0.000"}};
    for (const Field& f : fields)
        EXPECT_EQ(SubText(row, f.name), f.text) << Utf8(cqlmString(f.name));
    EXPECT_EQ(SubValue(row, u"CRC"), 0x4B7);
    // A base frame has no SRR bit, so no SRR sub-item exists at all instead of one showing 0.
    EXPECT_EQ(Sub(row, u"SRR"), nullptr);

    const auto labels = Labels(d);
    for (const char* l : {"SOF", "ID: 123", "RTR", "IDE", "RB0", "DLC: 2", "Byte1: 11", "Byte2: 22",
                          "CRC: 4B7", "CRC DL", "ACK", "ACK DL", "EOF", "IFS"})
        EXPECT_TRUE(Has(labels, l)) << l;
    EXPECT_EQ(d.Regions("SOF")[0]->Colour(), kSilver);
    EXPECT_EQ(d.Regions("ID: 123")[0]->Colour(), kDarkBlue);
    EXPECT_NEAR(d.Regions("ID: 123")[0]->StartTime(), 62.0, 1e-9);
    // Bit regions sit in the band above the trace, field regions one band higher.
    EXPECT_FLOAT_EQ(d.Regions("ID: 123")[0]->BandLow(), 5.0f + 1.25f);
    EXPECT_FLOAT_EQ(d.Regions("S")[0]->BandLow(), 5.0f);
    // Two stuff-bit regions, the same as the Stuffs sub-item's count of 2.
    EXPECT_EQ(static_cast<int>(d.Regions("S").size()), 2);

    EXPECT_EQ(d.Scalar(u"FrameCount"), "1");
    EXPECT_EQ(d.Scalar(u"TotalErrors"), "0");
    EXPECT_EQ(d.Scalar(u"ErrorFrameCount"), "0");
    EXPECT_EQ(d.Scalar(u"SamplesPerBit"), "10.00");
    // The summary names come in a fixed order; single-wire decodes append SamplesPerBitHS after
    // these.
    const std::vector<std::string> order = {"ThresholdCount", "EstBitRate",   "FrameCount", "TotalErrors",
                                            "IdleBusMeanV",   "MaxFrameV",    "MinFrameV",  "ErrorFrameCount",
                                            "BusUtilization", "SamplesPerBit"};
    EXPECT_EQ(d.ScalarNames(), order);
}

namespace {

// Where each bit of a generated frame lies among its sent bits: the stuff rule (a stuff bit
// after five equal bits, itself counted in the next run) over the sent bits up to the end of the
// first stuffedBits frame bits (SOF to CRC), and the one after them.
std::vector<int> SentIndexOfFrameBits(const Gen& g, int stuffedBits) {
    // at[k] is the sent index of frame bit k. The first bit never equals last's -1, so its run
    // starts at 1. A bit that follows a run of five is taken as a stuff bit: it is skipped, yet it
    // starts a new run of one. E.g. sent 0 0 0 0 0 1 0 gives at = {0,1,2,3,4,6}, index 5 being the
    // stuff bit.
    std::vector<int> at;
    int run = 0, last = -1;
    for (int i = 0; i < g.BitCount; i++) {
        const int b = g.Bits[i];
        if (static_cast<int>(at.size()) <= stuffedBits && run == 5) {
            run = 1;
            last = b;
            continue;
        }
        run = b == last ? run + 1 : 1;
        last = b;
        at.push_back(i);
    }
    return at;
}

// Uppercase hex without leading zeros, as the region labels print values, e.g. 0x123 gives "123".
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

} // namespace

// Every field region spans its bits, from the start of its first to the end of its last, stuff
// bits between fields left out: the fields read whole by the state machine and those gathered
// bit by bit alike.
TEST_F(CanDecoder, FieldRegionsSpanTheirBits) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "base");
        // A frame with a stuff bit just before the second data byte.
        const uint32_t id = extended ? 0x1ABCDEF0 : 0x123;
        // The first data bit's index: 19 = SOF + 11 identifier bits + RTR, IDE, r0 + 4 DLC bits.
        // In the extended form, 39 = SOF + 11 + SRR + IDE + 18 extension bits + RTR + r1, r0 + 4
        // DLC bits.
        const int head = extended ? 39 : 19; // the first data bit
        std::unique_ptr<Gen> g;
        std::vector<int> at;
        uint8_t first = 0x10;
        // The first byte counts up from 0x10 until the sent indexes of byte 1's last bit and byte
        // 2's first bit are not adjacent, meaning a stuff bit sits between them. Mapping head + 16
        // + 15 frame bits covers everything through the CRC.
        for (; first < 0xFF; first++) {
            Gen::stMessage m = Message(id, {first, 0x5A});
            m.IsExtended = extended ? 1 : 0;
            g = Generate(m);
            at = SentIndexOfFrameBits(*g, head + 16 + 15);
            if (at[head + 8] != at[head + 7] + 1)
                break;
        }
        // Reaching 0xFF means no first byte gave the wanted stuff bit, and the checks below would
        // prove nothing.
        ASSERT_LT(first, 0xFF);
        Trace t;
        t.Idle(300);
        t.Bits(*g, 10);
        t.Idle(300);
        const Decoded& d = Decode(t);
        ASSERT_EQ(d.Frames().size(), 1u);
        ASSERT_TRUE(Errors(d.Frames()[0]).empty());
        // The CRC label depends on the first byte the search picked, so it is taken from the
        // decoded labels instead of being written out.
        std::string crc;
        for (const std::string& l : Labels(d))
            if (l.rfind("CRC: ", 0) == 0)
                crc = l;
        struct Field {
            std::string label;
            int first, last; // frame bits
        } fields[] = {
            {"ID: " + Hex(extended ? id >> 18 : id), 1, 11},
            {"DLC: 2", head - 4, head - 1},
            {"Byte1: " + Hex(first), head, head + 7},
            {"Byte2: 5A", head + 8, head + 15},
            {crc, head + 16, head + 30},
            {"CRC DL", head + 31, head + 31},
            {"EOF", head + 34, head + 40},
            {"IFS", head + 41, head + 43},
        };
        for (const Field& f : fields) {
            SCOPED_TRACE(f.label);
            const auto regions = d.Regions(f.label);
            ASSERT_EQ(regions.size(), 1u);
            // A bit starts at 60 us plus 2 us per sent index and ends 2 us later, hence 62 for the
            // end. A stuff bit inside the range still lies within the span, while one just outside
            // it is left out.
            EXPECT_NEAR(regions[0]->StartTime(), 60.0 + 2.0 * at[f.first], 1e-9);
            EXPECT_NEAR(regions[0]->EndTime(), 62.0 + 2.0 * at[f.last], 1e-9);
        }
        if (extended) {
            const auto xtd = d.Regions("XTD ID: " + Hex(id));
            ASSERT_EQ(xtd.size(), 1u);
            // The extension bits are frame bits 14 to 31, after SRR (12) and IDE (13).
            EXPECT_NEAR(xtd[0]->StartTime(), 60.0 + 2.0 * at[14], 1e-9);
            EXPECT_NEAR(xtd[0]->EndTime(), 62.0 + 2.0 * at[31], 1e-9);
        }
    }
}

TEST_F(CanDecoder, ExtendedRemoteFrameSkipsTheDataField) {
    Gen::stMessage m = Message(0x1ABCDEF0, {});
    m.IsExtended = 1;
    m.IsRemote = 1;
    // A remote frame carries no data bytes, but its DLC of 4 still shows as Len while the Data
    // sub-item is absent.
    m.DataLength = 4;
    auto g = Generate(m);
    const Decoded& d = Decode(Sent(*g));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Row* row = frames[0];
    EXPECT_EQ(static_cast<uint32_t>(row->MessageId), 0x1ABCDEF0u);
    EXPECT_TRUE(Errors(row).empty());
    EXPECT_EQ(SubText(row, u"SRR"), "1");
    EXPECT_EQ(SubText(row, u"IDE"), "1");
    EXPECT_EQ(SubText(row, u"RTR"), "1");
    EXPECT_EQ(SubText(row, u"Len"), "4");
    EXPECT_EQ(Sub(row, u"Data"), nullptr);
    EXPECT_EQ(SubText(row, u"CRC"), "1865 (ok)");
    EXPECT_NEAR(row->EndTime, 60.0 + 2.0 * g->BitCount, 1e-9); // bit index 65
    EXPECT_EQ(d.Regions("XTD ID: 1ABCDEF0").size(), 1u);
    EXPECT_EQ(d.Regions("SRR").size(), 1u);
}

// A frame ends with the last bit of its interframe space whatever its form: classic base,
// extended and remote; CAN FD base and extended, with CRC-17 and CRC-21, ISO or not.
TEST_F(CanDecoder, EveryFrameFormEndsWithItsLastIntermissionBit) {
    struct Case {
        const char* form;
        bool extended, remote, fd, iso;
        int length; // data bytes, or a remote frame's DLC
    } cases[] = {
        {"classic base", false, false, false, false, 8},
        {"classic extended", true, false, false, false, 5},
        {"classic base remote", false, true, false, false, 3},
        {"FD base, CRC-17", false, false, true, true, 16},
        {"FD base, CRC-21", false, false, true, true, 20},
        {"FD extended, CRC-17", true, false, true, true, 12},
        {"FD extended, CRC-21", true, false, true, true, 64},
        {"FD base, not ISO", false, false, true, false, 24},
        {"FD extended, not ISO", true, false, true, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Gen::stMessage m =
            Message(c.extended ? 0x1ABCDEF0 : 0x2A5, std::vector<uint8_t>(c.remote ? 0 : c.length, 0x5C));
        m.DataLength = static_cast<uint8_t>(c.length);
        m.IsExtended = c.extended ? 1 : 0;
        m.IsRemote = c.remote ? 1 : 0;
        m.IsCANFD = c.fd ? 1 : 0;
        m.UseISO = c.iso ? 1 : 0;
        auto g = Generate(m);
        const Decoded& d = Decode(Sent(*g), As(m));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(Errors(frames[0]).empty());
        EXPECT_EQ(static_cast<uint32_t>(frames[0]->MessageId), c.extended ? 0x1ABCDEF0u : 0x2A5u);
        // The row's span is 2 us per generated bit, SOF through the last intermission bit,
        // whatever the frame form and CRC length.
        EXPECT_NEAR(frames[0]->EndTime, frames[0]->StartTime + 2.0 * g->BitCount, 1e-9);
    }
}

TEST_F(CanDecoder, ClassicDlcAboveEightCarriesEightBytes) {
    Gen g;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // Twelve in the DLC with eight bytes sent: the decoder still reads eight data bytes, reports
    // the DLC error and colours the DLC region red.
    BuildClassic(g, 0x321, 12, data);
    const Decoded& d = Decode(OneFrame(g));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(SubText(frames[0], u"Len"), "12");
    EXPECT_EQ(Errors(frames[0]), std::vector<std::string>{"DLC > 8 Error"});
    EXPECT_EQ(DataOf(frames[0]), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.Regions("DLC: 12")[0]->Colour(), kRed);
}

TEST_F(CanDecoder, IsoFdFrameOfTwentyBytesUsesCrc21) {
    Gen::stMessage m = Message(0x7E0, std::vector<uint8_t>(20, 0x3C));
    m.IsCANFD = 1;
    auto g = Generate(m);
    const Decoded& d = Decode(Sent(*g), As(m));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Row* row = frames[0];
    EXPECT_TRUE(Errors(row).empty());
    EXPECT_EQ(SubText(row, u"EDL"), "1");
    EXPECT_EQ(SubText(row, u"BRS"), "0");
    // The ESI sub-item reads 1 here because that is how Generate sends this message, not because
    // of any error in the frame.
    EXPECT_EQ(SubText(row, u"ESI"), "1");
    EXPECT_EQ(SubText(row, u"Len"), "20");
    const std::string crc = SubText(row, u"CRC");
    EXPECT_EQ(crc.substr(crc.size() - 5), " (ok)");
    // 21 CRC bits: the received value may use them all.
    EXPECT_LT(SubValue(row, u"CRC"), double(1 << 21));
    EXPECT_NEAR(row->EndTime, 60.0 + 2.0 * g->BitCount, 1e-9); // bit index 218
    EXPECT_TRUE(Has(Labels(d), "P"));
}

TEST_F(CanDecoder, IsoStuffCountIsChecked) {
    // Find a frame with three dynamic stuff bits: Gray code 010, parity 1.
    Gen g;
    uint32_t id = 0;
    // Identifiers are tried until the four bits one past CRCFieldStart read 0 1 0 1: Gray code
    // 010, which decodes to 3, followed by parity 1.
    for (id = 0; id < 0x800; id++) {
        BuildFD(g, id, 0, {0x12}, true);
        const std::vector<uint8_t> sc(g.Bits + g.CRCFieldStart + 1, g.Bits + g.CRCFieldStart + 5);
        if (sc == std::vector<uint8_t>({0, 1, 0, 1}))
            break;
    }
    ASSERT_LT(id, 0x800u);
    struct Case {
        int offset, parityFlip;
        std::vector<std::string> errors;
    } cases[] = {
        {0, 0, {}},
        {1, 0, {"ISO CAN FD = Stuff Bit Counter Error"}},
        {0, 1, {"ISO CAN FD = Stuff Bit Counter Parity Error"}},
    };
    for (const Case& c : cases) {
        // An offset of 1 sends the code for 4 with 4's parity, so only the count is wrong. A
        // parity flip keeps the code for 3 but sends parity 0, so only the parity is wrong.
        BuildFD(g, id, 0, {0x12}, true, c.offset, c.parityFlip);
        const Decoded& d = Decode(OneFrame(g), Fd(true));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Errors(frames[0]), c.errors) << c.offset << c.parityFlip;
        // SBCnt and Prty show what was received, so they follow the offset and the flip rather
        // than the true count.
        EXPECT_EQ(SubText(frames[0], u"SBCnt"), std::to_string(3 + c.offset));
        EXPECT_EQ(SubText(frames[0], u"Prty"), std::to_string(((3 + c.offset) & 1) ^ c.parityFlip));
        // The fixed stuff bits are counted from the sent CRC field's span: a span of 27 bits gives
        // (27 + 3) / 5 = 6. They are added to the three dynamic stuff bits.
        EXPECT_EQ(SubText(frames[0], u"Stuffs"),
                  std::to_string(3 + (g.AfterCRCIndex - g.CRCFieldStart + 3) / 5))
            << "dynamic and fixed stuff bits";
    }
}

TEST_F(CanDecoder, SixDominantBitsMakeAnErrorFrame) {
    auto g = Generate(Message(0x123, {0x11, 0x22}));
    Trace t;
    t.Idle(300);
    // Only the first 24 sent bits of the frame go out before the dominant run, so the frame is cut
    // off inside its DLC.
    t.Bits(g->Bits, 24, 10); // into the DLC
    for (int i = 0; i < 8; i++)
        t.Bit(0, 10);
    t.Idle(600);
    const Decoded& d = Decode(t);
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const auto errors = Errors(frames[0]);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Error Frame"), 1);
    EXPECT_EQ(SubText(frames[0], u"ErFrm"), "1");
    EXPECT_EQ(d.Scalar(u"ErrorFrameCount"), "1");
    EXPECT_TRUE(Has(Labels(d), "Err DL"));
    // The flag: from its sixth dominant bit on the bits show "E", and the five before turn red.
    const auto regions = d.Regions();
    size_t firstE = 0;
    while (firstE < regions.size() &&
           !(regions[firstE]->Label() && std::string(regions[firstE]->Label()) == "E"))
        firstE++;
    ASSERT_LT(firstE, regions.size());
    int redBits = 0;
    for (size_t i = 0; i < firstE; i++)
        if (regions[i]->Colour() == kRed && std::string(regions[i]->Label()).size() == 1)
            redBits++;
    // Exactly five: the dominant bits counted into the run before the sixth broke the stuff rule.
    EXPECT_EQ(redBits, 5);
    EXPECT_GE(d.Regions("E").size(), 3u);
    for (const auto* r : d.Regions("E"))
        EXPECT_EQ(r->Colour(), kRed);
    // The frame ends ten bits after the first recessive bit behind the flag.
    const double flagEnd = 60.0 + 2.0 * (24 + 8);
    EXPECT_NEAR(frames[0]->EndTime, flagEnd + 2.0 * 11, 1e-9);
}

// An error flag inside a field whose bits only gather its value: the error delimiter after it
// starts afresh with the first recessive bit and lasts eight bits.
TEST_F(CanDecoder, ErrorFlagInsideAFieldEndsWithAWholeErrorDelimiter) {
    struct Case {
        const char* where;
        uint32_t id;
        bool extended;
        int bitsBefore; // of the frame, SOF included, before the flag
        int flagBits;
    };
    // Alternating identifiers have no stuff bits, so the bits before the flag are the fields' own.
    const Case cases[] = {
        {"identifier", 0x555, false, 2, 6},
        {"extended identifier", (0x555u << 18) | 0x2AAAAu, true, 15, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Gen::stMessage m = Message(c.id, {0x11});
        m.IsExtended = c.extended ? 1 : 0;
        auto g = Generate(m);
        Trace t;
        t.Idle(300);
        t.Bits(g->Bits, c.bitsBefore, 10);
        for (int i = 0; i < c.flagBits; i++)
            t.Bit(0, 10);
        t.Idle(600);
        const Decoded& d = Decode(t);
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        const auto errors = Errors(frames[0]);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "Error Frame"), 1);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "EOF = 0 Form Error"), 0);
        const auto delimiters = d.Regions("Err DL");
        ASSERT_EQ(delimiters.size(), 1u);
        // flagEnd is 2 us per bit after the SOF at 60 us, counting both the frame bits and the
        // dominant bits sent.
        const double flagEnd = 60.0 + 2.0 * (c.bitsBefore + c.flagBits);
        EXPECT_NEAR(delimiters[0]->StartTime(), flagEnd, 1e-9);
        EXPECT_NEAR(delimiters[0]->EndTime(), flagEnd + 2.0 * 8, 1e-9);
        // The delimiter is well formed, so it is not coloured as an error.
        EXPECT_NE(delimiters[0]->Colour(), kRed);
    }
}

TEST_F(CanDecoder, StuffBitsAreMarkedAndLeaveTheFields) {
    auto g = Generate(Message(0x7FF, {0xFF, 0x00, 0xFF}));
    const Decoded& d = Decode(Sent(*g));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(Errors(frames[0]).empty());
    EXPECT_EQ(DataOf(frames[0]), std::vector<int>({0xFF, 0x00, 0xFF}));
    const auto stuffs = d.Regions("S");
    // 13 tail bits and 58 frame bits (SOF, ID, RTR/IDE/r0, DLC, 3 data bytes and CRC-15) are taken
    // from the sent bits. What remains are the stuff bits that the 0x7FF identifier and the FF 00
    // FF bytes force.
    const int sent = g->BitCount - 13 - (1 + 11 + 3 + 4 + 24 + 15);
    EXPECT_EQ(static_cast<int>(stuffs.size()), sent);
    EXPECT_EQ(SubText(frames[0], u"Stuffs"), std::to_string(sent));
    for (const auto* r : stuffs)
        EXPECT_EQ(r->Colour(), kYellow);
}

TEST_F(CanDecoder, PartialFrameAtTheEndOfTheTrace) {
    auto g = Generate(Message(0x123, {0x11, 0x22}));
    Trace t;
    t.Idle(300);
    t.Bits(g->Bits, 40, 10);
    // Forty bits and then the trace ends, with no idle after them.
    const Decoded& d = Decode(t);
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Warnings(frames[0]), std::vector<std::string>{"Partial Frame Decode Warning"});
    // The unfinished frame still gets a row, but FrameCount counts only finished frames.
    EXPECT_EQ(d.Scalar(u"FrameCount"), "0");
}

TEST_F(CanDecoder, BitToleranceOfTheDataAndCrcEdges) {
    // Bit lengths are 10 x 0.2 = 2 us, then 101 x 0.02 = 2.02 us (1 % long, read as -1.000) and 99
    // x 0.02 = 1.98 us (1 % short, +1.000). Both 1 % cases raise the tolerance error, and that
    // error must be the frame's only one.
    struct Case {
        int samplesPerBit;
        double step;
        std::vector<uint8_t> data;
        const char* text; // none: no measurement
        bool error;
    } cases[] = {
        {10, 0.2, std::vector<uint8_t>(8, 0x55), "0.000", false},
        {101, 0.02, std::vector<uint8_t>(8, 0x55), "-1.000", true}, // edges 1 % late
        {99, 0.02, std::vector<uint8_t>(8, 0x55), "1.000", true},
        {10, 0.2, {}, nullptr, false}, // no data: no edges in the window
    };
    for (const Case& c : cases) {
        auto g = Generate(Message(0x123, c.data));
        const Decoded& d = Decode(OneFrame(*g, c.samplesPerBit, c.step));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u) << c.samplesPerBit;
        // Even at 1 % off the bit time, the data bytes still decode correctly.
        EXPECT_EQ(DataOf(frames[0]), std::vector<int>(c.data.begin(), c.data.end()));
        if (c.text)
            EXPECT_EQ(SubText(frames[0], u"BitTol"), c.text) << c.samplesPerBit;
        else
            EXPECT_EQ(Sub(frames[0], u"BitTol"), nullptr);
        const auto errors = Errors(frames[0]);
        EXPECT_EQ(Has(errors, "Bit Tolerance Limit Error"), c.error) << c.samplesPerBit;
        EXPECT_EQ(errors.size(), c.error ? 1u : 0u);
    }
}

TEST_F(CanDecoder, AcknowledgePulseIsMeasured) {
    for (int fill = 0; fill < 2; fill++) {
        Gen::stMessage m = Message(0x123, {0x42});
        // FillAckBit 0 leaves the acknowledge slot recessive, so no pulse exists to measure.
        m.FillAckBit = static_cast<uint8_t>(fill);
        auto g = Generate(m);
        const Decoded& d = Decode(Sent(*g));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        if (fill) {
            EXPECT_TRUE(Errors(frames[0]).empty());
            // AckWidth is in seconds: one 2 us bit. The AckSkew sub-item below spans two bit
            // times, 4 us.
            EXPECT_NEAR(SubValue(frames[0], u"AckWidth"), 2e-6, 1e-12);
            EXPECT_NEAR(SubValue(frames[0], u"AckSkew"), 0, 1e-12);
            const auto* skew = Sub(frames[0], u"AckSkew");
            EXPECT_NEAR(skew->EndTime - skew->StartTime, 4.0, 1e-9);
        } else {
            EXPECT_EQ(Errors(frames[0]), std::vector<std::string>{"Ack Error"});
            EXPECT_EQ(Sub(frames[0], u"AckWidth"), nullptr);
            EXPECT_EQ(Sub(frames[0], u"AckSkew"), nullptr);
            EXPECT_EQ(d.Regions("ACK")[0]->Colour(), kRed);
        }
    }
}

TEST_F(CanDecoder, DataPercentAndRate) {
    auto g = Generate(Message(0x123, {1, 2, 3, 4}));
    const Decoded& d = Decode(Sent(*g));
    const Row* row = d.Frames().at(0);
    const double span = row->EndTime - row->StartTime;
    // DataPercent is 32 data bits of 2 us each over the row span, times 100. DataRate is 32 bits
    // over the span in us, times 1e6, giving bits per second.
    EXPECT_NEAR(SubValue(row, u"DataPercent"), 4 * 8 * 2.0 / span * 100, 1e-9);
    EXPECT_NEAR(SubValue(row, u"DataRate"), 4 * 8 / span * 1e6, 1e-6);
}

TEST_F(CanDecoder, FramesNamedFromTheDatabase) {
    cqlmzyvWaveformDataBase db;
    // Row 0 matches any frame with identifier 0x100. Row 1 needs identifier 0x123 and, under mask
    // 0xFF000000 on Data03, the first data byte 0x42. So this frame's only byte selects row 1.
    db.Rows.SetSize(2, false);
    db.Rows.data[0].IdValue = 0x100;
    db.Rows.data[0].IdMask = 0x7FF;
    db.Rows.data[1].IdValue = 0x123;
    db.Rows.data[1].IdMask = 0x7FF;
    db.Rows.data[1].Data03Value = 0x42000000;
    db.Rows.data[1].Data03Mask = 0xFF000000;
    db.Rows.data[1].Name = u"Speed";
    db.Rows.data[1].Node = u"ECU";
    auto g = Generate(Message(0x123, {0x42}));
    const Decoded& d = Decode(Sent(*g), [&db](cqlmzyvWaveFormAnalysisCAN& c) {
        Configure(c, 500000);
        c.Database = &db;
    });
    const Row* row = d.Frames().at(0);
    EXPECT_EQ(row->DatabaseIndex, 1);
    // The name region's label is Node, a colon and Name. It spans the whole row and sits two bands
    // above the trace: 5 + 2.5.
    const auto named = d.Regions("ECU: Speed");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]->Colour(), kWhite);
    EXPECT_DOUBLE_EQ(named[0]->StartTime(), row->StartTime);
    EXPECT_DOUBLE_EQ(named[0]->EndTime(), row->EndTime);
    EXPECT_FLOAT_EQ(named[0]->BandLow(), 5.0f + 2.5f);
}

TEST_F(CanDecoder, GapsBetweenFramesAndTheErrorLimit) {
    // Four frames without acknowledge, one error each; the walk stops once two frames are closed.
    Trace t;
    for (int i = 0; i < 4; i++) {
        Gen::stMessage m = Message(0x100 + static_cast<uint32_t>(i), {static_cast<uint8_t>(i)});
        // With no acknowledge, each frame gets exactly one error, so TotalErrors counts the
        // frames.
        m.FillAckBit = 0;
        t.Append(*Generate(m));
    }
    {
        const Decoded& d = Decode(t);
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(d.Scalar(u"TotalErrors"), "4");
        // The frames are appended back to back with the generator's own spacing, so the second row
        // records a gap reaching back to the first row's end.
        EXPECT_TRUE(frames[1]->HasGap);
        EXPECT_DOUBLE_EQ(frames[1]->GapPreviousEnd, frames[0]->EndTime);
        EXPECT_DOUBLE_EQ(frames[1]->GapLength, frames[1]->StartTime - frames[0]->EndTime);
    }
    const Decoded& d = Decode(t, [](cqlmzyvWaveFormAnalysisCAN& c) {
        Configure(c, 500000);
        c.ErrorLimit = 2;
    });
    // The limit reached after two closed frames leaves a third row, while FrameCount and
    // TotalErrors stop at 2, marked as the limit.
    EXPECT_EQ(d.Frames().size(), 3u);
    EXPECT_EQ(d.Scalar(u"TotalErrors"), "2 (error limit)");
    EXPECT_EQ(d.Scalar(u"FrameCount"), "2");
}

namespace {

// A single-wire trace at 1 us per sample: 30 samples per normal bit, 12 per high-speed bit.
void AppendSingleWire(Trace& t, uint32_t id, std::vector<uint8_t> data, int samplesPerBit,
                      short dominant = 4000) {
    // Each call generates a new frame, sets the dominant level used for it, and puts 20 idle bit
    // times before it. At t.step 1.0, bits of 30 samples last 30 us and bits of 12 samples last 12
    // us.
    auto g = Generate(Message(id, std::move(data)));
    t.dominant = dominant;
    t.Idle(20 * samplesPerBit);
    t.Bits(*g, samplesPerBit);
}

} // namespace

TEST_F(CanDecoder, SingleWireHighSpeedSwitching) {
    Trace t;
    t.step = 1.0;
    AppendSingleWire(t, 0x101, {0xFE, 0x02, 0xA5, 0x02}, 30); // arm
    AppendSingleWire(t, 0x101, {0xFE, 0x02, 0xA5, 0x03}, 30); // switch at the next SOF
    AppendSingleWire(t, 0x222, {0x01}, 12);
    AppendSingleWire(t, 0x101, {0xFE, 0x01, 0x20}, 12); // back at the next SOF
    AppendSingleWire(t, 0x333, {0x02}, 30);
    t.Idle(600);
    const Decoded& d = Decode(t, ConfigureSingleWire);
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 5u);
    const int ids[] = {0x101, 0x101, 0x222, 0x101, 0x333};
    // HiSpd turns Y with the frame after the switch request and stays Y through the frame asking
    // to go back, matching the 12-sample bits of frames 2 and 3.
    const char* speed[] = {"N", "N", "Y", "Y", "N"};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(frames[i]->MessageId, ids[i]) << i;
        EXPECT_TRUE(Errors(frames[i]).empty()) << i;
        EXPECT_EQ(SubText(frames[i], u"HiSpd"), speed[i]) << i;
        EXPECT_EQ(SubText(frames[i], u"HiV"), "N") << i;
        EXPECT_EQ(SubText(frames[i], u"HiVAck"), "N") << i;
    }
    EXPECT_EQ(DataOf(frames[2]), std::vector<int>{0x01});
    // 12.00 matches the 12 samples per bit used while high speed was in force.
    EXPECT_EQ(d.Scalar(u"SamplesPerBitHS"), "12.00");
    // SamplesPerBitHS is appended as the last summary row only for single-wire decodes.
    EXPECT_EQ(d.ScalarNames().back(), "SamplesPerBitHS");

    // Without the arming frame the switch request is ignored.
    Trace u;
    u.step = 1.0;
    AppendSingleWire(u, 0x101, {0xFE, 0x02, 0xA5, 0x03}, 30);
    AppendSingleWire(u, 0x333, {0x02}, 30);
    u.Idle(600);
    const Decoded& e = Decode(u, ConfigureSingleWire);
    ASSERT_EQ(e.Frames().size(), 2u);
    EXPECT_EQ(SubText(e.Frames()[1], u"HiSpd"), "N");
    EXPECT_TRUE(Errors(e.Frames()[1]).empty());
}

TEST_F(CanDecoder, SingleWireHighVoltageFrame) {
    Trace t;
    t.step = 1.0;
    AppendSingleWire(t, 0x100, {0x01}, 30, 10000); // dominant at 10 V
    t.Idle(600);
    const Decoded& d = Decode(t, ConfigureSingleWire);
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // At 10000 counts the frame counts as high voltage, and its acknowledge bit too. That yields a
    // warning, never an error.
    EXPECT_EQ(SubText(frames[0], u"HiV"), "Y");
    EXPECT_EQ(SubText(frames[0], u"HiVAck"), "Y");
    EXPECT_EQ(Warnings(frames[0]), std::vector<std::string>{"High Voltage Ack Bit"});
    EXPECT_TRUE(Errors(frames[0]).empty());
    EXPECT_EQ(d.Scalar(u"SamplesPerBitHS"), "12.00");
}

// ---- faults of the original design, mended ---------------------------------------------------

TEST_F(CanDecoderFaults, CrcEndingInFiveEqualBitsKeepsItsStuffBitAndTheNextFrame) {
    // id 0x123 with data 08 has the CRC 0x1460, which ends on five dominant bits.
    auto a = Generate(Message(0x123, {0x08}));
    auto b = Generate(Message(0x124, {0x01, 0x02}));
    Trace t;
    t.Idle(300);
    t.Bits(*a, 10);
    t.Bits(*b, 10); // back to back: SOF right after the intermission
    t.Idle(300);
    const Decoded& d = Decode(t);
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // CRC 0x1460 ends on five dominant bits, so a stuff bit follows it. The CRC, delimiter and
    // acknowledge reading correctly, and the next frame decoding whole, show that this stuff bit
    // was taken out before the tail.
    EXPECT_EQ(SubText(frames[0], u"CRC"), "1460 (ok)");
    EXPECT_EQ(SubText(frames[0], u"CRCDel"), "1");
    EXPECT_EQ(SubText(frames[0], u"Ack"), "0");
    EXPECT_EQ(SubText(frames[0], u"AckDel"), "1");
    EXPECT_EQ(frames[1]->MessageId, 0x124);
    EXPECT_EQ(DataOf(frames[1]), std::vector<int>({1, 2}));
    for (const Row* r : frames)
        EXPECT_TRUE(Errors(r).empty()) << r->MessageId;
}

TEST_F(CanDecoderFaults, FdFixedStuffingEndsWithTheCrc) {
    // Back-to-back CAN FD frames of every CRC field form.
    Trace t;
    t.Idle(300);
    struct F {
        uint32_t id;
        int length;
        bool iso;
    } list[] = {{0x10, 8, true}, {0x11, 20, true}, {0x12, 0, true}, {0x13, 64, true}, {0x14, 3, true}};
    std::vector<std::unique_ptr<Gen>> gens;
    for (const F& f : list) {
        Gen::stMessage m = Message(f.id, std::vector<uint8_t>(static_cast<size_t>(f.length), 0xF0));
        m.IsCANFD = 1;
        m.UseISO = f.iso;
        gens.push_back(Generate(m));
        t.Bits(*gens.back(), 10);
    }
    t.Idle(300);
    const Decoded& d = Decode(t, Fd(true));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(frames[i]->MessageId, static_cast<int>(list[i].id));
        EXPECT_TRUE(Errors(frames[i]).empty()) << i;
        EXPECT_EQ(DataOf(frames[i]).size(), static_cast<size_t>(list[i].length));
        // Each row spans exactly its own frame's generated bits, so no bit is lost to, or borrowed
        // from, the next frame.
        EXPECT_NEAR(frames[i]->EndTime - frames[i]->StartTime, 2.0 * gens[i]->BitCount, 1e-6) << i;
    }
    // The same without the ISO stuff count.
    Trace u;
    u.Idle(300);
    gens.clear();
    for (const F& f : list) {
        // 0x0F fills the data instead of 0xF0, so the non-ISO frames carry other bit patterns.
        Gen::stMessage m = Message(f.id, std::vector<uint8_t>(static_cast<size_t>(f.length), 0x0F));
        m.IsCANFD = 1;
        m.UseISO = 0;
        gens.push_back(Generate(m));
        u.Bits(*gens.back(), 10);
    }
    u.Idle(300);
    const Decoded& e = Decode(u, Fd(false));
    ASSERT_EQ(e.Frames().size(), 5u);
    for (const Row* r : e.Frames())
        EXPECT_TRUE(Errors(r).empty()) << r->MessageId;
}

TEST_F(CanDecoderFaults, FdFrameWithRecessiveRrsKeepsItsData) {
    for (bool iso : {true, false}) {
        Gen g;
        BuildFD(g, 0x456, 1, {0xDE, 0xAD, 0xBE, 0xEF}, iso);
        const Decoded& d = Decode(OneFrame(g), Fd(iso));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        // In an FD frame the recessive RRS bit shows in the RTR column, yet FD frames have no
        // remote form, so the four data bytes must still be read.
        EXPECT_EQ(SubText(frames[0], u"RTR"), "1");
        EXPECT_EQ(DataOf(frames[0]), std::vector<int>({0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_TRUE(Errors(frames[0]).empty());
        EXPECT_NEAR(frames[0]->EndTime, 60.0 + 2.0 * g.BitCount, 1e-9);
    }
}

TEST_F(CanDecoderFaults, DataPhaseRateOfZeroKeepsTheNominalBitTime) {
    // BRS set, yet the data phase runs at the nominal rate.
    Gen::stMessage m = Message(0x321, {1, 2, 3, 4, 5, 6, 7, 8});
    m.IsCANFD = 1;
    m.BRS = 1;
    auto g = Generate(m);
    // Neither 0 nor -1 is a usable data rate, so the decode must carry on at the nominal bit time
    // instead of failing.
    for (double rate : {0.0, -1.0}) {
        const Decoded& d = Decode(Sent(*g), Fd(true, rate));
        const auto frames = d.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(SubText(frames[0], u"BRS"), "1");
        EXPECT_TRUE(Errors(frames[0]).empty());
        EXPECT_TRUE(Warnings(frames[0]).empty());
        EXPECT_EQ(DataOf(frames[0]), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST_F(CanDecoderFaults, InvertedTraceSynchronisesOnDominantEdges) {
    auto g = Generate(Message(0x123, std::vector<uint8_t>(8, 0x55)));
    Trace t;
    t.dominant = 0;
    t.recessive = 5000;
    t.step = 0.02;
    // Recessive is 5000 and dominant 0. 3030 idle samples of 0.02 us put the SOF at 60.6 us, and
    // 101 samples per bit make 2.02 us bits.
    t.Idle(3030);
    t.Bits(*g, 101); // 1 % slow
    t.Idle(3030);
    const Decoded& d = Decode(t, [](cqlmzyvWaveFormAnalysisCAN& c) {
        Configure(c, 500000);
        c.Inverted = true;
    });
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Row* row = frames[0];
    EXPECT_EQ(DataOf(row), std::vector<int>(8, 0x55));
    // With the trace inverted, the tolerance is still measured, at -1.000 as in the non-inverted
    // 101-sample case.
    EXPECT_EQ(SubText(row, u"BitTol"), "-1.000");
    EXPECT_EQ(Errors(row), std::vector<std::string>{"Bit Tolerance Limit Error"});
    // The acknowledge pulse is the dominant (low) bit after the CRC delimiter.
    EXPECT_NEAR(SubValue(row, u"AckWidth"), 2.02e-6, 1e-11);
    EXPECT_LT(std::fabs(SubValue(row, u"AckSkew")), 0.5e-6);
    // The first region starts at the SOF, after the 3030 idle samples: 60.6 us.
    EXPECT_NEAR(d.decoder.GetRegion(0)->StartTime(), 3030 * 0.02, 1e-9);

    // Automatic thresholds find the polarity themselves.
    const Decoded& a = Decode(t, [](cqlmzyvWaveFormAnalysisCAN& c) { ConfigureAuto(c, 500000); });
    // The automatic setup must set Inverted itself here, since this decoder was not told.
    EXPECT_TRUE(a.decoder.Inverted);
    ASSERT_EQ(a.Frames().size(), 1u);
    EXPECT_EQ(DataOf(a.Frames()[0]), std::vector<int>(8, 0x55));
    EXPECT_NEAR(SubValue(a.Frames()[0], u"AckWidth"), 2.02e-6, 1e-11);
}

TEST_F(CanDecoderFaults, IdleBusMeanIsTheMeanOfTheIdleSamples) {
    auto g = Generate(Message(0x123, {0x11}));
    Trace t;
    t.recessive = 1000; // idle at 1.0 V
    t.dominant = 6000;
    t.Idle(3000);
    t.Bits(*g, 10);
    t.Idle(3000);
    const Decoded& d = Decode(t);
    ASSERT_EQ(d.Frames().size(), 1u);
    // Dominant samples sit at 6000 counts, so any frame sample in the average would lift it above
    // 1 V. Exactly 1.000 V shows that only idle samples were averaged.
    EXPECT_EQ(d.Scalar(u"IdleBusMeanV"), "1.000 V");
}

TEST_F(CanDecoderFaults, DataPercentOfABitRateSwitchFrameUsesTheDataBitTime) {
    Gen::stMessage m = Message(0x42, std::vector<uint8_t>(64, 0xA5));
    m.IsCANFD = 1;
    m.BRS = 1;
    m.BitRateData = 2000000;
    auto g = Generate(m);
    const Decoded& d = Decode(Sent(*g), As(m));
    const auto frames = d.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Row* row = frames[0];
    EXPECT_TRUE(Errors(row).empty());
    const double span = row->EndTime - row->StartTime;
    const double percent = SubValue(row, u"DataPercent");
    // With the bit rate switch, the 512 data bits take 0.5 us each (2 Mbit/s) rather than the
    // nominal 2 us. With nominal bits the share would exceed 100 %.
    EXPECT_NEAR(percent, 64 * 8 * 0.5 / span * 100, 1e-9);
    EXPECT_LT(percent, 100.0);
    EXPECT_GT(percent, 50.0);
    EXPECT_EQ(SubText(row, u"BitTol"), "0.000");
}

TEST_F(CanDecoder, TypeDefaultsFindTheirOwnRateAndThresholds) {
    // DW CAN and FT CAN come with automatic thresholds and bit rate.
    for (int type : {0, 3}) {
        const uint32_t rate = type == 0 ? 500000 : 125000;
        Gen::stMessage m = Message(0x1A5, {0x0F, 0xF0, 0x55});
        m.BitRate = rate;
        auto g = Generate(m);
        const Decoded& d = Decode(Sent(*g), [type](cqlmzyvWaveFormAnalysisCAN& decoder) {
            cqlmzyvMorvaneDecoderTemplate c;
            c.DecoderType = type;
            c.ApplyTypeDefaults();
            c.CopyToAnalysis(decoder);
        });
        // BitTime in us is 1e6 / rate: 2 us at 500 kbit/s and 8 us at 125 kbit/s, found from the
        // trace with no rate configured.
        EXPECT_NEAR(d.decoder.BitTime, 1e6 / rate, 1e-9) << type;
        ASSERT_EQ(d.Frames().size(), 1u) << type;
        EXPECT_EQ(d.Frames()[0]->MessageId, 0x1A5);
        EXPECT_EQ(DataOf(d.Frames()[0]), std::vector<int>({0x0F, 0xF0, 0x55}));
        EXPECT_TRUE(Errors(d.Frames()[0]).empty());
        // With an automatic bit rate, DetectedBitRate takes third place in the summary.
        EXPECT_EQ(d.ScalarNames()[2], "DetectedBitRate");
    }
}

TEST_F(CanDecoder, AbsurdBitTimesDecodeNothingAndStopCleanly) {
    auto g = Generate(Message(0x123, {0x11}));
    for (double bitTime : {0.0, -2.0, std::nan("")}) {
        const Decoded& d = Decode(Sent(*g), [bitTime](cqlmzyvWaveFormAnalysisCAN& c) {
            Configure(c, 500000);
            c.BitTime = bitTime;
        });
        EXPECT_TRUE(d.Frames().empty()) << bitTime;
        EXPECT_EQ(d.Scalar(u"ThresholdCount"), std::to_string(d.decoder.CrossingCount));
        EXPECT_EQ(d.Scalar(u"FrameCount"), "<none>");
    }
    // A switch to a high-speed bit time of 0 keeps the bit time in force.
    Trace u;
    u.step = 1.0;
    AppendSingleWire(u, 0x101, {0xFE, 0x02, 0xA5, 0x02}, 30);
    AppendSingleWire(u, 0x101, {0xFE, 0x02, 0xA5, 0x03}, 30);
    AppendSingleWire(u, 0x333, {0x02}, 30);
    u.Idle(600);
    const Decoded& e = Decode(u, [](cqlmzyvWaveFormAnalysisCAN& c) {
        ConfigureSingleWire(c);
        c.HighSpeedBitTime = 0;
    });
    ASSERT_EQ(e.Frames().size(), 3u);
    EXPECT_TRUE(Errors(e.Frames()[2]).empty());
}

namespace {

// What the regions show, and the frame rows from row number first on, bit for bit.
std::vector<std::string> Everything(const cqlmzyvWaveFormAnalysisCAN& d, int first) {
    // Every region, and each frame row from index first on, becomes one string. Doubles are
    // printed as their raw bit patterns through memcpy, so a difference even in the last bit fails
    // the comparison.
    std::vector<std::string> out;
    char line[160];
    const auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return static_cast<unsigned long long>(b);
    };
    for (int i = 0; i < d.RegionCount; i++) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(i);
        std::snprintf(line, sizeof line, "region %llx %llx %llx %llx %x ", bits(r->StartTime()),
                      bits(r->EndTime()), bits(r->BandLow()), bits(r->BandHigh()), unsigned(r->Colour()));
        out.push_back(line + std::string(r->Label() ? r->Label() : "<none>"));
    }
    for (int i = first; i < d.Results.Count(); i++) {
        const Row* row = d.Results.Item(i);
        // Non-frame rows, such as the summary rows, are skipped because their counts accumulate
        // across decodes.
        if (row->Kind != Row::KindFrame)
            continue;
        std::snprintf(line, sizeof line, "row %llx %llx %d", bits(row->StartTime), bits(row->EndTime),
                      row->MessageId);
        out.push_back(line);
        for (const auto* s = row->SubItems.First(); s != nullptr; s = s->Next()) {
            std::snprintf(line, sizeof line, " %llx %llx %llx ", bits(s->StartTime), bits(s->EndTime),
                          bits(s->Value));
            out.push_back(Utf8(s->Name()) + line + Utf8(s->Text()));
        }
        for (const std::string& e : Errors(row))
            out.push_back("error " + e);
    }
    return out;
}

// Classic frames of every DLC, frames met twice (their labels are then kept), a DLC above eight
// and a recessive r0 (fields coloured red), at a sample step and a dominant level of its own.
Trace FieldTrace(double step, short dominant, int seed) {
    // lround(2 / step) samples per 2 us bit: 10 at a step of 0.2 and 8 at 0.25.
    const int samplesPerBit = static_cast<int>(std::lround(2.0 / step)); // 500 kbit/s
    Trace t;
    t.step = step;
    t.dominant = dominant;
    t.Idle(300);
    Gen g;
    for (int n = 0; n < 24; n++) {
        // The DLC cycles through 0 to 8, shifted by seed, so every DLC occurs. Frame 17 instead
        // has DLC 12 with eight bytes.
        const int dlc = n == 17 ? 12 : (n + seed) % 9;
        std::vector<uint8_t> data;
        for (int i = 0; i < std::min(dlc, 8); i++)
            data.push_back(static_cast<uint8_t>(n % 6 * 37 + i * 11 + seed));
        // Identifiers repeat every six frames, so each is met more than once; seed moves both
        // identifiers and bytes.
        BuildClassic(g, (0x100 + n % 6 * 0x55 + seed) & 0x7FF, dlc, data);
        if (n == 9) { // r0 recessive: no stuff bits before it at this identifier
            g.BitCount = 0;
            g.AppendBit(0);
            Put(g, 0x2AA, 11);
            // RTR, IDE, r0 = 0 0 1 and DLC 1 with the single byte 0x5A: the recessive r0 is what
            // turns the fields red.
            Put(g, 1, 3);
            Put(g, 1, 4);
            Put(g, 0x5A, 8);
            g.AppendCrc15();
            g.InsertStuffBits();
            PutTail(g);
        }
        t.Bits(g, samplesPerBit);
        // Four idle bit times separate consecutive frames.
        t.Idle(4 * samplesPerBit);
    }
    t.Idle(300);
    return t;
}

} // namespace

// A decoder keeps the looks and labels of its field regions from one decode to the next: used
// again on other traces (another sample grid, other bands, other frames) and on the first one
// once more, it decodes each exactly as a fresh decoder does (its frame rows follow those it had;
// the summary rows count over its decodes).
TEST_F(CanDecoder, ADecoderUsedAgainDecodesAsAFreshOne) {
    // Other dominant levels and a 0.25 us step change the sample grid and the bands, and the last
    // trace repeats the first to check that a decoder used before decodes it again identically.
    const Trace traces[] = {FieldTrace(0.2, 5000, 0), FieldTrace(0.2, 4000, 3), FieldTrace(0.25, 4500, 3),
                            FieldTrace(0.2, 5000, 5), FieldTrace(0.2, 5000, 0)};
    cqlmzyvWaveFormAnalysisCAN used;
    for (const Trace& t : traces) {
        // The reused decoder keeps its earlier rows, so its comparison starts at the rows this
        // decode adds.
        const int rowsBefore = used.Results.Count();
        // The setup is applied again before every decode, exactly as a fresh decoder gets it.
        Configure(used, 500000);
        cqlmzyvWaveForm wave;
        t.LoadInto(wave);
        used.Decode(&wave);
        const Decoded& fresh = Decode(t);
        ASSERT_GT(fresh.Frames().size(), 20u) << &t - traces;
        const std::vector<std::string> want = Everything(fresh.decoder, 0),
                                       got = Everything(used, rowsBefore);
        // Lines are compared one by one before the sizes, so a failure names the first line that
        // differs.
        for (size_t i = 0; i < std::min(want.size(), got.size()); i++)
            ASSERT_EQ(got[i], want[i]) << &t - traces << " " << i;
        ASSERT_EQ(got.size(), want.size()) << &t - traces;
        const auto labels = Labels(fresh);
        EXPECT_TRUE(Has(labels, "DLC: 12"));
        EXPECT_TRUE(Has(labels, "ACK DL"));
    }
}
