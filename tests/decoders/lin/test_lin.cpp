/*
 * Tests the LIN waveform decoder: its static protected-identifier and checksum helpers directly,
 * and full decodes of synthetic line voltages. The LinDecode fixture builds a line with
 * LineBuilder and AppendLinFrame, renders it once with LoadLine, calls Decode and keeps the frame
 * rows. Assertions then read fields, errors, regions and scalars through the trace helpers. Other
 * tests build their own decoders to cover automatic thresholds, type defaults, database names, the
 * error limit and column declaration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_flexray_lin_trace.h"

using namespace flexlin;

namespace {

using Decoder = cqlmzyvWaveFormAnalysisLIN;

// Each 6-bit identifier must map to its table entry. Identifiers outside 0..63, such as 64 or -1,
// give 0 rather than reading past the table.
TEST(LinProtectedId, AllIdentifiers) {
    for (int id = 0; id < 64; ++id)
        EXPECT_EQ(Decoder::ProtectedId(id), kLinProtectedIds[id]) << id;
    EXPECT_EQ(Decoder::ProtectedId(64), 0);
    EXPECT_EQ(Decoder::ProtectedId(-1), 0);
}

// The start value is the protected identifier for an enhanced sum and 0 for a classic one. Sums
// add with end-around carry and are then inverted. Enhanced: 0xC1+0x01+0x02 = 0xC4, inverted 0x3B.
// Classic: 0x03, inverted 0xFC. For 0xFF+0xFF = 0x1FE the carry folds in to give 0xFF, inverted
// 0x00. An empty list leaves 0, inverted 0xFF.
TEST(LinChecksum, ClassicAndEnhanced) {
    struct Case {
        int start;
        std::vector<uint32_t> bytes;
        int expected;
    };
    const Case cases[] = {
        {0xC1, {0x01, 0x02}, 0x3B},       // enhanced
        {0x00, {0x01, 0x02}, 0xFC},       // classic
        {0x00, {0xFF, 0xFF}, 0x00},       // the carries wrap into the low bit
        {0xC1, {0xFF, 0xFF, 0x80}, 0xBD}, //
        {0x50, {0x10, 0xA5}, 0xF9},       // as sigrok's decoder computes them
        {0xE2, {0x22, 0xA5}, 0x55},       //
        {0xBA, {0x3A, 0xA5}, 0x65},       //
        {0x00, {}, 0xFF},
    };
    // The decoder, and the trace builder whose frames the other tests decode.
    for (const Case& c : cases) {
        // Checksum takes a pointer and a count of uint32_t bytes, while LinChecksum takes a vector
        // of int, hence the conversion on the next line.
        EXPECT_EQ(Decoder::Checksum(c.start, c.bytes.data(), int(c.bytes.size())), c.expected) << c.start;
        EXPECT_EQ(LinChecksum(c.start, std::vector<int>(c.bytes.begin(), c.bytes.end())), c.expected)
            << c.start;
    }
}

// Bit time in microseconds at 19200 bit/s: 1e6 / 19200 ≈ 52.083 µs. All timing tolerances below
// are in the same unit.
constexpr double kBit = 1e6 / 19200;

// Fixes the bit time and sets both manual thresholds to 6.5 V, between the 1 V and 12 V levels.
// Automatic thresholds are disabled, so tests that want them must set AutoThreshold back
// afterwards.
void Configure(Decoder& d) {
    d.BitTime = kBit;
    d.ThresholdRising = d.ThresholdFalling = 6.5;
    d.RearmA = 8.0;
    d.RearmB = 5.0;
    d.AutoThreshold = false;
    d.ErrorLimit = 50;
}

// 19200 bit/s between 1 V and 12 V, 16 samples per bit.
class LinDecode : public ::testing::Test {
protected:
    // 20 idle bit times precede the first break, so the first frame's StartTime is 20 × kBit. A
    // step of kBit / 16 gives the 16 samples per bit that SamplesPerBit reports as "16.00".
    LinDecode() : line(12.0) {
        Configure(d);
        opt.timeStepUs = kBit / 16;
        opt.voltsPerCount = 0.001;
        line.Idle(20 * kBit);
    }
    // A frame and the idle line after it (long enough for the time-out to close it).
    void Add(const LinFrame& f, double idleBits = 250) {
        // The default 250 idle bits outlast the time-out, so the frame closes on its own. 30 bits
        // leave the next break to close it.
        AppendLinFrame(line, f, lv);
        line.Idle(idleBits * kBit);
    }
    // Renders everything added so far in one pass, so every Add must come before Run. frames
    // reflects only the most recent Run.
    void Run() {
        LoadLine(trace, line, opt);
        d.Decode(&trace);
        frames = Frames(d);
    }
    // at() throws for a missing frame instead of reading past the vector.
    std::vector<std::string> Errors(size_t k) const { return Texts(frames.at(k)->Errors); }

    Decoder d;
    cqlmzyvWaveForm trace;
    LineBuilder line;
    LinLevels lv;
    RenderOptions opt;
    std::vector<cqlmzyvWaveFormAnalysisResult*> frames;
};

TEST_F(LinDecode, FrameFieldsTimesAndRegions) {
    // Header times: 13 + 1 + 10 + 10 = 34 bits ≈ 1770.8 µs. The response is two data characters
    // and a checksum, 30 bits.
    Add(LinFrame{}); // PID 0xC1, data 01 02, enhanced checksum 0x3B
    Run();
    ASSERT_EQ(frames.size(), 1u);
    const auto* r = frames[0];
    EXPECT_EQ(r->MessageId, 0xC1);
    EXPECT_EQ(r->ErrorCount, 0) << testing::PrintToString(Errors(0));
    EXPECT_EQ(r->WarningCount, 0);
    EXPECT_EQ(Field(r, u"Brk(bits)"), "13");
    EXPECT_EQ(Field(r, u"Sync"), "55");
    EXPECT_EQ(Field(r, u"Len"), "2");
    EXPECT_EQ(Field(r, u"Data"), "01 02 ");
    EXPECT_EQ(Field(r, u"ChkSum"), "3B (Enh)");
    EXPECT_EQ(r->FindSubItem(u"ChkSum")->Value, 0x3B);

    // Header: break 13, delimiter 1, sync and identifier characters 10 each.
    const double t0 = 20 * kBit;
    EXPECT_NEAR(r->StartTime, t0, 1.0);
    EXPECT_NEAR(r->FindSubItem(u"THeader")->Value, 34 * kBit, 4.0);
    // Only "1.77" and the unit are compared. The character between them is skipped, so its
    // rounding does not matter.
    EXPECT_EQ(Field(r, u"THeader").substr(0, 4), "1.77");
    EXPECT_EQ(Field(r, u"THeader").substr(5), " ms");
    EXPECT_NEAR(r->FindSubItem(u"TSlvRsp")->Value, 0, 4.0);
    EXPECT_NEAR(r->FindSubItem(u"TResponse")->Value, 30 * kBit, 4.0);
    EXPECT_NEAR(r->EndTime, t0 + 64 * kBit, 4.0);
    // 64 bits of a nominal 34 x 1.4 + 30 x 1.4.
    const double utilisation = r->FindSubItem(u"TMaxUtil")->Value;
    // 64 of a nominal 1.4 × 64 = 89.6 bit times ≈ 71.4 %.
    EXPECT_NEAR(utilisation, 64 / (1.4 * 64) * 100, 0.5);
    char text[24];
    // The field text must be the value with one decimal and a percent sign.
    std::snprintf(text, sizeof text, "%.1f%%", utilisation);
    EXPECT_EQ(Field(r, u"TMaxUtil"), text);

    for (const char* label : {"Break : 13 bits", "Sync: 0x55", "ID: 0x01 (0xC1)", "B1 0x01", "B2 0x02",
                              "CS: 3B (Enh)", "Strt", "Stp", "0", "1"})
        EXPECT_NE(FindRegion(d, label), nullptr) << label;
    // Region bands are placed relative to the trace maximum. The ID label sits from top + 3 to top
    // + 6, and Strt starts at top.
    const double top = trace.GetMaxValue();
    const auto* id = FindRegion(d, "ID: 0x01 (0xC1)");
    EXPECT_EQ(id->Colour(), 0xC00000);
    EXPECT_FLOAT_EQ(id->BandLow(), float(top + 3.0));
    EXPECT_FLOAT_EQ(id->BandHigh(), float(top + 6.0));
    // The ID region spans the identifier's 8 data bits, and the decoded IdStart and IdEnd must
    // fall inside it.
    EXPECT_NEAR(id->EndTime() - id->StartTime(), 8 * kBit, 4.0);
    EXPECT_GE(r->IdStart, id->StartTime());
    EXPECT_LE(r->IdEnd, id->EndTime());
    EXPECT_EQ(FindRegion(d, "Strt")->Colour(), 0x00E0E0);
    EXPECT_FLOAT_EQ(FindRegion(d, "Strt")->BandLow(), float(top));
    EXPECT_EQ(FindRegion(d, "Stp")->Colour(), 0x00E0E0);

    EXPECT_EQ(Scalar(d, u"FrameCount"), "1");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
    EXPECT_EQ(Scalar(d, u"SamplesPerBit"), "16.00");
}

// The cases show that a checksum of -1 makes the builder send the enhanced sum, -2 the classic
// sum, and any other value is sent as given.
TEST_F(LinDecode, ChecksumSuffixes) {
    struct Case {
        int pid;
        int checksum;
        const char* text;
    };
    const Case cases[] = {
        {0xC1, -1, "3B (Enh)"},
        {0xC1, -2, "FC (Clas)"},
        {0xC1, 0x12, "12 (Error)"},
        {0x00, -1, "FC (Enh+Std)"}, // identifier byte 0: both sums start at 0
    };
    for (const Case& c : cases) {
        LinFrame f;
        f.pid = c.pid;
        f.checksum = c.checksum;
        Add(f);
    }
    Run();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(Field(frames[k], u"ChkSum"), cases[k].text) << k;
    EXPECT_EQ(Errors(0), std::vector<std::string>{});
    EXPECT_EQ(Errors(1), std::vector<std::string>{});
    EXPECT_EQ(Errors(2), std::vector<std::string>{"Checksum Error"});
    EXPECT_EQ(Errors(3), std::vector<std::string>{"ID Parity Error"});
    // An erroneous checksum gets the error colour 0x0000FF, and the frame's ErrorStart points at
    // the start of that checksum region.
    const auto* bad = FindRegion(d, "CS: 12 (Error)");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->Colour(), 0x0000FF);
    EXPECT_DOUBLE_EQ(frames[2]->ErrorStart, bad->StartTime());
    EXPECT_NE(FindRegion(d, "ID: 0x00 (0x00)"), nullptr);
    EXPECT_EQ(FindRegion(d, "ID: 0x00 (0x00)")->Colour(), 0x0000FF);
    // Two errors: frame 2's checksum and frame 3's identifier parity.
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "2");
}

// Every identifier with its parity bits, answered with its enhanced checksum.
TEST_F(LinDecode, AllProtectedIdentifiers) {
    for (int id = 0; id < 64; ++id) {
        LinFrame f;
        f.pid = kLinProtectedIds[id];
        f.data = {id, 0xA5};
        // The last frame needs the long idle because no further break follows it.
        Add(f, id < 63 ? 30 : 250); // the next break closes each frame, the time-out the last
    }
    Run();
    ASSERT_EQ(frames.size(), 64u);
    for (int id = 0; id < 64; ++id) {
        SCOPED_TRACE(id);
        const auto* r = frames[id];
        EXPECT_EQ(r->MessageId, kLinProtectedIds[id]);
        EXPECT_EQ(r->ErrorCount, 0) << testing::PrintToString(Errors(id));
        const int enhanced = LinChecksum(kLinProtectedIds[id], {id, 0xA5});
        const int classic = LinChecksum(0, {id, 0xA5});
        char text[24];
        // "(Enh+Std)" is expected only when the enhanced and classic sums coincide for that
        // identifier.
        std::snprintf(text, sizeof text, "%02X %s", enhanced, enhanced == classic ? "(Enh+Std)" : "(Enh)");
        EXPECT_EQ(Field(r, u"ChkSum"), text);
        // The gap runs from the previous frame's end to this break.
        EXPECT_EQ(r->HasGap, id > 0);
        if (id > 0) {
            EXPECT_DOUBLE_EQ(r->GapPreviousEnd, frames[id - 1]->EndTime);
        }
    }
    EXPECT_EQ(Scalar(d, u"FrameCount"), "64");
    // A byte whose parity bits are wrong.
    Decoder one;
    Configure(one);
    LineBuilder l(12.0);
    l.Idle(20 * kBit);
    LinFrame f;
    f.pid = 0x01;
    AppendLinFrame(l, f, lv);
    l.Idle(250 * kBit);
    cqlmzyvWaveForm w;
    LoadLine(w, l, opt);
    one.Decode(&w);
    ASSERT_EQ(Frames(one).size(), 1u);
    EXPECT_EQ(Texts(Frames(one)[0]->Errors), std::vector<std::string>{"ID Parity Error"});
    EXPECT_NE(FindRegion(one, "ID: 0x01 (0x01)"), nullptr);
}

TEST_F(LinDecode, BreakLengthLimits) {
    struct Case {
        int bits;
        const char* error;
    };
    // Breaks of 13 to 48 bits pass; 12 and 49 are flagged.
    const Case cases[] = {{12, "Break Too Short"}, {13, nullptr}, {48, nullptr}, {49, "Break Too Long"}};
    for (const Case& c : cases) {
        LinFrame f;
        f.breakBits = c.bits;
        Add(f);
    }
    Run();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(cases[k].bits);
        EXPECT_EQ(Field(frames[k], u"Brk(bits)"), std::to_string(cases[k].bits));
        const std::vector<std::string> errors = Errors(k);
        // rfind with position 0 is a prefix test, which requires the break error to be listed
        // first.
        const bool breakError = !errors.empty() && errors[0].rfind("Break", 0) == 0;
        EXPECT_EQ(breakError, cases[k].error != nullptr);
        if (cases[k].error) {
            EXPECT_EQ(errors[0], cases[k].error);
        }
        const std::string label = "Break : " + std::to_string(cases[k].bits) + " bits";
        ASSERT_NE(FindRegion(d, label.c_str()), nullptr);
        EXPECT_EQ(FindRegion(d, label.c_str())->Colour(), cases[k].error ? 0x0000FF : 0xC00000);
    }
    // A 49-bit break also stretches the header past 34 x 1.4 bit times and the frame past
    // (34 + 30) x 1.4.
    EXPECT_NE(Field(frames[3], u"THeader").find(" (err)"), std::string::npos);
    // Header: 49 + 1 + 10 + 10 = 70 bits against a limit of 47.6. Frame: 70 + 30 = 100 against
    // 89.6. So the three errors are reported in this order.
    EXPECT_EQ(Errors(3),
              (std::vector<std::string>{"Break Too Long", "THeader Max Error", "TMax violation Error"}));
}

TEST_F(LinDecode, SyncLengthAndTimingErrors) {
    LinFrame badSync;
    // 0x54 instead of the sync value 0x55.
    badSync.sync = 0x54;
    Add(badSync);
    LinFrame nine;
    // Nine data bytes exceed the length limit, yet all nine are still listed in Data.
    nine.data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Add(nine);
    LinFrame slowResponse; // 3 characters with 10-bit pauses: 50 bits of a nominal 30 x 1.4
    slowResponse.interByteBits = 10;
    Add(slowResponse);
    LinFrame lateSlave; // 40 bits before the response: the frame takes 104 of 64 x 1.4 bit times
    lateSlave.responseSpaceBits = 40;
    Add(lateSlave);
    Run();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Field(frames[0], u"Sync"), "54 (err)");
    EXPECT_EQ(Errors(0), std::vector<std::string>{"Sync Error"});
    EXPECT_EQ(FindRegion(d, "Sync: 0x54")->Colour(), 0x0000FF);

    EXPECT_EQ(Field(frames[1], u"Len"), "9 (err)");
    EXPECT_EQ(Field(frames[1], u"Data"), "01 02 03 04 05 06 07 08 09 ");
    EXPECT_EQ(Errors(1), std::vector<std::string>{"Message Length Error"});

    EXPECT_NE(Field(frames[2], u"TResponse").find(" (err)"), std::string::npos);
    EXPECT_EQ(Errors(2), std::vector<std::string>{"TResponse Max Error"});

    // Only the 40-bit slave pause is late, so TResponse passes and only TMaxUtil is flagged: 34 +
    // 40 + 30 = 104 > 89.6.
    EXPECT_NEAR(frames[3]->FindSubItem(u"TSlvRsp")->Value, 40 * kBit, 4.0);
    EXPECT_EQ(Field(frames[3], u"TResponse").find(" (err)"), std::string::npos);
    EXPECT_NE(Field(frames[3], u"TMaxUtil").find("% (err)"), std::string::npos);
    EXPECT_EQ(Errors(3), std::vector<std::string>{"TMax violation Error"});
    // One error per frame.
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "4");
}

// A header with no response reports the error once, whether the time-out or the next break ends
// it. It gets no Len field, and its ErrorStart is the frame start.
TEST_F(LinDecode, SlaveNotRespondingOnceAtTheTimeOutOrTheNextBreak) {
    LinFrame header;
    header.response = false;
    Add(header, 250); // closed by the time-out
    Add(header, 30);  // closed by the next break
    Add(LinFrame{});
    Run();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Errors(0), std::vector<std::string>{"Slave Not Responding Error"});
    EXPECT_EQ(Errors(1), std::vector<std::string>{"Slave Not Responding Error"});
    EXPECT_EQ(Errors(2), std::vector<std::string>{});
    EXPECT_EQ(frames[0]->FindSubItem(u"Len"), nullptr);
    EXPECT_DOUBLE_EQ(frames[0]->ErrorStart, frames[0]->StartTime);
    // Only frames whose response was evaluated count.
    EXPECT_EQ(Scalar(d, u"FrameCount"), "1");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "2");
}

TEST_F(LinDecode, TraceEndingBeforeTheTimeOutLeavesAPartialFrame) {
    Add(LinFrame{}, 30);
    // The trace ends while the frame is still open, so the frame keeps its header fields, gets a
    // warning and has no response fields.
    Add(LinFrame{}, 100); // less than the time-out of 187.6 bit times
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->WarningCount, 0);
    EXPECT_EQ(Texts(frames[1]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    for (const char16_t* name : {u"TResponse", u"Len", u"Data", u"ChkSum", u"TMaxUtil"})
        EXPECT_EQ(frames[1]->FindSubItem(name), nullptr);
    EXPECT_EQ(Field(frames[1], u"Sync"), "55");
    EXPECT_EQ(Scalar(d, u"FrameCount"), "1");
}

// A response of 255 bytes (254 data bytes and the checksum) is the longest evaluated.
TEST_F(LinDecode, LongestResponseKeepsItsChecksum) {
    // 254 data bytes plus the checksum make 255 response bytes, the longest still checked. Len is
    // flagged because it exceeds the LIN maximum of 8, but the checksum is still evaluated.
    LinFrame longest;
    longest.data.clear();
    for (int k = 0; k < 254; ++k)
        longest.data.push_back((k * 37 + 11) & 0xFF);
    Add(longest);
    LinFrame tooLong = longest;
    tooLong.data.push_back(0x42); // 256 response bytes
    Add(tooLong);
    Run();
    ASSERT_EQ(frames.size(), 2u);
    char text[24];
    std::snprintf(text, sizeof text, "%02X (Enh)", LinChecksum(0xC1, longest.data));
    EXPECT_EQ(Field(frames[0], u"ChkSum"), text);
    EXPECT_EQ(Field(frames[0], u"Len"), "254 (err)");
    EXPECT_EQ(Errors(0), std::vector<std::string>{"Message Length Error"});
    // Each data byte is shown as two hex digits and a space: 254 × 3 characters.
    EXPECT_EQ(Field(frames[0], u"Data").size(), 254u * 3);
    // At 256 response bytes the response is not evaluated at all: no Len, no ChkSum and no error.
    EXPECT_EQ(frames[1]->FindSubItem(u"ChkSum"), nullptr);
    EXPECT_EQ(frames[1]->FindSubItem(u"Len"), nullptr);
    EXPECT_EQ(frames[1]->ErrorCount, 0);
}

// Characters after a frame closed by the time-out belong to no later frame.
TEST_F(LinDecode, StrayCharactersAfterAClosedFrame) {
    Add(LinFrame{}, 250);
    // A lone byte 0x33 after the time-out must attach neither to the closed frame nor to the next
    // header.
    AppendLinByte(line, 0x33, lv);
    line.Idle(30 * kBit);
    LinFrame header;
    header.response = false;
    Add(header, 250);
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Field(frames[0], u"ChkSum"), "3B (Enh)");
    EXPECT_EQ(Errors(1), std::vector<std::string>{"Slave Not Responding Error"});
    EXPECT_EQ(frames[1]->FindSubItem(u"Len"), nullptr);
    EXPECT_EQ(frames[1]->FindSubItem(u"ChkSum"), nullptr);
    EXPECT_EQ(Scalar(d, u"FrameCount"), "1");
}

// Low pulses of 2 bit times are too short for a break, so the busy line yields no frame. The
// counts still read "0" and BusUtilization is reported.
TEST_F(LinDecode, NoIdleLineOrNoCrossings) {
    LineBuilder busy(12.0);
    for (int k = 0; k < 200; ++k) {
        busy.Hold(1.0, 2 * kBit);
        busy.Hold(12.0, 3 * kBit);
    }
    LoadLine(trace, busy, opt);
    d.Decode(&trace);
    EXPECT_TRUE(Frames(d).empty());
    EXPECT_EQ(Scalar(d, u"FrameCount"), "0");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
    EXPECT_NE(Scalar(d, u"BusUtilization"), "<none>");

    Decoder flat;
    Configure(flat);
    LineBuilder idle(12.0);
    idle.Idle(100 * kBit);
    cqlmzyvWaveForm w;
    LoadLine(w, idle, opt);
    flat.Decode(&w);
    EXPECT_EQ(Scalar(flat, u"FrameCount"), "<none>");
    EXPECT_EQ(Scalar(flat, u"ThresholdCount"), "1");

    Decoder none;
    cqlmzyvWaveForm empty;
    // Decode must return without frames for an empty waveform and for a null pointer.
    none.Decode(&empty);
    none.Decode(nullptr);
    EXPECT_TRUE(Frames(none).empty());
}

// With automatic thresholds an idle-high line reads upright and an idle-low one inverted,
// at 12 V and at 5 V, with rise time and noise.
TEST(LinAutomaticThresholds, PolarityFromTheMean) {
    struct Case {
        double high, low;
        bool inverted;
    };
    // The third case idles low, which the decoder must detect as inverted. Rise time and noise of
    // 5 % of the swing test the automatic levels.
    const Case cases[] = {{12.0, 1.0, false}, {5.0, 0.2, false}, {1.0, 12.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.high);
        Decoder d;
        Configure(d);
        d.AutoThreshold = true;
        LinLevels lv;
        lv.high = c.high;
        lv.low = c.low;
        LineBuilder l(c.high);
        l.Idle(20 * kBit);
        for (int k = 0; k < 3; ++k) {
            LinFrame f;
            f.pid = kLinProtectedIds[k + 5];
            AppendLinFrame(l, f, lv);
            l.Idle(250 * kBit);
        }
        RenderOptions o;
        o.timeStepUs = kBit / 16;
        o.riseTimeUs = 4;
        o.noiseVolts = 0.05 * std::abs(c.high - c.low);
        cqlmzyvWaveForm w;
        LoadLine(w, l, o);
        d.Decode(&w);
        EXPECT_EQ(d.Inverted, c.inverted);
        const auto rows = Frames(d);
        ASSERT_EQ(rows.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(rows[k]->MessageId, kLinProtectedIds[k + 5]);
            EXPECT_EQ(rows[k]->ErrorCount, 0) << testing::PrintToString(Texts(rows[k]->Errors));
            EXPECT_EQ(Field(rows[k], u"Data"), "01 02 ");
        }
    }
}

// The LIN configuration's own defaults (10417 bit/s with the bit rate found from the
// trace, 6 V thresholds) decode a 19200 bit/s 12 V line.
TEST(LinTypeDefaults, DecodeWithTheDefaultConfiguration) {
    // Both threshold modes start from the LIN type defaults. The decoder must still find the 19200
    // bit/s rate, with BitTime within 1e-6 µs of kBit.
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        cqlmzyvMorvaneDecoderTemplate config;
        config.DecoderType = cqlmzyvMorvaneDecoderTemplate::TypeLIN;
        config.ApplyTypeDefaults();
        config.EnableManualThreshold = manual;
        Decoder d;
        config.CopyToAnalysis(d);
        LinLevels lv;
        LineBuilder l(12.0);
        l.Idle(20 * kBit);
        AppendLinFrame(l, LinFrame{}, lv);
        l.Idle(250 * kBit);
        RenderOptions o;
        o.timeStepUs = kBit / 16;
        cqlmzyvWaveForm w;
        LoadLine(w, l, o);
        d.Decode(&w);
        EXPECT_FALSE(d.Inverted);
        EXPECT_NEAR(d.BitTime, kBit, 1e-6);
        const auto rows = Frames(d);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Field(rows[0], u"ChkSum"), "3B (Enh)");
        EXPECT_EQ(Scalar(d, u"DetectedBitRate"), "19.2 kbps");
    }
}

TEST_F(LinDecode, MessageNamesMatchDataBytes) {
    cqlmzyvWaveformDataBase db;
    ASSERT_TRUE(db.Rows.SetSize(1, false));
    // The row matches protected identifier 0xC1 under a full mask.
    db.Rows.data[0].IdValue = 0xC1;
    db.Rows.data[0].IdMask = 0xFF;
    // Data bytes 0 to 3 are packed with byte 0 in the top byte, so only data 01 02 00 00 matches.
    // The second frame's 01 03 gives index -1.
    db.Rows.data[0].Data03Value = 0x01020000; // data 01 02, nothing after them
    db.Rows.data[0].Data03Mask = 0xFFFFFFFF;
    db.Rows.data[0].Name = u"Window";
    db.Rows.data[0].Node = u"Door";
    d.Database = &db;
    Add(LinFrame{});
    LinFrame other;
    other.data = {0x01, 0x03};
    Add(other);
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->DatabaseIndex, 0);
    EXPECT_EQ(frames[1]->DatabaseIndex, -1);
    const auto* name = FindRegion(d, "Door: Window");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Colour(), 0xFFFFFF);
    // The name label sits at top + 6, above the ID band, and starts with its frame.
    EXPECT_FLOAT_EQ(name->BandLow(), float(trace.GetMaxValue() + 6.0));
    EXPECT_DOUBLE_EQ(name->StartTime(), frames[0]->StartTime);
}

// All six frames carry a wrong checksum and are closed by the next break after 30 bit times.
TEST_F(LinDecode, DecodeStopsAtTheErrorLimit) {
    for (int k = 0; k < 6; ++k) {
        LinFrame f;
        f.checksum = 0x12;
        Add(f, 30);
    }
    d.ErrorLimit = 2;
    Run();
    // Each frame's errors count when the next break closes it.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Texts(frames[2]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "2");
}

TEST(LinColumns, DeclaredInOrder) {
    Decoder d;
    d.DefineColumns();
    const char* names[] = {"Brk(bits)", "Sync", "TSlvRsp", "THeader", "TResponse",
                           "TMaxUtil",  "Len",  "ChkSum",  "Data"};
    // Widths pair by index with the names above.
    const int widths[] = {70, 60, 70, 80, 80, 80, 40, 80, 500};
    ASSERT_EQ(d.Columns.Count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(Utf8(d.Columns.Item(i)->ShortName), names[i]);
        EXPECT_EQ(d.Columns.Item(i)->Width, widths[i]);
    }
    EXPECT_EQ(Utf8(d.Columns.Item(4)->LongName), "LIN Slave Message Time");
    EXPECT_EQ(d.ProtocolId(), 12);
    // The decoder's own default bit time is 1e6 / 9600 ≈ 104.1667 µs.
    EXPECT_NEAR(d.BitTime, 104.1667, 1e-4);
}

} // namespace
