#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cqlmzyvWaveFormAnalysis.h"

// A long trace of counts is pre-scanned in parts on several threads; whatever the counts, every
// result must be the one pass's, bit for bit: the crossings, the shortest pulse, the extremes,
// the rows and the crossing log's bytes, pieces and end.

namespace {

constexpr int kPart = 1024; // the parts' length in these tests: a trace of 16 parts and a bit
constexpr int kLength = 16 * kPart + 700;
constexpr double kScale = 1.0 / 1024;

const stPreScanSplit kOnePass{1, 0, kPart};
const stPreScanSplit kParts{4, 0, kPart};

struct Levels {
    double rising, falling, rearmA, rearmB;
};
// Re-arm levels beyond the thresholds (settled blocks), the usual small hysteresis, re-arm levels
// inside the thresholds, and all four equal.
const Levels kLevels[] = {
    {3.0, 2.0, 3.5, 1.5}, {3.0, 3.0, 3.2, 2.8}, {2.0, 3.0, 1.0, 4.0}, {2.5, 2.5, 2.5, 2.5}};

// Counts in volts of the first levels: re-arming low and high, crossing without re-arming, and
// between the thresholds (which changes nothing in any state).
constexpr short kLow = 1000, kHigh = 3700, kDown = 1900, kUp = 3200, kBetween = 2560;

struct Trace {
    std::string name;
    std::vector<short> counts;
};

unsigned gSeed = 7;
unsigned Random() {
    return (gSeed = gSeed * 1103515245u + 12345u) >> 8;
}

std::vector<short> Filled(int length, short count) {
    return std::vector<short>(size_t(length), count);
}

void Put(std::vector<short>& c, int from, int to, short count) {
    for (int i = std::max(from, 0); i < to && i < int(c.size()); i++)
        c[size_t(i)] = count;
}

std::vector<Trace> Traces() {
    std::vector<Trace> out;
    {
        // Pulses of 1 to 70 samples with noise across the thresholds and re-arm levels.
        std::vector<short> c;
        int target = 0;
        while (int(c.size()) < kLength) {
            target = target ? 0 : 5000;
            const int len = 1 + int(Random() % 70);
            for (int k = 0; k < len && int(c.size()) < kLength; k++)
                c.push_back(short((k < 2 ? 2600 : target) + int(Random() % 1400) - 700));
        }
        out.push_back({"noise around the levels", c});
    }
    {
        // Short runs of every kind of count, now and then a count between the levels.
        std::vector<short> c;
        const short kinds[] = {kLow, kHigh, kDown, kUp, kBetween};
        while (int(c.size()) < kLength) {
            const short k = kinds[Random() % 5];
            for (int r = 1 + int(Random() % 4); r > 0 && int(c.size()) < kLength; r--)
                c.push_back(k);
        }
        out.push_back({"runs of every kind of count", c});
    }
    for (const int at : {-2, -1, 0, 1}) {
        // At each part's border a pulse: begun at the border's sample + at, of 1, 2 or 40 samples
        // (so that it ends in the part or the one after), and one of three parts' length
        // spanning a part without an edge.
        std::vector<short> c = Filled(kLength, kLow);
        for (int k = 1; k < 16; k++) {
            const int b = k * kPart + at;
            if (k == 6)
                Put(c, b, b + 3 * kPart - 5, kHigh);
            else if (k < 6 || k > 8)
                Put(c, b, b + (k % 3 == 0 ? 1 : k % 3 == 1 ? 2 : 40), kHigh);
        }
        out.push_back({"pulses at each border " + std::to_string(at), c});
    }
    for (const int at : {-1, 0, 1}) {
        // Falls at each border, the high level between; at 0 a part begins with a fall in its
        // first sample.
        std::vector<short> c = Filled(kLength, kHigh);
        for (int k = 1; k < 16; k++)
            Put(c, k * kPart + at, k * kPart + at + (k % 2 ? 1 : 3), kLow);
        out.push_back({"falls at each border " + std::to_string(at), c});
    }
    {
        // Parts whose heads do not settle: the real state is high while the part's is low, and the
        // counts stay between the thresholds for a whole part, for more than its head, or for
        // part of its head.
        std::vector<short> c = Filled(kLength, kLow);
        const int lengths[] = {kPart + 10, 700, 300, kPart / 2, kPart / 2 - 1};
        for (int k = 0; k < 5; k++) {
            const int b = (3 * k + 1) * kPart;
            Put(c, b - 20, b, kHigh);
            Put(c, b, b + lengths[k], kBetween);
            for (int i = b + lengths[k]; i < b + 2 * kPart; i += 37)
                Put(c, i, i + 11, kHigh);
        }
        out.push_back({"heads that do not settle", c});
    }
    {
        // High, latched at the border: the head agrees once the counts re-arm.
        std::vector<short> c = Filled(kLength, kLow);
        for (int k = 1; k < 16; k++) {
            Put(c, k * kPart - 1, k * kPart + 5 * k, kUp);
            Put(c, k * kPart + 5 * k, k * kPart + 5 * k + 30, kHigh);
        }
        out.push_back({"latched at the borders", c});
    }
    {
        // The shortest pulse is the one begun at sample 0, which does not count.
        std::vector<short> c = Filled(kLength, kLow);
        Put(c, 0, 2, kHigh);
        for (int i = 100; i < kLength; i += 97)
            Put(c, i, i + 9, kHigh);
        out.push_back({"a short pulse at sample 0", c});
    }
    out.push_back({"still", Filled(kLength, kLow)});
    out.push_back({"still between the levels", Filled(kLength, kBetween)});
    {
        std::vector<short> c = Filled(kLength, kLow);
        c[size_t(kLength - 1)] = kHigh; // in the last, partial block
        c[size_t(15 * kPart - 1)] = kHigh;
        out.push_back({"single edges", c});
    }
    {
        // Long distances (several bytes in the log) and short ones by turns.
        std::vector<short> c = Filled(kLength, kLow);
        for (int i = 50; i < kLength; i += (Random() % 2 ? 3 : 300 + int(Random() % 900)))
            Put(c, i, i + 1, kHigh);
        out.push_back({"long and short distances", c});
    }
    for (const int length : {2 * kPart, 2 * kPart - 1, kPart + 5, 100, 1, 0}) {
        std::vector<short> c(out[0].counts.begin(), out[0].counts.begin() + length);
        out.push_back({"noise of " + std::to_string(length) + " samples", c});
    }
    return out;
}

void ToCounts(cqlmzyvWaveForm& w, const std::vector<short>& counts, double step) {
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    EXPECT_TRUE(w.Samples.SetSize(int(counts.size()), false));
    std::copy(counts.begin(), counts.end(), w.Samples.data);
    w.TimeStep = step;
    w.VoltsPerCount = kScale;
}

struct Scan {
    int crossings = 0;
    double shortest = 0;
    int smallest = 0, largest = 0;
    std::vector<std::pair<std::string, std::string>> rows;
};

void SetLevels(cqlmzyvWaveFormAnalysis& d, const Levels& l, bool keep) {
    d.ThresholdRising = l.rising;
    d.ThresholdFalling = l.falling;
    d.RearmA = l.rearmA;
    d.RearmB = l.rearmB;
    d.KeepCrossings = keep;
}

Scan PreScanned(cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& w) {
    Scan s;
    d.Results.DeleteAllObjects();
    s.crossings = d.PreScan(w);
    s.shortest = d.PreScanShortestPulse;
    s.smallest = d.PreScanSmallestCount;
    s.largest = d.PreScanLargestCount;
    for (int i = 0; i < d.Results.Count(); i++)
        s.rows.emplace_back(d.Results.Item(i)->Name().ToUtf8(), d.Results.Item(i)->ValueText().ToUtf8());
    return s;
}

void ExpectSame(const Scan& a, const Scan& b) {
    EXPECT_EQ(a.crossings, b.crossings);
    EXPECT_EQ(std::memcmp(&a.shortest, &b.shortest, sizeof(double)), 0) << a.shortest << " " << b.shortest;
    EXPECT_EQ(a.smallest, b.smallest);
    EXPECT_EQ(a.largest, b.largest);
    EXPECT_EQ(a.rows, b.rows);
}

// The pre-scan of w by one in one pass and by parts split so: the two must be the same, their
// logs too.
void ExpectSameScans(cqlmzyvWaveFormAnalysis& one, cqlmzyvWaveFormAnalysis& parts, const cqlmzyvWaveForm& w,
                     const stPreScanSplit& split) {
    one.Tuning.PreScan = kOnePass;
    parts.Tuning.PreScan = split;
    const Scan a = PreScanned(one, w), b = PreScanned(parts, w);
    ExpectSame(a, b);
    EXPECT_TRUE(one.Crossings.SameAs(parts.Crossings));
}

} // namespace

TEST(WaveFormAnalysis, PreScanInPartsOnThreadsGivesTheOnePassResults) {
    for (const Trace& t : Traces()) {
        // One pair of pre-scans for the trace: the logs are written over again and again.
        cqlmzyvWaveFormAnalysis one, parts;
        for (const double step : {0.25, 0.0, -0.5}) {
            cqlmzyvWaveForm w;
            ToCounts(w, t.counts, step);
            for (const Levels& l : kLevels) {
                for (const bool keep : {true, false}) {
                    SCOPED_TRACE(t.name + ", step " + std::to_string(step) + ", levels " +
                                 std::to_string(l.rising) + "/" + std::to_string(l.falling) + "/" +
                                 std::to_string(l.rearmA) + "/" + std::to_string(l.rearmB) +
                                 (keep ? ", kept" : ""));
                    SetLevels(one, l, keep);
                    SetLevels(parts, l, keep);
                    ExpectSameScans(one, parts, w, kParts);
                }
            }
        }
    }
}

// A log that runs out of room: it must end at the same edge, in the same pieces, whichever part
// the end falls in, and say the same. The log is given little room so that a short trace fills it.
TEST(WaveFormAnalysis, PreScanInPartsFillsTheCrossingLogAsOnePassDoes) {
    std::vector<short> c;
    // Runs of 2 to 4 counts (one byte an edge), now and then a long still stretch (three bytes).
    while (c.size() < 3000000) {
        const bool still = Random() % 5000 == 0;
        const int run = still ? 3000 : 2 + int(Random() % 3);
        for (int r = 0; r < run; r++)
            c.push_back(kLow);
        for (int r = 2 + int(Random() % 2); r > 0; r--)
            c.push_back(kHigh);
    }
    cqlmzyvWaveForm w;
    ToCounts(w, c, 0.25);
    // Many parts, each log short of a piece, and parts whose logs take several.
    const stPreScanSplit splits[] = {{4, 0, 20000}, {2, 0, 1 << 20}};
    for (const size_t pieces : {size_t(1), size_t(2), size_t(3), size_t(40)}) {
        for (const auto& split : splits) {
            SCOPED_TRACE(std::to_string(pieces) + " pieces, parts of " + std::to_string(split.PartSamples));
            cqlmzyvWaveFormAnalysis one, parts;
            SetLevels(one, kLevels[0], true);
            SetLevels(parts, kLevels[0], true);
            one.Crossings.LimitBytes(pieces * cqlmzyvCrossingLog::PieceBytes);
            parts.Crossings.LimitBytes(pieces * cqlmzyvCrossingLog::PieceBytes);
            ExpectSameScans(one, parts, w, split);
            EXPECT_EQ(one.Crossings.Whole(), pieces == 40);
            // Again into the same logs, whose pieces are written over.
            ExpectSameScans(one, parts, w, split);
        }
    }
}

// Decoders pre-scan side by side, each in parts on threads of its own.
TEST(WaveFormAnalysis, PreScansInPartsOnSeveralThreadsAtOnce) {
    const std::vector<Trace> traces = Traces();
    cqlmzyvWaveForm waves[4];
    for (int k = 0; k < 4; k++)
        ToCounts(waves[k], traces[size_t(k)].counts, 0.25);
    std::vector<Scan> expected(4);
    cqlmzyvWaveFormAnalysis one[4];
    for (int k = 0; k < 4; k++) {
        one[k].Tuning.PreScan = kOnePass;
        SetLevels(one[k], kLevels[size_t(k)], true);
        expected[size_t(k)] = PreScanned(one[k], waves[k]);
    }
    cqlmzyvWaveFormAnalysis parts[4];
    std::vector<Scan> got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; k++)
        threads.emplace_back([&, k] {
            parts[k].Tuning.PreScan = kParts;
            SetLevels(parts[k], kLevels[size_t(k)], true);
            for (int r = 0; r < 5; r++)
                got[size_t(k)] = PreScanned(parts[k], waves[k]);
        });
    for (std::thread& t : threads)
        t.join();
    for (int k = 0; k < 4; k++) {
        ExpectSame(expected[size_t(k)], got[size_t(k)]);
        EXPECT_TRUE(one[k].Crossings.SameAs(parts[k].Crossings));
    }
}
