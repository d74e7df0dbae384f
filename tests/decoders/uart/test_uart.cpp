#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisUART.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_uart_j1850_traces.h"

using namespace uj_test;

namespace {

struct UartRun {
    std::unique_ptr<cqlmzyvWaveFormAnalysisUART> d = std::make_unique<cqlmzyvWaveFormAnalysisUART>();
    cqlmzyvWaveForm trace;
    UartFormat f;

    UartRun() {
        // The decoder's settings as a UART configuration gives them, with
        // fixed thresholds for the 0 V / 5 V test line.
        d->ThresholdRising = d->ThresholdFalling = 2.5;
        d->RearmA = 3.0;
        d->RearmB = 2.0;
        d->IdleBitCount = 10;
        d->ErrorLimit = 50;
        d->DataBitOrdering = 1;
        d->DataLengthBits = 8;
        d->IDLengthBits = 8;
    }
    LevelBuilder Builder(double idleUs = 200) const {
        LevelBuilder b;
        b.Level(f.idleHigh, idleUs);
        return b;
    }
    void Decode(const LevelBuilder& b, double stepUs = 1.0, bool counts = false) {
        const std::vector<float> v = b.Render(stepUs);
        if (counts)
            LoadCounts(trace, v, stepUs);
        else
            LoadPoints(trace, v, stepUs);
        d->BitTime = f.bitUs;
        d->UARTParity = f.parity;
        d->Decode(&trace);
    }
    std::vector<cqlmzyvWaveFormAnalysisResult*> Rows() const { return FrameRows(*d); }
};

TEST(UartDecoder, OffersItsColumnsAndTheBaseProtocolNumber) {
    cqlmzyvWaveFormAnalysisUART d;
    d.DefineColumns();
    d.DefineColumns();
    const char* want[][2] = {{"Brk(bits)", "UART Break In Bits"},
                             {"Len", "UART Frame Length"},
                             {"Data", "Data"},
                             {"Data(ASCII)", "Data"}};
    const int widths[] = {70, 40, 500, 500};
    ASSERT_EQ(d.Columns.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.Columns.Item(i)->ShortName.ToUtf8(), want[i][0]);
        EXPECT_EQ(d.Columns.Item(i)->LongName.ToUtf8(), want[i][1]);
        EXPECT_EQ(d.Columns.Item(i)->Width, widths[i]);
    }
    EXPECT_EQ(d.ProtocolId(), 16);
    EXPECT_NEAR(d.BitTime, 104.1667, 1e-4);
}

// A zero character shows in the hex text and adds nothing to the ASCII text, which goes on after it.
TEST(UartDecoder, ZeroCharacterAddsNothingToTheAsciiText) {
    UartRun run;
    LevelBuilder b = run.Builder();
    for (uint32_t c : {uint32_t('A'), 0u, uint32_t('B')}) {
        UartChar(b, run.f, c);
        UartIdle(b, run.f, 2);
    }
    UartIdle(b, run.f, 30);
    run.Decode(b, 0.5);

    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SubText(rows[0], u"Len"), "3");
    EXPECT_EQ(SubText(rows[0], u"Data"), "41 00 42 ");
    EXPECT_EQ(SubText(rows[0], u"Data(ASCII)"), "AB");
    EXPECT_EQ(SubValue(rows[0], u"Data(ASCII)"), 3);
}

TEST(UartDecoder, CharactersCloseTogetherFormOneMessage) {
    UartRun run;
    LevelBuilder b = run.Builder(1234.5);
    UartChar(b, run.f, 'A');
    UartIdle(b, run.f, 3); // less than the idle gap: same message
    UartChar(b, run.f, 'b');
    UartIdle(b, run.f, 30);
    UartText(b, run.f, "Hi");
    UartIdle(b, run.f, 30);
    run.Decode(b, 0.5);

    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);
    const cqlmzyvWaveFormAnalysisResult* r = rows[0];
    EXPECT_EQ(SubText(r, u"Len"), "2");
    EXPECT_EQ(SubText(r, u"Data"), "41 62 ");
    EXPECT_EQ(SubText(r, u"Data(ASCII)"), "Ab");
    EXPECT_EQ(SubValue(r, u"Data"), 2);
    EXPECT_DOUBLE_EQ(r->StartTime, 1234.0); // whole microseconds
    EXPECT_EQ(r->MessageId, 0x41);
    EXPECT_EQ(r->ErrorCount, 0);
    EXPECT_EQ(r->WarningCount, 0);
    // The row ends where the idle gap was seen; its data ends with the last stop bit.
    const double lastStop = 1234.5 + run.f.bitUs * 23;
    // (edges are found up to a sample late, and the bits sampled from there)
    EXPECT_NEAR(r->FindSubItem(u"Data")->EndTime, lastStop, 1.0);
    EXPECT_NEAR(r->EndTime, lastStop + run.f.bitUs * 10, run.f.bitUs);
    EXPECT_FALSE(r->HasGap);
    EXPECT_TRUE(rows[1]->HasGap);
    EXPECT_NEAR(rows[1]->GapPreviousEnd, lastStop, 1.0);
    EXPECT_EQ(SubText(rows[1], u"Data(ASCII)"), "Hi");

    const auto labels = RegionLabels(*run.d, 5.0);
    ASSERT_GE(labels.size(), 10u);
    EXPECT_EQ(labels[0], "Strt");
    EXPECT_EQ(labels[1], "1"); // 0x41 least significant bit first
    EXPECT_EQ(labels[2], "0");
    EXPECT_EQ(labels[9], "Stp");
    EXPECT_EQ(RegionLabels(*run.d, 8.0)[0], "B0 0x41 'A'");
    EXPECT_EQ(RegionLabels(*run.d, 8.0)[1], "B1 0x62 'b'");

    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "2");
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "0");
    EXPECT_NE(Scalar(*run.d, u"BusUtilization"), "<none>");
}

TEST(UartDecoder, StopBitLengthShowsInItsRegion) {
    for (int stop : {0, 1, 2}) {
        UartRun run;
        run.d->UARTStopBitCount = stop;
        LevelBuilder b = run.Builder();
        UartChar(b, run.f, 0x55);
        UartIdle(b, run.f, 20);
        run.Decode(b);
        const auto* stp = FindRegion(*run.d, "Stp");
        ASSERT_NE(stp, nullptr);
        EXPECT_NEAR((stp->EndTime() - stp->StartTime()) / run.f.bitUs, 1.0 + 0.5 * stop, 1e-9);
    }
}

TEST(UartDecoder, ParityBitIsCheckedAsConfigured) {
    // Per parity setting one trace of four messages: characters with an odd
    // (0x43) and an even (0x41) number of ones, with the right parity bit and
    // with it flipped. Ignore (5) expects the bit but never tests it.
    for (int parity = 1; parity <= 5; ++parity) {
        UartRun run;
        run.f.parity = parity;
        UartFormat sent = run.f;
        if (parity == 5)
            sent.parity = 1;
        LevelBuilder b = run.Builder();
        const struct {
            uint32_t value;
            bool flip;
        } sends[] = {{0x41, false}, {0x43, false}, {0x41, true}, {0x43, true}};
        for (const auto& c : sends) {
            UartChar(b, sent, c.value, c.flip);
            UartIdle(b, run.f, 20);
        }
        run.Decode(b);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), 4u) << parity;
        for (int k = 0; k < 4; ++k) {
            const bool error = sends[k].flip && parity != 5;
            EXPECT_EQ(SubText(rows[k], u"Data"), sends[k].value == 0x41 ? "41 " : "43 ") << parity;
            EXPECT_EQ(Texts(rows[k]->Errors),
                      error ? std::vector<std::string>{"Parity Error"} : std::vector<std::string>{})
                << "parity " << parity << " message " << k;
            if (error) {
                EXPECT_DOUBLE_EQ(rows[k]->ErrorStart, rows[k]->StartTime);
                EXPECT_DOUBLE_EQ(rows[k]->ErrorEnd, rows[k]->EndTime);
            }
            // Each message draws 12 regions; the parity bit's is the 10th:
            // yellow, or red when wrong.
            EXPECT_EQ(run.d->GetRegion(12 * k + 9)->Colour(), error ? 0x0000FF : 0x00E0E0) << parity << k;
        }
        EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), parity == 5 ? "0" : "2");
    }
}

TEST(UartDecoder, BitOrderReversesTheCharacter) {
    for (int order : {0, 1}) {
        UartRun run;
        run.d->DataBitOrdering = order;
        LevelBuilder b = run.Builder();
        UartChar(b, run.f, 0x31); // sent least significant bit first
        UartIdle(b, run.f, 20);
        run.Decode(b);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(SubText(rows[0], u"Data"), order == 0 ? "8C " : "31 ");
    }
}

TEST(UartDecoder, LineHeldLowIsABreakAfterTheMessageBeforeIt) {
    UartRun run;
    LevelBuilder b = run.Builder();
    UartText(b, run.f, "ok");
    b.Level(false, run.f.bitUs * 20); // held at the start level for 20 bit times
    UartIdle(b, run.f, 3);
    UartChar(b, run.f, 'z');
    UartIdle(b, run.f, 20);
    run.Decode(b, 0.5);

    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(SubText(rows[0], u"Data(ASCII)"), "ok");
    const cqlmzyvWaveFormAnalysisResult* brk = rows[1];
    EXPECT_EQ(SubText(brk, u"Brk(bits)"), "20");
    EXPECT_EQ(SubValue(brk, u"Brk(bits)"), 20);
    EXPECT_EQ(brk->MessageId, 1);
    EXPECT_NEAR(brk->EndTime - brk->StartTime, 20 * run.f.bitUs, 0.6);
    EXPECT_NE(FindRegion(*run.d, "Break : 20 bits 2.083 ms"), nullptr);
    EXPECT_TRUE(brk->HasGap);
    EXPECT_DOUBLE_EQ(brk->GapPreviousEnd, rows[0]->FindSubItem(u"Data")->EndTime);
    EXPECT_EQ(SubText(rows[2], u"Data(ASCII)"), "z");
    EXPECT_EQ(SubText(rows[2], u"Len"), "1");
    EXPECT_EQ(rows[2]->MessageId, 'z');
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "2");
    for (auto* r : rows)
        EXPECT_EQ(r->WarningCount, 0);
}

TEST(UartDecoder, DecodingWaitsForAnIdleLine) {
    // IdleBitCount is read as microseconds here: 11 us of idle line are
    // enough at 9600 bit/s, 9 us are not (and a zero character holds no
    // idle bit of its own).
    for (double idle : {9.0, 11.0}) {
        UartRun run;
        LevelBuilder b;
        b.Level(false, 50);
        b.Level(true, idle);
        UartChar(b, run.f, 0x00);
        UartIdle(b, run.f, 20);
        run.Decode(b, 0.5);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), idle > 10 ? 1u : 0u) << idle;
        if (!rows.empty()) {
            EXPECT_EQ(SubText(rows[0], u"Data"), "00 ");
        }
        EXPECT_EQ(Scalar(*run.d, u"FrameCount"), idle > 10 ? "1" : "0");
    }
}

TEST(UartDecoder, AutomaticThresholdsKeepAnIdleHighLineUpright) {
    for (bool idleHigh : {true, false}) {
        UartRun run;
        run.d->AutoThreshold = true;
        run.f.idleHigh = idleHigh;
        LevelBuilder b = run.Builder(500);
        UartText(b, run.f, "Morvane");
        UartIdle(b, run.f, 20);
        b.highVolts = 12.0; // thresholds follow the line's own levels
        run.Decode(b);
        EXPECT_EQ(run.d->Inverted, !idleHigh);
        EXPECT_DOUBLE_EQ(run.d->ThresholdRising, 6.0);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), 1u) << idleHigh;
        EXPECT_EQ(SubText(rows[0], u"Data(ASCII)"), "Morvane");
    }
}

TEST(UartDecoder, StopAtTheErrorLimitIsReported) {
    UartRun run;
    run.f.parity = 1;
    run.d->ErrorLimit = 2;
    LevelBuilder b = run.Builder();
    for (int k = 0; k < 4; ++k) {
        UartChar(b, run.f, 'e', true);
        UartIdle(b, run.f, 20);
    }
    run.Decode(b);
    EXPECT_EQ(run.Rows().size(), 2u);
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "2 (error limit)");
    EXPECT_EQ(run.d->ErrorTotal, 2); // kept for whoever reports the stop
}

TEST(UartDecoder, MessageCutByTheEndOfTheTraceStillGetsItsRow) {
    UartRun run;
    LevelBuilder b = run.Builder();
    UartText(b, run.f, "one");
    UartIdle(b, run.f, 20);
    UartText(b, run.f, "two");
    UartIdle(b, run.f, 2);
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->WarningCount, 0);
    EXPECT_EQ(SubText(rows[1], u"Data(ASCII)"), "two");
    EXPECT_EQ(Texts(rows[1]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "2");

    // Cut inside a character: a row without data, still marked.
    UartRun cut;
    LevelBuilder c = cut.Builder();
    UartText(c, cut.f, "ab");
    UartIdle(c, cut.f, 20);
    c.Level(false, cut.f.bitUs * 4);
    cut.Decode(c);
    rows = cut.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(SubText(rows[1], u"Len"), "<none>");
    EXPECT_EQ(Texts(rows[1]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
}

TEST(UartDecoder, MessageLongerThanItsStoreIsMarkedTruncated) {
    // Two messages, of 65535 and 65536 characters; 2 samples a bit keep them small.
    UartRun run;
    run.f.bitUs = 2.0;
    LevelBuilder b = run.Builder(20);
    for (int n : {65535, 65536}) {
        for (int k = 0; k < n; ++k)
            UartChar(b, run.f, 'a' + k % 26);
        UartIdle(b, run.f, 20);
    }
    run.Decode(b, 1.0, true);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(SubText(rows[m], u"Len"), m == 0 ? "65535" : "65536");
        EXPECT_EQ(SubValue(rows[m], u"Data"), 65535);
        EXPECT_EQ(SubText(rows[m], u"Data(ASCII)").size(), 65535u);
        EXPECT_EQ(SubText(rows[m], u"Data").substr(0, 6), "61 62 ");
    }
    EXPECT_TRUE(Texts(rows[0]->Warnings).empty());
    EXPECT_EQ(Texts(rows[1]->Warnings), std::vector<std::string>{"Message Length Warning (truncated)"});
}

TEST(UartDecoder, IdentifierRunsAcrossCharactersAndNamesTheMessage) {
    cqlmzyvWaveformDataBase db;
    db.Rows.SetSize(1, false);
    db.Rows.data[0].IdValue = 0x4142;
    db.Rows.data[0].IdMask = 0xFFFF;
    db.Rows.data[0].Name = u"Status";
    db.Rows.data[0].Node = u"Panel";
    UartRun run;
    run.d->DataBitOrdering = 0; // most significant bit first
    run.d->IDLengthBits = 16;
    run.d->Database = &db;
    run.f.lsbFirst = false;
    LevelBuilder b = run.Builder();
    UartText(b, run.f, "ABC");
    UartIdle(b, run.f, 20);
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->MessageId, 0x4142);
    EXPECT_EQ(rows[0]->DatabaseIndex, 0);
    EXPECT_DOUBLE_EQ(rows[0]->IdStart, rows[0]->StartTime);
    EXPECT_GT(rows[0]->IdEnd, rows[0]->IdStart);
    EXPECT_LT(rows[0]->IdEnd, rows[0]->EndTime);
    const auto* name = FindRegion(*run.d, "Panel: Status");
    ASSERT_NE(name, nullptr);
    EXPECT_DOUBLE_EQ(name->StartTime(), rows[0]->StartTime);
    EXPECT_DOUBLE_EQ(name->EndTime(), rows[0]->EndTime);
    EXPECT_FLOAT_EQ(name->BandLow(), 11.0f);
}

TEST(UartDecoder, AbsurdCharacterSettingsAreBroughtIntoRange) {
    // Character and identifier widths outside what a value holds decode
    // something sensible rather than shifting out of range.
    const struct {
        int dataBits, idBits;
        const char* data;
    } cases[] = {
        {0, 8, "<none>"}, {-3, 99, "<none>"}, {40, 8, "<none>"}, {8, 99, "41 42 "}, {8, -1, "41 42 "}};
    for (const auto& c : cases) {
        UartRun run;
        run.d->DataLengthBits = c.dataBits;
        run.d->IDLengthBits = c.idBits;
        LevelBuilder b = run.Builder();
        UartText(b, run.f, "AB");
        UartIdle(b, run.f, 40);
        run.Decode(b);
        EXPECT_NE(Scalar(*run.d, u"TotalErrors"), "<none>") << c.dataBits;
        if (c.dataBits == 8) {
            auto rows = run.Rows();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(SubText(rows[0], u"Data"), c.data);
            // 32 identifier bits at most, least significant first: the 16
            // that arrived fill the top half.
            EXPECT_EQ(rows[0]->MessageId, c.idBits > 32 ? 0x42410000 : 0);
        }
    }
}

TEST(UartDecoder, DecodesWithTheDefaultsOfAUartConfiguration) {
    // Automatic thresholds and bit rate, least significant bit first: an
    // ordinary idle-high 9600 bit/s line at 0 / 12 V.
    cqlmzyvMorvaneDecoderTemplate config;
    config.DecoderType = cqlmzyvMorvaneDecoderTemplate::TypeUART;
    config.ApplyTypeDefaults();
    UartRun run;
    config.CopyToAnalysis(*run.d);
    LevelBuilder b = run.Builder(1000);
    b.highVolts = 12.0;
    UartText(b, run.f, "Hello, bus");
    UartIdle(b, run.f, 40);
    LoadPoints(run.trace, b.Render(2.0), 2.0);
    run.d->Decode(&run.trace);
    EXPECT_FALSE(run.d->Inverted);
    EXPECT_EQ(Scalar(*run.d, u"DetectedBitRate"), "9.6 kbps");
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SubText(rows[0], u"Data(ASCII)"), "Hello, bus");
}

TEST(UartDecoder, ParityOfBits) {
    EXPECT_EQ(cqlmzyvWaveFormAnalysisUART::ParityOfBits(0x41, 8), 0);
    EXPECT_EQ(cqlmzyvWaveFormAnalysisUART::ParityOfBits(0x43, 8), 1);
    EXPECT_EQ(cqlmzyvWaveFormAnalysisUART::ParityOfBits(0x1FF, 8), 0);
    EXPECT_EQ(cqlmzyvWaveFormAnalysisUART::ParityOfBits(0xFFFFFFFF, 32), 0);
    EXPECT_EQ(cqlmzyvWaveFormAnalysisUART::ParityOfBits(1, 0), 0);
}

TEST(UartDecoder, SingleCrossingGivesOnlyThePreScanRows) {
    UartRun run;
    LevelBuilder b;
    b.Level(false, 200);
    b.Level(true, 500);
    run.Decode(b);
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "<none>");
    EXPECT_EQ(run.d->RegionCount, 0);
}

// ---- real captures, with sigrok's uart decoder output beside them ------------

// Bytes ("41") and "Frame error" lines of a sigrok reference file.
std::vector<std::string> SigrokLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("uart-1: ", 0) == 0)
            out.push_back(line.substr(8));
    return out;
}

std::vector<std::string> DecodedBytes(const cqlmzyvWaveFormAnalysisUART& d) {
    std::vector<std::string> out;
    for (auto* r : FrameRows(d)) {
        if (r->FindSubItem(u"Brk(bits)") != nullptr) {
            out.push_back("Break");
            continue;
        }
        const std::string data = SubText(r, u"Data");
        for (size_t k = 0; k + 2 < data.size() + 1; k += 3)
            out.push_back(data.substr(k, 2));
    }
    return out;
}

void DecodeLogic(UartRun& run, std::vector<float> v, double stepUs, double baud) {
    for (float& x : v)
        x *= 5.0f;
    LoadPoints(run.trace, v, stepUs);
    run.d->BitTime = 1e6 / baud;
    run.d->Decode(&run.trace);
}

TEST(UartCapture, HelloWorldMatchesSigrok) {
    const std::string path = CapturePath("uart/hello_world/8n1/hello_world_8n1_115200.sr");
    const std::vector<float> levels = ReadLogicChannel(path, 0);
    if (levels.empty())
        GTEST_SKIP() << "capture or sigrok-cli not available";
    UartRun run;
    DecodeLogic(run, levels, 1.0, 115200); // 1 MHz
    const std::vector<std::string> ref = SigrokLines(path + ".sigrok.txt");
    std::vector<std::string> got = DecodedBytes(*run.d);
    // The capture begins inside a character. Decoding starts after 10 us of
    // idle line, which at 115200 bit/s two 1 bits already give, so the first
    // characters are read out of step until a missing stop bit (a break)
    // brings the decoder back in step; from there on it agrees with sigrok.
    const auto brk = std::find(got.begin(), got.end(), "Break");
    ASSERT_NE(brk, got.end());
    EXPECT_LE(brk - got.begin(), 4);
    got.erase(got.begin(), brk + 1);
    ASSERT_LE(got.size(), ref.size());
    EXPECT_GE(got.size() + 8, ref.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.end() - static_cast<long>(got.size())))
        << ::testing::PrintToString(got) << "\n"
        << ::testing::PrintToString(ref);
    // The text runs on to the end of the capture: its row is marked partial.
    auto rows = FrameRows(*run.d);
    EXPECT_EQ(Texts(rows.back()->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
}

TEST(UartCapture, FramingErrorsBecomeBreaks) {
    const std::string path = CapturePath("uart/errors/ampel64_4800_8n1_frame_errors.sr");
    const std::vector<float> levels = ReadLogicChannel(path, 4); // TX is the fifth channel
    if (levels.empty())
        GTEST_SKIP() << "capture or sigrok-cli not available";
    UartRun run;
    DecodeLogic(run, levels, 0.5, 4800); // 2 MHz
    const std::vector<std::string> ref = SigrokLines(path + ".sigrok.txt");
    const std::vector<std::string> got = DecodedBytes(*run.d);
    // sigrok shows a character whose stop bit is low, then "Frame error";
    // here the line held at the start level makes a break instead. sigrok's
    // first "Frame error" follows no character: a short low glitch after
    // 0x41 that it rejects as a start bit. Here it starts a character, which
    // runs into the next one (0x53) and ends as a break as well.
    EXPECT_EQ(ref, (std::vector<std::string>{"41", "Frame error", "53", "Frame error", "55", "Frame error",
                                             "31", "81", "Frame error", "36", "34", "0A"}));
    EXPECT_EQ(got, (std::vector<std::string>{"41", "Break", "Break", "31", "Break", "36", "34", "0A"}));
}

TEST(UartCapture, AnalogLineGivesTheBytesThatWereSent) {
    // 8 MHz oscilloscope trace; every 8th sample gives 1 MHz.
    const std::vector<float> v =
        ReadAnalogChannel(CapturePath("uart/from_analog/uart_analog_10700_8n2.sr"), 8);
    if (v.empty())
        GTEST_SKIP() << "capture or sigrok-cli not available";
    UartRun run;
    LoadPoints(run.trace, v, 1.0);
    // Thresholds and bit rate are set by hand: the line carries mostly zero
    // bytes, so its mean lies below the middle, and an 11.5 us spike in it
    // would make the shortest-pulse estimate useless.
    run.d->BitTime = 1e6 / 10700;
    run.d->UARTStopBitCount = 2;
    run.d->Decode(&run.trace);
    const std::vector<std::string> got = DecodedBytes(*run.d);
    ASSERT_GT(got.size(), 1000u);
    // Values 1A .. 20, each followed by a zero byte. An 11.5 us spike in the
    // line costs one character (a break) and the one before it.
    int good = 0, bad = 0;
    for (size_t k = 0; k + 1 < got.size(); k += 2) {
        const int a = static_cast<int>(std::strtol(got[k].c_str(), nullptr, 16));
        if (got[k] != "Break" && a >= 0x1A && a <= 0x20 && got[k + 1] == "00") {
            ++good;
        } else {
            ++bad;
            ++k; // back in step on the next pair
        }
    }
    EXPECT_GT(good, 500);
    EXPECT_LE(bad, 2);
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "0");
}

} // namespace
