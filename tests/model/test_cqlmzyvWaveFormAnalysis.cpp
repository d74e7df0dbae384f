#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cqlmzyvWaveFormAnalysis.h"

namespace {

std::string Narrow(const cqlmString& s) {
    return s.ToUtf8();
}

// A points-form trace with one value per step microseconds.
void Fill(cqlmzyvWaveForm& w, const std::vector<double>& values, double step = 1.0) {
    w.StorageMode = cqlmzyvWaveForm::ModePoints;
    w.Points.SetSize(int(values.size()), false);
    for (size_t i = 0; i < values.size(); i++)
        w.Points.data[i] = {double(i) * step, float(values[i]), 0};
    w.InvalidateStatistics();
}

// Names and value texts of the rows, in order.
std::vector<std::pair<std::string, std::string>> Rows(const cqlmzyvWaveFormAnalysis& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < d.Results.Count(); i++)
        out.emplace_back(Narrow(d.Results.Item(i)->Name()), Narrow(d.Results.Item(i)->ValueText()));
    return out;
}

cqlmzyvWaveFormAnalysisResult* Frame(cqlmzyvWaveFormAnalysis& d, double start, double end) {
    cqlmzyvWaveFormAnalysisResult* r = d.AppendResult();
    r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
    r->StartTime = start;
    r->EndTime = end;
    return r;
}

} // namespace

TEST(WaveFormAnalysis, ConstructionDefaults) {
    cqlmzyvWaveFormAnalysis d;
    EXPECT_EQ(d.ProtocolId(), 16);
    EXPECT_EQ(d.ThresholdRising, 3.0);
    EXPECT_EQ(d.ThresholdFalling, 3.0);
    EXPECT_EQ(d.RearmA, 3.2);
    EXPECT_EQ(d.RearmB, 2.8);
    EXPECT_EQ(d.CANBitTolerance, 0.5);
    EXPECT_EQ(d.IdleBitCount, 10);
    EXPECT_EQ(d.HighVoltageThreshold, 7.0);
    EXPECT_EQ(d.VoltageMax, 5.0);
    EXPECT_EQ(d.IDLengthBits, 8);
    EXPECT_EQ(d.DataLengthBits, 8);
    EXPECT_EQ(d.SPII2CClockChannel, 1);
    EXPECT_EQ(d.SPIChipSelectChannel, 4);
    EXPECT_TRUE(d.SPIChipSelectActiveLow);
    EXPECT_FALSE(d.Edge.Latched);
    EXPECT_FALSE(d.Edge.LevelLow);
    EXPECT_EQ(d.Database, nullptr);
    EXPECT_GT(d.BitTime, 0);
    d.Decode(nullptr); // the base decodes nothing
    d.DefineColumns();
    EXPECT_EQ(d.Results.Count(), 0);
    EXPECT_EQ(d.Columns.Count(), 0);
}

TEST(WaveFormAnalysis, ResultKeysAndScalars) {
    cqlmzyvWaveFormAnalysis d;
    cqlmzyvWaveFormAnalysisResult* a = d.AppendResult();
    EXPECT_EQ(Narrow(a->Key), "0");
    EXPECT_EQ(a->Kind, cqlmzyvWaveFormAnalysisResult::KindNew);
    EXPECT_EQ(a->Colour, 0xC0C0C0);
    EXPECT_EQ(a->DatabaseIndex, -1);
    a->Key = u"1"; // keys given by hand
    cqlmzyvWaveFormAnalysisResult* b = d.AppendResult();
    EXPECT_EQ(Narrow(b->Key), "1"); // unchecked: the number is taken as it comes
    b->Key = u"2";
    EXPECT_EQ(Narrow(d.AddResult()->Key), "3"); // unique: "2" is held, so 3
    EXPECT_EQ(d.Results.Count(), 3);
}

TEST(WaveFormAnalysis, GetScalarAndHandleCommand) {
    cqlmzyvWaveFormAnalysis d;
    cqlmzyvWaveFormAnalysisResult* f = Frame(d, 0, 1);
    f->SetName(u"FrameCount");
    f->SetValueText(u"frame");
    d.AddScalar(u"FrameCount", u"12");
    d.AddScalar(u"Other", u"x");
    cqlmString out;
    EXPECT_TRUE(d.GetScalar(u"FRAMECOUNT", out));
    EXPECT_EQ(Narrow(out), "12"); // the frame row of the same name is never returned
    EXPECT_FALSE(d.GetScalar(u"missing", out));

    struct Case {
        const char16_t* name;
        const char16_t* value;
        bool set;
        bool ok;
        const char* out;
    } cases[] = {
        {u"getscalar", u"framecount", false, true, "12"}, {u"GetScalar", u"Other", false, true, "x"},
        {u"getscalar", u"framecount", true, false, ""},   {u"getscalar", u"nothing", false, false, ""},
        {u"setscalar", u"framecount", false, false, ""},
    };
    for (const Case& k : cases) {
        cqlmString o;
        EXPECT_EQ(d.HandleCommand(k.name, k.value, o, k.set), k.ok) << Narrow(k.name);
        EXPECT_EQ(Narrow(o), k.out);
    }
}

TEST(WaveFormAnalysis, SubItemsErrorsAndWarnings) {
    cqlmzyvWaveFormAnalysis d;
    cqlmzyvWaveFormAnalysisResult* r = d.AppendResult();
    r->AddSubItem(u"ID", 1.0, 2.0, 0x123, u"123");
    r->AddSubItem(u"Data", 3.0, 4.0, 0, u"01 02");
    cqlmzyvWaveFormAnalysisResultSubItem* s = r->FindSubItem(u"Data");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Narrow(s->Text()), "01 02");
    EXPECT_EQ(s->StartTime, 3.0);
    EXPECT_EQ(s->EndTime, 4.0);
    EXPECT_EQ(r->FindSubItem(u"data"), nullptr);
    ASSERT_NE(r->FindSubItemNoCase(u"DATA"), nullptr);
    EXPECT_EQ(r->FindSubItemNoCase(u"DATA")->Value, 0);
    EXPECT_EQ(r->FindSubItemNoCase(u"ID")->Value, 0x123);
    EXPECT_EQ(r->FindSubItemNoCase(u"CRC"), nullptr);
    EXPECT_NE(r->AppendSubItem(), nullptr);
    EXPECT_EQ(r->SubItems.Count(), 3);

    r->AddError(10, 20, u"Stuff Error");
    r->AddError(5, 15, u"CRC Error");
    EXPECT_EQ(r->ErrorCount, 2);
    EXPECT_EQ(r->ErrorStart, 5);
    EXPECT_EQ(r->ErrorEnd, 20);
    ASSERT_EQ(r->Errors.Count(), 2);
    EXPECT_EQ(Narrow(*r->Errors.Get(1)), "CRC Error");
    r->AddWarning(30, 31, u"Idle Warning");
    r->AddWarning(32, 40, u"Late Warning");
    EXPECT_EQ(r->WarningCount, 2);
    EXPECT_EQ(r->WarningStart, 30);
    EXPECT_EQ(r->WarningEnd, 40);
}

TEST(WaveFormAnalysis, ColumnsHaveUniqueKeys) {
    cqlmzyvWaveFormAnalysis d;
    cqlmzyvWaveFormAnalysisColumn* c = d.AddColumn(u"Identifier", u"ID", 60);
    EXPECT_EQ(Narrow(c->LongName), "Identifier");
    EXPECT_EQ(Narrow(c->ShortName), "ID");
    EXPECT_EQ(c->Width, 60);
    c->Key = u"1";
    EXPECT_EQ(Narrow(d.AddColumn()->Key), "2");
    d.DefineColumns();
    EXPECT_EQ(d.Columns.Count(), 0);
}

// A table replaces the columns held; its single-wire lines count only for a single-wire bus.
TEST(WaveFormAnalysis, ColumnTablesAreDeclaredInOrder) {
    static const stColumnDefinition table[] = {
        {u"ID", u"Identifier", 60},
        {u"HiV", u"High Voltage", 40, true},
        {u"Data", u"Data Section", 500},
    };
    for (bool singleWire : {false, true}) {
        cqlmzyvWaveFormAnalysis d;
        d.SingleWire = singleWire;
        d.AddColumn(u"Old", u"Old", 1);
        d.DeclareColumns(table);
        d.DeclareColumns(table);
        std::string declared;
        for (int i = 0; i < d.Columns.Count(); i++) {
            const cqlmzyvWaveFormAnalysisColumn* c = d.Columns.Item(i);
            declared += Narrow(c->ShortName) + "/" + Narrow(c->LongName) + "/" + std::to_string(c->Width) +
                        "/" + Narrow(c->Key) + " ";
        }
        EXPECT_EQ(declared, singleWire ? "ID/Identifier/60/0 HiV/High Voltage/40/1 Data/Data Section/500/2 "
                                       : "ID/Identifier/60/0 Data/Data Section/500/1 ");
    }
}

TEST(WaveFormAnalysis, RegionsLiveInBlocks) {
    cqlmzyvWaveFormAnalysis d;
    // Without a block a region cannot be stored: the spare one comes back.
    EXPECT_EQ(d.AddRegion(u"x", 1, 0, 1, 0, 1), &d.SpareRegion);
    EXPECT_TRUE(d.OutOfMemory);
    EXPECT_EQ(d.RegionCount, 0);
    d.OutOfMemory = false;

    d.ResetRegions();
    EXPECT_EQ(d.GetRegion(0), nullptr);
    EXPECT_EQ(d.FindRegionByStart(1.0), 0);
    cqlmzyvWaveFormAnalysisResultRegion* r = d.AddRegion(u"\u00B5s", 0x0000FF, 0.0, 0.5, 3.25f, 4.0f);
    ASSERT_NE(r, &d.SpareRegion);
    EXPECT_EQ(d.GetRegion(0), r);
    EXPECT_EQ(std::string(r->Label()), "\xB5s"); // low byte of each character
    EXPECT_EQ(r->Colour(), 0x0000FF);
    EXPECT_EQ(r->EndTime(), 0.5);
    EXPECT_EQ(r->BandLow(), 3.25f);
    EXPECT_EQ(d.GetRegion(1), nullptr); // beyond the count, though the block holds it
    EXPECT_EQ(d.GetRegion(-1), nullptr);
    r->SetLabel("ab");
    EXPECT_EQ(std::string(r->Label()), "ab");
    r->SetLabel(r->Label()); // from its own label
    EXPECT_EQ(std::string(r->Label()), "ab");
    r->SetLabel(r->Label() + 1);
    EXPECT_EQ(std::string(r->Label()), "b");
    r->SetLabelFromWide(nullptr);
    EXPECT_EQ(r->Label(), nullptr);

    // Fill block 0; region 500000 is record 0 of block 1.
    for (int i = 1; i < cqlmzyvWaveFormAnalysis::RegionBlockSize; i++)
        d.AddRegion(nullptr, 0, i, i + 0.5, 0, 1);
    EXPECT_EQ(d.RegionCount, 500000);
    EXPECT_EQ(d.GetRegion(500000), nullptr);
    EXPECT_EQ(d.RegionBlocks.GetCount(), 2); // the next block is ready at once
    cqlmzyvWaveFormAnalysisResultRegion* last = d.AddRegion(cqlmString(u"n"), 7, 500000, 500000.5, 0, 1);
    EXPECT_EQ(last, cqlmzyvRegionTables::InBlock(d.RegionBlocks.data[1], 0));
    EXPECT_EQ(d.GetRegion(500000), last);
    EXPECT_FALSE(d.OutOfMemory);

    struct Case {
        double t;
        int lo, hi;
    } cases[] = {{0.0, 0, 0}, {7.0, 7, 7},          {7.25, 7, 8}, {500000, 500000, 500000},
                 {-3, 0, 0},  {1e9, 500000, 500000}};
    for (const Case& k : cases) {
        int n = d.FindRegionByStart(k.t);
        EXPECT_GE(n, k.lo) << k.t;
        EXPECT_LE(n, k.hi) << k.t;
    }
    EXPECT_EQ(d.FindRegionByEnd(7.5), 7);
    EXPECT_EQ(d.FindRegionByEnd(500000.5), 500000);

    d.ResetRegions(); // a new decode starts from region 0 again
    EXPECT_EQ(d.RegionCount, 0);
    EXPECT_EQ(d.GetRegion(0), nullptr);
    EXPECT_EQ(d.RegionBlocks.GetCount(), 1);
}

TEST(WaveFormAnalysis, ReportProgress) {
    cqlmzyvWaveFormAnalysis d;
    std::vector<std::pair<int, int>> calls;
    d.ProgressCallback = [&](int state, int percent) {
        calls.emplace_back(state, percent);
        return 0;
    };
    d.ReportProgress(4096, 8192, true);
    d.ReportProgress(4100, 8192, true); // still 50: no call
    d.ReportProgress(0, 8192, true);
    d.ReportProgress(5, 0, true); // no total: nothing
    d.ReportProgress(1, 2, false);
    d.ReportProgress(int64_t(3) << 40, int64_t(4) << 40, true); // 64-bit arithmetic
    std::vector<std::pair<int, int>> expect = {{1, 50}, {1, 0}, {0, 0}, {1, 75}};
    EXPECT_EQ(calls, expect);
    cqlmzyvWaveFormAnalysis quiet; // no callback installed
    quiet.ReportProgress(1, 2, true);
    EXPECT_EQ(quiet.LastProgressPercent, 50);
}

TEST(WaveFormAnalysis, DetectEdgeHysteresis) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Default levels: thresholds 3.0, re-arm 3.2 (high) and 2.8 (low). The
    // detector starts at the high level.
    std::vector<double> v = {5.0, 2.9, 3.1, 2.7, 3.1, 2.9, 3.3, 2.5, 2.0, nan, 4.0, 3.1};
    std::vector<int> edges = {1, 4, 7, 10}; // falling, rising, falling, rising
    for (bool inTrace : {false, true}) {
        cqlmzyvWaveForm w;
        Fill(w, v);
        cqlmzyvWaveFormAnalysis d;
        std::vector<int> found;
        for (int i = 0; i < w.SampleCount(); i++) {
            d.DetectEdge(w, i, inTrace);
            const stEdgeDetectorState& s = inTrace ? w.Edge : d.Edge;
            EXPECT_EQ(s.Time, double(i));
            if (s.EdgeFound) {
                found.push_back(i);
                EXPECT_EQ(s.LevelLow, found.size() % 2 == 1) << i;
            }
        }
        EXPECT_EQ(found, edges) << inTrace;
    }
}

TEST(WaveFormAnalysis, MovingAverageSpreadsASpike) {
    struct Case {
        int spike;
        std::vector<double> detector; // expected detector values from index 0
    } cases[] = {
        {5, {0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
        {2, {0, 0, 3, 1, 1, 0, 0, 0, 0, 0}}, // samples 0 to 2 are never averaged
    };
    for (const Case& k : cases) {
        std::vector<double> v(10, 0.0);
        v[k.spike] = 3.0;
        cqlmzyvWaveForm w;
        Fill(w, v);
        cqlmzyvWaveFormAnalysis d;
        d.MovingAverage = true;
        for (int i = 0; i < 10; i++) {
            d.DetectEdge(w, i, false);
            EXPECT_NEAR(d.Edge.Value, k.detector[i], 1e-12) << k.spike << " " << i;
            EXPECT_EQ(d.Edge.RawValue, v[i]);
        }
    }
}

namespace {

// A 0 V / 5 V trace sampled every step us: the levels of bits, each bit
// samplesPerBit samples long.
void FillBits(cqlmzyvWaveForm& w, const std::string& bits, int samplesPerBit, double step, int leadHigh = 0) {
    std::vector<double> v;
    for (int i = 0; i < leadHigh; i++)
        v.push_back(5.0);
    for (char b : bits)
        for (int i = 0; i < samplesPerBit; i++)
            v.push_back(b == '1' ? 5.0 : 0.0);
    Fill(w, v, step);
}

} // namespace

TEST(WaveFormAnalysis, PreScanEstimatesAndSnaps) {
    // 500 kbit/s at 0.2 us per sample: one-bit high pulses last 2.0 us.
    cqlmzyvWaveForm w;
    FillBits(w, "0011010001100101110", 10, 0.2);
    cqlmzyvWaveFormAnalysis d;
    d.AutoBaud = true;
    d.BitTime = 8.0;
    EXPECT_EQ(d.PreScan(w), 10);
    EXPECT_EQ(d.CrossingCount, 10);
    EXPECT_DOUBLE_EQ(d.BitTime, 2.0);
    EXPECT_DOUBLE_EQ(d.SamplesPerBitBitTime, 2.0);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"ThresholdCount", "10"}, {"EstBitRate", "500.0 kbps"}, {"DetectedBitRate", "500.0 kbps"}};
    EXPECT_EQ(Rows(d), rows);
    for (int i = 0; i < d.Results.Count(); i++)
        EXPECT_EQ(d.Results.Item(i)->Kind, cqlmzyvWaveFormAnalysisResult::KindScalar);

    // Halved for the two-wire buses; without AutoBaud the bit time stays.
    cqlmzyvWaveFormAnalysis h;
    h.HalveEstimate = true;
    h.BitTime = 8.0;
    h.PreScan(w);
    rows = {{"ThresholdCount", "10"}, {"EstBitRate", "250.0 kbps"}};
    EXPECT_EQ(Rows(h), rows);
    EXPECT_EQ(h.BitTime, 8.0);
    EXPECT_EQ(h.SamplesPerBitBitTime, 8.0);
}

TEST(WaveFormAnalysis, PreScanIgnoresAPulseCutByTheCaptureStart) {
    // The capture starts two samples before the end of a high bit: that 0.4 us pulse must
    // not set the estimate (it would snap to 2.5 Mbit/s).
    cqlmzyvWaveForm w;
    FillBits(w, "0010110", 10, 0.2, 2);
    cqlmzyvWaveFormAnalysis d;
    d.AutoBaud = true;
    EXPECT_EQ(d.PreScan(w), 6);
    EXPECT_DOUBLE_EQ(d.BitTime, 2.0);

    // Only the cut pulse: no candidate, the 1 s default gives 1 bps.
    cqlmzyvWaveForm cut;
    FillBits(cut, "000", 10, 0.2, 3);
    cqlmzyvWaveFormAnalysis c;
    EXPECT_EQ(c.PreScan(cut), 2);
    std::vector<std::pair<std::string, std::string>> rows = {{"ThresholdCount", "2"},
                                                             {"EstBitRate", "1.0 bps"}};
    EXPECT_EQ(Rows(c), rows);
}

TEST(WaveFormAnalysis, PreScanCrossingsNeedReArming) {
    struct Case {
        std::vector<double> v;
        int crossings;
        size_t rows;
    } cases[] = {
        {{0, 3.5, 3.5, 2.9, 3.1, 3.1}, 2, 2}, // the second rise never fell below 2.8
        {{0, 3.5, 3.5, 2.9, 2.7, 3.1}, 3, 2},
        {{0, 0, 5, 5}, 1, 1}, // one crossing: only the count row
        {{}, 0, 1},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveForm w;
        Fill(w, k.v);
        cqlmzyvWaveFormAnalysis d;
        EXPECT_EQ(d.PreScan(w), k.crossings);
        EXPECT_EQ(size_t(d.Results.Count()), k.rows);
    }
}

// A trace of counts is pre-scanned 64 samples at a time, one of points sample by sample: the
// same samples must give the same crossings and estimate, whatever the levels and the noise.
TEST(WaveFormAnalysis, PreScanOfCountsAgreesWithPoints) {
    struct Levels {
        double rising, falling, rearmA, rearmB;
    } levels[] = {{3.0, 3.0, 3.2, 2.8}, {3.0, 2.0, 2.5, 2.5}, {2.0, 3.0, 1.0, 4.0}, {2.5, 2.5, 2.5, 2.5}};
    unsigned seed = 1;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int length : {0, 1, 63, 64, 65, 1000, 20011}) {
        // Pulses of 1 to 70 samples with noise around the levels and slow edges.
        std::vector<short> counts;
        int target = 0;
        while (static_cast<int>(counts.size()) < length) {
            target = target ? 0 : 5000;
            const int len = 1 + static_cast<int>(random() % 70);
            for (int k = 0; k < len && static_cast<int>(counts.size()) < length; k++)
                counts.push_back(
                    static_cast<short>((k < 2 ? 2600 : target) + static_cast<int>(random() % 1400) - 700));
        }
        const double scale = 1.0 / 1024, step = 0.2;
        for (const Levels& l : levels) {
            cqlmzyvWaveForm asCounts;
            asCounts.StorageMode = cqlmzyvWaveForm::ModeSamples;
            ASSERT_TRUE(asCounts.Samples.SetSize(length, false));
            std::copy(counts.begin(), counts.end(), asCounts.Samples.data);
            asCounts.TimeStep = step;
            asCounts.VoltsPerCount = scale;
            cqlmzyvWaveForm asPoints;
            asPoints.StorageMode = cqlmzyvWaveForm::ModePoints;
            ASSERT_TRUE(asPoints.Points.SetSize(length, false));
            for (int i = 0; i < length; i++)
                asPoints.Points.data[i] = {i * step, static_cast<float>(counts[i] * scale), 0};
            cqlmzyvWaveFormAnalysis a, b;
            for (cqlmzyvWaveFormAnalysis* d : {&a, &b}) {
                d->ThresholdRising = l.rising;
                d->ThresholdFalling = l.falling;
                d->RearmA = l.rearmA;
                d->RearmB = l.rearmB;
            }
            EXPECT_EQ(a.PreScan(asCounts), b.PreScan(asPoints)) << length << " samples";
            EXPECT_EQ(Rows(a), Rows(b)) << length << " samples";
        }
    }
}

// Long still stretches are passed by their extremes: a single sample anywhere in them that
// re-arms the comparator or crosses (at the first or last sample of a stretch or block, or just
// beside one) is still seen, as the pre-scan of the same samples as points sees it.
TEST(WaveFormAnalysis, PreScanOfCountsSeesSingleSamplesInLongStillStretches) {
    const double scale = 1.0 / 1024, step = 0.25;
    // Rises above 3 V, falls below 2 V; re-arms above 3.5 V when high, below 1.5 V when low.
    // The still level, 2.5 V, changes nothing in any state.
    const short still = 2560, up = 3200, down = 1900, rearmHigh = 3700, rearmLow = 1000;
    struct Event {
        int at;
        short count;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        int crossings;
    } cases[] = {
        {"cycles across stretches",
         {{0, up},
          {511, rearmHigh},
          {512, down},
          {1023, rearmLow},
          {1024, up},
          {2047, rearmHigh},
          {2048, down},
          {3000, rearmLow},
          {3001, up}},
         5},
        {"stays latched", {{700, up}, {1536, up}, {1600, down}, {3000, rearmHigh}, {3001, down}}, 2},
        {"re-arms in the stretch after",
         {{64, up},
          {575, rearmHigh},
          {1087, down},
          {1599, rearmLow},
          {2111, up},
          {2623, rearmHigh},
          {3135, down}},
         4},
        {"a re-arm level crosses when armed",
         {{1, rearmHigh}, {513, down}, {1023, rearmHigh}, {1535, down}, {4095, rearmLow}, {4096, up}},
         3},
        {"misses by a count",
         {{100, 3072}, {600, up}, {1200, 3584}, {1300, 3585}, {2000, 2048}, {5000, down}},
         2},
        {"near the end",
         {{4999, up},
          {5119, rearmHigh},
          {5120, down},
          {5183, rearmLow},
          {5184, up},
          {5190, rearmHigh},
          {5199, down}},
         4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<short> counts(5200, still);
        for (const Event& e : k.events)
            counts[size_t(e.at)] = e.count;
        cqlmzyvWaveForm asCounts, asPoints;
        asCounts.StorageMode = cqlmzyvWaveForm::ModeSamples;
        ASSERT_TRUE(asCounts.Samples.SetSize(int(counts.size()), false));
        std::copy(counts.begin(), counts.end(), asCounts.Samples.data);
        asCounts.TimeStep = step;
        asCounts.VoltsPerCount = scale;
        asPoints.StorageMode = cqlmzyvWaveForm::ModePoints;
        ASSERT_TRUE(asPoints.Points.SetSize(int(counts.size()), false));
        for (size_t i = 0; i < counts.size(); i++)
            asPoints.Points.data[i] = {double(i) * step, static_cast<float>(counts[i] * scale), 0};
        cqlmzyvWaveFormAnalysis a, b;
        for (cqlmzyvWaveFormAnalysis* d : {&a, &b}) {
            d->ThresholdRising = 3.0;
            d->ThresholdFalling = 2.0;
            d->RearmA = 3.5;
            d->RearmB = 1.5;
        }
        EXPECT_EQ(b.PreScan(asPoints), k.crossings);
        EXPECT_EQ(a.PreScan(asCounts), k.crossings);
        EXPECT_EQ(Rows(a), Rows(b));
    }
}

// The pre-scan of a trace of counts reads every sample, and leaves the trace's value extremes
// known: they must be those the trace finds itself, wherever the extremes lie (in a still
// stretch, a busy one, the blocks after the last stretch or the last samples), for either sign
// of the scale. Extremes already known stay as they are.
TEST(WaveFormAnalysis, PreScanOfCountsLeavesTheTraceExtremes) {
    unsigned seed = 7;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int length : {1, 2, 63, 64, 65, 511, 512, 513, 1087, 1100, 20011}) {
        std::vector<short> counts(size_t(length), 100);
        // Busy near the start, still after that.
        for (int i = 0; i < length && i < 300; i++)
            counts[size_t(i)] = static_cast<short>(random() % 5000);
        for (const int at : {0, length / 2, length - 1, length - 70, length - 3}) {
            for (const short extreme : {short(-3000), short(9000)}) {
                if (at < 0)
                    continue;
                std::vector<short> v = counts;
                v[size_t(at)] = extreme;
                for (const double scale : {1.0 / 1024, -1.0 / 1024}) {
                    SCOPED_TRACE(std::to_string(length) + " samples, " + std::to_string(extreme) + " at " +
                                 std::to_string(at) + ", scale " + std::to_string(scale));
                    cqlmzyvWaveForm scanned, own;
                    for (cqlmzyvWaveForm* w : {&scanned, &own}) {
                        w->StorageMode = cqlmzyvWaveForm::ModeSamples;
                        ASSERT_TRUE(w->Samples.SetSize(length, false));
                        std::copy(v.begin(), v.end(), w->Samples.data);
                        w->TimeStep = 0.25;
                        w->VoltsPerCount = scale;
                    }
                    cqlmzyvWaveFormAnalysis d;
                    d.ThresholdRising = d.ThresholdFalling = 2.5;
                    d.RearmA = 3.0;
                    d.RearmB = 2.0;
                    d.PreScan(scanned);
                    // Changed behind the trace's back: only known extremes ignore this.
                    std::fill(scanned.Samples.data, scanned.Samples.data + length, short(0));
                    EXPECT_EQ(scanned.GetMinValue(), own.GetMinValue());
                    EXPECT_EQ(scanned.GetMaxValue(), own.GetMaxValue());
                }
            }
        }
    }
    // Known extremes are kept.
    cqlmzyvWaveForm w;
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    ASSERT_TRUE(w.Samples.SetSize(3, false));
    w.Samples.data[0] = 1;
    w.Samples.data[1] = 2;
    w.Samples.data[2] = 3;
    w.VoltsPerCount = 1;
    EXPECT_EQ(w.GetMaxValue(), 3.0);
    w.Samples.data[1] = 50;
    w.NoteCountExtremes(-50, 50);
    EXPECT_EQ(w.GetMaxValue(), 3.0);
    EXPECT_EQ(w.GetMinValue(), 1.0);
}

TEST(WaveFormAnalysis, SnapToStandardBitRate) {
    struct Case {
        double estimate, rate;
    } cases[] = {
        {37000, 33333},   {37499.5, 33333}, // 41666 comes later; only a strictly smaller distance wins
        {2e7, 10000000},  {500000, 500000}, {0, 9600},
        {83000, 83333},   {-5, 9600},       {112500, 125000}, // a tie keeps the earlier rate
        {89271.5, 95210},                                     // tie between 95210 and 83333
        {10008.5, 10417},                                     // tie between 10417 and 9600
        {1.1e6, 1000000}, {1.2e6, 1250000},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveFormAnalysis d;
        d.SnapToStandardBitRate(k.estimate);
        EXPECT_DOUBLE_EQ(d.BitTime, 1e6 / k.rate) << k.estimate;
    }
    cqlmzyvWaveFormAnalysis d;
    d.SnapToStandardBitRate(83333);
    EXPECT_NEAR(d.BitTime, 12.000048, 1e-6);
}

TEST(WaveFormAnalysis, BusUtilizationAndSamplesPerBit) {
    struct Case {
        double interval, bitTime;
        const char* load;
        const char* perBit;
    } cases[] = {
        {0.25, 2.0, "50.0 %", "8.00"},
        {0.25, 1.9975, "50.0 %", "7.99 (Low Warning)"},
        {0.1, 2.0, "50.0 %", "20.00"},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveForm w;
        Fill(w, std::vector<double>(401, 0.0), k.interval); // spans 100 * interval * 4
        cqlmzyvWaveFormAnalysis d;
        double span = 400 * k.interval;
        Frame(d, 0, span * 0.3);
        Frame(d, span * 0.5, span * 0.7);
        d.AddScalar(u"FrameCount", u"2");
        d.SamplesPerBitBitTime = k.bitTime;
        d.AddBusUtilization(w);
        int n = d.Results.Count();
        ASSERT_EQ(n, 5);
        EXPECT_EQ(Narrow(d.Results.Item(n - 2)->Name()), "BusUtilization");
        EXPECT_EQ(Narrow(d.Results.Item(n - 2)->ValueText()), k.load);
        EXPECT_EQ(Narrow(d.Results.Item(n - 1)->Name()), "SamplesPerBit");
        EXPECT_EQ(Narrow(d.Results.Item(n - 1)->ValueText()), k.perBit);
    }
    // A single sample: no duration and no interval.
    cqlmzyvWaveForm one;
    Fill(one, {1.0});
    cqlmzyvWaveFormAnalysis d;
    Frame(d, 0, 5);
    d.SamplesPerBitBitTime = 2.0;
    d.AddBusUtilization(one);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""}, {"BusUtilization", "0.0 %"}, {"SamplesPerBit", "0.00 (Low Warning)"}};
    EXPECT_EQ(Rows(d), rows);
}

TEST(WaveFormAnalysis, GetBusLoad) {
    cqlmzyvWaveFormAnalysis d;
    Frame(d, 10, 20);
    Frame(d, 30, 40);
    cqlmzyvWaveFormAnalysisResult* s = d.AddScalar(u"X", u"1");
    s->StartTime = 0;
    s->EndTime = 100; // scalar rows never count
    struct Case {
        double t1, t2, load;
    } cases[] = {
        {12, 18, 100}, // inside one frame
        {10, 20, 100}, // exactly one frame
        {0, 50, 40},   // both frames whole
        {15, 35, 50},  // partial overlap of both
        {20, 30, 0},   // the gap between them
        {40, 60, 0},   // touching the end only
        {5, 5, 0},     // empty interval
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(d.GetBusLoad(k.t1, k.t2), k.load) << k.t1 << " " << k.t2;
}

TEST(WaveFormAnalysis, AutomaticThresholds) {
    struct Case {
        std::vector<double> v;
        bool inverted;
    } cases[] = {
        {{0, 0, 0, 5}, false}, // mostly low: mean below mid
        {{5, 5, 5, 0}, true},  // mostly high: inverted
        {{0, 5}, true},        // mean at mid counts as inverted
    };
    for (const Case& k : cases) {
        cqlmzyvWaveForm w;
        Fill(w, k.v);
        cqlmzyvWaveFormAnalysis d;
        d.ApplyAutomaticThresholds(w);
        EXPECT_DOUBLE_EQ(d.ThresholdRising, 2.5);
        EXPECT_DOUBLE_EQ(d.ThresholdFalling, 2.5);
        EXPECT_DOUBLE_EQ(d.RearmA, 3.0);
        EXPECT_DOUBLE_EQ(d.RearmB, 2.0);
        EXPECT_EQ(d.Inverted, k.inverted);
    }
}

namespace {

// A decoder following the common skeleton: every rising edge closes a frame
// with one error.
class EdgeFrames : public cqlmzyvWaveFormAnalysis {
public:
    int walked = 0;
    void Decode(cqlmzyvWaveForm* trace) override {
        ResetRegions();
        if (AutoThreshold)
            ApplyAutomaticThresholds(*trace);
        if (PreScan(*trace) <= 1)
            return;
        BeginWalk();
        int n = trace->SampleCount();
        for (int i = 0; i < n; i++) {
            if (!WalkSample(*trace, i, n, false))
                break;
            walked++;
            if (Edge.EdgeFound && !Edge.LevelLow) {
                cqlmzyvWaveFormAnalysisResult* r = AppendResult();
                r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
                r->StartTime = r->EndTime = Edge.Time;
                r->AddError(Edge.Time, Edge.Time, u"Test Error");
                ErrorTotal += r->ErrorCount;
                FrameCount++;
            }
        }
        RecomputeErrorTotal();
        AddBusUtilization(*trace);
    }
};

} // namespace

TEST(WaveFormAnalysis, ErrorLimitOfZeroMeansNoLimit) {
    cqlmzyvWaveForm w;
    FillBits(w, "0101010101", 4, 0.5); // five rising edges
    struct Case {
        int limit, frames, walked;
    } cases[] = {
        {0, 5, 40}, {-1, 5, 40}, {100, 5, 40}, {2, 2, 13}, // stops at the sample after the second error
    };
    for (const Case& k : cases) {
        EdgeFrames d;
        d.ErrorLimit = k.limit;
        d.Decode(&w);
        EXPECT_EQ(d.FrameCount, k.frames) << k.limit;
        EXPECT_EQ(d.walked, k.walked) << k.limit;
        EXPECT_EQ(d.ErrorTotal, k.frames);
    }
    // A single crossing ends the decode after the pre-scan rows.
    cqlmzyvWaveForm once;
    FillBits(once, "0011", 4, 0.5);
    EdgeFrames d;
    d.Decode(&once);
    std::vector<std::pair<std::string, std::string>> rows = {{"ThresholdCount", "1"}};
    EXPECT_EQ(Rows(d), rows);
    EXPECT_EQ(d.walked, 0);
}

// Settled stretches (every count at one re-arm level or the other) take the comparator from
// change to change; runs of a single count, which do not re-arm it, take it the long way. Both
// ways must find the edges the comparator finds sample by sample: the same crossings, the same
// kept log, estimate and extremes as the points give.
TEST(WaveFormAnalysis, PreScanOfSettledCountsFindsTheComparatorsEdges) {
    const double scale = 1.0 / 1024, step = 0.25;
    const double rising = 3.0, falling = 2.0, rearmA = 3.5, rearmB = 1.5;
    const short lowCount = 1000, highCount = 3700, between = 2560; // re-arms neither level
    unsigned seed = 11;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    struct Case {
        const char* name;
        std::vector<int> runs; // run lengths to draw from, low and high in turn
        bool betweens;         // now and then a count between the re-arm levels
    } cases[] = {
        {"single counts", {1, 1, 1, 2}, false},
        {"short runs", {1, 2, 3, 5, 7}, false},
        {"runs across blocks", {1, 30, 63, 64, 65, 129}, false},
        {"still stretches", {1, 2, 600, 1100, 40}, false},
        {"with counts between", {1, 2, 3, 9, 64, 700}, true},
    };
    for (const Case& k : cases) {
        std::vector<short> counts;
        bool high = random() % 2 != 0;
        while (counts.size() < 30000) {
            const int run = k.runs[random() % k.runs.size()];
            for (int r = 0; r < run; r++)
                counts.push_back(k.betweens && random() % 23 == 0 ? between : high ? highCount : lowCount);
            high = !high;
        }
        // The comparator sample by sample, from low and unlatched.
        std::vector<int> edges;
        bool low = true, latched = false;
        for (size_t i = 0; i < counts.size(); i++)
            if (cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, counts[i] * scale,
                                                     {rising, falling, rearmA, rearmB}))
                edges.push_back(int(i));
        ASSERT_GT(edges.size(), 40u);
        cqlmzyvWaveForm asPoints;
        asPoints.StorageMode = cqlmzyvWaveForm::ModePoints;
        ASSERT_TRUE(asPoints.Points.SetSize(int(counts.size()), false));
        for (size_t i = 0; i < counts.size(); i++)
            asPoints.Points.data[i] = {double(i) * step, static_cast<float>(counts[i] * scale), 0};
        cqlmzyvWaveFormAnalysis b;
        b.ThresholdRising = rising;
        b.ThresholdFalling = falling;
        b.RearmA = rearmA;
        b.RearmB = rearmB;
        EXPECT_EQ(b.PreScan(asPoints), int(edges.size()));
        for (const int length : {int(counts.size()), 29999, 1000, 127}) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(length) + " samples");
            const std::vector<int> expected(edges.begin(),
                                            std::lower_bound(edges.begin(), edges.end(), length));
            cqlmzyvWaveForm asCounts;
            asCounts.StorageMode = cqlmzyvWaveForm::ModeSamples;
            ASSERT_TRUE(asCounts.Samples.SetSize(length, false));
            std::copy(counts.begin(), counts.begin() + length, asCounts.Samples.data);
            asCounts.TimeStep = step;
            asCounts.VoltsPerCount = scale;
            cqlmzyvWaveFormAnalysis a;
            a.ThresholdRising = rising;
            a.ThresholdFalling = falling;
            a.RearmA = rearmA;
            a.RearmB = rearmB;
            a.KeepCrossings = true;
            EXPECT_EQ(a.PreScan(asCounts), int(expected.size()));
            std::vector<int> kept;
            cqlmzyvCrossingLog::Reader reader(a.Crossings);
            for (int e = reader.Next(); e != cqlmzyvCrossingLog::NoMore; e = reader.Next())
                kept.push_back(e);
            EXPECT_EQ(kept, expected);
            const auto [lo, hi] = std::minmax_element(counts.begin(), counts.begin() + length);
            EXPECT_EQ(a.PreScanSmallestCount, *lo);
            EXPECT_EQ(a.PreScanLargestCount, *hi);
            if (length == int(counts.size())) {
                EXPECT_EQ(Rows(a), Rows(b));
            }
        }
    }
}
