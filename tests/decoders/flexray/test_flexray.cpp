/*
 * Tests the FlexRay waveform decoder from CRC arithmetic up to complete decodes. The CRC helpers
 * are checked bit by bit. Every other test builds a voltage line with LineBuilder and
 * AppendFlexRayFrame, renders it into a waveform with LoadLine and calls Decode. It then inspects
 * the frame rows, their sub-items, the labelled regions and the summary scalars. The FlexRayDecode
 * fixture shares one decoder, one line that opens with 20 µs of idle, and one waveform: a test
 * calls Add for each frame and then Run once, since Run renders the whole line before decoding.
 * Tests whose configuration changes per case build their own decoder, line and waveform.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_flexray_lin_trace.h"

using namespace flexlin;

namespace {

using Decoder = cqlmzyvWaveFormAnalysisFlexRayDecode;

// Shifts each character of a null-terminated string into the header CRC, most significant bit
// first, starting from HeaderCrcInit; an empty string returns HeaderCrcInit unchanged.
uint32_t HeaderCrcOf(const char* text) {
    uint32_t reg = Decoder::HeaderCrcInit;
    for (const char* p = text; *p; ++p)
        for (int b = 7; b >= 0; --b)
            reg = Decoder::HeaderCrcNext(reg, (*p >> b) & 1);
    return reg;
}

// Same bit order as HeaderCrcOf but through the frame CRC; the start value is a parameter so one
// helper covers both the channel A and channel B initial values.
uint32_t FrameCrcOf(const char* text, uint32_t init) {
    uint32_t reg = init;
    for (const char* p = text; *p; ++p)
        for (int b = 7; b >= 0; --b)
            reg = Decoder::FrameCrcNext(reg, (*p >> b) & 1);
    return reg;
}

// The two frame CRC starts give different results on the same input, which is what lets the
// decoder later tell a channel A frame from a channel B one.
TEST(FlexRayCrc, CheckValues) {
    EXPECT_EQ(HeaderCrcOf("123456789"), 0x5A3u);
    EXPECT_EQ(FrameCrcOf("123456789", Decoder::FrameCrcInitA), 0x7979BDu);
    EXPECT_EQ(FrameCrcOf("123456789", Decoder::FrameCrcInitB), 0x1F23B8u);

    // The member steps run both frame registers side by side.
    Decoder d;
    // The registers must be reset before the first step; each bit then goes into the header and
    // frame registers in one loop, so the member state has to match the free-function results
    // exactly.
    d.ResetCrcRegisters();
    for (const char* p = "123456789"; *p; ++p)
        for (int b = 7; b >= 0; --b) {
            d.HeaderCrcStep((*p >> b) & 1);
            d.FrameCrcStep((*p >> b) & 1);
        }
    EXPECT_EQ(d.HeaderCrcRegister(), 0x5A3u);
    EXPECT_EQ(d.FrameCrcRegisterA(), 0x7979BDu);
    EXPECT_EQ(d.FrameCrcRegisterB(), 0x1F23B8u);
}

// Manual thresholds for a logic-level line (idle high, 0 V / 5 V).
void Configure(Decoder& d, double bitTime = 0.1) {
    // 0.1 µs per bit is 10 Mbit/s; with the fixture's 0.01 µs time step that is 10 samples per
    // bit, which the reference test reads back as SamplesPerBit "10.00".
    d.BitTime = bitTime;
    // On a 0 V / 5 V line both switching thresholds sit at the midpoint.
    d.ThresholdRising = d.ThresholdFalling = 2.5;
    d.RearmA = 3.0;
    d.RearmB = 2.0;
    // Without this the decoder would search for thresholds itself, so these manual values would be
    // ignored.
    d.AutoThreshold = false;
    // Channel 2 accepts a frame CRC computed with either the A or the B start value, as the
    // channel test table shows.
    d.FlexRayChannel = 2;
    d.ErrorLimit = 50;
    d.IdleBitCount = 10;
}

// Logic-level line at 10 Mbit/s, 10 samples per bit.
class FlexRayDecode : public ::testing::Test {
protected:
    // The line starts idle high at 5 V, and 20 µs of idle comes before the first TSS, which is why
    // the reference row starts near 20.0.
    FlexRayDecode() : line(5.0) {
        Configure(d);
        opt.timeStepUs = 0.01;
        line.Idle(20);
    }
    // The default 5 µs of trailing idle is 50 bit times, well above IdleBitCount, so consecutive
    // frames are decoded as separate rows.
    void Add(const FlexRayFrame& f, double idleAfterUs = 5) {
        AppendFlexRayFrame(line, f, lv);
        line.Idle(idleAfterUs);
    }
    // Run must follow every Add: it renders the complete line into trace, decodes it and collects
    // the frame rows.
    void Run() {
        LoadLine(trace, line, opt);
        d.Decode(&trace);
        frames = Frames(d);
    }
    bool HasRegion(const char* label) const { return FindRegion(d, label) != nullptr; }

    Decoder d;
    cqlmzyvWaveForm trace;
    LineBuilder line;
    FlexRayLevels lv;
    RenderOptions opt;
    std::vector<cqlmzyvWaveFormAnalysisResult*> frames;
};

// ID 0x2A, indicators 00100, length 3, cycle 5, words 0001 A2B3 00FF: a frame whose CRCs
// (header 0x39C, frame 0xB434EC on channel A, 0x15AED2 on channel B) sigrok's decoder accepts.
TEST_F(FlexRayDecode, ReferenceFrameFieldsAndRegions) {
    // A default FlexRayFrame is the reference frame described above.
    Add(FlexRayFrame{});
    Run();
    ASSERT_EQ(frames.size(), 1u);
    const auto* r = frames[0];
    EXPECT_EQ(r->MessageId, 0x2A);
    // Prints the error texts if the count is not zero.
    EXPECT_EQ(r->ErrorCount, 0) << testing::PrintToString(Texts(r->Errors));
    EXPECT_EQ(r->WarningCount, 0);
    EXPECT_EQ(Field(r, u"Res"), "0");
    EXPECT_EQ(Field(r, u"PPI"), "0");
    EXPECT_EQ(Field(r, u"Null"), "1");
    EXPECT_EQ(Field(r, u"Sync"), "0");
    EXPECT_EQ(Field(r, u"Start"), "0");
    EXPECT_EQ(Field(r, u"Len"), "3");
    EXPECT_EQ(Field(r, u"H-CRC"), "39C (ok)");
    EXPECT_EQ(Field(r, u"CycCount"), "5");
    EXPECT_EQ(Field(r, u"Data"), "0001 A2B3 00FF ");
    EXPECT_EQ(Field(r, u"CRC"), "B434EC (ok chA)");
    EXPECT_EQ(Field(r, u"Ch"), "A");
    EXPECT_EQ(Field(r, u"Dyn"), "N");
    EXPECT_EQ(Field(r, u"TSS(bits)"), "5.0");
    EXPECT_EQ(Field(r, u"MaxV"), "5.000 V");
    EXPECT_EQ(Field(r, u"MinV"), "0.000 V");
    EXPECT_EQ(Field(r, u"MaxVIdle"), "5.000 V");
    EXPECT_EQ(Field(r, u"MinVIdle"), "5.000 V");
    EXPECT_EQ(r->FindSubItem(u"H-CRC")->Value, 0x39C);
    EXPECT_EQ(r->FindSubItem(u"CRC")->Value, 0xB434EC);

    // The row runs from the TSS to the end of the idle measurement after the CID.
    EXPECT_NEAR(r->StartTime, 20.0, 0.02);
    // 5 + 1 + 10 × 14 + 2 = 148 bits; each of the 14 bytes (5 header, 6 payload for 3 words, 3
    // CRC) takes 10 bits with its two-bit BSS. Adding 10.5 idle bits gives 158.5 × 0.1 = 15.85 µs,
    // so EndTime ≈ 35.85.
    const double frameBits = 5 + 1 + 10 * (5 + 6 + 3) + 2; // TSS, FSS, 14 bytes, FES
    EXPECT_NEAR(r->EndTime, 20.0 + (frameBits + 10.5) * 0.1, 0.05);

    // Every header field, each payload word and the CRC gets its own labelled region; word values
    // are printed in hex without leading zeros, so word 0 reads "W0 0x1".
    for (const char* label :
         {"TSS", "FSS", "BSS", "FES", "CID", "Res", "PPI", "NULL", "Sync", "Strt", "ID: 2A", "Len: 3",
          "H-CRC: 39C", "Cycle Cnt: 5", "W0 0x1", "W1 0xA2B3", "W2 0xFF", "CRC: 0xB434EC"})
        EXPECT_TRUE(HasRegion(label)) << label;
    // A static frame has no DTS region.
    EXPECT_FALSE(HasRegion("DTS"));
    const auto* id = FindRegion(d, "ID: 2A");
    EXPECT_EQ(id->Colour(), 0xC00000);
    EXPECT_DOUBLE_EQ(r->IdStart, id->StartTime());
    EXPECT_DOUBLE_EQ(r->IdEnd, id->EndTime());
    EXPECT_NEAR(id->EndTime() - id->StartTime(), 1.1 + 0.2, 0.03); // 11 bits and one byte start sequence
    const double top = trace.GetMaxValue();
    // Field regions are drawn in a band from 0.75 to 1.5 above the trace's highest value, while
    // the TSS region starts at that value itself.
    EXPECT_FLOAT_EQ(id->BandLow(), float(top + 0.75));
    EXPECT_FLOAT_EQ(id->BandHigh(), float(top + 1.5));
    EXPECT_FLOAT_EQ(FindRegion(d, "TSS")->BandLow(), float(top));
    EXPECT_EQ(FindRegion(d, "BSS")->Colour(), 0x00E0E0);
    EXPECT_EQ(FindRegion(d, "FES")->Colour(), 0x00E0E0);

    // The summary scalars count the whole decode, not just one row.
    EXPECT_EQ(Scalar(d, u"FrameCount"), "1");
    EXPECT_EQ(Scalar(d, u"WakeupCount"), "0");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
    EXPECT_NE(Scalar(d, u"BusUtilization"), "<none>");
    EXPECT_EQ(Scalar(d, u"SamplesPerBit"), "10.00");
}

TEST_F(FlexRayDecode, FrameCrcCheckFollowsTheChannelSetting) {
    struct Case {
        int channel;
        bool channelB;
        const char* crc;
        const char* ch;
        bool error;
    };
    // Channel 0 accepts only the A start value and channel 1 only the B one. Channel 2 accepts
    // either and names the one that matched in Ch. Channel 3 accepts only B here and leaves Ch
    // empty.
    const Case cases[] = {
        {0, false, "B434EC (ok chA)", "A", false},     {0, true, "15AED2 (err)", "A", true},
        {1, false, "B434EC (err)", "B", true},         {1, true, "15AED2 (ok chB)", "B", false},
        {2, false, "B434EC (ok chA)", "A", false},     {2, true, "15AED2 (ok chB)", "B", false},
        {3, true, "15AED2 (ok chB)", "<none>", false}, {3, false, "B434EC (err)", "<none>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << (c.channelB ? " B frame" : " A frame"));
        Decoder dec;
        Configure(dec);
        dec.FlexRayChannel = c.channel;
        LineBuilder l(5.0);
        l.Idle(20);
        FlexRayFrame f;
        // Sets the generator to compute the frame CRC with the channel B start value.
        f.channelB = c.channelB;
        AppendFlexRayFrame(l, f, lv);
        l.Idle(5);
        cqlmzyvWaveForm w;
        LoadLine(w, l, opt);
        dec.Decode(&w);
        auto rows = Frames(dec);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Field(rows[0], u"CRC"), c.crc);
        EXPECT_EQ(Field(rows[0], u"Ch"), c.ch);
        // The header CRC does not depend on the channel setting.
        EXPECT_EQ(Field(rows[0], u"H-CRC"), "39C (ok)");
        EXPECT_EQ(Texts(rows[0]->Errors),
                  c.error ? std::vector<std::string>{"CRC Error"} : std::vector<std::string>{});
        const auto* region = FindRegion(dec, c.channelB ? "CRC: 0x15AED2" : "CRC: 0xB434EC");
        ASSERT_NE(region, nullptr);
        // A failed CRC turns its region from the field colour 0xC00000 into 0x0000FF.
        EXPECT_EQ(region->Colour(), c.error ? 0x0000FF : 0xC00000);
        if (c.error) {
            // The row's error position points at the start of the failing CRC field.
            EXPECT_DOUBLE_EQ(rows[0]->ErrorStart, region->StartTime());
        }
    }
}

TEST_F(FlexRayDecode, CorruptCrcsAreReportedAndShownInHex) {
    uint32_t hcrc = 0, fcrc = 0;
    FlexRayFrame f;
    // The correct header CRC is fetched first so that XOR-ing with it leaves exactly 0x005 on the
    // wire.
    FlexRayFrameDataBits(f, &hcrc, nullptr);
    f.headerCrcXor = hcrc ^ 0x5; // transmits 0x005
    // The frame CRC is fetched after the header change, so fcrc belongs to the frame with the
    // altered header field.
    FlexRayFrameDataBits(f, nullptr, &fcrc);
    f.frameCrcXor = fcrc ^ 0xABC; // transmits 0x000ABC
    Add(f);
    Run();
    ASSERT_EQ(frames.size(), 1u);
    // The header CRC is printed with at least two hex digits ("05"), while the frame CRC has no
    // padding ("ABC").
    EXPECT_EQ(Field(frames[0], u"H-CRC"), "05 (err)");
    EXPECT_EQ(Field(frames[0], u"CRC"), "ABC (err)");
    EXPECT_EQ(Texts(frames[0]->Errors), (std::vector<std::string>{"Header CRC Error", "CRC Error"}));
    ASSERT_TRUE(HasRegion("H-CRC: 05"));
    EXPECT_EQ(FindRegion(d, "H-CRC: 05")->Colour(), 0x0000FF);
    EXPECT_TRUE(HasRegion("CRC: 0xABC"));
    // Both CRC failures count toward the decode's total.
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "2");
}

// A dynamic frame's trailing sequence keeps the line low after the FES; it may be one
// bit long, so the bit right after the FES decides.
TEST_F(FlexRayDecode, DynamicTrailingSequenceOfAnyLength) {
    // Dynamic trailing sequences of 1 to 20 low bits; each frame gets a distinct ID so its row can
    // be matched by position.
    for (int dts : {1, 2, 3, 9, 20}) {
        FlexRayFrame f;
        f.dtsLowBits = dts;
        f.id = 100 + dts;
        Add(f);
    }
    Add(FlexRayFrame{}); // static
    Run();
    ASSERT_EQ(frames.size(), 6u);
    int k = 0;
    for (int dts : {1, 2, 3, 9, 20}) {
        SCOPED_TRACE(dts);
        const auto* r = frames[k++];
        EXPECT_EQ(r->MessageId, 100 + dts);
        EXPECT_EQ(Field(r, u"Dyn"), "Y");
        // substr(6) skips the six hex digits of the CRC, which change with the ID, and keeps only
        // the verdict.
        EXPECT_EQ(Field(r, u"CRC").substr(6), " (ok chA)");
        EXPECT_EQ(r->ErrorCount, 0);
    }
    EXPECT_EQ(Field(frames[5], u"Dyn"), "N");
    int dtsRegions = 0;
    for (const std::string& label : RegionLabels(d))
        dtsRegions += label == "DTS";
    // Exactly one DTS region per dynamic frame; the static frame adds none.
    EXPECT_EQ(dtsRegions, 5);
    EXPECT_EQ(Scalar(d, u"FrameCount"), "6");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
}

// Lows timed exactly: 1 Mbit/s with 8 samples per bit, so every edge falls on a sample.
TEST_F(FlexRayDecode, LowLengthSeparatesFramesCasAndWakeup) {
    struct Case {
        double bits;
        int id; // 0: a frame
    };
    // With 1 µs bits and 0.125 µs steps, a 28.875-bit low still starts a frame. Lows from 29 to 55
    // bits become a CAS (ID 0x801), and 55.125 bits or more become a wakeup (0x800). Each length
    // is a multiple of 0.125, so both edges land on samples.
    const Case cases[] = {{28.875, 0}, {29, 0x801}, {55, 0x801}, {55.125, 0x800}, {80, 0x800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Decoder dec;
        Configure(dec, 1.0);
        LineBuilder l(5.0);
        l.Idle(20);
        // A single low with no frame bits after it, followed by 200 µs of idle.
        l.Hold(0.0, c.bits);
        l.Idle(200);
        RenderOptions o;
        o.timeStepUs = 0.125;
        cqlmzyvWaveForm w;
        LoadLine(w, l, o);
        dec.Decode(&w);
        auto rows = Frames(dec);
        ASSERT_EQ(rows.size(), 1u);
        if (c.id == 0) {
            EXPECT_EQ(Scalar(dec, u"FrameCount"), "1");
            EXPECT_EQ(Scalar(dec, u"WakeupCount"), "0");
            // Even the shortest low yields a frame row with a measured TSS length.
            EXPECT_NE(rows[0]->FindSubItem(u"TSS(bits)"), nullptr);
            continue;
        }
        EXPECT_EQ(rows[0]->MessageId, c.id);
        // CAS and wakeup rows carry no sub-items and span exactly the low period.
        EXPECT_EQ(rows[0]->SubItems.Count(), 0);
        EXPECT_DOUBLE_EQ(rows[0]->StartTime, 20.0);
        EXPECT_DOUBLE_EQ(rows[0]->EndTime, 20.0 + c.bits);
        EXPECT_NE(FindRegion(dec, c.id == 0x801 ? "CAS" : "Wakeup"), nullptr);
        EXPECT_EQ(Scalar(dec, u"FrameCount"), "0");
        EXPECT_EQ(Scalar(dec, u"WakeupCount"), "1");
        EXPECT_EQ(rows[0]->WarningCount, 0);
    }
}

TEST_F(FlexRayDecode, PayloadWordLabelsForEveryIndexAndDigitCount) {
    // The longest payload: indices of one to three digits, values of one to four hex digits.
    FlexRayFrame f;
    // Values of one to four hex digits; for k ≥ 10 they are XOR-ed with k << 4. For example, k =
    // 13 gives 0x10 ^ 0xD0 = 0xC0.
    const uint16_t values[] = {0x0, 0x1, 0xF, 0x10, 0xAB, 0xFFF, 0x1000, 0xFFFF, 0x0F0F, 0x8001};
    f.words.clear();
    for (int k = 0; k < 127; ++k)
        f.words.push_back(static_cast<uint16_t>(values[k % 10] ^ (k >= 10 ? k << 4 : 0)));
    Add(f);
    Run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Field(frames[0], u"Len"), "127");
    for (int k = 0; k < 127; ++k) {
        char label[32];
        // The label is built as the decoder prints it: decimal index, uppercase hex without
        // leading zeros.
        std::snprintf(label, sizeof label, "W%d 0x%X", k,
                      static_cast<unsigned>(f.words[static_cast<size_t>(k)]));
        EXPECT_TRUE(HasRegion(label)) << label;
    }
}

TEST_F(FlexRayDecode, EmptyPayloadAndGapsBetweenRows) {
    FlexRayFrame empty;
    empty.words.clear();
    // The empty-payload frame is followed by 7 µs of idle instead of the default 5.
    Add(empty, 7);
    Add(FlexRayFrame{});
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Field(frames[0], u"Len"), "0");
    // With length 0 the row has no Data sub-item at all.
    EXPECT_EQ(frames[0]->FindSubItem(u"Data"), nullptr);
    EXPECT_EQ(Field(frames[0], u"CRC").find(" (ok chA)") != std::string::npos, true);
    EXPECT_EQ(frames[0]->ErrorCount, 0);
    for (const std::string& label : RegionLabels(d)) {
        // rfind with position 0 is a starts-with test; all word regions belong to the second
        // frame, so each must start after the first row ends.
        if (label.rfind("W", 0) == 0) {
            EXPECT_GT(FindRegion(d, label.c_str())->StartTime(), frames[0]->EndTime) << label;
        }
    }
    // The second row measures the gap from the first one's end to its own TSS.
    EXPECT_TRUE(frames[1]->HasGap);
    EXPECT_DOUBLE_EQ(frames[1]->GapPreviousEnd, frames[0]->EndTime);
    EXPECT_DOUBLE_EQ(frames[1]->GapFrameStart, frames[1]->StartTime);
    EXPECT_DOUBLE_EQ(frames[1]->GapLength, frames[1]->StartTime - frames[0]->EndTime);
    // The first row has no predecessor, so it records no gap.
    EXPECT_FALSE(frames[0]->HasGap);
}

TEST_F(FlexRayDecode, FrameEndingEarlyLeavesLaterFieldsEmpty) {
    FlexRayFrame f;
    // Only three header bytes arrive before the FES.
    f.truncateAfterBytes = 3; // FES inside the header
    Add(f);
    Run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->MessageId, 0x2A);
    // The ID and length are still decoded from those bytes, while the header and frame CRCs are
    // absent and are not reported as errors.
    EXPECT_EQ(Field(frames[0], u"Len"), "3");
    EXPECT_EQ(frames[0]->FindSubItem(u"H-CRC"), nullptr);
    EXPECT_EQ(frames[0]->FindSubItem(u"CRC"), nullptr);
    EXPECT_EQ(frames[0]->ErrorCount, 0);
    EXPECT_EQ(Field(frames[0], u"Dyn"), "N");
    EXPECT_TRUE(HasRegion("FES"));
}

TEST_F(FlexRayDecode, TraceCutInsideAFrameGetsThePartialWarning) {
    Add(FlexRayFrame{});
    FlexRayFrame second;
    second.id = 7;
    // The second frame gets no trailing idle, so the line ends right after its FES.
    AppendFlexRayFrame(line, second, lv);
    LineBuilder cut(5.0);
    double kept = line.Duration() - 8.0; // cut inside the second frame's payload
    // Copies the line run by run, clamping the last run to the time still kept; once kept reaches
    // zero, the rest of the line is dropped.
    for (const LevelRun& run : line.Runs()) {
        cut.Hold(run.volts, std::min(run.durationUs, kept));
        kept -= run.durationUs;
        if (kept <= 0)
            break;
    }
    // Replaces the fixture's line, so Run decodes the shortened version.
    line = cut;
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->WarningCount, 0);
    EXPECT_EQ(Texts(frames[1]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    // The cut row still covers what was seen of it.
    EXPECT_GT(frames[1]->EndTime, frames[1]->StartTime);
    // The partial row extends to the trace's last sample.
    EXPECT_NEAR(frames[1]->EndTime, trace.GetMaxTime(), 0.02);
    EXPECT_DOUBLE_EQ(frames[1]->WarningStart, frames[1]->StartTime);
    EXPECT_EQ(Scalar(d, u"FrameCount"), "2");

    // A trace cut inside a CAS is no partial frame.
    Decoder dec;
    Configure(dec);
    LineBuilder l(5.0);
    l.Idle(20);
    AppendFlexRayFrame(l, FlexRayFrame{}, lv);
    l.Idle(5);
    // 2 µs is 20 bit times at 0.1 µs per bit.
    l.Hold(0.0, 2.0); // 20 bits of a CAS, then the trace ends
    cqlmzyvWaveForm w;
    LoadLine(w, l, opt);
    dec.Decode(&w);
    for (auto* r : Frames(dec))
        EXPECT_EQ(r->WarningCount, 0);
}

TEST_F(FlexRayDecode, NoIdleLineOrNoCrossings) {
    // Never idle for more than IdleBitCount microseconds: no frames, but the summary rows.
    LineBuilder busy(5.0);
    // Each high lasts 0.5 µs, only 5 bit times, so the line never stays idle long enough to start
    // a frame.
    for (int k = 0; k < 100; ++k) {
        busy.Hold(0.0, 0.5);
        busy.Hold(5.0, 0.5);
    }
    LoadLine(trace, busy, opt);
    d.Decode(&trace);
    EXPECT_TRUE(Frames(d).empty());
    EXPECT_EQ(Scalar(d, u"FrameCount"), "0");
    EXPECT_EQ(Scalar(d, u"WakeupCount"), "0");
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "0");
    EXPECT_NE(Scalar(d, u"BusUtilization"), "<none>");

    // A single crossing: only the pre-scan's rows.
    Decoder one;
    Configure(one);
    // The line starts low and crosses the threshold only once, at 20 µs.
    LineBuilder step(0.0);
    step.Idle(20);
    step.Hold(5.0, 20);
    cqlmzyvWaveForm w;
    LoadLine(w, step, opt);
    one.Decode(&w);
    EXPECT_EQ(Scalar(one, u"ThresholdCount"), "1");
    // With one crossing the decoder stops after its pre-scan, so the frame and error scalars stay
    // empty.
    EXPECT_EQ(Scalar(one, u"FrameCount"), "<none>");
    EXPECT_EQ(Scalar(one, u"TotalErrors"), "<none>");
    EXPECT_EQ(Scalar(one, u"BusUtilization"), "<none>");

    // An empty trace decodes to nothing and does not fail.
    Decoder none;
    cqlmzyvWaveForm empty;
    // Both an empty waveform and a null pointer must return without rows.
    none.Decode(&empty);
    none.Decode(nullptr);
    EXPECT_TRUE(Frames(none).empty());
}

// The database matches payload bytes, the words split high byte first.
TEST_F(FlexRayDecode, MessageNamesMatchPayloadBytes) {
    cqlmzyvWaveformDataBase db;
    ASSERT_TRUE(db.Rows.SetSize(2, false));
    db.Rows.data[0].IdValue = 0x2A;
    db.Rows.data[0].IdMask = 0x7FF;
    // Row 0 matches ID 0x2A and all eight bytes. Bytes 6 and 7 lie past the six-byte payload and
    // must compare as zero for the match to hold.
    db.Rows.data[0].Data03Value = 0x0001A2B3; // bytes 00 01 A2 B3
    db.Rows.data[0].Data03Mask = 0xFFFFFFFF;
    db.Rows.data[0].Data47Value = 0x00FF0000; // bytes 00 FF, then the bytes after the payload
    db.Rows.data[0].Data47Mask = 0xFFFFFFFF;
    db.Rows.data[0].Name = u"Status";
    db.Rows.data[0].Node = u"Gateway";
    // Row 1 matches only ID 7, which no frame here carries.
    db.Rows.data[1].IdValue = 0x7;
    db.Rows.data[1].IdMask = 0x7FF;
    db.Rows.data[1].Name = u"Other";
    db.Rows.data[1].Node = u"Nobody";
    d.Database = &db;
    Add(FlexRayFrame{});
    FlexRayFrame other;
    // Keeps ID 0x2A but differs from row 0 in one byte (B4 instead of B3), so neither row matches
    // and DatabaseIndex is -1.
    other.words = {0x0001, 0xA2B4, 0x00FF};
    Add(other);
    Run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->DatabaseIndex, 0);
    EXPECT_EQ(frames[1]->DatabaseIndex, -1);
    // The label is "node: name". It covers the whole row and sits in the band starting 1.5 above
    // the trace's highest value, just above the field regions.
    const auto* name = FindRegion(d, "Gateway: Status");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Colour(), 0xFFFFFF);
    EXPECT_DOUBLE_EQ(name->StartTime(), frames[0]->StartTime);
    EXPECT_DOUBLE_EQ(name->EndTime(), frames[0]->EndTime);
    EXPECT_FLOAT_EQ(name->BandLow(), float(trace.GetMaxValue() + 1.5));
}

// A bus-level line: idle in the middle (2.5 V), data 1 at 3.5 V, data 0 at 1.5 V, with rise
// time and noise; automatic thresholds find the polarity either way round.
TEST_F(FlexRayDecode, AutomaticThresholdsOnTheBusLevels) {
    // When swapped, data 1 is the lower voltage, so the decoder must detect the inversion by
    // itself.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        Decoder dec;
        dec.BitTime = 0.1;
        dec.AutoThreshold = true;
        dec.IdleBitCount = 10;
        FlexRayLevels bus;
        bus.idle = 2.5;
        bus.high = swapped ? 1.5 : 3.5;
        bus.low = swapped ? 3.5 : 1.5;
        LineBuilder l(2.5);
        l.Idle(20);
        for (int k = 0; k < 3; ++k) {
            FlexRayFrame f;
            f.id = 0x10 + k;
            AppendFlexRayFrame(l, f, bus);
            l.Idle(6);
        }
        RenderOptions o;
        o.timeStepUs = 0.01;
        // Rise time and noise make sure the automatic thresholds work on edges that are not ideal.
        o.riseTimeUs = 0.02;
        o.noiseVolts = 0.08;
        cqlmzyvWaveForm w;
        LoadLine(w, l, o);
        dec.Decode(&w);
        EXPECT_EQ(dec.Inverted, swapped);
        auto rows = Frames(dec);
        ASSERT_EQ(rows.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(rows[k]->MessageId, 0x10 + k);
            EXPECT_EQ(Field(rows[k], u"Data"), "0001 A2B3 00FF ");
            EXPECT_EQ(rows[k]->ErrorCount, 0) << testing::PrintToString(Texts(rows[k]->Errors));
        }
    }
}

// The FlexRay configuration's own defaults: automatic thresholds and bit rate, either channel.
TEST_F(FlexRayDecode, DecodeWithTheDefaultConfiguration) {
    cqlmzyvMorvaneDecoderTemplate config;
    config.DecoderType = cqlmzyvMorvaneDecoderTemplate::TypeFlexRay;
    // The type defaults turn on automatic thresholds and bit rate detection, and CopyToAnalysis
    // moves them into the decoder.
    config.ApplyTypeDefaults();
    Decoder dec;
    config.CopyToAnalysis(dec);
    FlexRayLevels bus;
    bus.idle = 2.5;
    bus.high = 3.5;
    bus.low = 1.5;
    LineBuilder l(2.5);
    l.Idle(20);
    FlexRayFrame f;
    // A channel B frame decodes without a CRC error under the default channel setting.
    f.channelB = true;
    AppendFlexRayFrame(l, f, bus);
    l.Idle(6);
    cqlmzyvWaveForm w;
    LoadLine(w, l, opt);
    dec.Decode(&w);
    EXPECT_EQ(Scalar(dec, u"DetectedBitRate"), "10.0 Mbps");
    auto rows = Frames(dec);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Field(rows[0], u"CRC"), "15AED2 (ok chB)");
    EXPECT_EQ(Field(rows[0], u"Ch"), "B");
    EXPECT_EQ(rows[0]->ErrorCount, 0);
}

TEST_F(FlexRayDecode, DecodeStopsAtTheErrorLimit) {
    for (int k = 0; k < 6; ++k) {
        FlexRayFrame f;
        // Each frame gets a frame CRC one bit off, which is one error per row.
        f.frameCrcXor = 1;
        f.id = k + 1;
        Add(f);
    }
    // Setting the limit after Add is fine because it is read only during Decode.
    d.ErrorLimit = 3;
    Run();
    // Rows before the current one are counted when the next TSS ends: the fourth frame's
    // TSS makes the total 3, and the walk stops before its end.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Texts(frames[3]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_EQ(Scalar(d, u"TotalErrors"), "3 (error limit)");
    // The stored total equals the limit exactly.
    EXPECT_EQ(d.ErrorTotal, 3);
}

TEST(FlexRayColumns, DeclaredInOrder) {
    Decoder d;
    d.DefineColumns();
    // After the second call there are still 17 columns, not 34.
    d.DefineColumns(); // a second call replaces the first set
    const char* shortNames[] = {"Res",   "PPI",      "Null",     "Sync",      "Start", "Ch",
                                "H-CRC", "CycCount", "CRC",      "TSS(bits)", "Dyn",   "Len",
                                "Data",  "MinVIdle", "MaxVIdle", "MinV",      "MaxV"};
    ASSERT_EQ(d.Columns.Count(), 17);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(Utf8(d.Columns.Item(i)->ShortName), shortNames[i]);
    EXPECT_EQ(Utf8(d.Columns.Item(9)->LongName), "FlexRay Transmission Start Sequence Length");
    EXPECT_EQ(d.Columns.Item(9)->Width, 90);
    EXPECT_EQ(Utf8(d.Columns.Item(12)->LongName), "Data Section");
    EXPECT_EQ(d.Columns.Item(12)->Width, 500);
    // The decoder reports protocol id 16.
    EXPECT_EQ(d.ProtocolId(), 16);
}

} // namespace

// The measurement texts of every frame are the values formatted as the columns show them: TSS
// lengths of many sample counts at time steps that put some of them halfway between two tenths,
// and voltages of a noisy line with more distinct extremes than the decoder keeps texts for.
TEST(FlexRayMeasurements, TextsAreTheValuesFormatted) {
    // The time steps include 0.0037 µs, which does not divide the 0.1 µs bit evenly, so sample
    // counts vary.
    const double steps[] = {0.01, 0.005, 0.0125, 0.0037};
    int checked = 0;
    for (const double step : steps) {
        SCOPED_TRACE(step);
        FlexRayLevels lv;
        LineBuilder line(lv.idle);
        line.Idle(20);
        for (int k = 0; k < 120; ++k) {
            FlexRayFrame f;
            f.id = 1 + k;
            // TSS lengths cycle from 3 to 15 bits.
            f.tssBits = 3 + k % 13;
            // TSS lengths of every tenth and half-tenth of a bit.
            line.Hold(lv.low, 0.0025 * k);
            AppendFlexRayFrame(line, f, lv);
            // Gaps that move the next frame's edges against the samples.
            line.Idle(2 + 0.0025 * k);
        }
        RenderOptions opt;
        opt.timeStepUs = step;
        // Heavy noise with a fixed seed gives many distinct voltage extremes, reproducibly.
        opt.noiseVolts = 0.4;
        opt.noiseSeed = 7;
        cqlmzyvWaveForm trace;
        LoadLine(trace, line, opt);
        Decoder d;
        Configure(d);
        d.Decode(&trace);
        // At least 100 of the 120 frames must decode for the comparison to mean anything.
        ASSERT_GT(d.FrameCount, 100);
        // The format patterns: one decimal for TSS bits, and three decimals with the unit V for
        // voltages.
        const cqlmString tenth(u"0.0"), volts(u"V"), millis(u"0.000");
        for (const cqlmzyvWaveFormAnalysisResult* row : Frames(d)) {
            for (const cqlmzyvWaveFormAnalysisResultSubItem* s = row->SubItems.First(); s != nullptr;
                 s = s->Next()) {
                cqlmString expected;
                if (s->NameIs(u"TSS(bits)"))
                    expected.FormatDoubleLike(s->Value, tenth);
                else if (s->NameIs(u"MinV") || s->NameIs(u"MaxV") || s->NameIs(u"MinVIdle") ||
                         s->NameIs(u"MaxVIdle"))
                    expected.FormatEngineering(s->Value, millis, volts, false);
                else
                    continue;
                // Each stored text must equal its value formatted with the column's pattern,
                // including rounding at halfway values.
                ASSERT_EQ(Utf8(s->Text()), Utf8(expected)) << Utf8(s->Name()) << " " << s->Value;
                ++checked;
            }
        }
    }
    // Over 1500 matching texts are required, so the loop cannot pass by checking almost nothing.
    EXPECT_GT(checked, 1500);
}
