/*
 * Tests the I2C decoder end to end. I2CWave builds SDA and SCL levels sample by sample, and
 * ToVolts maps them to voltages. FillPoints or FillCounts load those voltages as waveforms at 1 us
 * per sample. The decoder, given SCL as its ClockTrace, decodes SDA into frame rows, overlay
 * regions and summary scalars. I2CBus bundles that path: the application's settings are applied
 * first, then an optional tweak, then the decode. The remaining tests build traces by hand to
 * check acknowledges, limits, 10-bit addressing, long or cut-off transfers, polarity, the database
 * and repeated decodes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_i2cspi_support.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace i2cspi_test;

namespace {

using Tweak = std::function<void(cqlmzyvWaveFormAnalysisI2C&)>;

// SDA and SCL of a synthetic bus at 1 us per sample, decoded with the
// settings the application gives an I2C decoder.
struct I2CBus {
    // Kept as members because dec holds a pointer to scl, and the region bands are placed relative
    // to sda's highest value.
    cqlmzyvWaveForm sda, scl;
    cqlmzyvWaveFormAnalysisI2C dec;

    // tau and noise shape the edges and add noise in ToVolts; invert flips every level so that the
    // bus rests low. The decode runs here, so tests only read results.
    I2CBus(const I2CWave& w, const Tweak& tweak = {}, double tau = 0, double noise = 0, bool invert = false) {
        std::vector<uint8_t> d = w.data, c = w.clk;
        if (invert) {
            for (auto& x : d)
                x ^= 1;
            for (auto& x : c)
                x ^= 1;
        }
        FillPoints(sda, ToVolts(d, 0.2, 3.3, tau, noise, 7), 1.0);
        FillPoints(scl, ToVolts(c, 0.2, 3.3, tau, noise, 8), 1.0);
        // Applied before the tweak so that a tweak can override any application setting.
        Configure(dec, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        dec.ClockTrace = &scl;
        if (tweak)
            tweak(dec);
        dec.Decode(&sda);
    }
    std::vector<cqlmzyvWaveFormAnalysisResult*> Rows() const { return FrameRows(dec); }
    // Byte-level regions sit 2 × 0.8 V above SDA's maximum; a 3.3 V maximum puts them at 4.9 V.
    // Bit regions sit at the maximum itself, and database names 4 × 0.8 V above it.
    double ByteBand() const { return sda.GetMaxValue() + 2 * 0.8; }
    std::vector<std::string> ByteLabels() const { return RegionLabels(dec, ByteBand()); }
};

// I2CWave(10) gives ten samples per half clock period (the short transfer tests use 2), and 40
// idle samples come before the first start condition.
I2CWave Wave() {
    I2CWave w(10);
    w.Idle(40);
    return w;
}

} // namespace

TEST(I2CDecoder, ColumnsAndProtocol) {
    cqlmzyvWaveFormAnalysisI2C d;
    EXPECT_EQ(d.ProtocolId(), 21);
    d.DefineColumns();
    // A second call must rebuild the columns rather than add to them, so there are still five.
    d.DefineColumns(); // cleared first
    const char* expected[][2] = {{"AddrLen", "I2C Address Length"},
                                 {"R/W", "I2C Read Write"},
                                 {"Address", "I2C Address"},
                                 {"Len", "Length of data"},
                                 {"Data", "Data"}};
    const int widths[] = {70, 60, 70, 80, 500};
    ASSERT_EQ(d.Columns.Count(), 5);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(Narrow(d.Columns.Item(k)->ShortName), expected[k][0]);
        EXPECT_EQ(Narrow(d.Columns.Item(k)->LongName), expected[k][1]);
        EXPECT_EQ(d.Columns.Item(k)->Width, widths[k]);
    }
}

TEST(I2CDecoder, WriteOfOneByte) {
    I2CWave w = Wave();
    // The acks list gives one acknowledge bit per data byte: 0 means acknowledged, and 1, SDA left
    // high, means not acknowledged.
    w.Transfer(0x50, false, {0x10}, {0});
    w.Idle(40);
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto* r = rows[0];
    EXPECT_EQ(Sub(r, u"AddrLen"), "7");
    EXPECT_EQ(SubValue(r, u"AddrLen"), 7);
    EXPECT_EQ(Sub(r, u"R/W"), "WR");
    EXPECT_EQ(SubValue(r, u"R/W"), 0);
    EXPECT_EQ(Sub(r, u"Address"), "50");
    EXPECT_EQ(SubValue(r, u"Address"), 0x50);
    EXPECT_EQ(Sub(r, u"Len"), "1");
    EXPECT_EQ(Sub(r, u"Data"), "10 ");
    EXPECT_EQ(Sub(r, u"Data (ASCII)"), "\x10");
    // The identifier is taken from the data bits; with one data byte it is that byte, 0x10.
    EXPECT_EQ(r->MessageId, 0x10);
    EXPECT_EQ(r->ErrorCount, 0);
    EXPECT_EQ(r->WarningCount, 0);
    // -1 means no database entry names the row.
    EXPECT_EQ(r->DatabaseIndex, -1);
    EXPECT_EQ(r->Kind, cqlmzyvWaveFormAnalysisResult::KindFrame);
    EXPECT_LT(r->StartTime, r->EndTime);
    EXPECT_LE(r->StartTime, r->IdStart);
    EXPECT_LE(r->IdEnd, r->EndTime);
    EXPECT_EQ(bus.dec.FrameCount, 1);

    EXPECT_EQ(bus.ByteLabels(),
              (std::vector<std::string>{"Addr:  0x50", "WR", "Ack", "Data:  0x10", "Ack", "Stop"}));
    const auto bits = RegionLabels(bus.dec, bus.sda.GetMaxValue());
    // S, 7 address bits, R/W, ack, 8 data bits, ack, and the clock pulse of the stop.
    ASSERT_EQ(bits.size(), 1u + 7 + 1 + 1 + 8 + 1 + 1);
    EXPECT_EQ(bits.front(), "S");
    // Start conditions use 0xE0E0, while address and stop labels use 0xC00000.
    EXPECT_EQ(RegionColour(bus.dec, "S"), 0xE0E0);
    EXPECT_EQ(RegionColour(bus.dec, "Addr:  0x50"), 0xC00000);
    EXPECT_EQ(RegionColour(bus.dec, "Stop"), 0xC00000);
    // The stop's clock pulse and the R/W and ack bits are marked as conditions.
    EXPECT_EQ(bus.dec.GetRegion(bus.dec.RegionCount - 2)->Colour(), 0xE0E0);

    // Summary: only the bus scalars, no frame or error totals.
    auto names = ScalarNames(bus.dec);
    // A transfer with no errors adds no frame or error totals to the summary.
    EXPECT_EQ(names, (std::vector<std::string>{"ThresholdCount", "EstBitRate", "DetectedBitRate",
                                               "BusUtilization", "SamplesPerBit"}));
}

TEST(I2CDecoder, NormalReadEndsWithoutError) {
    // The master does not acknowledge the last byte it reads, then stops:
    // the normal end of a read.
    I2CWave w = Wave();
    // The master acknowledges 0x20 and not 0x21, which ends the read.
    w.Transfer(0x1A, true, {0x20, 0x21}, {0, 1});
    w.Idle(40);
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Sub(rows[0], u"R/W"), "RD");
    EXPECT_EQ(SubValue(rows[0], u"R/W"), 1);
    EXPECT_EQ(Sub(rows[0], u"Data"), "20 21 ");
    EXPECT_EQ(rows[0]->ErrorCount, 0);
    EXPECT_EQ(bus.ByteLabels(), (std::vector<std::string>{"Addr:  0x1A", "RD", "Ack", "Data:  0x20", "Ack",
                                                          "Data:  0x21", "Nack", "Stop"}));
    // A Nack at the end of a read is drawn in the address colour, not in the error colour 0xFF
    // used for "Err".
    EXPECT_EQ(RegionColour(bus.dec, "Nack"), 0xC00000);
}

// Each of the 60 reads ends with a Nack. Since none counts as an error, the error limit never ends
// the decode early.
TEST(I2CDecoder, ManyReadsAreNotStoppedByTheErrorLimit) {
    I2CWave w = Wave();
    for (int k = 0; k < 60; k++) {
        w.Transfer(0x51, true, {uint8_t(k)}, {1});
        w.Idle(30);
    }
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 60u);
    for (int k = 0; k < 60; k++)
        EXPECT_EQ(SubValue(rows[k], u"Len"), 1) << k;
    EXPECT_EQ(bus.dec.ErrorTotal, 0);
}

TEST(I2CDecoder, MissingAcknowledgesAreErrors) {
    // addressAck is the acknowledge bit after the address byte, and errors is the number of errors
    // expected on the single row.
    struct Case {
        const char* what;
        bool read;
        std::vector<uint8_t> bytes;
        std::vector<int> acks;
        int addressAck;
        int errors;
        std::vector<int> bitsAfter = {}; // bits after the last byte, before the stop
    } cases[] = {
        {"slave refuses a written byte", false, {0x11, 0x22}, {1, 0}, 0, 1},
        {"slave refuses the last written byte", false, {0x11}, {1}, 0, 1},
        {"no slave answers a read address", true, {}, {}, 1, 1},
        {"read goes on after a not-acknowledge", true, {0x33, 0x44}, {1, 1}, 0, 1},
        {"read stopped a few bits after a not-acknowledge", true, {0x33}, {1}, 0, 1, {1, 0, 1}},
        {"read stopped one bit after a not-acknowledge", true, {0x33}, {1}, 0, 1, {1}},
    };
    for (const Case& c : cases) {
        I2CWave w = Wave();
        w.Start();
        // The 7-bit address 0x2C is shifted left with R/W in bit 0, giving 0x58 for a write and
        // 0x59 for a read.
        w.Byte(uint8_t(0x2C << 1 | (c.read ? 1 : 0)), c.addressAck);
        for (size_t k = 0; k < c.bytes.size(); k++)
            w.Byte(c.bytes[k], c.acks[k]);
        // Extra clocked bits that do not complete a byte before the stop.
        for (int b : c.bitsAfter)
            w.Bit(b);
        w.Stop();
        w.Idle(40);
        I2CBus bus(w);
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0]->ErrorCount, c.errors) << c.what;
        ASSERT_EQ(Texts(rows[0]->Errors).size(), size_t(c.errors)) << c.what;
        EXPECT_EQ(Texts(rows[0]->Errors)[0], "Ack Error") << c.what;
        const auto* err = FindRegion(bus.dec, "Err");
        ASSERT_NE(err, nullptr) << c.what;
        EXPECT_EQ(err->Colour(), 0xFF) << c.what;
        // The error spans the byte's last bit to its acknowledge bit.
        EXPECT_LT(rows[0]->ErrorStart, rows[0]->ErrorEnd) << c.what;
        // At ten samples per half clock period, one bit is 20 us, so the error covers about one
        // bit period, within 1 us.
        EXPECT_NEAR(rows[0]->ErrorEnd - rows[0]->ErrorStart, 20, 1) << c.what;
    }
}

TEST(I2CDecoder, ErrorLimitStopsTheDecode) {
    I2CWave w = Wave();
    for (int k = 0; k < 10; k++) {
        // Each write's only byte is not acknowledged, so each transfer adds one error.
        w.Transfer(0x40, false, {uint8_t(k)}, {1});
        w.Idle(30);
    }
    I2CBus bus(w, [](cqlmzyvWaveFormAnalysisI2C& d) { d.ErrorLimit = 3; });
    // The limit is reached when the fourth transfer starts; it stops there.
    EXPECT_EQ(bus.Rows().size(), 4u);
    EXPECT_EQ(bus.dec.ErrorTotal, 3);
}

TEST(I2CDecoder, RepeatedStartStaysInTheTransfer) {
    // Register write, repeated start, read of that register.
    I2CWave w = Wave();
    w.Start();
    // 0x1A << 1 is 0x34 for the write phase; the later | 1 gives 0x35 for the read phase.
    w.Byte(0x1A << 1, 0);
    w.Byte(0x00, 0);
    w.RepeatedStart();
    w.Byte(0x1A << 1 | 1, 0);
    w.Byte(0x20, 1);
    w.Stop();
    w.Idle(40);
    // With 8 identifier bits the id is the first data byte 0x00; with 16 bits it is the first two
    // data bytes, 0x00 then 0x20, across the repeated start.
    for (int idBits : {8, 16}) {
        I2CBus bus(w, [idBits](cqlmzyvWaveFormAnalysisI2C& d) { d.IDLengthBits = idBits; });
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 1u);
        const auto* r = rows[0];
        EXPECT_EQ(r->ErrorCount, 0);
        EXPECT_EQ(Sub(r, u"Len"), "2");
        EXPECT_EQ(Sub(r, u"Data"), "00 20 ");
        // The clock pulse of the repeated start is not an identifier bit.
        EXPECT_EQ(r->MessageId, idBits == 8 ? 0x00 : 0x0020);
        // Each address phase gives its own address fields.
        int rw = 0;
        for (int k = 0; k < r->SubItems.Count(); k++)
            if (Narrow(r->SubItems.Item(k)->Name()) == "R/W")
                rw++;
        EXPECT_EQ(rw, 2);
        EXPECT_EQ(bus.ByteLabels(),
                  (std::vector<std::string>{"Addr:  0x1A", "WR", "Ack", "Data:  0x00", "Ack", "Addr:  0x1A",
                                            "RD", "Ack", "Data:  0x20", "Nack", "Stop"}));
        // Index 1 asks for the second "S" region, the one the repeated start draws.
        EXPECT_NE(FindRegion(bus.dec, "S", 1), nullptr);
    }
}

TEST(I2CDecoder, TenBitAddresses) {
    // Write: 11110 01 0, then the address's low byte 0x34, then data 0x55.
    I2CWave w = Wave();
    w.Start();
    // High bits 01 from the header and low byte 0x34 give the address 0x134.
    w.Byte(0xF2, 0);
    w.Byte(0x34, 0);
    w.Byte(0x55, 0);
    w.Stop();
    w.Idle(40);
    // Read of the same device: header with write, low byte, repeated start,
    // header with read, data.
    w.Start();
    w.Byte(0xF2, 0);
    w.Byte(0x34, 0);
    w.RepeatedStart();
    // The same header with the read bit set, 0xF3, goes after the repeated start.
    w.Byte(0xF3, 0);
    w.Byte(0xAA, 0);
    w.Byte(0xBB, 1);
    w.Stop();
    w.Idle(40);
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Sub(rows[0], u"AddrLen"), "10");
    EXPECT_EQ(SubValue(rows[0], u"AddrLen"), 10);
    EXPECT_EQ(Sub(rows[0], u"Address"), "134");
    EXPECT_EQ(SubValue(rows[0], u"Address"), 0x134);
    // The address's second byte is counted as data.
    EXPECT_EQ(Sub(rows[0], u"Len"), "2");
    EXPECT_EQ(Sub(rows[0], u"Data"), "34 55 ");
    auto labels = bus.ByteLabels();
    ASSERT_GE(labels.size(), 4u);
    // labels[1] and labels[2] are the header's R/W and Ack, so the full address label only appears
    // once the low byte has been read.
    EXPECT_EQ(labels[0], "Addr: 10Bit");
    EXPECT_EQ(labels[3], "Addr:  0x134");

    // After the read header, the bytes are data, not an address.
    EXPECT_EQ(Sub(rows[1], u"Address"), "134");
    // The read row repeats the address written, and its data holds the low byte 0x34 plus both
    // bytes read.
    EXPECT_EQ(Sub(rows[1], u"Data"), "34 AA BB ");
    EXPECT_EQ(rows[1]->ErrorCount, 0);
    EXPECT_NE(FindRegion(bus.dec, "Data:  0xAA"), nullptr);
}

// A 10-bit read header after a repeated start (11110xx1) carries no second address byte: it
// reads from the device the transfer last wrote to with the same two high bits, and names no
// device when it wrote to none. Walked sample by sample (points), by jumps (counts) and in
// pieces (a long trace of every case).
TEST(I2CDecoder, TenBitReadHeaderNamesTheAddressWritten) {
    struct Case {
        const char* script;
        // Each string is address/address length/direction, with "-" when no address is known.
        std::vector<std::vector<std::string>> rows; // the address phases of each row
    };
    // Take "S F2 34 Sr F5 82 P": F2 writes with high bits 01 to 0x134, while F5 reads with high
    // bits 10, which were never written, so it names "-". In "S F6 01 Sr F6 02 Sr F7 33 P", the
    // read takes 0x302, the last write with high bits 11.
    const Case cases[] = {
        {"S F4 A5 Sr F5 82 B7 P", {{"2A5/10/WR", "2A5/10/RD"}}},
        {"S F5 82 P", {{"-/10/RD"}}},
        {"S F4 A5 P S F5 82 P", {{"2A5/10/WR"}, {"-/10/RD"}}},
        {"S F2 34 Sr F5 82 P", {{"134/10/WR", "-/10/RD"}}},
        {"S F4 A5 Sr F2 34 Sr F5 82 Sr F3 11 P", {{"2A5/10/WR", "134/10/WR", "2A5/10/RD", "134/10/RD"}}},
        {"S F4 A5 Sr F5 82 Sr F5 11 P", {{"2A5/10/WR", "2A5/10/RD", "2A5/10/RD"}}},
        {"S F6 01 Sr F6 02 Sr F7 33 P", {{"301/10/WR", "302/10/WR", "302/10/RD"}}},
        {"S A0 00 Sr F5 82 P", {{"50/7/WR", "-/10/RD"}}},
        {"S A1 82 P", {{"50/7/RD"}}},
    };
    auto phases = [](const cqlmzyvWaveFormAnalysisI2C& d) {
        std::vector<std::vector<std::string>> rows;
        for (const auto* r : FrameRows(d))
            rows.push_back(AddressPhases(r));
        return rows;
    };
    auto decode = [](cqlmzyvWaveFormAnalysisI2C& d, cqlmzyvWaveForm& sda, cqlmzyvWaveForm& scl) {
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.ClockTrace = &scl;
        d.Decode(&sda);
    };
    I2CWave all = Wave();
    std::vector<std::vector<std::string>> allRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        I2CWave w = Wave();
        PlayI2C(w, c.script);
        // Each case is also played 40 times into one long trace, and its expected rows are
        // repeated 40 times to match.
        for (int k = 0; k < 40; k++)
            PlayI2C(all, c.script);
        for (int k = 0; k < 40; k++)
            allRows.insert(allRows.end(), c.rows.begin(), c.rows.end());
        cqlmzyvWaveForm sdaPoints, sclPoints, sdaCounts, sclCounts;
        FillPoints(sdaPoints, ToVolts(w.data, 0.2, 3.3), 1.0);
        FillPoints(sclPoints, ToVolts(w.clk, 0.2, 3.3), 1.0);
        FillCounts(sdaCounts, ToVolts(w.data, 0.2, 3.3), 1.0);
        FillCounts(sclCounts, ToVolts(w.clk, 0.2, 3.3), 1.0);
        // stepping walks points sample by sample and jumping walks counts by jumps; both must give
        // the same address phases.
        cqlmzyvWaveFormAnalysisI2C stepping, jumping;
        decode(stepping, sdaPoints, sclPoints);
        decode(jumping, sdaCounts, sclCounts);
        EXPECT_EQ(phases(stepping), c.rows);
        EXPECT_EQ(phases(jumping), c.rows);
    }
    // The address named as the write names it, in upper-case hex, over the header's seven bits.
    {
        I2CWave w = Wave();
        PlayI2C(w, cases[0].script);
        I2CBus bus(w);
        const auto* r = bus.Rows().at(0);
        const cqlmzyvWaveFormAnalysisResultSubItem* read = nullptr;
        for (int k = 0; k < r->SubItems.Count(); k++)
            if (Narrow(r->SubItems.Item(k)->Name()) == "Address")
                read = r->SubItems.Item(k);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(Narrow(read->Text()), "2A5");
        // Index 1 picks the second 10-bit header region, the read header after the repeated start;
        // the read's Address field must span exactly that region.
        const auto* header = FindRegion(bus.dec, "Addr: 10Bit", 1);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(read->StartTime, header->StartTime());
        EXPECT_EQ(read->EndTime, header->EndTime());
        // The written low byte A5 counts as data, followed by both read bytes.
        EXPECT_EQ(Sub(r, u"Data"), "A5 82 B7 ");
    }
    cqlmzyvWaveForm sda, scl;
    FillCounts(sda, ToVolts(all.data, 0.2, 3.3), 1.0);
    FillCounts(scl, ToVolts(all.clk, 0.2, 3.3), 1.0);
    cqlmzyvWaveFormAnalysisI2C pieces;
    // This setting makes the decode walk the long trace in pieces; at least two must be joined,
    // and the rows must still match a single walk.
    pieces.Tuning.Walk = {2, 0, 1000, 1, 4};
    decode(pieces, sda, scl);
    EXPECT_GE(pieces.PiecesJoined, 2);
    EXPECT_EQ(phases(pieces), allRows);
}

TEST(I2CDecoder, IdentifierBitOrder) {
    for (int ordering : {0, 1}) {
        I2CWave w = Wave();
        // The first data byte 0x80 is the identifier; reversed bit order turns 10000000 into
        // 00000001, which is 0x01.
        w.Transfer(0x22, false, {0x80, 0xFF}, {0, 0});
        w.Idle(40);
        I2CBus bus(w, [ordering](cqlmzyvWaveFormAnalysisI2C& d) {
            d.DataBitOrdering = ordering;
            d.DataLengthBits = 8;
        });
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->MessageId, ordering == 0 ? 0x80 : 0x01);
        // Words are sent most significant bit first whatever the identifier order.
        EXPECT_EQ(Sub(rows[0], u"Data"), "80 FF ");
    }
}

TEST(I2CDecoder, LongTransfers) {
    // Up to MaxStoredBytes data bytes are kept; "Len" always counts them all.
    const int kept = cqlmzyvWaveFormAnalysisI2C::MaxStoredBytes;
    // The list covers lengths around 255 and 256, a large round size, and both sides of the
    // storage limit.
    for (int n : {254, 255, 256, 4096, kept, kept + 1, kept + 70}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes(n);
        for (int k = 0; k < n; k++)
            bytes[k] = uint8_t(1 + k % 255); // no zero byte, so the ASCII text holds them all
        // Two samples per half clock period keep the longest transfers small, as counts.
        I2CWave w(2);
        w.Idle(20);
        w.Transfer(0x33, false, bytes, {});
        w.Idle(20);
        cqlmzyvWaveForm sda, scl;
        FillCounts(sda, ToVolts(w.data, 0.2, 3.3), 1.0);
        FillCounts(scl, ToVolts(w.clk, 0.2, 3.3), 1.0);
        cqlmzyvWaveFormAnalysisI2C dec;
        Configure(dec, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        dec.ClockTrace = &scl;
        dec.Decode(&sda);
        auto rows = FrameRows(dec);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(dec.FrameCount, 1);
        EXPECT_EQ(Sub(rows[0], u"Len"), std::to_string(n));
        EXPECT_EQ(SubValue(rows[0], u"Len"), n);
        const int shown = std::min(n, kept);
        const std::string data = Sub(rows[0], u"Data");
        // Each shown byte takes three characters, two hex digits and a space.
        ASSERT_EQ(data.size(), size_t(shown) * 3);
        char last[8];
        std::snprintf(last, sizeof last, "%02X ", bytes[size_t(shown) - 1]);
        EXPECT_EQ(data.substr(data.size() - 3), last);
        EXPECT_EQ(data.substr(0, 6), "01 02 ");
        // The ASCII field has one character per shown byte, not per byte sent.
        EXPECT_EQ(rows[0]->FindSubItem(u"Data (ASCII)")->Text().Length(), shown);
        const auto warnings = Texts(rows[0]->Warnings);
        if (n > kept)
            EXPECT_EQ(warnings, std::vector<std::string>{"Message Length Warning (truncated)"});
        else
            EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(rows[0]->ErrorCount, 0);
    }
}

TEST(I2CDecoder, TransferWithoutStop) {
    I2CWave w = Wave();
    w.Transfer(0x10, false, {0x01}, {0});
    w.Idle(40);
    w.Start();
    w.Byte(0x10 << 1, 0);
    w.Byte(0x02, 0);
    w.Idle(40);
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Sub(rows[1], u"Len"), "<none>");
    EXPECT_EQ(rows[1]->EndTime, rows[1]->StartTime);
    EXPECT_EQ(rows[1]->MessageId, 0);
    EXPECT_EQ(rows[1]->WarningCount, 0);
    EXPECT_EQ(rows[1]->ErrorCount, 0);
    // Gap fields of the second transfer.
    EXPECT_FALSE(rows[0]->HasGap);
    EXPECT_TRUE(rows[1]->HasGap);
    EXPECT_EQ(rows[1]->GapPreviousEnd, rows[0]->EndTime);
    EXPECT_EQ(rows[1]->GapFrameStart, rows[1]->StartTime);
    // The gap runs from the first row's end to the second row's start.
    EXPECT_DOUBLE_EQ(rows[1]->GapLength, rows[1]->StartTime - rows[0]->EndTime);
}

TEST(I2CDecoder, NothingToDecode) {
    I2CWave w = Wave();
    w.Transfer(0x10, false, {0x01}, {0});
    w.Idle(40);
    {
        // No clock trace: nothing at all, not even the pre-scan.
        cqlmzyvWaveForm sda;
        FillPoints(sda, ToVolts(w.data, 0, 3.3), 1.0);
        cqlmzyvWaveFormAnalysisI2C d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.Decode(&sda);
        EXPECT_EQ(d.Results.Count(), 0);
        // A null trace is passed as well; the test only requires the call to return.
        d.Decode(nullptr);
    }
    {
        // A clock that never toggles: only the crossing count.
        cqlmzyvWaveForm sda, scl;
        FillPoints(sda, ToVolts(w.data, 0, 3.3), 1.0);
        // SCL is held high at 3.3 V for the whole length of SDA.
        FillPoints(scl, std::vector<double>(w.Size(), 3.3), 1.0);
        cqlmzyvWaveFormAnalysisI2C d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.ClockTrace = &scl;
        d.Decode(&sda);
        EXPECT_EQ(ScalarNames(d), std::vector<std::string>{"ThresholdCount"});
        EXPECT_TRUE(FrameRows(d).empty());
    }
    {
        // Empty traces.
        cqlmzyvWaveForm sda, scl;
        cqlmzyvWaveFormAnalysisI2C d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.ClockTrace = &scl;
        d.Decode(&sda);
        EXPECT_TRUE(FrameRows(d).empty());
    }
}

TEST(I2CDecoder, ShorterClockTraceEndsTheWalk) {
    I2CWave w = Wave();
    w.Transfer(0x10, false, {0x01}, {0});
    w.Idle(40);
    // The clock trace is cut here, after the first transfer and its idle, so the walk ends before
    // the second transfer.
    const size_t firstEnd = w.Size();
    w.Transfer(0x11, false, {0x02}, {0});
    w.Idle(40);
    cqlmzyvWaveForm sda, scl;
    FillPoints(sda, ToVolts(w.data, 0.2, 3.3), 1.0);
    std::vector<uint8_t> clk(w.clk.begin(), w.clk.begin() + long(firstEnd));
    FillPoints(scl, ToVolts(clk, 0.2, 3.3), 1.0);
    cqlmzyvWaveFormAnalysisI2C d;
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
    d.ClockTrace = &scl;
    d.Decode(&sda);
    ASSERT_EQ(FrameRows(d).size(), 1u);
    EXPECT_EQ(Sub(FrameRows(d)[0], u"Data"), "01 ");
}

TEST(I2CDecoder, PolarityNoiseAndSlowEdges) {
    I2CWave w = Wave();
    w.Transfer(0x3C, false, {0xA5, 0x5A}, {0, 0});
    w.Idle(30);
    w.Transfer(0x3C, true, {0xC3}, {1});
    w.Idle(40);
    struct Case {
        const char* what;
        double tau, noise;
        bool invert, manual;
    } cases[] = {{"sharp", 0, 0, false, false},
                 {"slow edges and noise", 2.0, 0.08, false, false},
                 {"bus resting low, automatic thresholds", 0, 0, true, false},
                 {"bus resting low, manual thresholds", 0, 0, true, true}};
    for (const Case& c : cases) {
        I2CBus bus(
            w,
            [&c](cqlmzyvWaveFormAnalysisI2C& d) {
                if (c.manual) {
                    // Thresholds set by hand leave the polarity as configured.
                    d.AutoThreshold = false;
                    d.Inverted = false;
                    d.ThresholdRising = d.ThresholdFalling = 1.75;
                    d.RearmA = 2.0;
                    d.RearmB = 1.5;
                }
            },
            c.tau, c.noise, c.invert);
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 2u) << c.what;
        EXPECT_EQ(Sub(rows[0], u"Data"), "A5 5A ") << c.what;
        EXPECT_EQ(Sub(rows[0], u"Address"), "3C") << c.what;
        EXPECT_EQ(Sub(rows[1], u"Data"), "C3 ") << c.what;
        EXPECT_EQ(Sub(rows[1], u"R/W"), "RD") << c.what;
        EXPECT_EQ(rows[0]->ErrorCount + rows[1]->ErrorCount, 0) << c.what;
        // Inverted is true for a bus resting high. Automatic thresholds set it from the trace,
        // while manual thresholds keep the false the tweak set, which matches a bus resting low.
        EXPECT_EQ(bus.dec.Inverted, !c.invert) << c.what;
    }
}

TEST(I2CDecoder, BusBusyMostOfTheTime) {
    // A long read of zeros keeps SDA low most of the time; the automatic
    // thresholds still see a bus that rests high.
    I2CWave w(10);
    w.Idle(5);
    w.Transfer(0x50, true, std::vector<uint8_t>(40, 0x00), std::vector<int>(39, 0));
    w.Idle(5);
    std::vector<uint8_t> sdaLevels = w.data;
    size_t low = 0;
    for (uint8_t x : sdaLevels)
        low += x == 0;
    // More than half of the SDA samples are low, so the low level is the more common one.
    ASSERT_GT(low * 2, sdaLevels.size());
    I2CBus bus(w);
    EXPECT_TRUE(bus.dec.Inverted);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Sub(rows[0], u"Len"), "40");
    EXPECT_EQ(rows[0]->ErrorCount, 0);
}

TEST(I2CDecoder, BusPoweringUpStartsNothing) {
    // Both lines low at first, then the pull-ups bring them up (SDA after
    // SCL), then one transfer: its row begins at its start condition.
    I2CWave w(10);
    // c and d are the levels Hold writes for clock and data.
    w.c = 0;
    w.d = 0;
    w.Hold(200);
    w.c = 1;
    w.Hold(50);
    w.d = 1;
    w.Hold(300);
    const double start = double(w.Size()) + 10; // Start() holds h samples before SDA falls
    w.Transfer(0x21, false, {0x42}, {0});
    w.Idle(40);
    I2CBus bus(w);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->StartTime, start);
    EXPECT_EQ(Sub(rows[0], u"Data"), "42 ");
}

TEST(I2CDecoder, DatabaseNamesTransfers) {
    const std::string path = std::string(MORVANE_BINARY_DIR) + "/i2c_test.mrdb";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // One database entry: id 77 with mask FF, named Wiper on node Pot. The first transfer's
        // data byte 0x77 matches it; the second's 0x78 does not.
        std::fputs("Id,Mask,Name,Node\r\n77,FF,Wiper,Pot\r\n", f);
        std::fclose(f);
    }
    cqlmzyvWaveformDataBase db;
    db.Path.SetFromUtf8(path.c_str());
    ASSERT_TRUE(db.LoadFromFile(cqlmString(u"")));
    I2CWave w = Wave();
    w.Transfer(0x2E, false, {0x77, 0x01}, {0, 0});
    w.Idle(30);
    w.Transfer(0x2E, false, {0x78}, {0});
    w.Idle(40);
    I2CBus bus(w, [&db](cqlmzyvWaveFormAnalysisI2C& d) { d.Database = &db; });
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->DatabaseIndex, 0);
    EXPECT_EQ(rows[1]->DatabaseIndex, -1);
    const auto* name = FindRegion(bus.dec, "Pot: Wiper");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Colour(), 0xFFFFFF);
    EXPECT_EQ(name->StartTime(), rows[0]->StartTime);
    EXPECT_EQ(name->EndTime(), rows[0]->EndTime);
    // The database name band sits 4 × 0.8 V above SDA's maximum, above the byte labels.
    EXPECT_NEAR(name->BandLow(), bus.sda.GetMaxValue() + 4 * 0.8, 1e-4);
    // Deletes the file written for this test.
    std::remove(path.c_str());
}

TEST(I2CDecoder, DecodingTwiceGivesTheSameRows) {
    I2CWave w = Wave();
    w.Transfer(0x12, false, {0x34}, {0});
    w.Idle(40);
    cqlmzyvWaveForm sda, scl;
    FillPoints(sda, ToVolts(w.data, 0.2, 3.3), 1.0);
    FillPoints(scl, ToVolts(w.clk, 0.2, 3.3), 1.0);
    std::vector<int> regions;
    for (int pass = 0; pass < 2; pass++) {
        cqlmzyvWaveFormAnalysisI2C d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.ClockTrace = &scl;
        int calls = 0;
        // Counts progress calls only; the arguments are ignored.
        d.ProgressCallback = [&calls](int, int) { return ++calls; };
        d.Decode(&sda);
        ASSERT_EQ(FrameRows(d).size(), 1u);
        EXPECT_EQ(Sub(FrameRows(d)[0], u"Data"), "34 ");
        regions.push_back(d.RegionCount);
    }
    // A fresh decoder on the same traces must draw the same number of regions on both passes.
    EXPECT_EQ(regions[0], regions[1]);
}
