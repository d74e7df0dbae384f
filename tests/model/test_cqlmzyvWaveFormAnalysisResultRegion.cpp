#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
    // interval: that of the samples the regions are made from, as the pre-scan sets it
    explicit Regions(double interval = 0) {
        d.RegionTables.SetSampleGrid(interval, 0);
        d.ResetRegions();
    }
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

// Labels given from one buffer whose text changes between regions, as a decoder formats each
// field's label into the same string: each region keeps the text it was given, whatever the
// buffer held before, and each distinct text is held once.
TEST(ResultRegion, LabelsFromOneChangingBuffer) {
    const std::u16string texts[] = {u"ID: C9",
                                    u"ID: 12",
                                    u"ID: C9",
                                    u"ID: C",
                                    u"ID: C9x",
                                    u"ID: \u0143"
                                    u"9", // narrows to "ID: C9"
                                    u"Byte1: D",
                                    u"Byte1: DD",
                                    u"Byte1: D",
                                    u"CRC: 6883",
                                    u"",
                                    u"abcdefghijklmnopqrstuvw",   // 23 characters
                                    u"abcdefghijklmnopqrstuvwx",  // 24
                                    u"abcdefghijklmnopqrstuvwxy", // 25
                                    u"abcdefghijklmnopqrstuvwx",
                                    u"abcdefghijklmnopqrstuvw",
                                    u"ab",
                                    u"ID: C9"};
    for (double interval : {0.0, 0.2}) {
        Regions g(interval);
        char16_t buffer[64];
        std::vector<std::string> given;
        for (int round = 0; round < 3; round++) {
            for (const std::u16string& text : texts) {
                std::copy(text.begin(), text.end(), buffer);
                buffer[text.size()] = 0;
                const double t = double(given.size() * 10) * 0.2;
                g.Add(buffer, 0x400000, t - 1.0, t + 1.0, 1, 2);
                std::string narrow;
                for (char16_t c : text)
                    narrow += char(c & 0xFF);
                given.push_back(narrow);
            }
        }
        ASSERT_EQ(g.d.RegionCount, int(given.size()));
        for (int n = 0; n < g.d.RegionCount; n++) {
            ASSERT_NE(g.d.GetRegion(n)->Label(), nullptr) << n;
            EXPECT_EQ(std::string(g.d.GetRegion(n)->Label()), given[n]) << interval << " " << n;
        }
        EXPECT_EQ(g.d.RegionTables.LabelCount(), 12) << interval;
        EXPECT_EQ(g.d.RegionTables.WholeCount(), interval > 0 ? 0 : g.d.RegionCount) << interval;
    }
}

// Nothing the tables remember of one decode serves the next: after a reset the label and look
// numbers start again, so a label, look or interval remembered from before would give another
// region's values.
TEST(ResultRegion, NothingRememberedAcrossAReset) {
    Regions g(0.2);
    const std::u16string first = u"AAA", second = u"BBB";
    g.Add(first.c_str(), 5, 1.0, 3.0, 1, 2); // label and look number 1 of the first decode
    g.Add(u"1", 6, 3.0, 5.0, 1, 2);
    g.d.ResetRegions();
    // The second decode numbers BBB as the first numbered AAA, with the same colour, band and
    // offsets; AAA then gets a number of its own.
    cqlmzyvWaveFormAnalysisResultRegion* b = g.Add(second.c_str(), 5, 11.0, 13.0, 1, 2);
    cqlmzyvWaveFormAnalysisResultRegion* a = g.Add(first.c_str(), 5, 21.0, 23.0, 1, 2);
    cqlmzyvWaveFormAnalysisResultRegion* one = g.Add(u"1", 6, 31.0, 33.0, 1, 2);
    one->SetColour(5);
    EXPECT_STREQ(b->Label(), "BBB");
    EXPECT_STREQ(a->Label(), "AAA");
    EXPECT_EQ(b->StartTime(), 11.0);
    EXPECT_EQ(a->EndTime(), 23.0);
    EXPECT_EQ(one->Colour(), 5);
    EXPECT_EQ(one->StartTime(), 31.0);
    EXPECT_STREQ(one->Label(), "1");
    EXPECT_EQ(g.d.RegionTables.LabelCount(), 2);

    // A new interval: a look of the old one must not serve a region that the new one would
    // place on another sample (start 1.0 is sample 4 at 0.5 with the same offset as sample 10
    // at 0.2).
    Regions h(0.2);
    h.Add(u"x", 1, 2.0 - 1.0, 2.0 + 1.0, 0, 1);
    h.d.RegionTables.SetSampleGrid(0.5, 0);
    cqlmzyvWaveFormAnalysisResultRegion* r = h.Add(u"x", 1, 1.0, 3.0, 0, 1);
    cqlmzyvWaveFormAnalysisResultRegion* later = h.Add(u"x", 1, 1.5, 3.5, 0, 1);
    EXPECT_EQ(r->StartTime(), 1.0);
    EXPECT_EQ(r->EndTime(), 3.0);
    EXPECT_EQ(later->StartTime(), 1.5);
    EXPECT_EQ(later->EndTime(), 3.5);
    EXPECT_EQ(h.d.GetRegion(0)->StartTime(), 1.0);
    EXPECT_EQ(h.d.GetRegion(0)->EndTime(), 3.0);
}

// Every value reads back exactly as it was given, bit for bit, however badly it suits the
// tables: ends that start + (end - start) does not give back, signed zeros, infinities and
// NaNs, and more labels, widths, bands and colours than the tables hold.
class ResultRegionInterval : public ::testing::TestWithParam<double> {};

TEST_P(ResultRegionInterval, ValuesComeBackExactly) {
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
        {-0.5, 0.5, 0, 1},
        {0.5, 1.0, 0, 1},
        {1.0 / 3, 2.0, 0, 1},
    };
    Regions g(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Intervals, ResultRegionInterval, ::testing::Values(0.0, 0.5, 0.2, 1.0 / 3));

// Regions made as the decoders make them, from sample times i x interval: bits centred on a
// sample, fields from half a bit before one sample to half a bit after a later one, marks of no
// width, up to samples far beyond a 32-bit float's reach. Each reads back bit for bit; a region
// whose start no 32-bit sample number gives back is kept whole.
TEST(ResultRegion, RegionsOnTheSampleGrid) {
    struct Case {
        const char* what;
        double interval;
        int64_t sample;
        double startOffset, endOffset; // added to the sample time as a decoder adds them
        bool look;
    };
    const double bit = 2.0, half = 0.5 * bit;
    const Case cases[] = {
        {"bit at sample 0", 0.2, 0, -half, half, true}, // starts before sample 0
        {"bit", 0.2, 10, -half, half, true},
        {"bit far out", 0.2, 99999990, -half, half, true},
        {"bit at the last sample number", 0.2, 4294967293ll, -half, half, true},
        {"bit beyond 32-bit sample numbers", 0.2, 4294967296ll + 10, -half, half, false},
        {"field of 8 bits", 0.2, 123457, -half, 7 * bit + half, true},
        {"mark of no width", 0.2, 777, 0, 0, true},
        {"start on the sample", 0.008, 31415926, 0, bit, true},
        {"off the grid", 0.2, 1000, -half + 1e-7, half, true},
        {"no start", 0.2, 1000, std::nan(""), half, false},
        {"before time 0", 0.2, 0, -1e20, half, false},
        {"odd interval", 1.0 / 3, 2718281, -half, half, true},
        {"end before start", 0.2, 5000, half, -half, true},
    };
    for (const Case& c : cases) {
        Regions g(c.interval);
        const double t = double(c.sample) * c.interval;
        const double start = t + c.startOffset, end = t + c.endOffset;
        cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(u"1", 0xC0C0C0, start, end, 2.5f, 3.75f);
        EXPECT_EQ(Bits(r->StartTime()), Bits(start)) << c.what;
        EXPECT_EQ(Bits(r->EndTime()), Bits(end)) << c.what;
        EXPECT_EQ(Bits(r->BandLow()), Bits(2.5f)) << c.what;
        EXPECT_EQ(Bits(r->BandHigh()), Bits(3.75f)) << c.what;
        EXPECT_EQ(r->Colour(), 0xC0C0C0) << c.what;
        EXPECT_STREQ(r->Label(), "1") << c.what;
        EXPECT_EQ(g.d.RegionTables.WholeCount(), c.look ? 0 : 1) << c.what;
    }

    // A decode's worth: bits over a hundred million samples, crossing many binades of time, with
    // the fields between them. A few looks serve them all.
    Regions g(0.2);
    std::vector<std::pair<double, double>> made;
    for (int64_t i = 20; i < 100000000; i = i * 21 / 20 + 7) {
        const double t = double(i) * 0.2;
        const bool field = i % 5 == 0;
        const double start = t - half, end = field ? double(i + 80) * 0.2 + half : t + half;
        g.Add(field ? u"0x5A" : (i % 2 ? u"1" : u"0"), field ? 0xFF8000 : 0xC0C0C0, start, end, 1, 2);
        made.emplace_back(start, end);
    }
    ASSERT_EQ(g.d.RegionCount, int(made.size()));
    for (int n = 0; n < g.d.RegionCount; n++) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = g.d.GetRegion(n);
        ASSERT_EQ(Bits(r->StartTime()), Bits(made[n].first)) << n;
        ASSERT_EQ(Bits(r->EndTime()), Bits(made[n].second)) << n;
    }
    EXPECT_EQ(g.d.RegionTables.WholeCount(), 0);
    EXPECT_LT(g.d.RegionTables.LookCount(), int(made.size()) / 4);
}

// A region of a look changed after it was made (as decoders recolour the bits of an error flag,
// stretch a field to its end and rename it): each change keeps the other values, and a value the
// look cannot hold makes the region whole without losing any.
TEST(ResultRegion, RegionsOfALookChange) {
    struct Change {
        const char* what;
        void (*apply)(cqlmzyvWaveFormAnalysisResultRegion&);
        int colour;
        double end; // added to the sample time
        const char* label;
        bool whole;
    };
    const double interval = 0.2, half = 1.0;
    const Change changes[] = {
        {"colour", [](cqlmzyvWaveFormAnalysisResultRegion& r) { r.SetColour(0x0000FF); }, 0x0000FF, half, "0",
         false},
        {"end on the grid",
         [](cqlmzyvWaveFormAnalysisResultRegion& r) { r.SetEndTime(double(1000 + 40) * 0.2 + 1.0); },
         0xC0C0C0, 40 * 0.2 + half, "0", false},
        // No offset from sample 1000's time gives this end back.
        {"end off the grid", [](cqlmzyvWaveFormAnalysisResultRegion& r) { r.SetEndTime(1e-300); }, 0xC0C0C0,
         1e-300, "0", true},
        {"short label", [](cqlmzyvWaveFormAnalysisResultRegion& r) { r.SetLabel("ID: 0x123"); }, 0xC0C0C0,
         half, "ID: 0x123", false},
        {"its own label's tail",
         [](cqlmzyvWaveFormAnalysisResultRegion& r) {
             r.SetLabel("Data");
             r.SetLabel(r.Label() + 2);
         },
         0xC0C0C0, half, "ta", false},
        {"wide label", [](cqlmzyvWaveFormAnalysisResultRegion& r) { r.SetLabelFromWide(u"\u00B5s"); },
         0xC0C0C0, half, "\xB5s", false},
    };
    for (const Change& c : changes) {
        Regions g(interval);
        const double t = 1000 * interval;
        cqlmzyvWaveFormAnalysisResultRegion* before = g.Add(u"1", 0xC0C0C0, t - 3 * half, t - half, 1, 2);
        cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(u"0", 0xC0C0C0, t - half, t + half, 1, 2);
        ASSERT_EQ(g.d.RegionTables.WholeCount(), 0);
        c.apply(*r);
        const double end = c.end == 1e-300 ? c.end : t + c.end;
        EXPECT_EQ(Bits(r->StartTime()), Bits(t - half)) << c.what;
        EXPECT_EQ(Bits(r->EndTime()), Bits(end)) << c.what;
        EXPECT_EQ(r->BandLow(), 1) << c.what;
        EXPECT_EQ(r->BandHigh(), 2) << c.what;
        EXPECT_EQ(r->Colour(), c.colour) << c.what;
        EXPECT_STREQ(r->Label(), c.label) << c.what;
        EXPECT_EQ(g.d.RegionTables.WholeCount(), c.whole ? 1 : 0) << c.what;
        // The region before, of the same look at first, is untouched.
        EXPECT_STREQ(before->Label(), "1") << c.what;
        EXPECT_EQ(before->Colour(), 0xC0C0C0) << c.what;
        EXPECT_EQ(Bits(before->EndTime()), Bits(t - half)) << c.what;
        // A whole region takes later changes as well.
        r->SetColour(0x00FF00);
        r->SetLabel(nullptr);
        EXPECT_EQ(r->Colour(), 0x00FF00) << c.what;
        EXPECT_EQ(r->Label(), nullptr) << c.what;
        EXPECT_EQ(Bits(r->EndTime()), Bits(end)) << c.what;
    }
}

// A trace held as points gives the regions made from its times the points' own grid when the
// points are evenly spaced, so that those regions take looks as on a trace of counts; points
// that are not keep every region whole. The values read back are those given in every case.
TEST(ResultRegion, RegionsOfPointTraces) {
    struct Case {
        const char* what;
        double (*time)(int i);
        int wholesAtMost; // of the regions made
    };
    constexpr int kPoints = 200000, kEvery = 10; // a bit region every 10 points
    constexpr int kRegions = kPoints / kEvery - 1 + (kPoints / kEvery - 1) / 8;
    const Case cases[] = {
        {"points at i x step", [](int i) { return double(i) * 0.2; }, 0},
        {"points from a time before the trigger", [](int i) { return -1000.0 + double(i) * 0.2; }, 0},
        {"points read back from text",
         [](int i) {
             char text[32];
             std::snprintf(text, sizeof text, "%.4f", double(i) * 0.2);
             return std::strtod(text, nullptr);
         },
         kRegions / 20},
        {"points unevenly spaced", [](int i) { return double(i) * 0.2 + (i % 3) * 0.01; }, kRegions},
    };
    for (const Case& c : cases) {
        cqlmzyvWaveForm w;
        w.StorageMode = cqlmzyvWaveForm::ModePoints;
        ASSERT_TRUE(w.ResizeSamples(kPoints));
        for (int i = 0; i < kPoints; i++)
            w.Points.data[i] = {c.time(i), float((i / 50) % 2 * 5), 0};
        w.InvalidateStatistics();
        cqlmzyvWaveFormAnalysis d;
        d.ThresholdRising = d.ThresholdFalling = 2.5;
        d.ResetRegions();
        d.PreScan(w);
        // Bits centred on every tenth point, a field over each eight of them, as a decoder makes them.
        const double half = 1.0;
        std::vector<std::pair<double, double>> made;
        for (int i = kEvery; i < kPoints; i += kEvery) {
            const double t = w.Points.data[i].Time;
            d.AddRegion(i % 20 ? u"1" : u"0", 0xC0C0C0, t - half, t + half, 1, 2);
            made.emplace_back(t - half, t + half);
            if (i % (8 * kEvery) == 0) {
                const double from = w.Points.data[i - 7 * kEvery].Time;
                d.AddRegion(u"Byte: 5A", 0x800000, from - half, t + half, 2, 3);
                made.emplace_back(from - half, t + half);
            }
        }
        ASSERT_EQ(d.RegionCount, int(made.size())) << c.what;
        ASSERT_EQ(d.RegionCount, kRegions) << c.what;
        for (int n = 0; n < d.RegionCount; n++) {
            ASSERT_EQ(Bits(d.GetRegion(n)->StartTime()), Bits(made[n].first)) << c.what << " " << n;
            ASSERT_EQ(Bits(d.GetRegion(n)->EndTime()), Bits(made[n].second)) << c.what << " " << n;
        }
        EXPECT_LE(d.RegionTables.WholeCount(), c.wholesAtMost) << c.what;
        // Regions that take looks share a few of them: 8 bytes a region and little more.
        EXPECT_LT(d.RegionTables.LookCount(), 200) << c.what;
    }
}

// Regions that each need a look of their own (every one off the grid by another amount) do not
// grow the looks without bound: beyond a first few, looks grow only with the regions they serve,
// and the rest are kept whole, so that the regions cost little more than whole ones.
TEST(ResultRegion, LooksGrowNoFasterThanTheRegions) {
    Regions g(0.2);
    const int n = 3 * cqlmzyvRegionTables::RegionsPerPage / 2;
    for (int i = 0; i < n; i++) {
        const double start = double(i) * 2.0 + 1e-9 * double(i % 100000);
        g.Add(u"1", 1, start, start + 2.0, 0, 1);
    }
    const cqlmzyvRegionTables& t = g.d.RegionTables;
    EXPECT_LE(t.LookCount(), 10000);
    EXPECT_GT(t.WholeCount(), n / 10 * 9);
    // 8 bytes a region, 16 more for each kept whole, about 64 for a look and its slots.
    const double bytes = 8.0 * n + 16.0 * t.WholeCount() + 64.0 * t.LookCount();
    EXPECT_LE(bytes, 24.0 * n + 64.0 * 10000);
    for (int i : {0, 1, 99999, 100000, 200001, n - 1}) {
        const double start = double(i) * 2.0 + 1e-9 * double(i % 100000);
        EXPECT_EQ(Bits(g.d.GetRegion(i)->StartTime()), Bits(start)) << i;
        EXPECT_EQ(Bits(g.d.GetRegion(i)->EndTime()), Bits(start + 2.0)) << i;
    }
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

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
// A region finds its tables through the header of its page, and the spare region through the
// address in its record; a build with checks stops at a header that holds no tables.
TEST(ResultRegionDeathTest, RegionOfAPageWithoutTablesStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Regions g(0.2);
    cqlmzyvWaveFormAnalysisResultRegion* r = g.Add(u"1", 7, 19.0, 21.0, 1, 2);
    EXPECT_EQ(r->StartTime(), 19.0);
    EXPECT_EQ(g.d.SpareRegion.StartTime(), 0.0);
    EXPECT_DEATH(
        {
            std::vector<char> none(sizeof(cqlmzyvRegionTables));
            const char* bogus = none.data();
            const uintptr_t page =
                reinterpret_cast<uintptr_t>(r) & ~uintptr_t(cqlmzyvRegionTables::PageBytes - 1);
            std::memcpy(reinterpret_cast<void*>(page), &bogus, sizeof bogus);
            std::printf("%g\n", r->StartTime());
        },
        "m_self == tables");
}
#endif

} // namespace

namespace {

// What a region gives back, bit for bit.
struct Values {
    uint64_t start, end;
    uint32_t low, high;
    int colour;
    std::string label;
    bool hasLabel;
    bool operator==(const Values&) const = default;
};

Values ValuesOf(const cqlmzyvWaveFormAnalysisResultRegion& r) {
    const char* label = r.Label();
    return {Bits(r.StartTime()), Bits(r.EndTime()), Bits(r.BandLow()),
            Bits(r.BandHigh()),  r.Colour(),        label ? std::string(label) : std::string(),
            label != nullptr};
}

Values ValuesGiven(const char16_t* label, int colour, double start, double end, float low, float high) {
    std::string narrow;
    for (std::size_t k = 0; label != nullptr && label[k] != 0; k++)
        narrow += char(label[k] & 0xFF);
    // The label is read back as a NUL-terminated text.
    return {Bits(start), Bits(end), Bits(low), Bits(high), colour, narrow.c_str(), label != nullptr};
}

// A region of a bit, as the decoders make one: centred on sample number sample, its time
// origin + sample x step (sample x step when the origin is 0), from that time - half to that
// time + half.
struct Bit {
    const char16_t* label;
    int colour;
    uint32_t sample;
    double step, half;
    float low, high;
    double origin = 0;
    double Time() const { return origin != 0 ? origin + double(sample) * step : double(sample) * step; }
};

// A region given by its times, and by the ways that take one, the sample it is made at.
struct LookCase {
    int colour;
    double start, end;
    float low, high;
    uint32_t sample; // the sample given with the region
};

// A region a decoder's kept looks (cqlmzyvRegionLooks) do not fit, whatever way it differs, and
// the regions around that do.
struct LooksCase {
    const char16_t* label;
    int colour;
    double start, end;
    float low, high;
};

const double kInf = std::numeric_limits<double>::infinity(), kNan = std::nan("");
const char16_t kTwoChars[] = u"01", kEmpty[] = u"", kNul256[] = {0x100, 0};

// Sample 100 at 0.2 is 20.0; a bit region there is 19.0 .. 21.0.
const LooksCase kLooksMismatches[] = {
    {u"1", 7, 19.0, 21.0, 1, 2},                 // fits
    {u"1", 7, 19.0 + 1e-12, 21.0 + 1e-12, 1, 2}, // off the grid's offsets
    {u"1", 7, 19.0, 21.5, 1, 2},                 // another width
    {u"1", 7, 19.2, 21.0, 1, 2},                 // start on the grid, end not
    {u"1", 7, -3.0, -1.0, 1, 2},                 // before sample 0
    {u"1", 7, 1e12, 1e12 + 2.0, 1, 2},           // beyond the samples a record can number
    {u"1", 7, kNan, 21.0, 1, 2},                 // not a number
    {u"1", 7, 19.0, kNan, 1, 2},
    {u"1", 7, kInf, kInf, 1, 2},
    {u"1", 8, 19.0, 21.0, 1, 2},    // another colour
    {u"1", 7, 19.0, 21.0, 1, 2.5f}, // another band
    {u"1", 7, 19.0, 21.0, -0.0f, 2},
    {kTwoChars, 7, 19.0, 21.0, 1, 2}, // a label starting alike
    {u"0", 7, 19.0, 21.0, 1, 2},      // another label
    {nullptr, 7, 19.0, 21.0, 1, 2},   // none
    {kEmpty, 7, 19.0, 21.0, 1, 2},    // an empty one
    {kNul256, 7, 19.0, 21.0, 1, 2},   // one narrowed to a NUL
    {u"1", 7, 39.0, 41.0, 1, 2},      // fits again, at sample 200
};

const LookCase kLookMismatches[] = {
    {7, 19.0, 21.0, 1, 2, 100},                 // fits
    {7, 19.0 + 1e-12, 21.0 + 1e-12, 1, 2, 100}, // off the grid's offsets
    {7, 19.0, 21.5, 1, 2, 100},                 // another width
    {7, 19.2, 21.0, 1, 2, 100},                 // start on the grid, end not
    {7, 19.2, 21.2, 1, 2, 101},                 // the same offsets at another sample: fits
    {7, 19.0, 21.0, 1, 2, 101},                 // the sample given is not the region's
    {7, 19.0, 21.0, 1, 2, 0xFFFFFFFFu},         // nor one a record can number
    {7, -3.0, -1.0, 1, 2, 0},                   // before sample 0
    {7, 1e12, 1e12 + 2.0, 1, 2, 0xFFFFFFFEu},   // beyond the samples a record can number
    {7, kNan, 21.0, 1, 2, 100},                 // not a number
    {7, 19.0, kNan, 1, 2, 100},
    {7, kInf, kInf, 1, 2, 100},
    {8, 19.0, 21.0, 1, 2, 100},    // another colour
    {7, 19.0, 21.0, 1, 2.5f, 100}, // another band
    {7, 19.0, 21.0, -0.0f, 2, 100},
    {7, 19.0, 21.0, 0.0f, 2, 100},
    {7, 39.0, 41.0, 1, 2, 200}, // fits again, at sample 200
};

using Region = cqlmzyvWaveFormAnalysisResultRegion;
using Times = std::pair<double, double>;

// A bit's region given by its times: those of its sample on the grid, less and plus the half width.
Times GridTimes(const Bit& b) {
    const double t = b.Time();
    return {t - b.half, t + b.half};
}

Values GivenAt(const Bit& b, Times t) {
    return ValuesGiven(b.label, b.colour, t.first, t.second, b.low, b.high);
}

// Handles of one-character labels, one per label the tests use.
struct LookHandles {
    cqlmzyvRegionLook look[5] = {cqlmzyvRegionLook('0'), cqlmzyvRegionLook('1'), cqlmzyvRegionLook('S'),
                                 cqlmzyvRegionLook('E'), cqlmzyvRegionLook('\0')};
    cqlmzyvRegionLook& For(const char16_t* label) {
        for (cqlmzyvRegionLook& l : look)
            if (l.Label()[0] == label[0])
                return l;
        ADD_FAILURE() << "no handle for the label";
        return look[0];
    }
};

// The ways a decoder adds regions through a handle. Each gives its handles and labels; Add, a
// bit's region at its grid times that way; Other, the same region another way through the same
// handles; and its table of regions that do not fit a handle's look, with how to add one and what
// it reads back.

// Through the looks kept for one-character labels of any kind (cqlmzyvRegionLooks).
struct ThroughKeptLooks {
    using Handles = cqlmzyvRegionLooks;
    static constexpr const char16_t* kLabels[] = {u"0", u"1", u"S", u"E", u"\u0131"};
    static Region* Add(Regions& g, Handles& h, const Bit& b) {
        const Times t = GridTimes(b);
        return g.d.AddRegion(h, b.label, b.colour, t.first, t.second, b.low, b.high);
    }
    static Region* Other(Regions& g, Handles&, const Bit& b) { // the ordinary way
        const Times t = GridTimes(b);
        return g.d.AddRegion(b.label, b.colour, t.first, t.second, b.low, b.high);
    }
    static const auto& Mismatches() { return kLooksMismatches; }
    static Region* Add(Regions& g, Handles& h, const LooksCase& c) {
        return g.d.AddRegion(h, c.label, c.colour, c.start, c.end, c.low, c.high);
    }
    static Values Given(const LooksCase& c) {
        return ValuesGiven(c.label, c.colour, c.start, c.end, c.low, c.high);
    }
};

// Through a handle of one label, by the region's times.
struct ThroughLookByTimes {
    using Handles = LookHandles;
    static constexpr const char16_t* kLabels[] = {u"0", u"1", u"S", u"E"};
    static Region* Add(Regions& g, Handles& h, const Bit& b) {
        const Times t = GridTimes(b);
        return g.d.AddRegion(h.For(b.label), b.colour, t.first, t.second, b.low, b.high);
    }
    static Region* Other(Regions& g, Handles& h, const Bit& b) { // with the sample
        const Times t = GridTimes(b);
        return g.d.AddRegion(h.For(b.label), b.sample, b.colour, t.first, t.second, b.low, b.high);
    }
    static const auto& Mismatches() { return kLookMismatches; }
    static Region* Add(Regions& g, Handles& h, const LookCase& c) {
        return g.d.AddRegion(h.look[1], c.colour, c.start, c.end, c.low, c.high);
    }
    static Values Given(const LookCase& c) {
        return ValuesGiven(u"1", c.colour, c.start, c.end, c.low, c.high);
    }
};

// Through a handle of one label, by the region's times and the sample it is made at.
struct ThroughLookAtSample {
    using Handles = LookHandles;
    static constexpr const char16_t* kLabels[] = {u"0", u"1", u"S", u"E"};
    static Region* Add(Regions& g, Handles& h, const Bit& b) { return ThroughLookByTimes::Other(g, h, b); }
    static Region* Other(Regions& g, Handles& h, const Bit& b) { return ThroughLookByTimes::Add(g, h, b); }
    static const auto& Mismatches() { return kLookMismatches; }
    static Region* Add(Regions& g, Handles& h, const LookCase& c) {
        return g.d.AddRegion(h.look[1], c.sample, c.colour, c.start, c.end, c.low, c.high);
    }
    static Values Given(const LookCase& c) { return ThroughLookByTimes::Given(c); }
};

template <class Way> class RegionHandles : public ::testing::Test {};
using Ways = ::testing::Types<ThroughKeptLooks, ThroughLookByTimes, ThroughLookAtSample>;
struct WayNames {
    template <class Way> static std::string GetName(int) {
        return std::is_same_v<Way, ThroughKeptLooks>     ? "KeptLooks"
               : std::is_same_v<Way, ThroughLookByTimes> ? "LookByTimes"
                                                         : "LookAtSample";
    }
};
TYPED_TEST_SUITE(RegionHandles, Ways, WayNames);

// Bit regions through handles read back exactly what was given and what the same regions added
// the ordinary way give, on grids with an origin and without, with the grid's step and another;
// mixed with regions given another way through the same handles. On the grid nearly all share
// looks.
TYPED_TEST(RegionHandles, BitRegionsComeBackExactly) {
    using Way = TypeParam;
    struct Grid {
        double interval, origin, step;
    };
    for (const Grid& grid :
         {Grid{0.2, 0.0, 0.2}, Grid{0.001, 0.0, 0.001}, Grid{1.0 / 3.0, 0.0, 1.0 / 3.0},
          Grid{8e-3, 0.0, 8e-3}, Grid{0.2, 0.0, 0.1}, Grid{0.01, -12.345, 0.01}, Grid{0.2, 1e6, 0.2}}) {
        SCOPED_TRACE(testing::Message() << grid.interval << " " << grid.origin << " " << grid.step);
        Regions g, plain;
        g.d.RegionTables.SetSampleGrid(grid.interval, grid.origin);
        plain.d.RegionTables.SetSampleGrid(grid.interval, grid.origin);
        typename Way::Handles handles;
        std::vector<Values> given;
        for (int i = 0; i < 20000; i++) {
            const float low = float(1.25 * (i / 37 % 3));
            const Bit b{Way::kLabels[i * 7 % 11 % std::size(Way::kLabels)],
                        i % 13 == 0 ? 0xFF : 0xC0C0C0,
                        uint32_t(5 + 10 * i + i % 3),
                        grid.step,
                        5 * grid.step,
                        low,
                        low + 0.5f,
                        grid.origin};
            const bool other = i % 11 == 5;
            Region* r = other ? Way::Other(g, handles, b) : Way::Add(g, handles, b);
            const Times t = GridTimes(b);
            given.push_back(GivenAt(b, t));
            ASSERT_EQ(r, g.d.GetRegion(g.d.RegionCount - 1));
            ASSERT_EQ(ValuesOf(*r), given.back()) << i;
            plain.Add(b.label, b.colour, t.first, t.second, b.low, b.high);
        }
        for (int i = 0; i < int(given.size()); i++) {
            ASSERT_EQ(ValuesOf(*g.d.GetRegion(i)), given[i]) << i;
            ASSERT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesOf(*plain.d.GetRegion(i))) << i;
        }
        if (grid.step == grid.interval) {
            EXPECT_LT(g.d.RegionTables.WholeCount(), 50);
            EXPECT_LT(g.d.RegionTables.LookCount(), 60);
        }
    }
}

// A region a handle's look does not fit, whatever way it differs, takes the ordinary way and
// still reads back exactly; the handle keeps serving the regions that fit.
TYPED_TEST(RegionHandles, MismatchesFallBack) {
    using Way = TypeParam;
    const auto& cases = Way::Mismatches();
    Regions g(0.2);
    typename Way::Handles handles;
    for (int round = 0; round < 3; round++) {
        for (const auto& c : cases) {
            Region* r = Way::Add(g, handles, c);
            ASSERT_EQ(ValuesOf(*r), Way::Given(c)) << round << " " << (&c - cases);
        }
    }
    const int n = g.d.RegionCount;
    ASSERT_EQ(n, 3 * int(std::size(cases)));
    for (int i = 0; i < n; i++)
        EXPECT_EQ(ValuesOf(*g.d.GetRegion(i)), Way::Given(cases[i % std::size(cases)])) << i;
}

// A handle outlives the looks it holds: after a reset of the regions, a new grid, a grid with an
// origin, or in another decoder, its looks are not taken for those of the new tables; nor after
// regions of another label or given another way refilled it.
TYPED_TEST(RegionHandles, HandleAcrossResetsGridsAndDecoders) {
    using Way = TypeParam;
    Regions g(0.2), other(0.2);
    typename Way::Handles handles;
    // The regions of each decoder's decode of now, by number, with the values given.
    std::vector<std::pair<int, Values>> given[2];
    const auto keep = [&](Regions& to, Region* r, const Values& v) {
        given[&to == &g ? 0 : 1].push_back({to.d.RegionCount - 1, v});
        EXPECT_EQ(r, to.d.GetRegion(to.d.RegionCount - 1));
        EXPECT_EQ(ValuesOf(*r), v) << to.d.RegionCount - 1;
    };
    const auto add = [&](Regions& to, const char16_t* label, int colour, uint32_t sample, double step,
                         double half) {
        const Bit b{label, colour, sample, step, half, 1, 2};
        keep(to, Way::Add(to, handles, b), GivenAt(b, GridTimes(b)));
    };
    const auto plain = [&](Regions& to, const char16_t* label, double start, double end) {
        keep(to, to.d.AddRegion(label, 7, start, end, 1, 2), ValuesGiven(label, 7, start, end, 1, 2));
    };
    add(g, u"1", 7, 100, 0.2, 1.0);
    add(g, u"1", 7, 200, 0.2, 1.0);
    // The next decode numbers its looks anew: look 1 is now one of another label and width, with
    // the colour and band of the handle's, then one of another colour.
    g.d.ResetRegions();
    given[0].clear();
    plain(g, u"0", 0.6, 2.6);
    add(g, u"0", 9, 8, 0.2, 1.0);
    add(g, u"1", 7, 300, 0.2, 1.0);
    add(g, u"1", 7, 400, 0.2, 1.0);
    // FreeRegions forgets the tables as well.
    g.d.FreeRegions();
    g.d.ResetRegions();
    given[0].clear();
    plain(g, u"0", 0.5, 2.5);
    add(g, u"1", 7, 500, 0.2, 1.0);
    // A new interval, on which the offsets held for 0.2 would give other samples, then a grid with
    // an origin, where they no longer give the times.
    g.d.RegionTables.SetSampleGrid(0.5, 0);
    add(g, u"1", 7, 40, 0.2, 1.0);
    add(g, u"1", 7, 41, 0.5, 1.0);
    add(g, u"1", 7, 60, 0.5, 0.75);
    g.d.RegionTables.SetSampleGrid(0.5, 3.0);
    add(g, u"1", 7, 43, 0.5, 1.0);
    add(g, u"1", 7, 44, 0.5, 1.0);
    // An origin too small to move a late sample's time still moves an early one's.
    g.d.RegionTables.SetSampleGrid(0.5, 1e-12);
    add(g, u"1", 7, 1000000, 0.5, 1.0);
    add(g, u"1", 7, 5, 0.5, 1.0);
    g.d.RegionTables.SetSampleGrid(0.5, 0);
    add(g, u"1", 7, 45, 0.5, 1.0);
    // A region given another way, of other offsets, refills the handle.
    const Bit refill{u"1", 7, 46, 0.5, 0.75, 1, 2};
    keep(g, Way::Other(g, handles, refill), GivenAt(refill, GridTimes(refill)));
    add(g, u"1", 7, 47, 0.5, 1.0);
    add(g, u"1", 7, 48, 0.5, 0.75);
    // The same handles with another decoder's tables, whose look 1 is another region kind.
    plain(other, u"E", 18.9, 21.1);
    add(other, u"E", 3, 5, 0.2, 0.1);
    add(other, u"1", 7, 100, 0.2, 1.0);
    add(other, u"1", 7, 200, 0.2, 1.0);
    add(other, u"\0", 7, 300, 0.2, 1.0);
    add(other, u"\0", 7, 301, 0.2, 1.0);
    // Every region kept its values.
    for (Regions* to : {&g, &other})
        for (const auto& [n, v] : given[to == &g ? 0 : 1])
            EXPECT_EQ(ValuesOf(*to->d.GetRegion(n)), v) << n;
    EXPECT_EQ(std::string(g.d.GetRegion(0)->Label()), "0");
    EXPECT_EQ(std::string(other.d.GetRegion(0)->Label()), "E");
    EXPECT_EQ(other.d.GetRegion(2)->StartTime(), 19.0);
    EXPECT_EQ(other.d.GetRegion(5)->Label()[0], 0);
}

// Regions through handles fill pages and blocks across their borders like any other, mixed with
// regions added the ordinary way, the counts kept in step with those of a decoder that adds them
// all the ordinary way; without region memory the region is the spare one, marked out of memory,
// holding the values given.
TYPED_TEST(RegionHandles, AcrossPagesBlocksAndMemory) {
    using Way = TypeParam;
    Regions g(0.1), plain(0.1);
    typename Way::Handles handles;
    const int n = cqlmzyvWaveFormAnalysis::RegionBlockSize + 2 * cqlmzyvRegionTables::RegionsPerPage + 5;
    const auto bit = [](int i) { return Bit{i % 2 ? u"1" : u"0", 5, uint32_t(10 * i + 5), 0.1, 0.5, 0, 1}; };
    const auto given = [&](int i) {
        const Bit b = bit(i);
        return i % 1000 == 999 ? GivenAt(Bit{u"F", 5, b.sample, 0.1, 0.5, 0, 1}, GridTimes(b))
                               : GivenAt(b, GridTimes(b));
    };
    for (int i = 0; i < n; i++) {
        const Bit b = bit(i);
        const Times t = GridTimes(b);
        Region* r =
            i % 1000 == 999 ? g.d.AddRegion(u"F", 5, t.first, t.second, 0, 1) : Way::Add(g, handles, b);
        plain.Add(u"0", 5, t.first, t.second, 0, 1);
        ASSERT_EQ(g.d.RegionCount, i + 1);
        ASSERT_EQ(g.d.RegionIndexInBlock, plain.d.RegionIndexInBlock) << i;
        ASSERT_EQ(g.d.RegionBlocks.GetCount(), plain.d.RegionBlocks.GetCount()) << i;
        ASSERT_EQ(r, g.d.GetRegion(i)) << i;
    }
    for (int i : {0, cqlmzyvRegionTables::RegionsPerPage - 1, cqlmzyvRegionTables::RegionsPerPage,
                  cqlmzyvWaveFormAnalysis::RegionBlockSize - 1, cqlmzyvWaveFormAnalysis::RegionBlockSize,
                  cqlmzyvWaveFormAnalysis::RegionBlockSize + 1, n - 1})
        EXPECT_EQ(ValuesOf(*g.d.GetRegion(i)), given(i)) << i;
    EXPECT_EQ(g.d.FindRegionByStart(GridTimes(bit(n - 3)).first), n - 3);
    EXPECT_EQ(g.d.RegionTables.WholeCount(), 0);

    Regions none;
    none.d.FreeRegions(); // no block
    none.d.RegionTables.SetSampleGrid(0.2, 0);
    for (int i = 0; i < 4; i++) {
        const Bit b{u"1", 7, uint32_t(100 + 5 * i), 0.2, 1.0, 1, 2};
        const Times t = GridTimes(b);
        Region* r = i % 2 ? none.d.AddRegion(u"1", 7, t.first, t.second, 1, 2) : Way::Add(none, handles, b);
        ASSERT_EQ(r, &none.d.SpareRegion);
        EXPECT_TRUE(none.d.OutOfMemory);
        EXPECT_EQ(none.d.RegionCount, 0);
        EXPECT_EQ(ValuesOf(*r), GivenAt(b, t));
    }
}

// Handles of labels of any length (a field's "ACK DL", one character given as a text, the empty
// label, none, a label longer than the tables hold in a slot, characters narrowed to their low
// bytes): every region through them reads back what the same region added the ordinary way
// does, whether it fits the handle's look or not, by start and end or at a sample given;
// and across resets of the regions, which number the labels anew, new grids, and the tables of
// another decoder, whose look and label numbers are others.
TEST(ResultRegionLook, LabelTextsOfEveryKind) {
    const std::u16string longText(40, u'q');
    const char16_t* const labels[] = {u"ACK DL", u"P", u"", nullptr, longText.c_str(), u"\u0141\u0100x"};
    // Sample 100 at 0.2 is 20.0; a bit region there is 19.0 .. 21.0.
    const LookCase cases[] = {
        {7, 19.0, 21.0, 1, 2, 100},                 // fits
        {7, 39.0, 41.0, 1, 2, 200},                 // fits, at sample 200
        {7, 19.0 + 1e-12, 21.0 + 1e-12, 1, 2, 100}, // off the grid's offsets
        {7, 19.0, 21.5, 1, 2, 100},                 // another width
        {7, 19.0, 35.0, 1, 2, 100},                 // a field of eight bits
        {7, 59.0, 75.0, 1, 2, 300},                 // the same at another sample
        {7, 19.0, 21.0, 1, 2, 101},                 // the sample given is not the region's
        {7, -3.0, -1.0, 1, 2, 0},                   // before sample 0
        {7, std::nan(""), 21.0, 1, 2, 100},         // not a number
        {8, 19.0, 21.0, 1, 2, 100},                 // another colour
        {7, 19.0, 21.0, 1, 2.5f, 100},              // another band
        {7, 79.0, 81.0, 1, 2, 400},                 // fits again
    };
    enum Way { ByTimes, BySample, Ways };
    for (int way = 0; way < Ways; way++) {
        SCOPED_TRACE(way);
        Regions g(0.2), plain(0.2), other(0.2);
        std::vector<std::unique_ptr<cqlmzyvRegionLabelLook>> looks;
        for (const char16_t* label : labels)
            looks.push_back(std::make_unique<cqlmzyvRegionLabelLook>(label));
        // Adds case c of label l through its handle to to, and the ordinary way to plain.
        const auto add = [&](Regions& to, Regions& ordinary, int l, const LookCase& c) {
            cqlmzyvRegionLabelLook& look = *looks[l];
            EXPECT_EQ(look.Label(), labels[l]);
            cqlmzyvWaveFormAnalysisResultRegion* r =
                way == BySample ? to.d.AddRegion(look, c.sample, c.colour, c.start, c.end, c.low, c.high)
                                : to.d.AddRegion(look, c.colour, c.start, c.end, c.low, c.high);
            const cqlmzyvWaveFormAnalysisResultRegion* o =
                ordinary.d.AddRegion(labels[l], c.colour, c.start, c.end, c.low, c.high);
            EXPECT_EQ(ValuesOf(*r), ValuesOf(*o)) << l << " " << (&c - cases);
            EXPECT_EQ(ValuesOf(*r), ValuesGiven(labels[l], c.colour, c.start, c.end, c.low, c.high))
                << l << " " << (&c - cases);
        };
        const auto all = [&](Regions& to, Regions& ordinary) {
            for (int round = 0; round < 2; round++)
                for (const LookCase& c : cases)
                    for (int l = 0; l < int(std::size(labels)); l++)
                        add(to, ordinary, l, c);
        };
        all(g, plain);
        // Regions of the one-character handles between, as a decoder's bits are.
        cqlmzyvRegionLook zero('0');
        g.d.AddRegion(zero, 7, 19.0, 21.0, 1, 2);
        plain.d.AddRegion(u"0", 7, 19.0, 21.0, 1, 2);
        all(g, plain);
        // The next decode numbers its labels and looks anew: other labels come first.
        for (Regions* r : {&g, &plain}) {
            r->d.ResetRegions();
            r->d.AddRegion(u"Byte1: 00", 7, 19.0, 21.0, 1, 2);
            r->d.AddRegion(u"IDE", 7, 19.0, 21.0, 1, 2);
        }
        all(g, plain);
        // A new grid, on which the offsets held would give other samples.
        g.d.RegionTables.SetSampleGrid(0.5, 0);
        plain.d.RegionTables.SetSampleGrid(0.5, 0);
        all(g, plain);
        // The tables of another decoder.
        Regions otherPlain(0.2);
        other.d.AddRegion(u"E", 7, 18.9, 21.1, 1, 2);
        otherPlain.d.AddRegion(u"E", 7, 18.9, 21.1, 1, 2);
        all(other, otherPlain);
        ASSERT_EQ(g.d.RegionCount, plain.d.RegionCount);
        for (int i = 0; i < g.d.RegionCount; i++)
            ASSERT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesOf(*plain.d.GetRegion(i))) << i;
        EXPECT_EQ(g.d.RegionTables.LabelCount(), plain.d.RegionTables.LabelCount());
    }
}

// Through a handle of a label text the regions of a field that every frame has share one look,
// as they do the ordinary way.
TEST(ResultRegionLook, LabelTextHandleKeepsItsLook) {
    Regions g(0.2), plain(0.2);
    cqlmzyvRegionLabelLook ack(u"ACK DL");
    for (int i = 0; i < 2000; i++) {
        const double t = double(100 + 1250 * i) * 0.2;
        g.d.AddRegion(ack, 7, t - 1.0, t + 1.0, 1, 2);
        plain.d.AddRegion(u"ACK DL", 7, t - 1.0, t + 1.0, 1, 2);
    }
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesOf(*plain.d.GetRegion(i))) << i;
    EXPECT_EQ(g.d.RegionTables.WholeCount(), plain.d.RegionTables.WholeCount());
    EXPECT_EQ(g.d.RegionTables.LookCount(), plain.d.RegionTables.LookCount());
    EXPECT_LT(g.d.RegionTables.LookCount(), 5);
}

} // namespace

// Regions given labels numbered through a decoder's kept labels read back what the same labels
// given as text give: labels of every kind (none, one character, NUL bytes, short, long), on the
// sample grid and off it, across pages and blocks, and into the spare region.
TEST(ResultRegionLabels, NumberedLabelsReadBackAsText) {
    const std::u16string texts[] = {u"",
                                    u"A",
                                    u"\u0100",
                                    u"x\u0100y",
                                    u"\u0141\u0142",
                                    u"ID: 7FF",
                                    u"Byte8: FF",
                                    std::u16string(23, u'q'),
                                    std::u16string(24, u'r'),
                                    std::u16string(300, u'z')};
    const int kinds = int(std::size(texts)) + 1; // and none
    const auto textOf = [&](int k) { return k == kinds - 1 ? nullptr : texts[k].c_str(); };
    for (const auto& [interval, places] :
         std::vector<std::pair<double, int>>{{0.0, 4}, {0.1, 4}, {0.1, 12}}) {
        SCOPED_TRACE(testing::Message() << interval << " " << places);
        Regions g(interval), plain(interval);
        cqlmzyvRegionLabels labels(places); // 2^4 places: keys share them
        const int n = cqlmzyvWaveFormAnalysis::RegionBlockSize + cqlmzyvRegionTables::RegionsPerPage + 5;
        int made = 0;
        for (int i = 0; i < n; i++) {
            const int k = i % kinds;
            // Starts on the grid and, one in three, off it; widths of one and of several bits.
            const double start = (10 * i + 5) * 0.1 + (i % 3 == 0 ? 0.013 : 0), end = start + 1 + i % 4;
            const uint16_t number =
                g.d.RegionTables.LabelNumber(labels, cqlmzyvRegionLabels::Key(k % 3, k), [&] {
                    made++;
                    return textOf(k);
                });
            ASSERT_NE(number, cqlmzyvRegionTables::NoLabelNumber);
            cqlmzyvWaveFormAnalysisResultRegion* r =
                g.d.AddRegion(cqlmzyvRegionTables::NumberedLabel{number}, 2 + i % 2, start, end, 0, 1.5f);
            plain.Add(textOf(k), 2 + i % 2, start, end, 0, 1.5f);
            ASSERT_EQ(r, g.d.GetRegion(i));
            ASSERT_EQ(ValuesOf(*r), ValuesOf(*plain.d.GetRegion(i))) << i;
        }
        // With room enough each label was written once.
        if (places == 12) {
            EXPECT_EQ(made, kinds);
        }
        EXPECT_EQ(g.d.RegionTables.LabelCount(), plain.d.RegionTables.LabelCount());
        for (int i : {0, 1, cqlmzyvRegionTables::RegionsPerPage - 1, cqlmzyvRegionTables::RegionsPerPage,
                      cqlmzyvWaveFormAnalysis::RegionBlockSize, n - 1})
            EXPECT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesOf(*plain.d.GetRegion(i))) << i;
    }
    // No region memory: the spare region holds the numbered label's text.
    cqlmzyvWaveFormAnalysis d;
    cqlmzyvRegionLabels labels;
    for (int k = 0; k < kinds; k++) {
        const uint16_t number = d.RegionTables.LabelNumber(labels, k, [&] { return textOf(k); });
        cqlmzyvWaveFormAnalysisResultRegion* r =
            d.AddRegion(cqlmzyvRegionTables::NumberedLabel{number}, 7, 19.0, 21.0, 1, 2);
        ASSERT_EQ(r, &d.SpareRegion);
        EXPECT_EQ(ValuesOf(*r), ValuesGiven(textOf(k), 7, 19.0, 21.0, 1, 2)) << k;
    }
}

// A kept number stands for its label only in the tables and the decode it was given in: after a
// reset, and in another decoder's tables, the label is written and numbered again.
TEST(ResultRegionLabels, KeptNumbersAcrossResetsAndDecoders) {
    Regions g(0.1), other(0.1);
    cqlmzyvRegionLabels labels;
    int made = 0;
    const auto number = [&](Regions& in, const char16_t* text) {
        return in.d.RegionTables.LabelNumber(labels, 5, [&] {
            made++;
            return text;
        });
    };
    // Numbers are given in order: "first" has the same number in both tables.
    g.Add(u"zz");
    other.Add(u"yy");
    const uint16_t first = number(g, u"first");
    EXPECT_EQ(number(g, u"first"), first);
    EXPECT_EQ(made, 1);
    g.d.ResetRegions(); // the labels go: the kept number does not stand for "first" any more
    g.Add(u"second");   // and takes the number "first" had
    const uint16_t again = number(g, u"first");
    EXPECT_EQ(made, 2);
    cqlmzyvWaveFormAnalysisResultRegion* r =
        g.d.AddRegion(cqlmzyvRegionTables::NumberedLabel{again}, 1, 0, 1, 0, 1);
    EXPECT_STREQ(r->Label(), "first");
    EXPECT_STREQ(g.d.GetRegion(0)->Label(), "second");
    // The other decoder's tables never gave it.
    const uint16_t there = number(other, u"third");
    EXPECT_EQ(made, 3);
    EXPECT_STREQ(other.d.AddRegion(cqlmzyvRegionTables::NumberedLabel{there}, 1, 0, 1, 0, 1)->Label(),
                 "third");
    EXPECT_STREQ(other.d.GetRegion(0)->Label(), "yy");
}

// When the label table is full a new label has no number: the caller keeps it as text, and nothing
// is kept for its key.
TEST(ResultRegionLabels, FullTableGivesNoNumber) {
    Regions g(0.1);
    cqlmzyvRegionLabels labels(16);
    uint16_t last = 0, first = 0;
    int k = 0;
    for (; k < 70000; k++) {
        const std::u16string text = u"L" + std::u16string(1, char16_t(u'a' + k % 26)) +
                                    std::u16string(k / 26 % 26 + 1, u'b') + std::u16string(k / 676 + 1, u'c');
        last = g.d.RegionTables.LabelNumber(labels, k, [&] { return text.c_str(); });
        if (k == 0)
            first = last;
        if (last == cqlmzyvRegionTables::NoLabelNumber)
            break;
    }
    ASSERT_EQ(last, cqlmzyvRegionTables::NoLabelNumber);
    EXPECT_GT(k, 60000);
    int made = 0;
    EXPECT_EQ(g.d.RegionTables.LabelNumber(labels, k,
                                           [&] {
                                               made++;
                                               return u"one more";
                                           }),
              cqlmzyvRegionTables::NoLabelNumber);
    EXPECT_EQ(made, 1);
    // An old key still has its number.
    EXPECT_EQ(g.d.RegionTables.LabelNumber(labels, 0, [] { return u"never"; }), first);
}

// Regions kept whole beyond the width table's room keep their values as they are: a numbered
// label too.
TEST(ResultRegionLabels, NumberedLabelsOfExceptions) {
    Regions g; // no grid: every region is kept whole
    cqlmzyvRegionLabels labels;
    const uint16_t number = g.d.RegionTables.LabelNumber(labels, 1, [] { return u"CRC: 1234"; });
    const int n = 66000; // more widths than the table holds
    for (int i = 0; i < n; i++)
        g.d.AddRegion(cqlmzyvRegionTables::NumberedLabel{number}, 4, i, i + 1 + i * 1e-6, 0, 1);
    ASSERT_GT(g.d.RegionTables.ExceptionCount(), 0);
    for (int i : {0, n - 2, n - 1})
        EXPECT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesGiven(u"CRC: 1234", 4, i, i + 1 + i * 1e-6, 0, 1)) << i;
}

// Regions of a label marked alone are kept whole at once, on the grid or off it, and read back
// what was given; the others of the same label still take looks.
TEST(ResultRegionLabels, AloneLabelsAreKeptWhole) {
    Regions g(0.1);
    g.Add(u"first", 3, 0.45, 0.55, 0.25f, 0.5f); // the page's first region, which takes the long way
    const uint16_t number = g.d.RegionTables.LabelNumber(u"CRC: 4AF1");
    ASSERT_NE(number, cqlmzyvRegionTables::NoLabelNumber);
    for (int i = 0; i < 40; i++) {
        const double start = (10 * i + 5) * 0.1 + (i % 2 ? 0.0123 : 0), end = start + 1.5;
        cqlmzyvWaveFormAnalysisResultRegion* r = g.d.AddRegion(
            cqlmzyvRegionTables::NumberedLabel{number, nullptr, i < 20}, 3, start, end, 0.25f, 0.5f);
        EXPECT_EQ(ValuesOf(*r), ValuesGiven(u"CRC: 4AF1", 3, start, end, 0.25f, 0.5f)) << i;
        if (i == 19) {
            EXPECT_EQ(g.d.RegionTables.WholeCount(), 20);
        }
    }
    EXPECT_LT(g.d.RegionTables.WholeCount(), 30);
}

// Regions through a decoder's kept labels try the look their label took last: they read back
// what the same regions given as text read back, when the look fits (same widths on the grid)
// and when it does not (another width, colour or band, a start off the grid, a new grid).
TEST(ResultRegionLabels, KeptLooksReadBackAsText) {
    Regions g(0.1), plain(0.1);
    cqlmzyvRegionLabels labels;
    const char16_t* texts[] = {u"Byte1: 5A", u"Byte2: 00", u"ACK DL"};
    for (int i = 0; i < 600; i++) {
        if (i == 400) { // a new grid: the looks kept are of the old one
            g.d.RegionTables.SetSampleGrid(0.1, 1.0);
            plain.d.RegionTables.SetSampleGrid(0.1, 1.0);
        }
        const int k = i % 3;
        const double start = (10 * i + 5) * 0.1 + (i % 7 == 0 ? 0.0123 : 0);
        const double end = start + (i % 5 == 0 ? 1.5 : 1.0);
        const int colour = i % 11 == 0 ? 9 : 4;
        const float high = i % 13 == 0 ? 2.0f : 1.0f;
        cqlmzyvWaveFormAnalysisResultRegion* r = g.d.AddRegion(
            labels, k, [&] { return texts[k]; }, colour, start, end, 0.5f, high);
        plain.Add(texts[k], colour, start, end, 0.5f, high);
        ASSERT_EQ(ValuesOf(*r), ValuesOf(*plain.d.GetRegion(i))) << i;
    }
    for (int i : {0, 1, 2, 399, 400, 599})
        EXPECT_EQ(ValuesOf(*g.d.GetRegion(i)), ValuesOf(*plain.d.GetRegion(i))) << i;
    EXPECT_EQ(g.d.RegionTables.WholeCount(), plain.d.RegionTables.WholeCount());
}
