// The edge run over a trace of counts, following the pre-scan's crossing log or searching the
// counts, against the comparator run on every sample: the same edges, levels and latch at every
// sample, from any start.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cqlmzyvCrossingLog.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stCountEdgeRun.h"

namespace {

struct Levels {
    double rising, falling, rearmA, rearmB;
};
// Hysteresis either way round, a falling threshold above the rising one, and all levels alike.
const Levels kLevels[] = {
    {3.0, 3.0, 3.2, 2.8}, {3.0, 2.0, 2.5, 2.5}, {2.0, 3.0, 1.0, 4.0}, {2.5, 2.5, 2.5, 2.5}};
constexpr double kScale = 0.001;

void CountTrace(cqlmzyvWaveForm& w, const std::vector<short>& counts) {
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    EXPECT_TRUE(w.Samples.SetSize(static_cast<int>(counts.size()), false));
    std::copy(counts.begin(), counts.end(), w.Samples.data);
    w.TimeStep = 0.2;
    w.VoltsPerCount = kScale;
}

void SetLevels(cqlmzyvWaveFormAnalysis& d, const Levels& l) {
    d.ThresholdRising = l.rising;
    d.ThresholdFalling = l.falling;
    d.RearmA = l.rearmA;
    d.RearmB = l.rearmB;
}

// The run from sample from with the comparator at level low, latched or not, stepped against the
// comparator run on every sample: empty when they agree, else where they part. The latch is
// asked at every stride-th sample, at every edge and at the last sample. followedFrom: the first
// sample at which the run followed the log (-1 for none).
std::string Compare(const short* counts, int n, const Levels& l, const cqlmzyvCrossingLog* log, int from,
                    bool low, bool latched, int stride, int& followedFrom) {
    const stCountComparator comparator({l.rising, l.falling, l.rearmA, l.rearmB}, kScale);
    stCountEdgeRun run(comparator, counts, n, log);
    run.Start(from, low, latched);
    followedFrom = -1;
    std::ostringstream where;
    where << "from " << from << (low ? " low" : " high") << (latched ? " latched" : "") << ": ";
    for (int i = from; i < n; i++) {
        const bool edge = cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, counts[i] * kScale,
                                                               {l.rising, l.falling, l.rearmA, l.rearmB});
        if (edge != (run.Next() == i) || run.Next() < i) {
            where << "edge at " << i << " " << edge << ", run's next " << run.Next();
            return where.str();
        }
        if (edge)
            run.TakeEdge();
        if (run.LowAfter() != low) {
            where << "level after " << i;
            return where.str();
        }
        if ((edge || i % stride == 0 || i == n - 1) && run.LatchedAfter(i) != latched) {
            where << "latch after " << i;
            return where.str();
        }
        if (followedFrom < 0 && run.Following())
            followedFrom = i;
    }
    if (run.Next() != n) {
        where << "an edge past the last sample: " << run.Next();
        return where.str();
    }
    return "";
}

// Segments of 1 to 40 samples, each near one of the levels (a few counts either side) or at a
// bus level, so that single samples cross, re-arm or just miss.
std::vector<short> NoisyTrace(int length, unsigned seed) {
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const int centres[] = {2800, 3000, 3200, 2000, 1000, 4000, 2500, 0, 5000};
    std::vector<short> counts;
    while (static_cast<int>(counts.size()) < length) {
        const int centre = centres[random() % 9];
        const int len = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < len && static_cast<int>(counts.size()) < length; k++)
            counts.push_back(static_cast<short>(centre + static_cast<int>(random() % 7) - 3));
    }
    return counts;
}

// A quiet line with edges at and beside the borders of the blocks of 64 and stretches of 512,
// gaps of every length of distance the log keeps (one, two and three bytes), and an edge at the
// last sample.
std::vector<short> BorderTrace() {
    const int edges[] = {63,    64,    65,    127,   128,   511,   512,   513,   1023,  1024,  1151,
                         1152,  1279,  1407,  1535,  2047,  2048,  18431, 18432, 18433, 18560, 18561,
                         20000, 20063, 20064, 20575, 20576, 40959, 40960, 41023, 41024, 41500};
    const int n = 41501;
    std::vector<short> counts(n, 0);
    bool high = false;
    int e = 0;
    for (int i = 0; i < n; i++) {
        if (e < static_cast<int>(sizeof edges / sizeof edges[0]) && i == edges[e]) {
            high = !high;
            e++;
        }
        counts[i] = high ? 5000 : 0;
    }
    return counts;
}

struct Trace {
    const char* name;
    std::vector<short> counts;
    int stride; // the latch asked at every stride-th sample
};

} // namespace

TEST(CountEdgeRun, FollowsTheLogWithTheSameEdgesAsTheComparatorFromAnyStart) {
    const Trace traces[] = {{"noisy", NoisyTrace(20011, 7), 1},
                            {"noisy short", NoisyTrace(700, 11), 1},
                            {"borders", BorderTrace(), 61}};
    for (const Trace& t : traces)
        for (const Levels& l : kLevels) {
            cqlmzyvWaveForm w;
            CountTrace(w, t.counts);
            cqlmzyvWaveFormAnalysis d;
            d.KeepCrossings = true;
            SetLevels(d, l);
            d.PreScan(w);
            const short* c = w.Samples.data;
            const int n = w.SampleCount();
            const stCountComparator comparator({l.rising, l.falling, l.rearmA, l.rearmB}, kScale);
            ASSERT_TRUE(d.Crossings.Holds(c, n, comparator));
            ASSERT_TRUE(d.Crossings.Whole());
            int followed = 0;
            for (int from : {0, 1, 2, 5, 62, 63, 64, 65, 100, 511, 512, n / 2, n - 2, n - 1})
                for (int state = 0; state < 4; state++) {
                    const bool low = state & 1, latched = state & 2;
                    int followedFrom;
                    // Searching only, and following the log where the two meet.
                    for (const cqlmzyvCrossingLog* log :
                         {static_cast<const cqlmzyvCrossingLog*>(nullptr),
                          static_cast<const cqlmzyvCrossingLog*>(&d.Crossings)}) {
                        const std::string e =
                            Compare(c, n, l, log, from, low, latched, t.stride, followedFrom);
                        ASSERT_EQ(e, "")
                            << t.name << " levels " << l.rising << "/" << l.falling << "/" << l.rearmA << "/"
                            << l.rearmB << (log ? " with the log" : " searching");
                        if (!log) {
                            EXPECT_EQ(followedFrom, -1);
                        }
                    }
                    followed += followedFrom >= 0 && followedFrom < n - 1;
                    // From sample 0 low and unlatched, the run stands where the pre-scan's did.
                    if (from == 0 && low && !latched) {
                        EXPECT_EQ(followedFrom, 0) << t.name;
                    }
                }
            // Most starts meet the log before the end (the noisy traces cross often).
            EXPECT_GT(followed, 14 * 4 / 2) << t.name;
        }
}

// A log of another trace, of another length or of another comparator is not followed; nor one
// the pre-scan of a trace of points left (none).
TEST(CountEdgeRun, FollowsOnlyTheLogOfItsTraceAndComparator) {
    const std::vector<short> counts = NoisyTrace(3000, 5);
    cqlmzyvWaveForm w, other;
    CountTrace(w, counts);
    CountTrace(other, counts);
    cqlmzyvWaveFormAnalysis d;
    d.KeepCrossings = true;
    SetLevels(d, kLevels[0]);
    d.PreScan(w);
    const Levels& l = kLevels[0];
    const stCountComparator same({l.rising, l.falling, l.rearmA, l.rearmB}, kScale);
    const stCountComparator moved({l.rising + 0.01, l.falling, l.rearmA, l.rearmB}, kScale);
    const stCountComparator rescaled({l.rising, l.falling, l.rearmA, l.rearmB}, kScale * 2);
    const short* c = w.Samples.data;
    EXPECT_TRUE(d.Crossings.Holds(c, 3000, same));
    EXPECT_FALSE(d.Crossings.Holds(c, 2999, same));
    EXPECT_FALSE(d.Crossings.Holds(other.Samples.data, 3000, same));
    EXPECT_FALSE(d.Crossings.Holds(c, 3000, moved));
    EXPECT_FALSE(d.Crossings.Holds(c, 3000, rescaled));
    stCountEdgeRun run(moved, c, 3000, &d.Crossings);
    run.Start(0, true, false);
    EXPECT_FALSE(run.Following());

    // Without KeepCrossings, or for points, no log is kept.
    cqlmzyvWaveFormAnalysis plain;
    SetLevels(plain, l);
    plain.PreScan(w);
    EXPECT_FALSE(plain.Crossings.Holds(c, 3000, same));
    cqlmzyvWaveForm points;
    points.StorageMode = cqlmzyvWaveForm::ModePoints;
    ASSERT_TRUE(points.Points.SetSize(3000, false));
    for (int i = 0; i < 3000; i++)
        points.Points.data[i] = {i * 0.2, static_cast<float>(counts[i] * kScale), 0};
    d.PreScan(points);
    EXPECT_FALSE(d.Crossings.Holds(c, 3000, same));
    EXPECT_EQ(d.Crossings.HeldBytes(), 0u);
}

// A trace with more edges than the log has room for: the log keeps those before it ran out, and
// the run searches the rest. Its memory stays within the bound.
TEST(CountEdgeRun, LogThatRanOutOfRoomIsFollowedAsFarAsItGoes) {
    // An edge every two or three samples: a byte each, more than the log holds.
    const int n = static_cast<int>(cqlmzyvCrossingLog::MostBytes) * 5 / 2 + 500000;
    std::vector<short> counts(n);
    unsigned seed = 3;
    for (int i = 0, level = 5000; i < n; level = 5000 - level) {
        seed = seed * 1103515245u + 12345u;
        for (int k = 2 + ((seed >> 16) & 1); k > 0 && i < n; k--)
            counts[i++] = static_cast<short>(level);
    }
    // A few single samples near the levels late in the trace, past the log's end.
    for (int i = n - 3000; i < n; i += 97)
        counts[i] = 3001;
    cqlmzyvWaveForm w;
    CountTrace(w, counts);
    const Levels& l = kLevels[0];
    cqlmzyvWaveFormAnalysis d;
    d.KeepCrossings = true;
    SetLevels(d, l);
    d.PreScan(w);
    EXPECT_FALSE(d.Crossings.Whole());
    EXPECT_LE(d.Crossings.HeldBytes(), cqlmzyvCrossingLog::MostBytes);
    EXPECT_GT(d.Crossings.HeldBytes(), cqlmzyvCrossingLog::MostBytes - cqlmzyvCrossingLog::PieceBytes);
    int followedFrom;
    for (int from : {0, 3}) {
        EXPECT_EQ(Compare(w.Samples.data, n, l, &d.Crossings, from, true, false, 4099, followedFrom), "");
        EXPECT_GE(followedFrom, 0);
    }
    // Used again for a trace with few edges, the log is whole and keeps its pieces.
    cqlmzyvWaveForm small;
    CountTrace(small, BorderTrace());
    d.PreScan(small);
    EXPECT_TRUE(d.Crossings.Whole());
    EXPECT_EQ(
        Compare(small.Samples.data, small.SampleCount(), l, &d.Crossings, 0, true, false, 1, followedFrom),
        "");
    EXPECT_EQ(followedFrom, 0);
}
