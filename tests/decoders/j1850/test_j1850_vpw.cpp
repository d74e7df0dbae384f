/*
 * Tests the J1850 VPW decoder. Its bitwise CRC step is checked on known values, and VpwRun builds
 * level traces on a 0 V passive and 7 V active bus with 500 us of idle first. VpwRun renders them
 * at 1 us or 0.5 us, applies fixed settings and decodes. The tests read each row's fields, errors
 * and warnings, region labels by band and the summary scalars. The cases cover symbol width
 * limits, end of data against end of frame, in-frame responses, breaks, cut and incomplete frames,
 * the error limit, database names, inversion and automatic thresholds, the largest frame, and a
 * recorded capture checked frame by frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormJ1850VPW.h"
#include "cqlmzyvWaveformDataBase.h"
#include "decoders/test_uart_j1850_traces.h"

using namespace uj_test;

namespace {

// CRC values in these tests were computed with python3 crcmod:
// crcmod.mkCrcFun(0x11D, initCrc=0x00, rev=False, xorOut=0xFF).
TEST(J1850VpwCrc, MatchesTheStandardCheckValueAndResidue) {
    cqlmzyvWaveFormJ1850VPW d;
    // The register starts at all ones and takes each byte's bits most significant first. The
    // complement of what remains, masked back to eight bits after the int promotion of ~, is the
    // CRC.
    d.CrcRegister = 0xFF;
    for (unsigned char c : std::string("123456789"))
        for (int k = 7; k >= 0; --k)
            d.CrcStep((c >> k) & 1);
    const int crc = ~d.CrcRegister & 0xFF;
    EXPECT_EQ(crc, 0x4B);
    // Feeding the CRC's own bits after the data leaves the register at the constant residue,
    // whatever the data was.
    for (int k = 7; k >= 0; --k)
        d.CrcStep((crc >> k) & 1);
    EXPECT_EQ(d.CrcRegister, cqlmzyvWaveFormJ1850VPW::CrcResidue);

    // The tests' own frame builder agrees with crcmod.
    EXPECT_EQ(J1850Crc({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B);
    EXPECT_EQ(J1850Crc({0x68, 0x6A, 0xF1, 0x01, 0x00}), 0x17);
    EXPECT_EQ(J1850Crc({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE}), 0x3B);
    EXPECT_EQ(J1850Crc({0x6C, 0xF1, 0x10}), 0xC8);
}

struct VpwRun {
    std::unique_ptr<cqlmzyvWaveFormJ1850VPW> d = std::make_unique<cqlmzyvWaveFormJ1850VPW>();
    cqlmzyvWaveForm trace;

    // Passive 0 V, active 7 V, 500 us of idle bus first.
    static LevelBuilder Builder() {
        LevelBuilder b;
        b.lowVolts = 0.0;
        b.highVolts = 7.0;
        b.Level(false, 500);
        return b;
    }
    // The bit time comes to about 96 us. Configure is separate from Decode so that tests which
    // load the trace themselves can still apply these settings and then change one, such as the
    // error limit.
    void Configure() {
        d->BitTime = 1e6 / 10417;
        d->ThresholdRising = d->ThresholdFalling = 3.0;
        d->RearmA = 3.2;
        d->RearmB = 2.8;
        d->ErrorLimit = 50;
    }
    // Configure runs after loading, so it resets thresholds and the error limit. Fields it does
    // not touch, such as Database, Inverted and AutoThreshold, keep what the test set first.
    void Decode(const LevelBuilder& b, double stepUs = 1.0) {
        LoadPoints(trace, b.Render(stepUs), stepUs);
        Configure();
        d->Decode(&trace);
    }
    std::vector<cqlmzyvWaveFormAnalysisResult*> Rows() const { return FrameRows(*d); }
    // Bands start at the trace maximum (7 V) and step by 3 V.
    std::vector<std::string> Pulses() const { return RegionLabels(*d, 7.0); }
    // The byte band is 3 V below the pulse band (7 + 3 = 10). The database name band used further
    // down is 6 V below it (13).
    std::vector<std::string> Bytes() const { return RegionLabels(*d, 10.0); }
};

TEST(J1850VpwDecoder, OffersItsColumns) {
    cqlmzyvWaveFormJ1850VPW d;
    d.DefineColumns();
    d.DefineColumns(); // cleared first
    const char* want[][2] = {{"SOF", "J1850 Start of Frame (SOF) Time in Microseconds"},
                             {"Len", "Frame Length"},
                             {"CRC", "CRC"},
                             {"IFR", "In-Frame Response Data"},
                             {"Data", "Data"}};
    const int widths[] = {70, 40, 80, 40, 500};
    ASSERT_EQ(d.Columns.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.Columns.Item(i)->ShortName.ToUtf8(), want[i][0]);
        EXPECT_EQ(d.Columns.Item(i)->LongName.ToUtf8(), want[i][1]);
        EXPECT_EQ(d.Columns.Item(i)->Width, widths[i]);
    }
    EXPECT_EQ(d.ProtocolId(), 3);
}

TEST(J1850VpwDecoder, DecodesFramesWithTheirFieldsRegionsAndSummary) {
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    b.Level(false, 1000);
    VpwFrame(b, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE});
    b.Level(false, 500);
    VpwRun run;
    run.Decode(b);
    // Two frames of five and six data bytes, each followed by 1000 us and 500 us of passive bus.
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);

    const cqlmzyvWaveFormAnalysisResult* r = rows[0];
    EXPECT_EQ(SubText(r, u"Len"), "5");
    EXPECT_EQ(SubValue(r, u"Len"), 5);
    EXPECT_EQ(SubText(r, u"Data"), "68 6A F1 01 00 ");
    EXPECT_EQ(SubText(r, u"CRC"), "17 (ok)");
    EXPECT_EQ(SubValue(r, u"CRC"), 0x17);
    // The SOF field is the start-of-frame pulse width in microseconds, and the row starts at 500
    // us, the end of the idle bus.
    EXPECT_EQ(SubText(r, u"SOF"), "200.0");
    EXPECT_EQ(SubText(r, u"IFR"), "<none>");
    EXPECT_EQ(r->MessageId, 0x68);
    EXPECT_EQ(r->ErrorCount, 0);
    EXPECT_DOUBLE_EQ(r->StartTime, 500.0);
    EXPECT_FALSE(r->HasGap);
    // The passive time-out comes at the first sample beyond 280 us; the row
    // ends 20 us (the inter-frame space) after it.
    const auto* eof = FindRegion(*run.d, "EOF");
    const auto* ifs = FindRegion(*run.d, "IFS");
    ASSERT_NE(eof, nullptr);
    ASSERT_NE(ifs, nullptr);
    EXPECT_DOUBLE_EQ(eof->EndTime() - eof->StartTime(), 281.0);
    EXPECT_DOUBLE_EQ(ifs->StartTime(), eof->EndTime());
    EXPECT_DOUBLE_EQ(r->EndTime, eof->EndTime() + 20.0);
    EXPECT_DOUBLE_EQ(ifs->EndTime(), r->EndTime);

    const cqlmzyvWaveFormAnalysisResult* r2 = rows[1];
    EXPECT_EQ(SubText(r2, u"Data"), "48 6B 10 41 00 BE ");
    EXPECT_EQ(SubText(r2, u"CRC"), "3B (ok)");
    // The first row sets no gap; the second row's gap runs from the first row's end to its own
    // start.
    EXPECT_TRUE(r2->HasGap);
    EXPECT_DOUBLE_EQ(r2->GapPreviousEnd, r->EndTime);
    EXPECT_DOUBLE_EQ(r2->GapLength, r2->StartTime - r->EndTime);

    auto bytes = run.Bytes();
    // Five data bytes and a CRC, then six data bytes and a CRC: 6 + 7 = 13 byte regions, the first
    // CRC at index 5.
    ASSERT_EQ(bytes.size(), 13u);
    EXPECT_EQ(bytes[0], "B0 0x68 'h'");
    EXPECT_EQ(bytes[4], "B4 0x00 ''");
    EXPECT_EQ(bytes[5], "CRC: 0x17");
    EXPECT_EQ(bytes[12], "CRC: 0x3B");
    auto pulses = run.Pulses();
    ASSERT_GE(pulses.size(), 3u);
    EXPECT_EQ(pulses[0], "SOF");
    EXPECT_EQ(pulses[1], "0"); // 0x68: 0 on a short passive pulse,
    EXPECT_EQ(pulses[2], "1"); // 1 on a short active pulse

    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "2");
    EXPECT_EQ(Scalar(*run.d, u"BreakCount"), "0");
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "0");
    EXPECT_NE(Scalar(*run.d, u"BusUtilization"), "<none>");
    EXPECT_NE(Scalar(*run.d, u"SamplesPerBit"), "<none>");
}

TEST(J1850VpwDecoder, AnySingleBitChangeIsACrcError) {
    const std::vector<uint8_t> good = {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17};
    // Flip positions run over all 48 bits, CRC byte included. flip / 8 picks the byte and 0x80 >>
    // (flip % 8) the bit from the top. For example, 13 changes byte 1 with mask 0x04, turning 0x6A
    // into 0x6E.
    for (int flip : {0, 7, 13, 22, 39, 47}) {
        std::vector<uint8_t> bad = good;
        bad[flip / 8] ^= static_cast<uint8_t>(0x80 >> (flip % 8));
        LevelBuilder b = VpwRun::Builder();
        // With false the bytes go on the bus as given, the last one read as the CRC, so the
        // flipped CRC byte is sent too.
        VpwFrame(b, bad, false);
        VpwRun run;
        run.Decode(b);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), 1u) << flip;
        const std::string crc = SubText(rows[0], u"CRC");
        // The CRC text is the received value followed by " (err)". Stripping that suffix gives the
        // hex for the CRC region's label; flip 47, for example, sends 0x16.
        EXPECT_EQ(crc.substr(crc.size() - 6), " (err)") << flip;
        EXPECT_EQ(Texts(rows[0]->Errors), std::vector<std::string>{"CRC Error"}) << flip;
        EXPECT_DOUBLE_EQ(rows[0]->ErrorStart, rows[0]->StartTime);
        // A CRC error is reported over the whole row.
        EXPECT_DOUBLE_EQ(rows[0]->ErrorEnd, rows[0]->EndTime);
        const auto* crcRegion = FindRegion(*run.d, "CRC: 0x" + crc.substr(0, crc.size() - 6));
        ASSERT_NE(crcRegion, nullptr) << flip;
        EXPECT_EQ(crcRegion->Colour(), 0x0000FF);
        EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "1");
    }
}

TEST(J1850VpwDecoder, InFrameResponseAfterAnEndOfDataOfExactly280us) {
    // A passive pulse of exactly 280 us is an end of data, not the end of the frame.
    VpwTiming tm;
    // Exactly 280 us of passive bus reads as an end of data, so the in-frame response byte that
    // follows still belongs to this frame; only more than 280 us ends the frame.
    tm.eod = 280;
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x6C, 0xF1, 0x10}, true, {0x5A}, tm);
    VpwRun run;
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SubText(rows[0], u"Len"), "3");
    EXPECT_EQ(SubText(rows[0], u"Data"), "6C F1 10 ");
    EXPECT_EQ(SubText(rows[0], u"CRC"), "C8 (ok)");
    EXPECT_EQ(SubText(rows[0], u"IFR"), "5A");
    EXPECT_EQ(SubValue(rows[0], u"IFR"), 0x5A);
    auto bytes = run.Bytes();
    EXPECT_EQ(bytes, (std::vector<std::string>{"B0 0x6C 'l'", "B1 0xF1 '\xF1'", "B2 0x10 '\x10'", "CRC: 0xC8",
                                               "IFR: 0x5A"}));
    auto pulses = run.Pulses();
    EXPECT_EQ(std::count(pulses.begin(), pulses.end(), "EOD"), 1);
    EXPECT_EQ(std::count(pulses.begin(), pulses.end(), "NB"), 1);
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "1");
}

struct SymbolCase {
    bool active; // which symbol of the first bit pair gets the width
    double width;
    const char* label;
};

TEST(J1850VpwDecoder, SymbolWidthLimits) {
    // Passive symbols up to 96 us read 0, longer ones up to 163 us read 1, and longer still end
    // the data; active symbols read the other way. The 0.5 us step lets 96.5 and 163.5 fall on
    // samples, and 30 us shows that a short symbol still reads by its level.
    const SymbolCase cases[] = {
        {false, 96, "0"},  {false, 96.5, "1"}, {false, 163, "1"},    {false, 163.5, "EOD"}, {true, 96, "1"},
        {true, 96.5, "0"}, {true, 163, "0"},   {true, 163.5, "EOD"}, {false, 30, "0"},      {true, 30, "1"}};
    // One frame per case: a start of frame and four symbols, the first or
    // the second of the width under test.
    LevelBuilder b = VpwRun::Builder();
    for (const SymbolCase& c : cases) {
        b.Level(true, 200);
        // The first symbol is passive and the second active, and the width under test goes into
        // one of them while the other takes 64 us. Then come 128 us passive and 128 us active, and
        // 400 us of passive bus ends the frame.
        b.Level(false, c.active ? 64 : c.width);
        b.Level(true, c.active ? c.width : 64);
        b.Level(false, 128);
        b.Level(true, 128);
        b.Level(false, 400);
    }
    VpwRun run;
    run.Decode(b, 0.5);
    auto pulses = run.Pulses();
    ASSERT_EQ(pulses.size(), 5 * std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(pulses[5 * k], "SOF");
        EXPECT_EQ(pulses[5 * k + (cases[k].active ? 2 : 1)], cases[k].label)
            << (cases[k].active ? "active " : "passive ") << cases[k].width;
    }
}

TEST(J1850VpwDecoder, BreakEndsAtItsTrailingEdge) {
    // An active start pulse of 280 us or more is a break, reported as a warning from the pulse's
    // start at 500 us to its end, where the row also ends and no length is given. 279.5 us, which
    // needs the 0.5 us step, is still a start of frame and the frame decodes.
    for (double sof : {280.0, 279.5, 400.0}) {
        LevelBuilder b = VpwRun::Builder();
        VpwTiming tm;
        tm.sof = sof;
        VpwFrame(b, {0x6C, 0xF1, 0x10}, true, {}, tm);
        VpwRun run;
        run.Decode(b, 0.5);
        auto rows = run.Rows();
        ASSERT_GE(rows.size(), 1u);
        const cqlmzyvWaveFormAnalysisResult* r = rows[0];
        EXPECT_EQ(SubValue(r, u"SOF"), sof);
        if (sof >= 280) {
            EXPECT_EQ(run.Pulses()[0], "Break") << sof;
            EXPECT_EQ(Texts(r->Warnings), std::vector<std::string>{"J1850 Break"});
            EXPECT_DOUBLE_EQ(r->WarningStart, 500.0);
            EXPECT_DOUBLE_EQ(r->WarningEnd, 500.0 + sof);
            EXPECT_DOUBLE_EQ(r->EndTime, 500.0 + sof); // never before its start
            EXPECT_EQ(SubText(r, u"Len"), "<none>");
            EXPECT_EQ(Scalar(*run.d, u"BreakCount"), "1");
        } else {
            EXPECT_EQ(run.Pulses()[0], "SOF");
            EXPECT_EQ(SubText(r, u"CRC"), "C8 (ok)");
            EXPECT_EQ(Scalar(*run.d, u"BreakCount"), "0");
        }
        for (auto* row : rows)
            EXPECT_GE(row->EndTime, row->StartTime);
    }
}

TEST(J1850VpwDecoder, FrameWithoutACompleteByteIsNotCounted) {
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x6C, 0xF1, 0x10});
    b.Level(true, 200); // start of frame, five bits, then the bus goes quiet
    b.Level(false, 64);
    b.Level(true, 64);
    b.Level(false, 128);
    b.Level(true, 128);
    b.Level(false, 64);
    // The last 64 us of passive bus runs straight on into the 600 us below, so the bus's last edge
    // is at lastEdge − 64, where the cut frame's row ends.
    const double lastEdge = b.Duration();
    b.Level(false, 600);
    VpwRun run;
    run.Decode(b);
    auto rows = run.Rows();
    // Five bits make no complete byte: the second row has no fields and no warning, and only the
    // first frame is counted.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(SubText(rows[1], u"Len"), "<none>");
    EXPECT_EQ(SubText(rows[1], u"Data"), "<none>");
    EXPECT_EQ(SubText(rows[1], u"CRC"), "<none>");
    EXPECT_DOUBLE_EQ(rows[1]->EndTime, lastEdge - 64);
    EXPECT_GE(rows[1]->EndTime, rows[1]->StartTime);
    EXPECT_TRUE(rows[1]->Warnings.Count() == 0);
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "1");
}

TEST(J1850VpwDecoder, FrameCutByTheEndOfTheTraceIsPartial) {
    LevelBuilder b = VpwRun::Builder();
    b.Level(true, 200);
    // The trace ends right after the second byte, with no CRC and no end of frame, so the row is
    // partial and not counted.
    VpwBytes(b, {0x68, 0x6A}, false, VpwTiming{});
    VpwRun run;
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Texts(rows[0]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_GE(rows[0]->EndTime, rows[0]->StartTime);
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "0");
}

TEST(J1850VpwDecoder, HeldActiveEndsTheFrameWithItsLastByte) {
    LevelBuilder b = VpwRun::Builder();
    b.Level(true, 200);
    VpwBytes(b, {0x6C, 0xF1, 0x10, 0xC8}, false, VpwTiming{});
    b.Level(false, 64);
    // 400 us active is longer than any symbol, so the frame ends at the last byte's end with an
    // end-of-frame region of its own colour and no inter-frame space.
    b.Level(true, 400);
    b.Level(false, 300);
    VpwRun run;
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto* crc = FindRegion(*run.d, "CRC: 0xC8");
    ASSERT_NE(crc, nullptr);
    EXPECT_DOUBLE_EQ(rows[0]->EndTime, crc->EndTime());
    EXPECT_GT(rows[0]->EndTime, rows[0]->StartTime);
    const auto* eof = FindRegion(*run.d, "EOF");
    ASSERT_NE(eof, nullptr);
    EXPECT_EQ(eof->Colour(), 0xC0C0C0);
    EXPECT_EQ(FindRegion(*run.d, "IFS"), nullptr);
}

TEST(J1850VpwDecoder, IdentifierIsTheFirstByteOrTheFirstThree) {
    for (int idBits : {8, 24, 11}) {
        LevelBuilder b = VpwRun::Builder();
        VpwFrame(b, {0x68, 0x6A, 0xF1, 0x01, 0x00});
        VpwRun run;
        run.Configure();
        // Set after Configure, which does not touch it. Eight bits take only the header byte; 24
        // and 11 both take the first three bytes, 0x686AF1.
        run.d->IDLengthBits = idBits;
        LoadPoints(run.trace, b.Render(1.0), 1.0);
        run.d->Decode(&run.trace);
        auto rows = run.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->MessageId, idBits == 8 ? 0x68 : 0x686AF1);
    }
}

TEST(J1850VpwDecoder, ErrorLimitStopsTheDecodeInsideAFrame) {
    LevelBuilder b = VpwRun::Builder();
    for (int k = 0; k < 4; ++k) {
        VpwFrame(b, {0x6C, 0xF1, 0x10, 0x00}, false); // wrong CRC
        b.Level(false, 200);
    }
    VpwRun run;
    LoadPoints(run.trace, b.Render(1.0), 1.0);
    run.Configure();
    run.d->ErrorLimit = 2;
    run.d->Decode(&run.trace);
    auto rows = run.Rows();
    // Errors of a frame count once the next frame starts; the third start of
    // frame reaches the limit.
    ASSERT_EQ(rows.size(), 3u);
    // Frames one and two bring two errors, the limit, as the third start of frame arrives. The
    // decode stops inside that frame, whose row is partial, and only two frames are counted.
    EXPECT_EQ(Texts(rows[2]->Warnings), std::vector<std::string>{"Partial Frame Decode Warning"});
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "2");
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "2");
}

TEST(J1850VpwDecoder, NamesFramesFromTheDatabase) {
    cqlmzyvWaveformDataBase db;
    db.Rows.SetSize(2, false);
    // Row 0 matches no frame, so only row 1 can give a name, and a matching frame's index is 1
    // rather than 0.
    db.Rows.data[0].IdValue = 0x48; // no frame has this header
    db.Rows.data[0].IdMask = 0xFF;
    db.Rows.data[1].IdValue = 0x68;
    db.Rows.data[1].IdMask = 0xFF;
    // Frame one's first four bytes are 68 6A F1 01 and match. Frame two has 02 in byte 3, matches
    // no row and gets −1.
    db.Rows.data[1].Data03Value = 0x686AF101; // first four bytes, byte 0 most significant
    db.Rows.data[1].Data03Mask = 0xFFFFFFFF;
    db.Rows.data[1].Name = u"Request";
    db.Rows.data[1].Node = u"Tester";
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    VpwFrame(b, {0x68, 0x6A, 0xF1, 0x02, 0x00});
    VpwRun run;
    run.d->Database = &db;
    run.Decode(b);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->DatabaseIndex, 1);
    EXPECT_EQ(rows[1]->DatabaseIndex, -1);
    // Only the matched frame gets a name region, in the band 6 V below the pulses, spanning its
    // row.
    EXPECT_EQ(RegionLabels(*run.d, 13.0), std::vector<std::string>{"Tester: Request"});
    const auto* name = FindRegion(*run.d, "Tester: Request");
    ASSERT_NE(name, nullptr);
    EXPECT_DOUBLE_EQ(name->StartTime(), rows[0]->StartTime);
    EXPECT_DOUBLE_EQ(name->EndTime(), rows[0]->EndTime);
    EXPECT_FLOAT_EQ(name->BandHigh(), 14.5f);
    EXPECT_EQ(name->Colour(), 0xFFFFFF);
}

TEST(J1850VpwDecoder, InvertedAndAutomaticThresholds) {
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x6C, 0xF1, 0x10});
    // The long passive tail keeps the bus mostly at 0 V, which is why the automatic search leaves
    // the line upright.
    b.Level(false, 3000);
    // An idle-low bus with thresholds from the trace reads upright.
    VpwRun automatic;
    automatic.d->AutoThreshold = true;
    automatic.Decode(b);
    EXPECT_FALSE(automatic.d->Inverted);
    // Halfway between the 0 V passive and 7 V active levels.
    EXPECT_DOUBLE_EQ(automatic.d->ThresholdFalling, 3.5);
    ASSERT_EQ(automatic.Rows().size(), 1u);
    EXPECT_EQ(SubText(automatic.Rows()[0], u"CRC"), "C8 (ok)");
    // The same bus the other way up, with the inverted flag set by hand.
    for (Segment& s : b.segments)
        s.high = !s.high;
    VpwRun inverted;
    inverted.d->Inverted = true;
    inverted.Decode(b);
    ASSERT_EQ(inverted.Rows().size(), 1u);
    EXPECT_EQ(SubText(inverted.Rows()[0], u"Data"), "6C F1 10 ");
    EXPECT_EQ(SubText(inverted.Rows()[0], u"CRC"), "C8 (ok)");
}

TEST(J1850VpwDecoder, FrameOfMoreThan16000BytesHasNoFields) {
    // 16000 bytes (the last one the CRC) fit; one more and the frame is not
    // reported. Sampled every 16 us, which the symbol widths allow.
    LevelBuilder b = VpwRun::Builder();
    for (int n : {16000, 16001}) {
        // n − 1 data bytes plus the CRC that VpwFrame adds make n bytes on the bus, so the first
        // frame shows 15999 as its length.
        std::vector<uint8_t> bytes(static_cast<size_t>(n - 1));
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(k * 7);
        VpwFrame(b, bytes);
    }
    VpwRun run;
    // Each frame carries about 128000 bits, so the coarse step keeps the sample count down.
    run.Decode(b, 16.0);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(SubText(rows[0], u"Len"), "15999");
    EXPECT_EQ(SubText(rows[0], u"CRC").substr(SubText(rows[0], u"CRC").size() - 5), " (ok)");
    EXPECT_EQ(SubText(rows[1], u"Len"), "<none>");
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "1");
}

TEST(J1850VpwDecoder, DecodesWithTheDefaultsOfAVpwConfiguration) {
    cqlmzyvMorvaneDecoderTemplate config;
    config.DecoderType = cqlmzyvMorvaneDecoderTemplate::TypeJ1850VPW;
    config.ApplyTypeDefaults();
    VpwRun run;
    config.CopyToAnalysis(*run.d);
    LevelBuilder b = VpwRun::Builder();
    VpwFrame(b, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    LoadPoints(run.trace, b.Render(1.0), 1.0);
    run.d->Decode(&run.trace);
    auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SubText(rows[0], u"CRC"), "17 (ok)");
}

TEST(J1850VpwDecoder, SingleCrossingGivesOnlyThePreScanRows) {
    LevelBuilder b = VpwRun::Builder();
    // One rising edge and no fall: a single crossing, so only the pre-scan's scalars appear.
    b.Level(true, 500);
    VpwRun run;
    run.Decode(b);
    EXPECT_EQ(Scalar(*run.d, u"ThresholdCount"), "1");
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "<none>");
    EXPECT_EQ(Scalar(*run.d, u"BusUtilization"), "<none>");
    EXPECT_EQ(run.d->RegionCount, 0);
    EXPECT_TRUE(run.Rows().empty());
}

// The frames a powertrain module sent, as the capture's README lists them
// (data bytes and CRC, each verified by the receiving tool's checksum).
const char* const kP01Frames[] = {
    "68 13 10 11 00 46",    "68 EA 10 0A 01 AE", "88 15 10 01 C8",       "88 1B 10 10 00 00 46",
    "8A EA 10 20 8A 00 10", "A9 CE 10 07 69",    "A8 F3 10 11 02 2B",    "C8 3B 10 3C 04 48",
    "68 EA 10 0A 01 AE",    "88 15 10 01 C8",    "8A EA 10 20 8A 00 10", "A9 CE 10 07 69",
    "49 92 10 01 BE",       "49 92 10 01 BE",    "8A EA 10 20 82 00 4A", "8A EA 10 20 82 00 4A",
    "68 49 10 10 0B CF",    "68 EA 10 0A 01 AE", "88 15 10 01 C8",       "8A EA 10 20 8A 00 10",
    "A9 CE 10 07 69",       "E9 2A 10 3C EE",    "49 92 10 01 BE",       "E9 2A 10 3C EE",
    "8A EA 10 20 82 00 4A", "68 EA 10 0A 01 AE", "88 15 10 01 C8",       "8A EA 10 20 8A 00 10",
    "A9 CE 10 07 69",       "E8 FF 10 03 B3",    "49 92 10 01 BE",       "E9 2A 10 3C EE",
    "8A EA 10 20 82 00 4A"};

TEST(J1850VpwCrc, EveryFrameOfTheModuleLeavesTheResidue) {
    for (const char* frame : kP01Frames) {
        cqlmzyvWaveFormJ1850VPW d;
        d.CrcRegister = 0xFF;
        // Each frame string is two hex digits per byte, separated by spaces. strtol stops at the
        // space, and the pointer skips the two digits and any spaces after them.
        for (const char* p = frame; *p;) {
            const int byte = static_cast<int>(std::strtol(p, nullptr, 16));
            for (int k = 7; k >= 0; --k)
                d.CrcStep((byte >> k) & 1);
            p += 2;
            while (*p == ' ')
                ++p;
        }
        // Every frame, fed through with its CRC byte, must leave the register at this value.
        EXPECT_EQ(d.CrcRegister, 0xC4) << frame;
    }
}

TEST(J1850VpwCapture, PowertrainModuleFramesMatchTheReceiver) {
    // 16 MHz logic capture, high = active, averaged down to 1 MHz. The
    // module's interface stretches active pulses: 95 and 159 us.
    std::vector<float> volts =
        ReadLogicChannel(CapturePath("sae-j1850/vpw/P01_bench_by_itself/P01_bench_by_itself.sr"), 0, 16);
    // Missing the capture or the tool that reads it gives no samples, and the test is skipped
    // rather than failed.
    if (volts.empty())
        GTEST_SKIP() << "capture or sigrok-cli not available";
    for (float& v : volts)
        v *= 7.0f;
    VpwRun run;
    LoadCounts(run.trace, volts, 1.0);
    run.Configure();
    run.d->Decode(&run.trace);

    std::vector<std::string> got;
    for (auto* r : run.Rows()) {
        if (r->FindSubItem(u"CRC") == nullptr)
            continue; // glitches at power-up make rows without a byte
        std::string crc = SubText(r, u"CRC");
        EXPECT_EQ(crc.substr(crc.size() - 5), " (ok)") << SubText(r, u"Data");
        // Rebuilds each frame as the list writes it: the data text, which already ends in a space,
        // then the CRC's hex. A one-digit CRC text such as "8 (ok)" is padded to "08".
        std::string frame =
            SubText(r, u"Data") + (crc.size() == 6 ? "0" : "") + crc.substr(0, crc.size() - 5);
        got.push_back(frame);
    }
    std::vector<std::string> want(std::begin(kP01Frames), std::end(kP01Frames));
    EXPECT_EQ(got, want);
    EXPECT_EQ(Scalar(*run.d, u"FrameCount"), "33");
    EXPECT_EQ(Scalar(*run.d, u"TotalErrors"), "0");
}

} // namespace
