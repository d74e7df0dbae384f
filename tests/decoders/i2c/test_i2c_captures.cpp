// The I2C decoder on real captures, checked against sigrok's I2C decoder
// output stored beside each capture: addresses, direction, data bytes,
// acknowledges and conditions, in order.

#include <gtest/gtest.h>
#include <unistd.h>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include <fstream>
#include <map>
#include <random>

#include "decoders/test_i2cspi_support.h"

using namespace i2cspi_test;

namespace {

// sigrok's annotations without the decoder prefix and the bare "Read" /
// "Write" lines, which repeat the address annotation's direction.
std::vector<std::string> SigrokEvents(const std::string& path) {
    std::vector<std::string> out;
    for (std::string line : ReadLines(path)) {
        if (line.rfind("i2c-1: ", 0) == 0)
            line = line.substr(7);
        if (line == "Read" || line == "Write" || line.empty())
            continue;
        out.push_back(line);
    }
    return out;
}

// The same events read back from the decoder's chart regions.
std::vector<std::string> DecodedEvents(const cqlmzyvWaveFormAnalysisI2C& d, double top) {
    const double bitBand = top, byteBand = top + 2 * 0.8;
    std::vector<std::string> out;
    bool inTransfer = false, read = false;
    std::string address;
    for (int n = 0; n < d.RegionCount; n++) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        const std::string label = r->Label() ? r->Label() : "";
        if (std::fabs(r->BandLow() - bitBand) < 1e-4) {
            if (label == "S") {
                out.push_back(inTransfer ? "Start repeat" : "Start");
                inTransfer = true;
            }
            continue;
        }
        if (std::fabs(r->BandLow() - byteBand) > 1e-4)
            continue;
        if (label.rfind("Addr:  0x", 0) == 0)
            address = label.substr(9);
        else if (label == "Addr: 10Bit")
            address = "10Bit";
        else if (label == "RD" || label == "WR") {
            read = label == "RD";
            out.push_back((read ? "Address read: " : "Address write: ") + address);
        } else if (label == "Ack")
            out.push_back("ACK");
        else if (label == "Nack" || label == "Err")
            out.push_back("NACK");
        else if (label.rfind("Data:  0x", 0) == 0)
            out.push_back((read ? "Data read: " : "Data write: ") + label.substr(9));
        else if (label == "Stop") {
            out.push_back("Stop");
            inTransfer = false;
        } else
            out.push_back("? " + label);
    }
    return out;
}

// What the rows must hold, from the reference events: one row per start
// ... stop, its data bytes, and its errors: every not-acknowledge except a
// master's after a byte it read, when a stop or repeated start follows.
struct ExpectedRow {
    std::string data;
    int bytes = 0;
    int errors = 0;
};

std::vector<ExpectedRow> ExpectedRows(const std::vector<std::string>& ev) {
    std::vector<ExpectedRow> rows;
    for (size_t k = 0; k < ev.size(); k++) {
        if (ev[k] == "Start")
            rows.emplace_back();
        if (rows.empty())
            continue;
        ExpectedRow& r = rows.back();
        if (ev[k].rfind("Data ", 0) == 0) {
            r.data += ev[k].substr(ev[k].size() - 2) + " ";
            r.bytes++;
        }
        if (ev[k] == "NACK") {
            const bool afterRead = k > 0 && ev[k - 1].rfind("Data read: ", 0) == 0;
            const bool ended = k + 1 < ev.size() && (ev[k + 1] == "Stop" || ev[k + 1] == "Start repeat");
            if (!(afterRead && ended))
                r.errors++;
        }
    }
    return rows;
}

void CheckRows(const cqlmzyvWaveFormAnalysisI2C& d, const std::vector<std::string>& ref) {
    const auto expected = ExpectedRows(ref);
    const auto rows = FrameRows(d);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); k++) {
        EXPECT_EQ(rows[k]->ErrorCount, expected[k].errors) << "row " << k;
        ASSERT_LE(expected[k].bytes, cqlmzyvWaveFormAnalysisI2C::MaxStoredBytes);
        EXPECT_EQ(Sub(rows[k], u"Data"), expected[k].data) << "row " << k;
        EXPECT_EQ(SubValue(rows[k], u"Len"), expected[k].bytes) << "row " << k;
        EXPECT_TRUE(Texts(rows[k]->Warnings).empty()) << "row " << k;
    }
}

bool HaveCapture(const std::string& path) {
    return FileExists(path) && ToolAvailable("sigrok-cli");
}

} // namespace

TEST(I2CCaptures, PotentiometerReadsAndWrites) {
    for (const char* name :
         {"ad5258_read_32_write_63_read_63.sr", "ad5258_read_32_write_63_read_63_directly_restart.sr"}) {
        const std::string path = CapturePath(std::string("i2c/potentiometer/analog_devices_ad5258/") + name);
        if (!HaveCapture(path))
            GTEST_SKIP() << "capture or sigrok-cli missing: " << path;
        LogicCapture cap;
        ASSERT_TRUE(ReadSigrokLogic(path, cap)) << name;
        ASSERT_GE(cap.Bit("SCL"), 0);
        ASSERT_GE(cap.Bit("SDA"), 0);
        const double step = 1e6 / cap.sampleRate;
        // Logic levels made analog: 0.1 V / 3.3 V, some rise time and noise.
        cqlmzyvWaveForm sda, scl;
        FillPoints(sda, ToVolts(cap.Line("SDA"), 0.1, 3.3, 0.7, 0.04, 3), step);
        FillPoints(scl, ToVolts(cap.Line("SCL"), 0.1, 3.3, 0.7, 0.04, 4), step);
        cqlmzyvWaveFormAnalysisI2C d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
        d.ClockTrace = &scl;
        d.Decode(&sda);

        const auto ref = SigrokEvents(path + ".sigrok.txt");
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(DecodedEvents(d, sda.GetMaxValue()), ref) << name;
        CheckRows(d, ref);
        for (auto* r : FrameRows(d)) {
            EXPECT_EQ(Sub(r, u"Address"), "1A");
            EXPECT_EQ(Sub(r, u"AddrLen"), "7");
        }
    }
}

TEST(I2CCaptures, EepromWithAnalogClock) {
    const std::string path =
        CapturePath("i2c/eeprom_24xx/microchip_24lc64/sainsmart_dds120_powerup_scl_analog.sr");
    if (!HaveCapture(path) || !ToolAvailable("unzip"))
        GTEST_SKIP() << "capture, sigrok-cli or unzip missing: " << path;
    LogicCapture cap;
    ASSERT_TRUE(ReadSigrokLogic(path, cap));
    std::vector<float> sclAnalog;
    // Channel 9 is "SCL analog", the oscilloscope's view of the clock.
    ASSERT_TRUE(ReadSigrokAnalog(path, 9, sclAnalog));
    ASSERT_EQ(sclAnalog.size(), cap.samples.size());
    const double step = 1e6 / cap.sampleRate;
    const auto sdaLevels = cap.Line("SDA");
    cqlmzyvWaveForm sda, scl;
    {
        // The instrument's analog channel lags its logic channels by three to
        // five samples (its SCL crosses mid-level that much after the logic
        // SCL changes). SDA is delayed by four samples, so that the two lines
        // line up as one oscilloscope would show them.
        const size_t lag = 4;
        std::vector<float> volts(sdaLevels.size());
        for (size_t i = 0; i < volts.size(); i++)
            volts[i] = sdaLevels[i < lag ? 0 : i - lag] ? 3.2f : 0.0f;
        FillCounts(sda, volts, step);
    }
    FillCounts(scl, sclAnalog, step);
    cqlmzyvWaveFormAnalysisI2C d;
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
    d.ClockTrace = &scl;
    d.Decode(&sda);

    const auto ref = SigrokEvents(path + ".sigrok.txt");
    ASSERT_GT(ref.size(), 8000u);
    const auto got = DecodedEvents(d, sda.GetMaxValue());
    EXPECT_EQ(got.size(), ref.size());
    size_t same = 0;
    while (same < got.size() && same < ref.size() && got[same] == ref[same])
        same++;
    if (same < got.size() || same < ref.size())
        ADD_FAILURE() << "first difference at event " << same << ": "
                      << (same < got.size() ? got[same] : "(none)") << " against "
                      << (same < ref.size() ? ref[same] : "(none)");
    CheckRows(d, ref);
    // The transfer begins at its start condition, not where the bus powered up.
    const auto rows = FrameRows(d);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0]->StartTime, 1428000 * step);
    EXPECT_LT(rows[0]->StartTime, 1428500 * step);
}

namespace {

// Writes the two lines as sigrok's raw binary input (bit 0 SCL, bit 1 SDA)
// and runs sigrok's I2C decoder on it.
std::vector<std::string> SigrokOnLines(const std::vector<uint8_t>& scl, const std::vector<uint8_t>& sda) {
    const std::string file =
        std::string(MORVANE_BINARY_DIR) + "/i2c_random-" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < scl.size(); i++)
            out.put(char(scl[i] | (sda[i] << 1)));
    }
    std::string text;
    RunCapture("sigrok-cli -I binary:numchannels=2:samplerate=1000000 -i " + ShellQuote(file) +
                   " -P i2c:scl=0:sda=1 -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:"
                   "data-read:data-write 2>/dev/null",
               text);
    std::remove(file.c_str());
    const std::string txt = file + ".txt";
    {
        std::ofstream out(txt);
        out << text;
    }
    auto events = SigrokEvents(txt);
    std::remove(txt.c_str());
    return events;
}

// The two lines as an oscilloscope shows them (high level in volts, slow edges, noise of that
// many volts), decoded, against sigrok's events on their levels.
void DecodeAgainstSigrok(const I2CWave& w, double high, double noise, unsigned seed,
                         cqlmzyvWaveFormAnalysisI2C& d, size_t leastEvents) {
    const auto ref = SigrokOnLines(w.clk, w.data);
    ASSERT_GT(ref.size(), leastEvents);
    cqlmzyvWaveForm sda, scl;
    FillPoints(sda, ToVolts(w.data, 0.1, high, 0.6, noise, seed), 1.0);
    FillPoints(scl, ToVolts(w.clk, 0.1, high, 0.6, noise, seed + 1), 1.0);
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
    d.ClockTrace = &scl;
    d.Decode(&sda);
    d.ClockTrace = nullptr; // the rows outlive the traces
    EXPECT_EQ(DecodedEvents(d, sda.GetMaxValue()), ref);
    CheckRows(d, ref);
}

} // namespace

TEST(I2CCaptures, RandomTrafficAgainstSigrok) {
    if (!ToolAvailable("sigrok-cli"))
        GTEST_SKIP() << "sigrok-cli missing";
    std::mt19937 rng(2024);
    auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
    I2CWave w(6);
    w.Idle(30);
    for (int t = 0; t < 120; t++) {
        w.Start();
        const int phases = 1 + (pick(4) == 0);
        for (int p = 0; p < phases; p++) {
            if (p > 0)
                w.RepeatedStart();
            const bool read = pick(2) == 1;
            w.Byte(uint8_t(pick(0x70) + 8) << 1 | (read ? 1 : 0), pick(10) == 0);
            const int n = pick(6);
            for (int k = 0; k < n; k++)
                w.Byte(uint8_t(pick(256)), read ? (k == n - 1) : (pick(8) == 0));
        }
        w.Stop();
        w.Idle(10 + pick(60));
    }
    cqlmzyvWaveFormAnalysisI2C d;
    DecodeAgainstSigrok(w, 5.0, 0.05, 11, d, 1000);
}

TEST(I2CCaptures, LongReadAgainstSigrok) {
    // A whole 32 Kbit EEPROM read in one transfer: the memory address 0x0000 written to device
    // 0x50, a repeated start, then 4096 bytes read, the master acknowledging all but the last.
    if (!ToolAvailable("sigrok-cli"))
        GTEST_SKIP() << "sigrok-cli missing";
    std::mt19937 rng(4096);
    std::vector<uint8_t> bytes(4096);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    std::vector<int> acks(bytes.size(), 0);
    acks.back() = 1;
    I2CWave w(6);
    w.Idle(30);
    w.Start();
    w.Byte(0x50 << 1, 0);
    w.Byte(0x00, 0);
    w.Byte(0x00, 0);
    w.RepeatedStart();
    w.Byte(0x50 << 1 | 1, 0);
    for (size_t k = 0; k < bytes.size(); k++)
        w.Byte(bytes[k], acks[k]);
    w.Stop();
    w.Idle(30);
    cqlmzyvWaveFormAnalysisI2C d;
    DecodeAgainstSigrok(w, 3.3, 0.04, 21, d, 8192);
    const auto rows = FrameRows(d);
    ASSERT_EQ(rows.size(), 1u);
    // The two memory address bytes are data of the same transfer.
    EXPECT_EQ(SubValue(rows[0], u"Len"), 2 + 4096);
}

namespace {

// The address phases of each transfer as sigrok's events give them (AddressPhases' form). sigrok
// names a header by its first seven bits: 11110xx starts a 10-bit address, whose low byte is the
// first byte written after a write header; a read header after a repeated start reads from the
// address last written in the transfer with the same two high bits, and names none without one.
std::vector<std::vector<std::string>> SigrokAddressPhases(const std::vector<std::string>& events) {
    std::vector<std::vector<std::string>> rows;
    std::map<int, int> written; // high bits -> 10-bit address, in this transfer
    int header = -1;            // a 10-bit write header waiting for its low byte
    auto hex = [](int v) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", unsigned(v));
        return std::string(text);
    };
    for (const std::string& e : events) {
        if (e == "Start") {
            rows.emplace_back();
            written.clear();
        }
        if (rows.empty())
            continue;
        const bool write = e.rfind("Address write: ", 0) == 0, read = e.rfind("Address read: ", 0) == 0;
        if (write || read) {
            const int a = std::stoi(e.substr(e.size() - 2), nullptr, 16);
            const bool tenBit = (a & 0x7C) == 0x78;
            if (!tenBit)
                rows.back().push_back(hex(a) + "/7/" + (read ? "RD" : "WR"));
            else if (write)
                header = a;
            else
                rows.back().push_back((written.count(a & 3) ? hex(written[a & 3]) : "-") + "/10/RD");
        } else if (e.rfind("Data write: ", 0) == 0 && header >= 0) {
            const int address = (header & 3) << 8 | std::stoi(e.substr(e.size() - 2), nullptr, 16);
            written[header & 3] = address;
            rows.back().push_back(hex(address) + "/10/WR");
            header = -1;
        }
    }
    return rows;
}

} // namespace

// Transfers at random between 10-bit and 7-bit devices, written and read in combined transfers:
// the address each phase names, against the addresses sigrok's events give.
TEST(I2CCaptures, TenBitAddressesAgainstSigrok) {
    if (!ToolAvailable("sigrok-cli"))
        GTEST_SKIP() << "sigrok-cli missing";
    std::mt19937 rng(1010);
    auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
    I2CWave w(6);
    w.Idle(30);
    for (int t = 0; t < 200; t++) {
        w.Start();
        int highBits = pick(4); // of the 10-bit device last written to, at first of any
        for (int p = 0, phases = 1 + pick(3); p < phases; p++) {
            if (p > 0)
                w.RepeatedStart();
            const int kind = pick(6);
            const bool read = kind >= 2 || (kind == 0 && pick(2) == 1);
            if (kind == 0) { // a 7-bit device
                w.Byte(uint8_t(pick(0x70) + 8) << 1 | (read ? 1 : 0), 0);
            } else if (kind == 1) { // a 10-bit device written to
                highBits = pick(4);
                w.Byte(uint8_t(0xF0 | highBits << 1), 0);
                w.Byte(uint8_t(pick(256)), 0);
            } else { // a 10-bit read header, mostly of the device last written to
                w.Byte(uint8_t(0xF1 | (kind == 5 ? pick(4) : highBits) << 1), 0);
            }
            for (int k = 0, n = 1 + pick(3); k < n; k++)
                w.Byte(uint8_t(pick(256)), read && k == n - 1);
        }
        w.Stop();
        w.Idle(10 + pick(60));
    }
    const auto ref = SigrokOnLines(w.clk, w.data);
    const auto expected = SigrokAddressPhases(ref);
    ASSERT_EQ(expected.size(), 200u);
    int named = 0, unnamed = 0;
    for (const auto& row : expected)
        for (const std::string& p : row) {
            named += p.find("/10/RD") != std::string::npos && p[0] != '-';
            unnamed += p.rfind("-/10/RD", 0) == 0;
        }
    EXPECT_GT(named, 20);
    EXPECT_GT(unnamed, 20);
    cqlmzyvWaveForm sda, scl;
    FillPoints(sda, ToVolts(w.data, 0.1, 3.3, 0.6, 0.04, 31), 1.0);
    FillPoints(scl, ToVolts(w.clk, 0.1, 3.3, 0.6, 0.04, 32), 1.0);
    cqlmzyvWaveFormAnalysisI2C d;
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeI2C);
    d.ClockTrace = &scl;
    d.Decode(&sda);
    d.ClockTrace = nullptr;
    const auto rows = FrameRows(d);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); k++)
        EXPECT_EQ(AddressPhases(rows[k]), expected[k]) << "row " << k;
}
