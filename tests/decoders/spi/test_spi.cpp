/*
 * Drives the SPI decoder with synthetic clock and data traces built by SPIWave, then checks its
 * frame rows, fields, chart regions, scalars, errors and warnings. Each test builds a wave and
 * hands it to an SPIBus. The bus fills the two waveforms, applies the application's SPI template,
 * sets the mode and an optional tweak, and decodes inside its constructor, so every check reads
 * finished results. A clock trace must be set before Decode; tests that give no clock, or a flat
 * or empty one, expect no frames. The expected times follow from 1 us samples and 5 samples per
 * half period, which give a bit time of 10 us.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_i2cspi_support.h"

using namespace i2cspi_test;

namespace {

using Tweak = std::function<void(cqlmzyvWaveFormAnalysisSPI&)>;

// Clock and data of a synthetic bus at 1 us per sample, decoded with the
// settings the application gives an SPI decoder. With 5 samples per half
// period the clock runs at 100 kbit/s, a standard rate, so the decoder's
// bit time is the real one.
struct SPIBus {
    // The decoder keeps a pointer to clk in ClockTrace. Declaring both traces before dec means
    // they are built before the decoder and destroyed after it.
    cqlmzyvWaveForm data, clk;
    cqlmzyvWaveFormAnalysisSPI dec;

    // dataLow and dataHigh set only the data line's levels; the clock always swings from 0.1 to
    // 3.3 V. The tweak runs after the template and mode are set, so it can override any of them,
    // and it runs before Decode.
    SPIBus(const SPIWave& w, int mode, const Tweak& tweak = {}, double dataLow = 0.1, double dataHigh = 3.3) {
        FillPoints(data, ToVolts(w.data, dataLow, dataHigh), 1.0);
        FillPoints(clk, ToVolts(w.clk, 0.1, 3.3), 1.0);
        Configure(dec, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
        dec.SPIMode = mode;
        dec.ClockTrace = &clk;
        if (tweak)
            tweak(dec);
        // Because decoding happens in the constructor, a bus is only ever inspected after one
        // complete decode.
        dec.Decode(&data);
    }
    std::vector<cqlmzyvWaveFormAnalysisResult*> Rows() const { return FrameRows(dec); }
    // Word values are labelled on the band 3 V above the data trace's maximum (two steps of 1.5).
    // The per-bit labels are read at the maximum itself.
    std::vector<std::string> WordLabels() const { return RegionLabels(dec, data.GetMaxValue() + 2 * 1.5); }
};

// Every wave starts with 100 us of idle, so in mode 0 the first bit, and with it the first frame,
// starts at 100 + 5 = 105.
SPIWave Wave(int mode, int dataIdle = 0) {
    SPIWave w(mode, 5, dataIdle);
    w.Idle(100);
    return w;
}

// Turns a braced bit list into a std::vector<int> for the wave builders.
std::vector<int> Bits(std::initializer_list<int> b) {
    return b;
}

} // namespace

// DefineColumns is called twice; the count must still be 2, so a second call may not add duplicate
// columns.
TEST(SPIDecoder, ColumnsAndProtocol) {
    cqlmzyvWaveFormAnalysisSPI d;
    EXPECT_EQ(d.ProtocolId(), 20);
    d.DefineColumns();
    d.DefineColumns();
    ASSERT_EQ(d.Columns.Count(), 2);
    EXPECT_EQ(Narrow(d.Columns.Item(0)->ShortName), "Len");
    EXPECT_EQ(Narrow(d.Columns.Item(0)->LongName), "Length of data");
    EXPECT_EQ(d.Columns.Item(0)->Width, 80);
    EXPECT_EQ(Narrow(d.Columns.Item(1)->ShortName), "Data");
    EXPECT_EQ(Narrow(d.Columns.Item(1)->LongName), "Data");
    EXPECT_EQ(d.Columns.Item(1)->Width, 500);
}

// The bits 10100101, read first bit most significant, give the single byte 0xA5. That byte is also
// expected as the row's MessageId and as its one-character ASCII field.
TEST(SPIDecoder, OneWordInModeZero) {
    SPIWave w = Wave(0);
    w.Bits(Bits({1, 0, 1, 0, 0, 1, 0, 1}));
    w.Idle(200);
    SPIBus bus(w, 0);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto* r = rows[0];
    EXPECT_EQ(Sub(r, u"Len"), "1");
    EXPECT_EQ(SubValue(r, u"Len"), 1);
    EXPECT_EQ(Sub(r, u"Data"), "A5 ");
    EXPECT_EQ(SubValue(r, u"Data"), 1);
    EXPECT_EQ(r->FindSubItem(u"Data (ASCII)")->Text().Length(), 1);
    EXPECT_EQ(r->FindSubItem(u"Data (ASCII)")->Text().c_str()[0], u'\xA5');
    EXPECT_EQ(r->MessageId, 0xA5);
    EXPECT_EQ(r->ErrorCount + r->WarningCount, 0);
    EXPECT_EQ(r->DatabaseIndex, -1);
    EXPECT_LE(r->StartTime, r->IdStart + 5);
    EXPECT_LE(r->IdEnd - 5, r->EndTime);
    // The frame starts at its first bit and ends once the idle time has passed.
    EXPECT_EQ(r->StartTime, 100 + 5);
    // Worked through: EndTime = 105 + 10 * 10 = 205.
    EXPECT_EQ(r->EndTime, r->StartTime + 10 * bus.dec.BitTime);
    EXPECT_EQ(bus.dec.BitTime, 10);

    EXPECT_EQ(bus.WordLabels(), std::vector<std::string>{"B0:  0xA5"});
    const auto* word = FindRegion(bus.dec, "B0:  0xA5");
    ASSERT_NE(word, nullptr);
    // Word regions are expected in 0xC00000, while region 0 below is expected in 0xC0C0C0.
    EXPECT_EQ(word->Colour(), 0xC00000);
    EXPECT_EQ(word->StartTime(), r->StartTime);
    EXPECT_EQ(RegionLabels(bus.dec, bus.data.GetMaxValue()),
              (std::vector<std::string>{"1", "0", "1", "0", "0", "1", "0", "1"}));
    ASSERT_GT(bus.dec.RegionCount, 0);
    EXPECT_EQ(bus.dec.GetRegion(0)->Colour(), 0xC0C0C0);

    EXPECT_EQ(ScalarNames(bus.dec),
              (std::vector<std::string>{"ThresholdCount", "EstBitRate", "DetectedBitRate", "FrameCount",
                                        "TotalErrors", "BusUtilization", "SamplesPerBit"}));
    EXPECT_EQ(Scalar(bus.dec, u"FrameCount"), "1");
    EXPECT_EQ(Scalar(bus.dec, u"TotalErrors"), "0");
    // A bit time of 10 us is reported as 100.0 kbps.
    EXPECT_EQ(Scalar(bus.dec, u"DetectedBitRate"), "100.0 kbps");
}

// Five words, a 200 us pause, then the same five inverted must give two error-free frames in all
// four modes.
TEST(SPIDecoder, EveryModeSamplesAtItsEdge) {
    const std::vector<uint32_t> words = {0x5A, 0x6B, 0xC3, 0x00, 0xFF};
    for (int mode = 0; mode < 4; mode++) {
        SPIWave w = Wave(mode);
        for (uint32_t v : words)
            w.Word(v, 8);
        w.Idle(200);
        for (uint32_t v : words)
            w.Word(v ^ 0xFF, 8);
        w.Idle(200);
        SPIBus bus(w, mode);
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 2u) << "mode " << mode;
        EXPECT_EQ(Sub(rows[0], u"Data"), "5A 6B C3 00 FF ") << "mode " << mode;
        EXPECT_EQ(Sub(rows[1], u"Data"), "A5 94 3C FF 00 ") << "mode " << mode;
        EXPECT_EQ(rows[0]->ErrorCount + rows[1]->ErrorCount, 0) << "mode " << mode;
        EXPECT_EQ(Scalar(bus.dec, u"FrameCount"), "2");
    }
    // A mode outside 0 to 3 behaves as mode 1.
    SPIWave w = Wave(1);
    w.Word(0x3C, 8);
    w.Idle(200);
    // The wave is built for mode 1 but the decoder is told mode 7. The byte 3C only comes out if 7
    // samples on mode 1's edge.
    SPIBus bus(w, 7);
    ASSERT_EQ(bus.Rows().size(), 1u);
    EXPECT_EQ(Sub(bus.Rows()[0], u"Data"), "3C ");
}

// DataBitOrdering 0 reads the first bit as the most significant and 1 as the least: 11000000 gives
// C0 with ordering 0 and 03 with ordering 1.
TEST(SPIDecoder, BitOrder) {
    struct Case {
        std::vector<int> bits;
        int ordering;
        const char* data;
        int id;
    } cases[] = {
        {{1, 1, 0, 0, 0, 0, 0, 0}, 0, "C0 ", 0xC0},
        {{1, 1, 0, 0, 0, 0, 0, 0}, 1, "03 ", 0x03},
        {{1, 0, 0, 0, 0, 0, 0, 1}, 1, "81 ", 0x81},
        {{0, 1, 1, 1, 1, 1, 1, 1}, 1, "FE ", 0xFE},
    };
    for (const Case& c : cases) {
        SPIWave w = Wave(0);
        // Two words: the first bit of the second is placed like the others too.
        w.Bits(c.bits);
        w.Bits(c.bits);
        w.Idle(200);
        SPIBus bus(w, 0, [&c](cqlmzyvWaveFormAnalysisSPI& d) { d.DataBitOrdering = c.ordering; });
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Sub(rows[0], u"Data"), std::string(c.data) + c.data) << c.data;
        // MessageId takes the first word's value, here equal to the repeated byte.
        EXPECT_EQ(rows[0]->MessageId, c.id) << c.data;
    }
}

TEST(SPIDecoder, FramesEndAfterTheIdleTime) {
    // The idle time counts from the first bit of the last word: 10 bit times
    // of 10 us. A word lasts 80 us, so a pause of more than 20 us ends the frame.
    for (int pause : {10, 30}) {
        SPIWave w = Wave(0);
        w.Word(0x11, 8);
        w.Idle(pause);
        w.Word(0x22, 8);
        w.Idle(200);
        SPIBus bus(w, 0);
        auto rows = bus.Rows();
        if (pause == 10) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(Sub(rows[0], u"Data"), "11 22 ");
            EXPECT_EQ(bus.WordLabels(), (std::vector<std::string>{"B0:  0x11", "B1:  0x22"}));
            continue;
        }
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Sub(rows[0], u"Data"), "11 ");
        EXPECT_EQ(Sub(rows[1], u"Data"), "22 ");
        // Word numbering restarts at B0 in each new frame.
        EXPECT_EQ(bus.WordLabels(), (std::vector<std::string>{"B0:  0x11", "B0:  0x22"}));
        EXPECT_FALSE(rows[0]->HasGap);
        EXPECT_TRUE(rows[1]->HasGap);
        // The previous frame ends one bit time after its last bit's region.
        EXPECT_DOUBLE_EQ(rows[1]->GapPreviousEnd, rows[0]->StartTime + 7 * 10 + 5 + 10);
        EXPECT_EQ(rows[1]->GapFrameStart, rows[1]->StartTime);
        EXPECT_DOUBLE_EQ(rows[1]->GapLength, rows[1]->GapFrameStart - rows[1]->GapPreviousEnd);
    }
}

// Four bits after a full byte leave a partial word. It is counted in neither Len nor Data, but it
// marks the whole frame with one error that spans StartTime to EndTime.
TEST(SPIDecoder, CutWordIsABitBoundaryError) {
    SPIWave w = Wave(0);
    w.Word(0xAB, 8);
    w.Bits(Bits({1, 1, 1, 1}));
    w.Idle(200);
    SPIBus bus(w, 0);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Sub(rows[0], u"Len"), "1");
    EXPECT_EQ(Sub(rows[0], u"Data"), "AB ");
    EXPECT_EQ(Texts(rows[0]->Errors), std::vector<std::string>{"Bit Boundary Error"});
    EXPECT_EQ(rows[0]->ErrorStart, rows[0]->StartTime);
    EXPECT_EQ(rows[0]->ErrorEnd, rows[0]->EndTime);
    EXPECT_EQ(Scalar(bus.dec, u"TotalErrors"), "1");
}

// Each burst is 10 bits, a full byte plus two stray bits, so each of the six frames carries one
// error. With ErrorLimit 3, decoding stops after the third frame, and the scalar notes the limit.
TEST(SPIDecoder, ErrorLimit) {
    SPIWave w = Wave(0);
    for (int k = 0; k < 6; k++) {
        w.Bits(Bits({1, 0, 1, 0, 1, 0, 1, 0, 1, 1}));
        w.Idle(200);
    }
    SPIBus bus(w, 0, [](cqlmzyvWaveFormAnalysisSPI& d) { d.ErrorLimit = 3; });
    EXPECT_EQ(bus.Rows().size(), 3u);
    EXPECT_EQ(Scalar(bus.dec, u"TotalErrors"), "3 (error limit)");
    EXPECT_EQ(Scalar(bus.dec, u"FrameCount"), "3");
}

TEST(SPIDecoder, SixteenBitWords) {
    SPIWave w = Wave(3);
    w.Word(0xFFFF, 16);
    w.Word(0x0123, 16);
    w.Word(0x000A, 16);
    w.Idle(400);
    // A 16-bit word lasts 160 us. At the 10 bit-time idle used elsewhere, the frame would end
    // inside a word, hence IdleBitCount 20.
    SPIBus bus(w, 3, [](cqlmzyvWaveFormAnalysisSPI& d) {
        d.DataLengthBits = 16;
        d.IDLengthBits = 16;
        d.IdleBitCount = 20; // the idle time counts from a word's first bit
    });
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Words are expected without zero padding to the word width: 0x0123 shows as 123, but 0x000A
    // as 0A.
    EXPECT_EQ(Sub(rows[0], u"Data"), "FFFF 123 0A ");
    EXPECT_EQ(rows[0]->MessageId, 0xFFFF);
    EXPECT_EQ(bus.WordLabels(), (std::vector<std::string>{"B0:  0xFFFF", "B1:  0x123", "B2:  0x0A"}));
}

// The second frame has only 20 us of idle before the trace ends. It is expected to close at the
// last clock sample with a partial-frame warning rather than an error.
TEST(SPIDecoder, FrameCutByTheEndOfTheTrace) {
    SPIWave w = Wave(0);
    w.Word(0x12, 8);
    w.Idle(200);
    w.Word(0x34, 8);
    w.Word(0x56, 8);
    w.Idle(20);
    SPIBus bus(w, 0);
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->WarningCount, 0);
    EXPECT_EQ(Sub(rows[1], u"Data"), "34 56 ");
    EXPECT_EQ(Texts(rows[1]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_EQ(rows[1]->ErrorCount, 0);
    EXPECT_EQ(rows[1]->EndTime, bus.clk.TimeAt(bus.clk.SampleCount() - 1));
    EXPECT_EQ(Scalar(bus.dec, u"FrameCount"), "2");

    // A word cut by the end of the trace is no bit boundary error either.
    SPIWave cut = Wave(0);
    cut.Word(0x77, 8);
    cut.Bits(Bits({1, 0, 1}));
    SPIBus bus2(cut, 0);
    ASSERT_EQ(bus2.Rows().size(), 1u);
    EXPECT_EQ(Sub(bus2.Rows()[0], u"Data"), "77 ");
    EXPECT_EQ(bus2.Rows()[0]->ErrorCount, 0);
    EXPECT_EQ(bus2.Rows()[0]->WarningCount, 1);
}

TEST(SPIDecoder, AutomaticThresholdsKeepThePolarity) {
    // A data line that rests high (MISO with its pull-up): automatic
    // thresholds place the levels but do not invert the bits.
    SPIWave w = Wave(0, 1);
    w.Word(0x81, 8);
    w.Idle(200, 1);
    w.Word(0xF7, 8);
    w.Idle(200, 1);
    for (bool inverted : {false, true}) {
        SPIBus bus(w, 0, [inverted](cqlmzyvWaveFormAnalysisSPI& d) { d.Inverted = inverted; });
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(bus.dec.Inverted, inverted);
        // Inverted flips every bit: 0x81 becomes 0x7E and 0xF7 becomes 0x08.
        EXPECT_EQ(Sub(rows[0], u"Data"), inverted ? "7E " : "81 ");
        EXPECT_EQ(Sub(rows[1], u"Data"), inverted ? "08 " : "F7 ");
    }
}

TEST(SPIDecoder, ClockThresholdsComeFromTheClock) {
    // A data line that stays put, and one whose levels lie above the clock's.
    struct Case {
        const char* what;
        uint32_t word;
        double low, high;
        const char* data;
    } cases[] = {{"flat data line", 0x00, 0.1, 0.1, nullptr},
                 {"data on 3.5 / 5 V", 0xC6, 3.5, 5.0, "C6 C6 "}};
    for (const Case& c : cases) {
        SPIWave w = Wave(0);
        w.Word(c.word, 8);
        w.Word(c.word, 8);
        w.Idle(200);
        // Clock at 0.1 / 3.3 V with the data line from the case.
        SPIBus bus(w, 0, {}, c.low, c.high);
        auto rows = bus.Rows();
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(Sub(rows[0], u"Len"), "2") << c.what;
        if (c.data) {
            EXPECT_EQ(Sub(rows[0], u"Data"), c.data) << c.what;
        }
        // The thresholds left for the chart are the data line's.
        const double mid = (c.low + c.high) / 2;
        EXPECT_NEAR(bus.dec.ThresholdRising, mid, 1e-6) << c.what;
        EXPECT_NEAR(bus.dec.ThresholdFalling, mid, 1e-6) << c.what;
    }
}

TEST(SPIDecoder, MessageLengthWarning) {
    // 65536 words in one frame: only 65535 are stored and shown.
    SPIWave w(0, 2);
    w.Idle(20);
    const int n = 65536;
    for (int k = 0; k < n; k++)
        w.Word(uint32_t(k & 0xFF), 8);
    w.Idle(100);
    cqlmzyvWaveForm data, clk;
    // Loaded with FillCounts rather than FillPoints, with a 0.0 V low level.
    FillCounts(data, ToVolts(w.data, 0.0, 3.3), 1.0);
    FillCounts(clk, ToVolts(w.clk, 0.0, 3.3), 1.0);
    cqlmzyvWaveFormAnalysisSPI d;
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
    d.ClockTrace = &clk;
    d.Decode(&data);
    auto rows = FrameRows(d);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Sub(rows[0], u"Len"), "65536");
    // The Data value counts stored words, one fewer than Len. Each stored word shows as two hex
    // digits and a space, hence 65535 * 3 characters.
    EXPECT_EQ(SubValue(rows[0], u"Data"), 65535);
    EXPECT_EQ(rows[0]->FindSubItem(u"Data")->Text().Length(), 65535 * 3);
    EXPECT_EQ(Texts(rows[0]->Warnings), std::vector<std::string>{"Message Length Warning (truncated)"});
    EXPECT_EQ(rows[0]->WarningStart, rows[0]->StartTime);
    // The region of word index 65535, value 65535 & 0xFF = 0xFF, is still drawn although its data
    // is not stored.
    EXPECT_EQ(FindRegion(d, "B65535:  0xFF") != nullptr, true);
}

// The second frame's second byte, 0x02, differs from the row's 0x01, so only the first frame is
// named, and the second keeps index -1.
TEST(SPIDecoder, DatabaseNamesFrames) {
    const std::string path = std::string(MORVANE_BINARY_DIR) + "/spi_test.mrdb";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Identifier 0x9A and first data byte 0x9A, second byte 0x01.
        std::fputs("Id,Mask,D0-3,M0-3,D4-7,M4-7,Name,Node\r\n9A,FF,019A,FFFF,0,0,Status,Sensor\r\n", f);
        std::fclose(f);
    }
    cqlmzyvWaveformDataBase db;
    db.Path.SetFromUtf8(path.c_str());
    ASSERT_TRUE(db.LoadFromFile(cqlmString(u"")));
    SPIWave w = Wave(0);
    w.Word(0x9A, 8);
    w.Word(0x01, 8);
    w.Idle(200);
    w.Word(0x9A, 8);
    w.Word(0x02, 8);
    w.Idle(200);
    SPIBus bus(w, 0, [&db](cqlmzyvWaveFormAnalysisSPI& d) { d.Database = &db; });
    auto rows = bus.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->DatabaseIndex, 0);
    EXPECT_EQ(rows[1]->DatabaseIndex, -1);
    const auto* name = FindRegion(bus.dec, "Sensor: Status");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Colour(), 0xFFFFFF);
    EXPECT_EQ(name->StartTime(), rows[0]->StartTime);
    EXPECT_EQ(name->EndTime(), rows[0]->EndTime);
    // The name label sits one band above the word labels: max + 4 * 1.5, against + 2 * 1.5.
    EXPECT_NEAR(name->BandLow(), bus.data.GetMaxValue() + 4 * 1.5, 1e-4);
    EXPECT_EQ(FindRegion(bus.dec, "Sensor: Status", 1), nullptr);
    std::remove(path.c_str());
}

// Three inputs decode to no frames: no clock trace, a clock at 0 V throughout, and two empty
// waveforms. Decode(nullptr) is only expected to return.
TEST(SPIDecoder, NothingToDecode) {
    SPIWave w = Wave(0);
    w.Word(0x55, 8);
    w.Idle(200);
    {
        cqlmzyvWaveForm data;
        FillPoints(data, ToVolts(w.data, 0, 3.3), 1.0);
        cqlmzyvWaveFormAnalysisSPI d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
        d.Decode(&data);
        EXPECT_EQ(d.Results.Count(), 0);
        d.Decode(nullptr);
    }
    {
        cqlmzyvWaveForm data, clk;
        FillPoints(data, ToVolts(w.data, 0, 3.3), 1.0);
        FillPoints(clk, std::vector<double>(w.Size(), 0.0), 1.0);
        cqlmzyvWaveFormAnalysisSPI d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
        d.ClockTrace = &clk;
        d.Decode(&data);
        // With a flat clock, only ThresholdCount is published, with none of the rate or frame
        // scalars.
        EXPECT_EQ(ScalarNames(d), std::vector<std::string>{"ThresholdCount"});
    }
    {
        cqlmzyvWaveForm data, clk;
        cqlmzyvWaveFormAnalysisSPI d;
        Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
        d.ClockTrace = &clk;
        d.Decode(&data);
        EXPECT_TRUE(FrameRows(d).empty());
    }
}

TEST(SPIDecoder, OddWordLengths) {
    // Settings outside the usual range decode without harm.
    for (int bits : {1, 2, 31, 32, 40, 0, -3}) {
        SPIWave w = Wave(0);
        w.Bits(Bits({1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1}));
        w.Idle(200);
        SPIBus bus(w, 0, [bits](cqlmzyvWaveFormAnalysisSPI& d) {
            d.DataLengthBits = bits;
            // Odd lengths select LSB first and even ones MSB first; -3 & 1 is 1 in two's
            // complement, so -3 reads LSB first.
            d.DataBitOrdering = bits & 1;
        });
        // Words longer than the idle time are cut, and never complete: no data fields then.
        ASSERT_EQ(bus.Rows().size(), bits > 16 ? 2u : 1u) << bits;
        EXPECT_EQ(Scalar(bus.dec, u"FrameCount"), bits > 16 ? "0" : "1") << bits;
    }
}
