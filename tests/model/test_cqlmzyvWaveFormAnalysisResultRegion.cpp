#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveFormAnalysisResultRegion.h"

namespace {

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A decoder with its first region block, as every decode starts.
struct Regions {
    cqlmzyvWaveFormAnalysis d;
    Regions() { d.ResetRegions(); }
    cqlmzyvWaveFormAnalysisResultRegion* Add(const char16_t* label = u"x", int colour = 1, double start = 0,
                                             double end = 1, float low = 0, float high = 1) {
        cqlmzyvWaveFormAnalysisResultRegion* r = d.AddRegion(label, colour, start, end, low, high);
        EXPECT_NE(r, &d.SpareRegion);
        return r;
    }
};

// Labels of every kind (none, empty, one character, short, long), set every way a label can be
// set and replaced by labels of the other kinds.
TEST(ResultRegion, LabelsOfEveryKind) {
    const std::string texts[] = {"", "S", "ID: 123", std::string(12, 'y'), std::string(300, 'z')};
    Regions g;
    for (const std::string& first : texts) {
        for (const std::string& second : texts) {
            cqlmzyvWaveFormAnalysisResultRegion* r = g.Add();
            r->SetLabel(first.c_str());
            ASSERT_NE(r->Label(), nullptr);
            EXPECT_EQ(r->Label(), first);
            std::u16string wide(second.begin(), second.end());
            r->SetLabelFromWide(wide.c_str());
            EXPECT_EQ(r->Label(), second);
            EXPECT_EQ(r->Colour(), 1); // the other values stay
            EXPECT_EQ(r->EndTime(), 1);
        }
    }
    cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(nullptr);
    EXPECT_EQ(r->Label(), nullptr);
    r->SetLabel("abc");
    r->SetLabel(nullptr);
    EXPECT_EQ(r->Label(), nullptr);
    EXPECT_EQ(std::string(g.Add(u"")->Label()), "");
}

TEST(ResultRegion, LabelSetFromItself) {
    Regions g;
    for (int length : {1, 5, 12, 40}) {
        const std::string text(length, 'a');
        cqlmzyvWaveFormAnalysisResultRegion* r = g.Add();
        r->SetLabel(text.c_str());
        r->SetLabel(r->Label());
        EXPECT_EQ(r->Label(), text);
        r->SetLabel(r->Label() + 1); // a part of its own label
        EXPECT_EQ(r->Label(), text.substr(1));
    }
}

TEST(ResultRegion, WideLabelsKeepTheLowByte) {
    const std::u16string shortText = u"\u00B5s\u0141";
    const std::u16string longText = u"Node \u00E9: \u0100name that is long";
    Regions g;
    cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(shortText.c_str());
    EXPECT_EQ(std::string(r->Label()), "\xB5s\x41");
    r->SetLabelFromWide(longText.c_str());
    // U+0100 narrows to a NUL byte, where the text then ends for a reader.
    EXPECT_EQ(std::string(r->Label()), "Node \xE9: ");
    EXPECT_EQ(r->Label()[8], 0);
    EXPECT_EQ(std::string(r->Label() + 9), "name that is long");
    // A single character that narrows to NUL is an empty text for a reader, not a missing label.
    cqlmzyvWaveFormAnalysisResultRegion* nul = g.Add(u"\u0100");
    ASSERT_NE(nul->Label(), nullptr);
    EXPECT_EQ(nul->Label()[0], 0);
}

// Every value reads back exactly as it was given, bit for bit, however badly it suits the
// tables: ends that start + (end - start) does not give back, signed zeros, infinities and
// NaNs, and more labels, widths, bands and colours than the tables hold.
TEST(ResultRegion, ValuesComeBackExactly) {
    struct Case {
        double start, end;
        float low, high;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.1, 0.3, 1.5f, 2.5f},
        {1e16, 1e16 + 3, -1, 1},
        {0.0, -0.0, -0.0f, 0.0f},
        {-0.0, 0.0, 0, 0},
        {5, inf, 0, 1},
        {-inf, 5, 0, 1},
        {nan, 1, 0, 1},
        {1, nan, NAN, 2},
        {1e-310, 3e-310, 1e-40f, 1},
        {123456.789, 123458.789, 3.3f, 4.4f},
    };
    Regions g;
    for (const Case& c : cases) {
        cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(u"b", 0x00FFFF, c.start, c.end, c.low, c.high);
        EXPECT_EQ(Bits(r->StartTime()), Bits(c.start)) << c.start;
        EXPECT_EQ(Bits(r->EndTime()), Bits(c.end)) << c.end;
        EXPECT_EQ(Bits(r->BandLow()), Bits(c.low));
        EXPECT_EQ(Bits(r->BandHigh()), Bits(c.high));
        EXPECT_EQ(r->Colour(), 0x00FFFF);
        r->SetEndTime(c.start); // a new end, then the old one again
        EXPECT_EQ(Bits(r->EndTime()), Bits(c.start));
        r->SetEndTime(c.end);
        EXPECT_EQ(Bits(r->EndTime()), Bits(c.end));
    }

    // 70000 regions with labels, widths, bands and colours of their own: beyond the tables'
    // room the regions keep their values whole, and change them as any other.
    const int n = 70000;
    const int first = g.d.RegionCount;
    for (int i = 0; i < n; i++) {
        const std::u16string label = u"L" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                     std::u16string(1, char16_t(0x41 + i / 26 % 26)) +
                                     std::u16string(1, char16_t(0x41 + i / 676 % 26)) +
                                     std::u16string(1, char16_t(0x41 + i / 17576 % 26));
        g.Add(label.c_str(), i, i * 10.0, i * 10.0 + 1 + i * 1e-3, float(i), float(i) + 0.5f);
    }
    EXPECT_GT(g.d.RegionTables.ExceptionCount(), 0);
    for (int i = 0; i < n; i += 997) {
        cqlmzyvWaveFormAnalysisResultRegion* r = g.d.GetRegion(first + i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Label()[0], 'L');
        EXPECT_EQ(r->Label()[1], char('a' + i % 26));
        EXPECT_EQ(r->Colour(), i);
        EXPECT_EQ(r->StartTime(), i * 10.0);
        EXPECT_EQ(r->EndTime(), i * 10.0 + 1 + i * 1e-3);
        EXPECT_EQ(r->BandLow(), float(i));
        EXPECT_EQ(r->BandHigh(), float(i) + 0.5f);
        r->SetColour(0xFF);
        r->SetLabel("changed");
        r->SetEndTime(-1);
        EXPECT_EQ(r->Colour(), 0xFF);
        EXPECT_EQ(std::string(r->Label()), "changed");
        EXPECT_EQ(r->EndTime(), -1);
        EXPECT_EQ(r->StartTime(), i * 10.0);
        EXPECT_EQ(r->BandLow(), float(i));
    }
    // The regions before still read as they were.
    EXPECT_EQ(Bits(g.d.GetRegion(0)->EndTime()), Bits(0.3));
}

// Regions of a decoder keep their labels up to the decoder's end; a new decode drops them with
// their blocks and tables.
TEST(ResultRegion, DecoderDropsRegionsAtANewDecode) {
    Regions g;
    const std::u16string longLabel = u"Engine: EngineSpeedAndTorque";
    for (int i = 0; i < 1000; i++) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            g.Add(i % 3 ? u"1" : longLabel.c_str(), 0xC0C0C0, i, i + 1, 0, 1);
        if (i % 7 == 0)
            r->SetLabel("renamed to something longer");
    }
    EXPECT_EQ(std::string(g.d.GetRegion(3)->Label()), "Engine: EngineSpeedAndTorque");
    EXPECT_EQ(std::string(g.d.GetRegion(7)->Label()), "renamed to something longer");
    EXPECT_EQ(std::string(g.d.GetRegion(8)->Label()), "1");
    EXPECT_EQ(g.d.GetRegion(999)->StartTime(), 999);
    g.d.ResetRegions();
    EXPECT_EQ(g.d.GetRegion(0), nullptr);
    EXPECT_EQ(g.d.RegionTables.LabelCount(), 0);
    cqlmzyvWaveFormAnalysisResultRegion* first = g.Add(longLabel.c_str(), 1, 0, 1, 0, 1);
    EXPECT_EQ(first, g.d.GetRegion(0));
    EXPECT_EQ(std::string(g.d.GetRegion(0)->Label()), "Engine: EngineSpeedAndTorque");
}

// The spare region, handed out when region memory runs out, takes and gives back values like
// any other region.
TEST(ResultRegion, SpareRegionHoldsItsValues) {
    cqlmzyvWaveFormAnalysis d; // no block: every region is the spare one
    cqlmzyvWaveFormAnalysisResultRegion* r = d.AddRegion(u"x", 1, 2, 3, 4, 5);
    ASSERT_EQ(r, &d.SpareRegion);
    r->SetColour(0xFF);
    r->SetLabel("spare");
    r->SetEndTime(9);
    EXPECT_EQ(r->Colour(), 0xFF);
    EXPECT_EQ(std::string(r->Label()), "spare");
    EXPECT_EQ(r->EndTime(), 9);
    r->SetLabelFromWide(nullptr);
    EXPECT_EQ(r->Label(), nullptr);
}

// Regions fill pages of their blocks across page and block borders; each reads back its own values.
TEST(ResultRegion, RegionsAcrossPagesAndBlocks) {
    Regions g;
    const int n = cqlmzyvWaveFormAnalysis::RegionBlockSize + 3 * cqlmzyvRegionTables::RegionsPerPage;
    for (int i = 0; i < n; i++)
        g.Add(i % 2 ? u"1" : u"0", i % 3, i * 2.0, i * 2.0 + 2.0, float(i % 5), 9);
    ASSERT_EQ(g.d.RegionCount, n);
    for (int i : {0, 1, cqlmzyvRegionTables::RegionsPerPage - 1, cqlmzyvRegionTables::RegionsPerPage,
                  cqlmzyvRegionTables::RegionsPerPage + 1, cqlmzyvWaveFormAnalysis::RegionBlockSize - 1,
                  cqlmzyvWaveFormAnalysis::RegionBlockSize, n - 1}) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = g.d.GetRegion(i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(std::string(r->Label()), i % 2 ? "1" : "0") << i;
        EXPECT_EQ(r->Colour(), i % 3) << i;
        EXPECT_EQ(r->StartTime(), i * 2.0) << i;
        EXPECT_EQ(r->EndTime(), i * 2.0 + 2.0) << i;
        EXPECT_EQ(r->BandLow(), float(i % 5)) << i;
    }
    EXPECT_EQ(g.d.FindRegionByStart(2.0 * (n - 10)), n - 10);
    EXPECT_EQ(g.d.FindRegionByEnd(2.0 * cqlmzyvWaveFormAnalysis::RegionBlockSize + 2.0),
              cqlmzyvWaveFormAnalysis::RegionBlockSize);
}

} // namespace
