/*
 * Tests the conversion of decoder result rows into fixed-layout bus message records, their sorting
 * and merging across decoders, and the bus traffic text file written from them. Rows is a hand-fed
 * decoder whose frames the tests append one by one. BuildMessages turns one decoder's frame rows
 * into its Messages, with payloads kept in MessageExtra. BuildSortedMessages merges every decoder
 * of a collection into the three arrays a Merged points to. SaveBusTrafficFile and
 * WriteBusTrafficFile write a header block and one line per merged record. The fixture fixes the
 * tick source and the local clock for each test so that TickCount and the header's date, time and
 * system time are constant, and it undoes both afterwards.
 */
#include "FixedClock.h"
#include "cqlmzyvBusTraffic.h"
#include "foundation/TempFolder.h"
#include "foundation/Utf16.h"

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "decoders/test_i2cspi_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>

namespace {

// A decoder of a chosen protocol number whose rows the test writes.
class Rows : public cqlmzyvWaveFormAnalysis {
public:
    // The protocol number chooses how BuildMessages lays out each frame of this decoder; in the
    // written file, protocol 1 appears as HS CAN, 3 as J1850 VPW and 16 as FlexRay.
    explicit Rows(int protocol) : m_protocol(protocol) {}
    int ProtocolId() const override { return m_protocol; }

    // Appends one frame-kind result with the given times, message id and error count. Data, when
    // given, becomes a "Data" sub-item holding hex byte text such as u"01 02". The result is
    // returned so a test can add more sub-items, such as IDE or CycCount.
    cqlmzyvWaveFormAnalysisResult* Frame(double start, double end, int id, const char16_t* data = nullptr,
                                         int errors = 0) {
        cqlmzyvWaveFormAnalysisResult* r = AppendResult();
        r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
        r->StartTime = start;
        r->EndTime = end;
        r->MessageId = id;
        r->ErrorCount = errors;
        if (data != nullptr)
            r->AddSubItem(u"Data", start, end, 0, cqlmString(data));
        return r;
    }

private:
    int m_protocol;
};

// Builds one decoder's records and expects exactly one. The reference points into d.Messages, so
// it must be read before d is built again or destroyed.
const _qlmZyvMessage& Only(Rows& d) {
    EXPECT_TRUE(cqlmzyvBusTraffic::BuildMessages(d));
    EXPECT_EQ(d.MessageCount, 1);
    return d.Messages.data[0];
}

// Returns upper-case hex pairs joined by single spaces: bytes 0x3C and 0x11 give "3C 11".
std::string Bytes(const uint8_t* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        s += (i ? " " : "") + std::string(hex);
    }
    return s;
}

// A constant tick source, so each record's TickCount and the header's System Time line read
// 123456.
uint32_t FixedTicks() {
    return 123456;
}

// Holds a decoder collection and the three arrays a Merged record points to, with the tick source
// and local clock fixed for each test.
class BusTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        cqlmzyvBusTraffic::SetTickSource(FixedTicks);
        cqlmString::SetLocalTimeSource(FixedClock);
        // merged only points at these fixture members. BuildSortedMessages fills them, and the
        // tests then read messages, extra and framecnt directly.
        merged.Messages = &messages;
        merged.Extra = &extra;
        merged.FrameCount = &framecnt;
    }
    // Undoes SetUp's fixed sources, so no other test sees them.
    void TearDown() override {
        cqlmzyvBusTraffic::SetTickSource(nullptr);
        cqlmString::SetLocalTimeSource(nullptr);
    }
    // Adds a Rows decoder of the given protocol to the collection; the cast back yields the Rows
    // just added.
    Rows* Add(int protocol) { return static_cast<Rows*>(decoders.AddItem(new Rows(protocol))); }
    // Saves every decoder of the collection to traffic.txt with empty notes, checks the result
    // against expectOk and returns the file's bytes.
    std::string Save(bool expectOk = true) {
        const std::string path = dir / "traffic.txt";
        EXPECT_EQ(cqlmzyvBusTraffic::SaveBusTrafficFile(decoders, merged, Utf16(path), cqlmString(u"")),
                  expectOk);
        return TempFolder::ReadBytes(path);
    }

    TempFolder dir;
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis> decoders;
    cqlmDynamicArrayTemplate<classSortableMessage> messages;
    cqlmDynamicArrayTemplate<stZyvMessageI2CSPIFlexRayExtraData> extra;
    int framecnt = 0;
    cqlmzyvBusTraffic::Merged merged;
};

// The header block every saved file starts with, each line ended by CR LF. The date and time
// follow from FixedClock and System Time from FixedTicks. The last three lines name the columns of
// the three record layouts; each has 23 columns, which FileLines also requires of every record
// line.
const std::string header =
    "Busveil 3 Bus Traffic File\r\n"
    "Save Date,12/14/2026\r\n"
    "Save Time,4:05:09 pm\r\n"
    "System Time,123456\r\n"
    "Notes,\r\n"
    "\r\n"
    "Network Description,Hardware,Network,Protocol,Baud Rate\r\n"
    "HS CAN,Default,HS CAN,CAN,500000,\r\n"
    "MS CAN,Default,MS CAN,CAN,500000,\r\n"
    "SW CAN,Default,SW CAN,CAN,33333,\r\n"
    "J1850 VPW,Default,J1850 VPW,J1850 VPW,10417,\r\n"
    "LIN,Default,ISO9141/KW2K,LIN,10417,\r\n"
    "LSFT CAN,Default,LSFT CAN,CAN,125000,\r\n"
    "J1850 PWM,Default,J1850 PWM,J1850 PWM,41600,\r\n"
    "J1708,Default,J1708,J1708,9600,\r\n"
    "Travo,Default,Travo,CAN,,\r\n"
    "HS CAN2 (Travo 3G),Default,HS CAN2 (Travo 3G),CAN,500000,\r\n"
    "HS CAN3 (Travo 3G),Default,HS CAN3 (Travo 3G),CAN,500000,\r\n"
    "LIN2 (Travo 3G),Default,LIN2 (Travo 3G),LIN,10417,\r\n"
    "LIN3 (Travo 3G),Default,LIN3 (Travo 3G),LIN,10417,\r\n"
    "LIN4 (Travo 3G),Default,LIN4 (Travo 3G),LIN,10417,\r\n"
    "CGI (Travo 3G),Default,CGI (Travo 3G),CAN,115200,\r\n"
    "FlexRay,Default,,FlexRay,,\r\n"
    "\r\n"
    "\r\n"
    "Line,Abs Time(Sec),Rel Time (Sec),Status,Er,Tx,Description,Network,Node,ID,Cycle,Ch,"
    "B1-256,Dyn,Symbol Type,Strt-PPI-NULL-Sync-Res,H-CRC,CRC,Tframe,Tss Length,Value,"
    "Trigger,Signals\r\n"
    "Line,Abs Time(Sec),Rel Time (Sec),Status,Er,Tx,Description,Network,Node,Arb ID,Remote,"
    "Xtd,B1,B2,B3,B4,B5,B6,B7,B8,Value,Trigger,Signals\r\n"
    "Line,Abs Time(Sec),Rel Time (Sec),Status,Er,Tx,Description,Network,Node,PT,Trgt,Src,B1,"
    "B2,B3,B4,B5,B6,B7,B8,Value,Trigger,Signals\r\n";

// The literal recursive form of the three-way quicksort, as a reference.
void ReferenceSort(classSortableMessage* a, int l, int r) {
    // Empty and one-element ranges end the recursion.
    if (r <= l)
        return;
    // The pivot is the last element. i scans up and stops at a key not below it, which a[r] itself
    // guarantees; j scans down and also stops at l.
    const classSortableMessage v = a[r];
    int i = l - 1, j = r, p = l - 1, q = r;
    for (;;) {
        while (a[++i].Key < v.Key) {
        }
        while (v.Key < a[--j].Key) {
            if (j == l)
                break;
        }
        // The scans have crossed, so the range is partitioned.
        if (i >= j)
            break;
        std::swap(a[i], a[j]);
        // Keys equal to the pivot are parked at the two ends, l..p on the left and q..r-1 on the
        // right.
        if (a[i].Key == v.Key)
            std::swap(a[++p], a[i]);
        if (v.Key == a[j].Key)
            std::swap(a[j], a[--q]);
    }
    // The pivot goes between the parts, and the parked equal keys are swapped in beside it.
    // Afterwards l..j holds only smaller keys and i..r only larger ones.
    std::swap(a[i], a[r]);
    j = i - 1;
    i = i + 1;
    for (int k = l; k <= p; k++, j--)
        std::swap(a[k], a[j]);
    for (int k = r - 1; k >= q; k--, i++)
        std::swap(a[k], a[i]);
    // Only the strictly smaller and larger parts recurse. For example, keys 2,1,2 become 1,2,2
    // after one pass, leaving just the single 1 to sort.
    ReferenceSort(a, l, j);
    ReferenceSort(a, i, r);
}

} // namespace

TEST_F(BusTraffic, RecordsOfEachProtocol) {
    Rows none(1);
    // A decoder with no rows still builds successfully, with zero records.
    ASSERT_TRUE(cqlmzyvBusTraffic::BuildMessages(none));
    EXPECT_EQ(none.MessageCount, 0);
    EXPECT_EQ(none.Messages.count, 0);

    Rows can(1);
    // Only frame-kind results become records, so the scalar adds none.
    can.AddScalar(u"FrameCount", cqlmString(u"1")); // not a frame
    // Nine data bytes with spaces around them; the record keeps the first eight.
    cqlmzyvWaveFormAnalysisResult* r = can.Frame(0.25, 1.0, 0x18DAF110, u" 01 02 03 04 05 06 07 08 09 ", 2);
    r->AddSubItem(u"IDE", 0, 0, 1, cqlmString(u"1"));
    r->AddSubItem(u"RTR", 0, 0, 0, cqlmString(u"0"));
    const _qlmZyvMessage& c = Only(can);
    // In this case 0x1 goes with the error count of 2 and 0x4 with IDE 1. 0x04000000 is in every
    // record of these tests and is written as 67108864 in the file.
    EXPECT_EQ(c.Status, 0x04000000u | 0x1u | 0x4u);
    EXPECT_EQ(c.TimeStamp, 40); // 1.0 microsecond in 25 ns units
    EXPECT_EQ(c.TickCount, 123456u);
    EXPECT_EQ(c.Marker, 0x89);
    EXPECT_EQ(c.Protocol, 1);
    EXPECT_EQ(c.GetId(), 0x18DAF110u);
    EXPECT_EQ(c.DataLength, 8);
    EXPECT_EQ(Bytes(c.Data, 8), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(c.ExtraIndex, -1);

    // With id 0x3C and three data bytes, the id and the first two bytes make the three header
    // bytes and the third is data. With one data byte, the header is the id and that byte, and no
    // data remain.
    Rows lin(12);
    lin.Frame(0, 10, 0x3C, u"11 22 33");
    const _qlmZyvMessage& l3 = Only(lin);
    EXPECT_EQ(Bytes(l3.Header, 3), "3C 11 22");
    EXPECT_EQ(l3.HeaderLength, 3);
    EXPECT_EQ(l3.DataLength, 1);
    EXPECT_EQ(l3.Data[0], 0x33);
    Rows lin1(12);
    lin1.Frame(0, 10, 0x3C, u"11");
    EXPECT_EQ(Only(lin1).HeaderLength, 2);
    EXPECT_EQ(lin1.Messages.data[0].DataLength, 0);

    // The first three data bytes become the header and the remaining two the data.
    Rows j1850(3);
    j1850.Frame(0, 10, 0, u"68 6A F1 01 00");
    const _qlmZyvMessage& j = Only(j1850);
    EXPECT_EQ(Bytes(j.Header, 3), "68 6A F1");
    EXPECT_EQ(j.HeaderLength, 3);
    EXPECT_EQ(j.DataLength, 2);
    EXPECT_EQ(Bytes(j.Data, 2), "01 00");

    // The two data bytes form the id low byte first, so A1 B2 gives 0xB2A1. The payload is also
    // kept in MessageExtra at index 0.
    Rows spi(20);
    spi.Frame(0, 10, 0, u"A1 B2");
    const _qlmZyvMessage& s = Only(spi);
    EXPECT_EQ(s.GetId(), 0xB2A1u);
    EXPECT_EQ(s.GetPayloadCount(), 2);
    EXPECT_EQ(s.ExtraIndex, 0);
    EXPECT_EQ(spi.MessageExtra.data[0].Bytes.count, 2);

    // A frame without data gets no MessageExtra entry.
    Rows i2c(21);
    i2c.Frame(0, 10, 0x50);
    const _qlmZyvMessage& i = Only(i2c);
    EXPECT_EQ(i.GetId(), 0x50u);
    EXPECT_EQ(i.ExtraIndex, -1); // no payload
    EXPECT_EQ(i.DataLength, 0);

    // Data given as 16-bit hex words are split high byte first, so 1234 ABCD gives 12 34 AB CD.
    // The id packs 0x2A, the cycle count 63 from bit 16, and three single-bit flags set by the Ch
    // B, PPI and Dyn sub-items. The header CRC 0x5AB is split as 5 and 0xAB, and the frame CRC is
    // stored low byte first.
    Rows fr(16);
    r = fr.Frame(10, 20, 0x2A, u"1234 ABCD");
    r->AddSubItem(u"CycCount", 0, 0, 63, cqlmString(u"63"));
    r->AddSubItem(u"Ch", 0, 0, 1, cqlmString(u"B"));
    r->AddSubItem(u"PPI", 0, 0, 1, cqlmString(u"1"));
    r->AddSubItem(u"Dyn", 0, 0, 1, cqlmString(u"1"));
    r->AddSubItem(u"H-CRC", 0, 0, 0x5AB, cqlmString(u"5AB"));
    r->AddSubItem(u"CRC", 0, 0, 0xABCDEF, cqlmString(u"ABCDEF"));
    r->AddSubItem(u"TSS(bits)", 0, 0, 7, cqlmString(u"7"));
    const _qlmZyvMessage& f = Only(fr);
    EXPECT_EQ(f.GetId(), 0x2Au | 63u << 16 | 1u << 23 | 1u << 27 | 1u << 29);
    EXPECT_EQ(f.FlexRayHeaderCrcHigh, 5);
    EXPECT_EQ(f.FlexRayHeaderCrcLow, 0xAB);
    EXPECT_EQ(Bytes(f.FlexRayFrameCrc, 3), "EF CD AB");
    EXPECT_EQ(f.FlexRayTssLength, 7);
    EXPECT_EQ(f.DataLength, 4);
    EXPECT_EQ(Bytes(f.Data, 4), "12 34 AB CD");
    ASSERT_EQ(f.ExtraIndex, 0);
    EXPECT_EQ(Bytes(fr.MessageExtra.data[0].Bytes.data, 4), "12 34 AB CD");
    // 10 microseconds in 12.5 ns units, high byte first.
    EXPECT_EQ(f.FlexRayFrameLength[0] * 256 + f.FlexRayFrameLength[1], 800);
}

// With equal keys the order of the result depends on the algorithm, so SortMessages must give
// exactly the reference's permutation. Ids record each record's first position, which lets the
// test check that. The seeded generator draws the same 50 arrays of 1 to 200 records on every run.
TEST_F(BusTraffic, SortIsTheThreeWayQuicksort) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const int n = 1 + static_cast<int>(random() % 200);
        std::vector<classSortableMessage> a(n), b;
        for (int k = 0; k < n; ++k) {
            // Every byte of each record is zeroed, so the fields not set here hold fixed values.
            std::memset(&a[k], 0, sizeof a[k]);
            // Keys run only from 0 to 11, so most arrays hold many equal keys.
            a[k].Key = static_cast<double>(random() % 12); // many equal keys
            a[k].Message.SetId(static_cast<uint32_t>(k));
        }
        b = a;
        cqlmzyvBusTraffic::SortMessages(a.data(), 0, n - 1);
        ReferenceSort(b.data(), 0, n - 1);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(a[k].Message.GetId(), b[k].Message.GetId());
            if (k > 0) {
                ASSERT_LE(a[k - 1].Key, a[k].Key);
            }
        }
    }
}

TEST_F(BusTraffic, OneDecoderKeepsItsOrderSeveralAreMerged) {
    Rows* can = Add(1);
    // Three frames ending at 3, 1 and 2 microseconds.
    can->Frame(0, 3, 3);
    can->Frame(0, 1, 1);
    can->Frame(0, 2, 2);
    // With one decoder, the records keep the order they were made in, so the first is still id 3.
    // Its key is the end time in seconds: 3 µs as 120 ticks of 25 ns, 3 * 40 * 2.5e-8 = 3e-6.
    ASSERT_TRUE(cqlmzyvBusTraffic::BuildSortedMessages(decoders, merged));
    ASSERT_EQ(framecnt, 3);
    EXPECT_EQ(messages.data[0].Message.GetId(), 3u);
    EXPECT_DOUBLE_EQ(messages.data[0].Key, 3 * 40 * 2.5e-8);

    Rows* spi = Add(20);
    spi->Frame(0, 1.5, 0, u"C1 C2");
    // A second decoder makes the build merge and sort by key. The SPI frame ending at 1.5 µs lands
    // at index 1, between the frames ending at 1 and 2.
    ASSERT_TRUE(cqlmzyvBusTraffic::BuildSortedMessages(decoders, merged));
    ASSERT_EQ(framecnt, 4);
    for (int k = 1; k < 4; ++k)
        EXPECT_LE(messages.data[k - 1].Key, messages.data[k].Key);
    // The payload travels with the merged record.
    const _qlmZyvMessage& m = messages.data[1].Message;
    EXPECT_EQ(m.Protocol, 20);
    // Its ExtraIndex points into the merged extra array, which holds just its two bytes.
    ASSERT_EQ(m.ExtraIndex, 0);
    ASSERT_EQ(extra.count, 1);
    EXPECT_EQ(Bytes(extra.data[0].Bytes.data, 2), "C1 C2");
}

TEST_F(BusTraffic, FileLines) {
    // With no decoders, the save writes the header block alone.
    EXPECT_EQ(Save(), header); // no frames: the header block alone

    Rows* can = Add(1);
    // Two frames at 1 and 2 µs (the second with an error), one at 1 µs for protocol 3, one at 3 µs
    // for protocol 20, and one for protocol 16 spanning 3 to 4 µs.
    can->Frame(0, 1.0, 0x123, u"05 1A 00");
    can->Frame(0, 2.0, 0x7FF, u"FF", 1);
    Add(3)->Frame(0, 1.0, 0, u"68 6A");
    Add(20)->Frame(0, 3.0, 0, u"A1 B2 C3");
    cqlmzyvWaveFormAnalysisResult* r = Add(16)->Frame(3.0, 4.0, 5, u"0102 0304 0506 0708 090A");
    r->AddSubItem(u"CycCount", 0, 0, 7, cqlmString(u"7"));
    r->AddSubItem(u"Sync", 0, 0, 1, cqlmString(u"1"));
    r->AddSubItem(u"Dyn", 0, 0, 1, cqlmString(u"1"));
    r->AddSubItem(u"H-CRC", 0, 0, 0x2AB, cqlmString(u"2AB"));
    r->AddSubItem(u"CRC", 0, 0, 0x123456, cqlmString(u"123456"));
    r->AddSubItem(u"TSS(bits)", 0, 0, 9, cqlmString(u"9"));
    // Rel Time is the time since the line before. 4e-06 minus 3e-06 comes out as
    // 9.999999999999997e-07 in doubles and is printed in full. The protocol 3 line comes first
    // although its key equals the first CAN frame's; the sort puts it there. Status 67108864 is
    // 0x04000000, and the error frame adds 1 with Er T. The FlexRay line shows Tframe 1e-06 from
    // its 1 µs span, a TSS of 9 bits as 9 × 12.5 ns = 1.125e-07, and Sync 1 in the fourth place of
    // 0-0-0-1-0.
    const std::string lines[] = {
        "1,1e-06,0,67108864,F,F,,J1850 VPW,,68,6A,,,,,,,,,,,,",
        "2,1e-06,0,67108864,F,F,,HS CAN,,123,F,F,05,1A,00,,,,,,,,",
        "3,2e-06,1e-06,67108865,T,F,,HS CAN,,,F,F,FF,,,,,,,,,,",
        "4,3e-06,1e-06,67108864,F,F,,,,,,,A1,B2,C3,,,,,,,,",
        "5,4e-06,9.999999999999997e-07,67108864,F,F,,FlexRay,,5,7,A,01 02 03 04 05 06 07 08 09 0A ,Y,Frame,"
        "0-0-0-1-0,2AB,123456,1e-06,1.125e-07,,,",
    };
    std::string expected = header;
    for (const std::string& line : lines) {
        expected += line + "\r\n";
        // Every line has the columns of its header.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 22) << line;
    }
    EXPECT_EQ(Save(), expected);
    // Saving built the merged records, five frames in all.
    EXPECT_EQ(framecnt, 5);
}

TEST_F(BusTraffic, TriggerMarkAndFailures) {
    Rows* can = Add(1);
    can->Frame(0, 1.0, 0x10);
    can->Frame(0, 2.0, 0x10, nullptr, 1);
    ASSERT_TRUE(cqlmzyvBusTraffic::BuildSortedMessages(decoders, merged));
    // The three bits are ORed in by hand after the build. With the base bit they give 67108864 +
    // 2097152 + 512 + 2 = 69206530, and the error frame gives one more.
    for (int k = 0; k < 2; ++k)
        messages.data[k].Message.Status |= 0x200000u | 0x200u | 0x2u;
    const std::string path = dir / "t.txt";
    // The file is written straight from the merged records with the notes "run 1", which appear in
    // the Notes line.
    ASSERT_TRUE(cqlmzyvBusTraffic::WriteBusTrafficFile(Utf16(path), cqlmString(u"run 1"), 5, merged));
    const std::string text = TempFolder::ReadBytes(path);
    EXPECT_NE(text.find("Notes,run 1\r\n"), std::string::npos);
    // Transmitted, bus error and trigger mark; with errors the Arb ID column shows the description.
    const std::string tail = std::string(8, ',') + ",,*,\r\n";
    EXPECT_NE(text.find("\r\n1,1e-06,0,69206530,F,T,CAN Bus Error,HS CAN,,10,F,F" + tail +
                        "2,2e-06,1e-06,69206531,T,T,CAN Bus Error,HS CAN,,CAN Bus Error,F,F" + tail),
              std::string::npos)
        << text;

    // A file that cannot be made is reported and leaves the old one.
    EXPECT_FALSE(
        cqlmzyvBusTraffic::WriteBusTrafficFile(Utf16(dir / "no/such/x.txt"), cqlmString(u""), 1, merged));
    TempFolder::WriteBytes(dir / "dir.txt", "old");
    // The path names the folder itself, which cannot be written as a file; the file already inside
    // it keeps its bytes.
    EXPECT_FALSE(cqlmzyvBusTraffic::WriteBusTrafficFile(Utf16(dir.Path()), cqlmString(u""), 1, merged));
    EXPECT_EQ(TempFolder::ReadBytes(dir / "dir.txt"), "old");
}

TEST_F(BusTraffic, LongI2CTransfersKeepTheirPayload) {
    // Two writes decoded by the I2C decoder: 4096 data bytes, and more than it keeps.
    const int kept = cqlmzyvWaveFormAnalysisI2C::MaxStoredBytes;
    const int lengths[] = {4096, kept + 3};
    std::vector<std::vector<uint8_t>> payloads;
    // Builds the data and clock levels of two transfers, with idle time before and after each.
    i2cspi_test::I2CWave w(2);
    w.Idle(20);
    std::mt19937 random(5);
    for (int n : lengths) {
        payloads.emplace_back(size_t(n));
        for (uint8_t& b : payloads.back())
            b = uint8_t(random());
        w.Transfer(0x50, false, payloads.back(), {});
        w.Idle(20);
    }
    cqlmzyvWaveForm sda, scl;
    i2cspi_test::FillCounts(sda, i2cspi_test::ToVolts(w.data, 0.2, 3.3), 1.0);
    i2cspi_test::FillCounts(scl, i2cspi_test::ToVolts(w.clk, 0.2, 3.3), 1.0);
    // The I2C decoder decodes the data trace using the clock trace. IDLengthBits 16 makes the
    // first two payload bytes the id, high byte first, as the GetId check below shows.
    auto* i2c = static_cast<cqlmzyvWaveFormAnalysisI2C*>(decoders.AddItem(new cqlmzyvWaveFormAnalysisI2C));
    i2cspi_test::Configure(*i2c, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
    i2c->IDLengthBits = 16;
    i2c->ClockTrace = &scl;
    i2c->Decode(&sda);
    // Save builds the merged records from the decoder's messages and writes the file checked at
    // the end of the loop.
    const std::string text = Save();

    ASSERT_EQ(i2c->MessageCount, 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t>& bytes = payloads[size_t(k)];
        // The second transfer is longer than the decoder keeps, so only MaxStoredBytes of it are
        // carried.
        const int carried = std::min(lengths[k], kept);
        const _qlmZyvMessage& m = i2c->Messages.data[k];
        EXPECT_EQ(m.Protocol, 21);
        EXPECT_EQ(m.GetId(), uint32_t(bytes[0]) << 8 | bytes[1]);
        EXPECT_EQ(m.GetPayloadCount(), carried);
        // Data holds the first eight payload bytes; both transfers are longer than that.
        EXPECT_EQ(m.DataLength, 8);
        EXPECT_EQ(Bytes(m.Data, 8), Bytes(bytes.data(), 8));
        ASSERT_EQ(m.ExtraIndex, k);
        const auto& extra = i2c->MessageExtra.data[k].Bytes;
        ASSERT_EQ(extra.count, carried);
        EXPECT_TRUE(std::equal(extra.data, extra.data + carried, bytes.begin()));
        // The export line shows the first eight bytes in the layout of the other protocols, with
        // no header bytes.
        std::string columns;
        for (int i = 0; i < 8; ++i)
            columns += "," + Bytes(&bytes[size_t(i)], 1);
        // After the status, Er F and Tx F, six empty columns stand for the description, network,
        // node and three header columns. The eight bytes follow, then empty Value, Trigger and
        // Signals columns: 23 columns in all.
        EXPECT_NE(text.find(",67108864,F,F,,,,,," + columns + ",,,\r\n"), std::string::npos);
    }
}
