/*
 * Tests for the CAN frame generator: the bit sequence it builds (CRCs, dynamic and fixed stuff
 * bits, stuff count, DLC, ESI position) and the samples it renders from those bits. Each test
 * fills `Message` on a `Gen`, calls `BuildFrameBits` to fill `Bits`/`BitCount` and the indices
 * `CRCFieldStart`, `ESIIndex` and `AfterCRCIndex`, and calls `RenderSamples` only after that to
 * turn the bits into `Samples` spaced by `SampleInterval`. The helpers in the unnamed namespace
 * print bits as text, remove dynamic stuff bits, and read fields most significant bit first, so
 * the tests can check fields at their unstuffed positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cqlmwaveGenerateCANWaveform.h"

namespace {

using Gen = cqlmwaveGenerateCANWaveform;

// Prints the first `BitCount` entries of `Bits` as '0'/'1' characters so a frame can be compared
// with a reference string; any value other than 0 or 1 would print as another character.
std::string BitString(const Gen& g) {
    std::string s;
    for (int i = 0; i < g.BitCount; i++)
        s += char('0' + g.Bits[i]);
    return s;
}

// `DataLength` is the vector size cast to `uint8_t`, and the copy writes every byte into `m.Data`
// with no check against the size of that array.
void SetData(Gen::stMessage& m, const std::vector<uint8_t>& data) {
    m.DataLength = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}

// Bytes 0, 1, …, n-1: for example, `Counting(3)` gives {0, 1, 2}, and values past 255 wrap.
std::vector<uint8_t> Counting(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return v;
}

// Eight bits per character, most significant first: '1' (0x31) gives 0,0,1,1,0,0,0,1.
std::vector<uint8_t> MsbBits(const char* text) {
    std::vector<uint8_t> bits;
    for (const char* p = text; *p; p++)
        for (int b = 7; b >= 0; b--)
            bits.push_back(static_cast<uint8_t>((*p >> b) & 1));
    return bits;
}

// Removes the dynamic stuff bits of a sequence (the bit after five equal bits).
std::vector<uint8_t> Destuff(const uint8_t* bits, int n) {
    std::vector<uint8_t> out;
    int run = 0;
    // With `last` at -1, the first bit never matches, so it always starts a run of length 1.
    int last = -1;
    for (int i = 0; i < n; i++) {
        // After five equal bits the current bit is the stuff bit: it is dropped but starts the
        // next run. For example, "0000010" yields "000000".
        if (run == 5) {
            run = 1;
            last = bits[i];
            continue;
        }
        run = bits[i] == last ? run + 1 : 1;
        last = bits[i];
        out.push_back(bits[i]);
    }
    return out;
}

// Reads `width` bits from `from` onward, most significant first, with no bounds check: bits 1,0,1
// give 5.
uint32_t Field(const std::vector<uint8_t>& bits, size_t from, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 1) | bits[from + static_cast<size_t>(i)];
    return v;
}

} // namespace

// The three CRCs over the ASCII bits of "123456789" must equal the published check values, with 0
// passed as the last argument each time.
TEST(CanGenerator, CrcCheckValuesOfTheStandard) {
    const std::vector<uint8_t> bits = MsbBits("123456789");
    const int n = static_cast<int>(bits.size());
    EXPECT_EQ(Gen::ComputeCrc(bits.data(), n, Gen::kCrc15Poly, 15, 0), 0x059Eu);
    EXPECT_EQ(Gen::ComputeCrc(bits.data(), n, Gen::kCrc17Poly, 17, 0), 0x04F03u);
    EXPECT_EQ(Gen::ComputeCrc(bits.data(), n, Gen::kCrc21Poly, 21, 0), 0x0ED841u);
}

// Counts 0 to 23 check that the 3-bit code is the Gray code of count mod 8 and that the parity bit
// equals the count's lowest bit. For example, count 11 gives 0b010 with parity 1. `g` and `p`
// start at -1 so that an output which is never written fails.
TEST(CanGenerator, StuffCountGrayCodeAndParity) {
    const int gray[8] = {0b000, 0b001, 0b011, 0b010, 0b110, 0b111, 0b101, 0b100};
    const int parity[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int count = 0; count < 24; count++) {
        int g = -1, p = -1;
        Gen::StuffCountCode(count, g, p);
        EXPECT_EQ(g, gray[count % 8]) << count;
        EXPECT_EQ(p, parity[count % 8]) << count;
    }
}

// Frame bit sequences of an independent bit-serial reference (ACK slot dominant). The frames of
// the real captures in captures/can were checked bit for bit against what the captures carry.
struct ReferenceFrame {
    const char* name;
    uint32_t id;
    // `esiActive` is copied to `Message.ESI`, which makes the ESI bit dominant (see the ESI test
    // below); `iso` is copied to `UseISO`.
    bool extended, remote, fd, brs, esiActive, iso;
    std::vector<uint8_t> data;
    // Expected frame bits as a '0'/'1' string, stuff bits included.
    const char* bits;
};

// Lets gtest print a parameter by its `name` instead of dumping the whole struct.
void PrintTo(const ReferenceFrame& r, std::ostream* os) {
    *os << r.name;
}

class CanGeneratorReference : public ::testing::TestWithParam<ReferenceFrame> {};

TEST_P(CanGeneratorReference, BuildsTheReferenceBits) {
    const ReferenceFrame& r = GetParam();
    Gen g;
    g.Message.Identifier = r.id;
    g.Message.IsExtended = r.extended;
    g.Message.IsRemote = r.remote;
    g.Message.IsCANFD = r.fd;
    g.Message.BRS = r.brs;
    g.Message.ESI = r.esiActive;
    g.Message.UseISO = r.iso;
    // Sets the ACK slot to dominant, as in the reference strings.
    g.Message.FillAckBit = 1;
    SetData(g.Message, r.data);
    // The remote reference has no data bytes but a DLC of 4, so the length is set after `SetData`
    // has written 0.
    if (r.remote)
        g.Message.DataLength = 4;
    g.BuildFrameBits();
    EXPECT_EQ(BitString(g), r.bits);
}

// The lambda names each instance after its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Frames, CanGeneratorReference,
    ::testing::Values(
        // The CRC 0x1460 ends on five dominant bits: a stuff bit follows it.
        ReferenceFrame{"classic_123_crc_ends_in_five", 0x123, false, false, false, false, false, true,
                       Bytes({0x08}), "0001001000110000010100001000001101000110000011011111111111"},
        ReferenceFrame{
            "capture_classic_222", 0x222, false, false, false, false, false, true,
            Bytes({0x00, 0x11, 0x22, 0x33, 0x44}),
            "001000100010000011010000010000010100010010001000110011010001001100110110110101011111111111"},
        ReferenceFrame{
            "capture_extended_11223344", 0x11223344, true, false, false, false, false, true,
            Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
            "010001001000111000110011010001000001011100000100000101000100100010001100110100010001010101011"
            "001100001101001100001011111111111"},
        ReferenceFrame{"extended_remote_dlc4",
                       0x1ABCDEF0,
                       true,
                       true,
                       false,
                       false,
                       false,
                       true,
                       {},
                       "01101010111110100110111101111000010001000011000011001011011111111111"},
        ReferenceFrame{
            "capture_fd_extended_64", 0x42, true, false, true, false, true, true, Counting(64),
            "000001000001001100000100000101000010010001111000001000001000001100000101000001001100000110000"
            "010010100000111000001011100001000001001001000010100000110110000110000010110100001110000011111"
            "000010000010010001000100100001001100010100000110101000101100001011100011000001011001000110100"
            "001101100011100000111101000111100001111100010000010010000100100010001000110010010000100101001"
            "001100010011100101000001101001001010100010101100101100001011010010111000101111001100000101100"
            "010011001000110011001101000011010100110110001101110011100000111100100111010001110110011110000"
            "111101001111100001111101011110110101110100110101100111011011111111111"},
        ReferenceFrame{
            "capture_fd_standard_8_brs", 0x42, false, false, true, true, true, true, Counting(8),
            "000001100001000101010000010000010000010001000001010000010011000001100000100101000001110000010"
            "1110011011101010110101101111011011111111111"},
        ReferenceFrame{
            "fd_non_iso_20_bytes", 0x7E0, false, false, true, false, true, false,
            Bytes({0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA,
                   0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}),
            "011111010000010010001011010101011010101001010101101010100101010110101010010101011010101001010"
            "101101010100101010110101010010101011010101001010101101010100101010110101010010101011010101011"
            "01100111011101101011100101011111111111"},
        ReferenceFrame{
            "fd_extended_brs_many_header_stuffs", 0x05F7078, true, false, true, true, false, true,
            Bytes({1, 2, 3}),
            "000001001011111011011100000111110000011011001100000100100000101000001001100000110010000011100"
            "11110101011111111111"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unstuffed, ESI sits at index 36 of an extended FD frame (SOF 1, base ID 11, SRR, IDE, ID
// extension 18, RRS, FDF, res, BRS). The five stuff bits move it to 41 and BRS to 40. Changing
// `ESI` flips only that bit, since the stuffing before it stays the same.
TEST(CanGenerator, EsiIndexCountsTheStuffBitsBeforeIt) {
    // Five stuff bits precede the ESI bit of this extended header.
    Gen g;
    g.Message.Identifier = 0x05F7078;
    g.Message.IsExtended = 1;
    g.Message.IsCANFD = 1;
    g.Message.BRS = 1;
    g.BuildFrameBits();
    EXPECT_EQ(g.ESIIndex, 41);
    EXPECT_EQ(g.Bits[40], 1); // BRS
    EXPECT_EQ(g.Bits[41], 1); // ESI recessive: error-passive node
    g.Message.ESI = 1;
    g.BuildFrameBits();
    EXPECT_EQ(g.ESIIndex, 41);
    EXPECT_EQ(g.Bits[41], 0);
}

// `InsertStuffBits` returns the number of bits it inserted. A stuff bit counts as the first bit of
// the next run: in "1111100000" the stuff 0 plus four zeros make five, so a second stuff bit
// follows.
TEST(CanGenerator, StuffBitFollowsFiveEqualBitsWhateverComesNext) {
    struct Case {
        const char* in;
        const char* out;
        int stuffed;
    } cases[] = {
        {"000000", "0000010", 1},   // same value follows
        {"0000011", "00000111", 1}, // the other value follows: stuffed all the same
        {"1111100000", "111110000010", 2},
        {"0101", "0101", 0},
        {"00000", "000001", 1}, // the end of a classic CRC is tested once more
    };
    for (const Case& c : cases) {
        Gen g;
        for (const char* p = c.in; *p; p++)
            g.AppendBit(*p - '0');
        EXPECT_EQ(g.InsertStuffBits(), c.stuffed) << c.in;
        EXPECT_EQ(BitString(g), c.out) << c.in;
    }
    // In CAN FD the fixed stuff bit replaces the trailing one.
    Gen fd;
    // In CAN FD, five trailing equal bits at the end get no dynamic stuff bit.
    fd.Message.IsCANFD = 1;
    for (int i = 0; i < 5; i++)
        fd.AppendBit(0);
    EXPECT_EQ(fd.InsertStuffBits(), 0);
    EXPECT_EQ(BitString(fd), "00000");
}

// Each fixed stuff bit is the complement of the bit before it. The first goes at `CRCFieldStart`
// (a 1 after the 0) and one follows every four bits, so nine zeros become 4 + 1 + 4 + 1 + 1.
TEST(CanGenerator, FixedStuffBitsOpenTheCrcFieldAndFollowEveryFourBits) {
    Gen g;
    for (const char* p = "10"
                         "000000000";
         *p; p++)
        g.AppendBit(*p - '0');
    g.CRCFieldStart = 2;
    g.InsertFixedStuffBits();
    EXPECT_EQ(BitString(g), "10"
                            "1"
                            "0000"
                            "1"
                            "0000"
                            "1"
                            "0");
}

// ISO fields hold a 4-bit stuff count plus the CRC, with one fixed stuff bit per started group of
// four bits: 4 + 17 = 21 bits take 6, and 4 + 21 = 25 take 7. Non-ISO fields have no stuff count:
// 17 bits take 5 and 21 take 6. CRC-17 serves lengths up to 16 bytes and CRC-21 serves 20 bytes
// and more.
TEST(CanGenerator, CrcLengthFollowsTheDataLengthAndFormat) {
    struct Case {
        int length;
        bool iso;
        int fieldBits; // stuff count, CRC and fixed stuff bits
    } cases[] = {
        {0, true, 4 + 17 + 6},  {16, true, 4 + 17 + 6}, {20, true, 4 + 21 + 7},
        {64, true, 4 + 21 + 7}, {16, false, 17 + 5},    {20, false, 21 + 6},
    };
    for (const Case& c : cases) {
        Gen g;
        g.Message.IsCANFD = 1;
        g.Message.UseISO = c.iso;
        g.Message.DataLength = static_cast<uint8_t>(c.length);
        g.BuildFrameBits();
        EXPECT_EQ(g.AfterCRCIndex - g.CRCFieldStart, c.fieldBits) << c.length << " " << c.iso;
        // CRC delimiter, ACK slot, ACK delimiter, seven EOF bits and three intermission bits make
        // up the last 13 bits.
        EXPECT_EQ(g.BitCount - g.AfterCRCIndex, 13);
    }
}

TEST(CanGenerator, CrcErrorInvertsEveryCrcBitAndStuffingFollowsTheSentBits) {
    for (int ext = 0; ext < 2; ext++) {
        Gen good, bad;
        for (Gen* g : {&good, &bad}) {
            g->Message.Identifier = 0x123;
            g->Message.IsExtended = static_cast<uint8_t>(ext);
            SetData(g->Message, Bytes({0x08}));
        }
        bad.Message.GenerateCRCError = 1;
        good.BuildFrameBits();
        bad.BuildFrameBits();
        // Destuff up to the CRC delimiter (the trailing stuff bit included).
        const std::vector<uint8_t> g = Destuff(good.Bits, good.BitCount - 13);
        const std::vector<uint8_t> b = Destuff(bad.Bits, bad.BitCount - 13);
        ASSERT_EQ(g.size(), b.size());
        const size_t crcAt = g.size() - 15;
        // Every CRC bit is inverted, and every bit before the CRC is unchanged.
        EXPECT_EQ(Field(b, crcAt, 15), Field(g, crcAt, 15) ^ 0x7FFFu);
        EXPECT_TRUE(std::equal(g.begin(), g.begin() + static_cast<long>(crcAt), b.begin()));
    }
    // CAN FD: the CRC sits in the fixed-stuffed field behind the 4-bit stuff count.
    Gen good, bad;
    for (Gen* g : {&good, &bad}) {
        g->Message.IsCANFD = 1;
        SetData(g->Message, Counting(8));
    }
    bad.Message.GenerateCRCError = 1;
    good.BuildFrameBits();
    bad.BuildFrameBits();
    // Drops the fixed stuff bits at offsets 0, 5, 10, … of the field, then skips the 4-bit stuff
    // count to read the 17-bit CRC.
    auto crcOf = [](const Gen& g) {
        std::vector<uint8_t> field;
        for (int i = g.CRCFieldStart; i < g.AfterCRCIndex; i++)
            if ((i - g.CRCFieldStart) % 5 != 0)
                field.push_back(g.Bits[i]);
        return Field(field, 4, 17);
    };
    EXPECT_EQ(crcOf(bad), crcOf(good) ^ 0x1FFFFu);
    // Fixed stuff bits are derived from the bits actually sent, so they stay complements of the
    // inverted CRC bits.
    for (int i = bad.CRCFieldStart; i < bad.AfterCRCIndex; i += 5)
        EXPECT_EQ(bad.Bits[i], bad.Bits[i - 1] ^ 1) << i;
}

// Classic lengths above 8 become 8. FD lengths round up to the next valid length and are capped at
// 64: 10 gives 12 with DLC 9, 33 gives 48 with DLC 14, and 100 gives 64 with DLC 15.
TEST(CanGenerator, DataLengthIsBroughtIntoRange) {
    struct Case {
        bool fd;
        int length, sent, dlc;
    } cases[] = {{false, 12, 8, 8},  {false, 255, 8, 8},  {false, 5, 5, 5},   {true, 10, 12, 9},
                 {true, 33, 48, 14}, {true, 100, 64, 15}, {true, 24, 24, 12}, {true, 8, 8, 8}};
    for (const Case& c : cases) {
        Gen g;
        g.Message.IsCANFD = c.fd;
        g.Message.DataLength = static_cast<uint8_t>(c.length);
        g.BuildFrameBits();
        // `BuildFrameBits` writes the adjusted length back into `Message.DataLength`.
        EXPECT_EQ(g.Message.DataLength, c.sent) << c.length;
        // FD frames are destuffed only up to the fixed-stuffed CRC field, which the dynamic rule
        // does not cover; classic frames are destuffed up to the CRC delimiter.
        const std::vector<uint8_t> bits = Destuff(g.Bits, c.fd ? g.CRCFieldStart : g.BitCount - 13);
        // The DLC follows the SOF, the 11-bit ID and three control bits (RTR, IDE, r0) in classic
        // frames, or six bits (RRS, IDE, FDF, res, BRS, ESI) in FD frames: index 15 or 18.
        const size_t dlcAt = c.fd ? 1 + 11 + 6 : 1 + 11 + 3;
        EXPECT_EQ(Field(bits, dlcAt, 4), static_cast<uint32_t>(c.dlc)) << c.length;
        // Nothing but the header, DLC, data and, for classic frames, the 15-bit CRC remains.
        EXPECT_EQ(bits.size(), dlcAt + 4 + 8 * static_cast<size_t>(c.sent) + (c.fd ? 0 : 15)) << c.length;
    }
}

TEST(CanGenerator, FdFrameSendsItsDataEvenWithTheRemoteFlag) {
    Gen g;
    g.Message.IsCANFD = 1;
    g.Message.IsRemote = 1;
    SetData(g.Message, Bytes({0xA5, 0x5A}));
    g.BuildFrameBits();
    const std::vector<uint8_t> bits = Destuff(g.Bits, g.CRCFieldStart);
    // 38 bits: 22 header and DLC bits, then 16 data bits, so the remote flag removed no data.
    ASSERT_EQ(bits.size(), 1u + 11 + 6 + 4 + 16);
    EXPECT_EQ(bits[12], 0); // RRS
    EXPECT_EQ(Field(bits, 22, 16), 0xA55Au);
}

namespace {

// Run lengths of the rendered levels: (dominant?, samples).
std::vector<std::pair<bool, int>> Runs(const Gen& g) {
    std::vector<std::pair<bool, int>> runs;
    const short* s = g.Samples.data;
    for (int i = 0; i < g.SampleCount; i++) {
        // Any nonzero sample counts as dominant.
        const bool dom = s[i] != 0;
        if (runs.empty() || runs.back().first != dom)
            runs.push_back({dom, 0});
        runs.back().second++;
    }
    return runs;
}

} // namespace

TEST(CanGenerator, DefaultFrameRendersTenSamplesPerBit) {
    Gen g;
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    EXPECT_DOUBLE_EQ(g.SampleInterval, 0.2);
    EXPECT_DOUBLE_EQ(g.Scale, 0.001);
    // Default timing: 10 samples per bit at 0.2, plus 30 idle bits before the frame and 30 after
    // it. A dominant bit (0) renders as 5000 and a recessive bit as 0.
    EXPECT_EQ(g.SampleCount, 10 * (g.BitCount + 60));
    EXPECT_EQ(g.Samples.GetCount(), g.SampleCount);
    const short* s = g.Samples.data;
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(s[i], 0) << i;
    for (int bit = 0; bit < g.BitCount; bit++)
        for (int k = 0; k < 10; k++)
            ASSERT_EQ(s[300 + bit * 10 + k], g.Bits[bit] ? 0 : 5000) << bit;
    for (int i = 300 + g.BitCount * 10; i < g.SampleCount; i++)
        ASSERT_EQ(s[i], 0);
}

// With a 2 Mbit/s data rate, the interval drops to 0.05: 40 samples per nominal bit and 10 per
// data bit. The count still allows 40 per bit, so the rest is idle.
TEST(CanGenerator, BitRateSwitchRendersTheDataPhaseFaster) {
    Gen g;
    g.Message.IsCANFD = 1;
    g.Message.BRS = 1;
    g.Message.BitRateData = 2000000;
    SetData(g.Message, Counting(8));
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    EXPECT_DOUBLE_EQ(g.SampleInterval, 0.05);
    EXPECT_EQ(g.SampleCount, 40 * (g.BitCount + 60));
    // Position of every bit's first sample.
    std::vector<int> start(static_cast<size_t>(g.BitCount) + 1);
    // The 30 leading idle bits at 40 samples each.
    int pos = 30 * 40;
    for (int i = 0; i < g.BitCount; i++) {
        start[static_cast<size_t>(i)] = pos;
        // The BRS bit (just before `ESIIndex`) lasts 25 samples, and bits from ESI up to the last
        // CRC bit last 10. All other bits, the CRC delimiter included, last 40.
        pos += i == g.ESIIndex - 1 ? 25 : (i >= g.ESIIndex && i < g.AfterCRCIndex ? 10 : 40);
    }
    const short* s = g.Samples.data;
    for (int i = 0; i < g.BitCount; i++)
        ASSERT_EQ(s[start[static_cast<size_t>(i)]], g.Bits[i] ? 0 : 5000) << i;
    // The sample just before the SOF is still recessive.
    EXPECT_EQ(s[start[0] - 1], 0);
}

TEST(CanGenerator, SlowerDataPhaseFitsTheArrayAndKeepsBothRates) {
    // 500 kbit/s nominal, 250 kbit/s data: 5 samples per nominal bit at 0.4 us, 10 per data bit.
    Gen g;
    g.Message.IsCANFD = 1;
    g.Message.BRS = 1;
    g.Message.BitRateData = 250000;
    SetData(g.Message, Counting(64));
    g.BuildFrameBits();
    ASSERT_TRUE(g.RenderSamples());
    EXPECT_DOUBLE_EQ(g.SampleInterval, 0.4);
    EXPECT_EQ(g.Samples.GetCount(), g.SampleCount);
    const int dataBits = g.AfterCRCIndex - g.ESIIndex;
    // Bits outside the data phase, not counting the BRS bit.
    const int nominalBits = g.BitCount - dataBits - 1;
    EXPECT_GE(g.SampleCount, 60 * 5 + nominalBits * 5 + dataBits * 10 + 7);
    // The SOF lasts one nominal bit of 2 us, the first run of the data phase whole data bits of 4 us.
    const auto runs = Runs(g);
    ASSERT_GT(runs.size(), 3u);
    // The first run is the 30 idle bits, with recessive level 0.
    EXPECT_FALSE(runs[0].first);
    EXPECT_EQ(runs[0].second, 30 * 5);
    int total = 0;
    for (const auto& r : runs)
        total += r.second;
    EXPECT_EQ(total, g.SampleCount);
    // The trailing recessive bits of the frame merge with the idle tail, so the last run lasts at
    // least 30 nominal bits.
    EXPECT_FALSE(runs.back().first);
    EXPECT_GE(runs.back().second, 30 * 5);
}

TEST(CanGenerator, UnrenderableRatesReturnFalseAndChangeNothing) {
    struct Case {
        uint32_t nominal, data;
        bool fd, brs;
    } cases[] = {
        {0, 500000, false, false},
        {0, 500000, true, true},
        {500000, 0, true, true},
        {500000, 49999, true, true},
    };
    // Each case first renders successfully and then checks that the failing render keeps the
    // previous count, samples and interval.
    for (const Case& c : cases) {
        Gen g;
        g.BuildFrameBits();
        ASSERT_TRUE(g.RenderSamples());
        const int count = g.SampleCount;
        const double interval = g.SampleInterval;
        g.Message.IsCANFD = c.fd;
        g.Message.BRS = c.brs;
        g.Message.BitRate = c.nominal;
        g.Message.BitRateData = c.data;
        g.BuildFrameBits();
        EXPECT_FALSE(g.RenderSamples()) << c.nominal << " " << c.data;
        EXPECT_EQ(g.SampleCount, count);
        EXPECT_EQ(g.Samples.GetCount(), count);
        EXPECT_EQ(g.SampleInterval, interval);
    }
    // Without BRS the data rate is not used.
    Gen g;
    g.Message.IsCANFD = 1;
    g.Message.BitRateData = 0;
    g.BuildFrameBits();
    EXPECT_TRUE(g.RenderSamples());
    EXPECT_DOUBLE_EQ(g.SampleInterval, 0.2);
}
