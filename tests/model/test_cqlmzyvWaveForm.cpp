/*
 * Tests cqlmzyvWaveForm, a trace held either as 16-bit counts with a fixed time step and a
 * volts-per-count scale (ModeSamples) or as explicit time and value points (ModePoints).
 * FillCounts and FillPoints write the storage arrays directly and then call InvalidateStatistics,
 * because the statistics getters cache their results until told otherwise. The tests cover
 * statistics and their caching, including concurrent first calls, lookup of an index by time,
 * min/max decimation checked against a sample-by-sample reference, and loading from a wrapping
 * ring buffer. They also check that refused calls leave the trace as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "cqlmzyvWaveForm.h"

namespace {

// A counts-form trace with the given counts, step and scale.
void FillCounts(cqlmzyvWaveForm& w, const std::vector<short>& counts, double step, double vpc) {
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    ASSERT_TRUE(w.Samples.SetSize(int(counts.size()), false));
    for (size_t i = 0; i < counts.size(); i++)
        w.Samples.data[i] = counts[i];
    w.TimeStep = step;
    w.VoltsPerCount = vpc;
    // Without this the getters could keep returning values cached from earlier contents.
    w.InvalidateStatistics();
}

void FillPoints(cqlmzyvWaveForm& w, const std::vector<double>& times, const std::vector<float>& values) {
    w.StorageMode = cqlmzyvWaveForm::ModePoints;
    ASSERT_TRUE(w.Points.SetSize(int(times.size()), false));
    for (size_t i = 0; i < times.size(); i++)
        w.Points.data[i] = {times[i], values[i], 0};
    w.InvalidateStatistics();
}

} // namespace

TEST(WaveForm, PointLayoutIsFixed) {
    // Time, value and reserved field take 16 bytes together. A default trace is in points form, in
    // use, with no latched edge and no samples.
    EXPECT_EQ(sizeof(stWaveformPoint), 16u);
    cqlmzyvWaveForm w;
    EXPECT_EQ(w.StorageMode, cqlmzyvWaveForm::ModePoints);
    EXPECT_TRUE(w.InUse);
    EXPECT_FALSE(w.Edge.Latched);
    EXPECT_FALSE(w.Edge.LevelLow);
    EXPECT_EQ(w.SampleCount(), 0);
}

TEST(WaveForm, StatisticsOfBothFormsAndCaching) {
    cqlmzyvWaveForm c;
    // Values are counts times 0.01: max 30 * 0.01 = 0.30, min -0.20, mean (10 - 20 + 30 + 0 + 5) /
    // 5 * 0.01 = 0.05; TimeAt(4) = 4 * 0.5 = 2.0.
    FillCounts(c, {10, -20, 30, 0, 5}, 0.5, 0.01);
    EXPECT_DOUBLE_EQ(c.TimeAt(4), 2.0);
    EXPECT_DOUBLE_EQ(c.GetSampleInterval(), 0.5);
    EXPECT_DOUBLE_EQ(c.GetMaxTime(), 2.0);
    EXPECT_DOUBLE_EQ(c.GetMinTime(), 0.0);
    EXPECT_DOUBLE_EQ(c.GetMaxValue(), 0.30);
    EXPECT_DOUBLE_EQ(c.GetMinValue(), -0.20);
    EXPECT_NEAR(c.GetMeanValue(), 0.05, 1e-12);

    // A negative scale swaps which count is the largest value.
    cqlmzyvWaveForm neg;
    // With a scale of -1 the values are -10, 20 and -30, so the smallest count gives the largest
    // value.
    FillCounts(neg, {10, -20, 30}, 1.0, -1.0);
    EXPECT_DOUBLE_EQ(neg.GetMaxValue(), 20.0);
    EXPECT_DOUBLE_EQ(neg.GetMinValue(), -30.0);

    cqlmzyvWaveForm p;
    // Times are out of order, so min and max time come from the values, not the ends; the interval
    // is the second time minus the first, 1.0 - 3.0 = -2.0.
    FillPoints(p, {3.0, 1.0, 2.0, 7.5}, {1.5f, -2.0f, 4.0f, 0.5f});
    EXPECT_DOUBLE_EQ(p.GetMaxTime(), 7.5);
    EXPECT_DOUBLE_EQ(p.GetMinTime(), 1.0);
    EXPECT_DOUBLE_EQ(p.GetMaxValue(), 4.0);
    EXPECT_DOUBLE_EQ(p.GetMinValue(), -2.0);
    EXPECT_DOUBLE_EQ(p.GetMeanValue(), 1.0);
    EXPECT_DOUBLE_EQ(p.GetSampleInterval(), -2.0);

    // Changing samples without invalidating keeps the cached values.
    p.Points.data[2].Value = 100.0f;
    EXPECT_DOUBLE_EQ(p.GetMaxValue(), 4.0);
    EXPECT_DOUBLE_EQ(p.GetMeanValue(), 1.0);
    p.InvalidateStatistics();
    // After invalidation the mean is (1.5 - 2 + 100 + 0.5) / 4 = 25.
    EXPECT_DOUBLE_EQ(p.GetMaxValue(), 100.0);
    EXPECT_DOUBLE_EQ(p.GetMeanValue(), 25.0);
}

// Decoders that share a trace (a clock line) ask for its statistics side by
// side: each getter, called from many threads at once on cold caches, gives
// every one of them the value a single caller gets.
TEST(WaveForm, StatisticsAskedFromManyThreadsAtOnce) {
    std::vector<short> counts(200000);
    std::mt19937 random(3);
    for (short& c : counts)
        c = short(int(random() % 4001) - 2000);
    cqlmzyvWaveForm single;
    FillCounts(single, counts, 0.25, 0.001);
    // Reference values from one caller on a trace of its own.
    const double want[5] = {single.GetMeanValue(), single.GetMinValue(), single.GetMaxValue(),
                            single.GetMinTime(), single.GetMaxTime()};
    for (int round = 0; round < 8; round++) {
        // A new trace each round, so every round starts with cold caches.
        cqlmzyvWaveForm shared;
        FillCounts(shared, counts, 0.25, 0.001);
        constexpr int kThreads = 6;
        std::vector<std::array<double, 5>> got(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                // Spins until all threads have arrived, so their first calls overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                // Each thread asks in another order.
                for (int k = 0; k < 5; k++) {
                    // The rotation makes each statistic the first call of some thread.
                    const int which = (k + t) % 5;
                    const double v = which == 0   ? shared.GetMeanValue()
                                     : which == 1 ? shared.GetMinValue()
                                     : which == 2 ? shared.GetMaxValue()
                                     : which == 3 ? shared.GetMinTime()
                                                  : shared.GetMaxTime();
                    got[size_t(t)][size_t(which)] = v;
                }
            });
        for (auto& t : threads)
            t.join();
        for (int t = 0; t < kThreads; t++)
            for (int k = 0; k < 5; k++)
                EXPECT_EQ(got[size_t(t)][size_t(k)], want[k]) << "thread " << t << " statistic " << k;
    }
}

TEST(WaveForm, EmptyTraceStatisticsAreZero) {
    cqlmzyvWaveForm empty;
    cqlmzyvWaveForm otherMode;
    FillCounts(otherMode, {1, 2, 3}, 1.0, 1.0);
    // Mode 2 is neither form, so the trace counts as having no samples and every statistic is 0;
    // the mean must not be the NaN of 0 / 0.
    otherMode.StorageMode = 2; // counts as empty
    cqlmzyvWaveForm one;
    FillCounts(one, {7}, 1.0, 1.0);
    for (cqlmzyvWaveForm* w : {&empty, &otherMode}) {
        EXPECT_EQ(w->SampleCount(), 0);
        EXPECT_EQ(w->GetMaxTime(), 0);
        EXPECT_EQ(w->GetMinTime(), 0);
        EXPECT_EQ(w->GetMaxValue(), 0);
        EXPECT_EQ(w->GetMinValue(), 0);
        EXPECT_EQ(w->GetMeanValue(), 0);
        EXPECT_FALSE(std::isnan(w->GetMeanValue()));
        EXPECT_EQ(w->GetSampleInterval(), 0);
        EXPECT_EQ(w->FindIndexAtTime(1.0), -1);
    }
    // One sample has no interval, and any time finds its only index.
    EXPECT_EQ(one.GetSampleInterval(), 0);
    EXPECT_EQ(one.FindIndexAtTime(5.0), 0);
}

TEST(WaveForm, FindIndexAtTime) {
    cqlmzyvWaveForm c;
    // Times 0 to 9 in both forms, so one table of cases serves both.
    FillCounts(c, std::vector<short>(10, 0), 1.0, 1.0); // times 0 .. 9
    cqlmzyvWaveForm p;
    FillPoints(p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<float>(10, 0.0f));
    struct Case {
        double t;
        int lo, hi; // the result lies in [lo, hi]
    } cases[] = {
        {0.0, 0, 0},  {4.0, 4, 4},   {9.0, 9, 9}, // at a sample
        {3.5, 3, 4},  {0.25, 0, 1},  {8.9, 8, 9}, // between: either neighbour
        {-5.0, 0, 0}, {100.0, 9, 9},              // outside
    };
    for (cqlmzyvWaveForm* w : {&c, &p}) {
        for (const Case& k : cases) {
            int i = w->FindIndexAtTime(k.t);
            EXPECT_GE(i, k.lo) << k.t;
            EXPECT_LE(i, k.hi) << k.t;
        }
    }
    // The index probed last, not the insertion point: 3.5 ends on 3.
    EXPECT_EQ(c.FindIndexAtTime(3.5), 3);
}

namespace {

struct Pair {
    double time, lo, hi;
};

// Straight walk of the decimation rule, sample by sample through ValueAt.
std::vector<Pair> BruteDecimate(const cqlmzyvWaveForm& w, int from, int to, int buckets) {
    int n = to - from;
    // For example 10 samples into 3 buckets: (10 + 2) / 3 = 4 samples each, two full buckets,
    // samples 8 and 9 dropped.
    int bucket = (n + buckets - 1) / buckets;
    std::vector<Pair> out;
    double mn = 0, mx = 0;
    int k = 0;
    for (int i = from; i < to; i++) {
        double v = w.ValueAt(i);
        if (k == 0)
            mn = mx = v;
        else {
            if (v < mn)
                mn = v;
            if (v > mx)
                mx = v;
        }
        if (++k == bucket) {
            out.push_back({w.TimeAt(i), mn, mx});
            k = 0;
        }
    }
    return out;
}

} // namespace

TEST(WaveForm, DecimateMinMaxAgainstBruteForce) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<short> counts(10007);
    std::vector<double> times(counts.size());
    std::vector<float> values(counts.size());
    for (size_t i = 0; i < counts.size(); i++) {
        counts[i] = short(d(rng));
        // The point times are offset by 3 so that the two forms do not share times; the values
        // equal the counts times 0.001, up to float rounding.
        times[i] = 0.1 * double(i) + 3;
        values[i] = float(counts[i]) / 1000.0f;
    }
    cqlmzyvWaveForm c, p;
    FillCounts(c, counts, 0.2, 0.001);
    FillPoints(p, times, values);

    struct Case {
        int from, to, buckets;
    } cases[] = {{0, 10, 3},    {0, 10007, 2000}, {5, 9000, 7},   {100, 101, 5},
                 {0, 10007, 1}, {3, 3000, 3000},  {0, 20000, 600}}; // 'to' beyond the end is cut to the end
    for (cqlmzyvWaveForm* src : {&c, &p}) {
        for (const Case& k : cases) {
            // Only the reference gets the cut end; DecimateMinMax is passed k.to as it stands.
            int to = k.to < src->SampleCount() ? k.to : src->SampleCount();
            std::vector<Pair> ref = BruteDecimate(*src, k.from, to, k.buckets);
            cqlmzyvWaveForm pts; // points target
            ASSERT_TRUE(src->DecimateMinMax(pts, k.from, k.to, k.buckets));
            // Each bucket becomes two points at the same time, the minimum first, then the
            // maximum.
            ASSERT_EQ(pts.SampleCount(), int(2 * ref.size())) << k.from << " " << k.to << " " << k.buckets;
            for (size_t j = 0; j < ref.size(); j++) {
                EXPECT_EQ(pts.Points.data[2 * j].Time, ref[j].time);
                EXPECT_EQ(pts.Points.data[2 * j + 1].Time, ref[j].time);
                EXPECT_EQ(pts.Points.data[2 * j].Value, float(ref[j].lo));
                EXPECT_EQ(pts.Points.data[2 * j + 1].Value, float(ref[j].hi));
                EXPECT_EQ(pts.Points.data[2 * j].Reserved, 0u);
            }
            cqlmzyvWaveForm cnt; // counts target
            // A counts target keeps its own scale; values are turned back into counts by dividing
            // by it.
            FillCounts(cnt, {}, 1.0, 0.001);
            ASSERT_TRUE(src->DecimateMinMax(cnt, k.from, k.to, k.buckets));
            ASSERT_EQ(cnt.SampleCount(), int(2 * ref.size()));
            for (size_t j = 0; j < ref.size(); j++) {
                // The short cast truncates toward zero, matching how the target's counts are
                // expected to be formed.
                EXPECT_EQ(cnt.Samples.data[2 * j], short(ref[j].lo / 0.001));
                EXPECT_EQ(cnt.Samples.data[2 * j + 1], short(ref[j].hi / 0.001));
            }
        }
    }
}

TEST(WaveForm, DecimateMinMaxEdges) {
    cqlmzyvWaveForm c;
    FillCounts(c, {5, 1, 9, 3, 2, 8, 4, 6, 7, 0}, 1.0, 1.0);
    cqlmzyvWaveForm t;
    // 10 samples into 3 buckets: buckets of 4, two of them, the last 2 samples dropped.
    ASSERT_TRUE(c.DecimateMinMax(t, 0, 10, 3));
    ASSERT_EQ(t.SampleCount(), 4);
    // The first bucket (5, 1, 9, 3) gives 1 and 9 at time 3; the second (2, 8, 4, 6) gives 2 and 8
    // at time 7.
    EXPECT_EQ(t.Points.data[0].Value, 1.0f);
    EXPECT_EQ(t.Points.data[1].Value, 9.0f);
    EXPECT_EQ(t.Points.data[0].Time, 3.0);
    EXPECT_EQ(t.Points.data[2].Value, 2.0f);
    EXPECT_EQ(t.Points.data[3].Value, 8.0f);
    EXPECT_EQ(t.Points.data[3].Time, 7.0);

    EXPECT_FALSE(c.DecimateMinMax(t, 0, 10, 0)); // no buckets: nothing written
    EXPECT_EQ(t.SampleCount(), 4);
    EXPECT_FALSE(c.DecimateMinMax(c, 0, 10, 2)); // into itself
    EXPECT_TRUE(c.DecimateMinMax(t, 6, 6, 4));   // empty range: empty summary
    EXPECT_EQ(t.SampleCount(), 0);
    // A start after the end is an empty range too, not a refusal.
    EXPECT_TRUE(c.DecimateMinMax(t, 8, 2, 4));
    EXPECT_EQ(t.SampleCount(), 0);
    // An unknown target form is refused.
    t.StorageMode = 5;
    EXPECT_FALSE(c.DecimateMinMax(t, 0, 10, 2));

    // A counts target without a scale (or values beyond its range) clamps.
    cqlmzyvWaveForm z;
    FillCounts(z, {}, 1.0, 0.0);
    ASSERT_TRUE(c.DecimateMinMax(z, 0, 10, 1));
    EXPECT_EQ(z.Samples.data[0], 0);     // 0 / 0
    EXPECT_EQ(z.Samples.data[1], 32767); // 9 / 0
    cqlmzyvWaveForm big;
    FillCounts(big, {30000, -30000}, 1.0, 1.0);
    cqlmzyvWaveForm small;
    FillCounts(small, {}, 1.0, 0.5);
    // 30000 / 0.5 = 60000 and -60000 lie beyond a short, so they clamp to 32767 and -32768.
    ASSERT_TRUE(big.DecimateMinMax(small, 0, 2, 1));
    EXPECT_EQ(small.Samples.data[0], -32768);
    EXPECT_EQ(small.Samples.data[1], 32767);
}

TEST(WaveForm, LoadFromRingBufferWraps) {
    const short ring[5] = {10, 11, 12, 13, 14};
    struct Case {
        int start, count;
        std::vector<short> expect;
    } cases[] = {
        {3, 5, {13, 14, 10, 11, 12}},
        {0, 3, {10, 11, 12}},
        {4, 12, {14, 10, 11, 12, 13, 14, 10, 11, 12, 13, 14, 10}}, // several turns
        {2, 0, {}},
    };
    for (int mode : {cqlmzyvWaveForm::ModePoints, cqlmzyvWaveForm::ModeSamples}) {
        for (const Case& k : cases) {
            cqlmzyvWaveForm w;
            w.StorageMode = mode;
            (void)w.GetMaxValue(); // cached before the load
            // Arguments: ring, start index, ring length, samples wanted, time step and scale;
            // reading wraps past the ring's end as often as needed.
            ASSERT_TRUE(w.LoadFromRingBuffer(ring, k.start, 5, k.count, 0.25, 0.5));
            ASSERT_EQ(w.SampleCount(), k.count);
            EXPECT_EQ(w.TimeStep, 0.25);
            EXPECT_EQ(w.VoltsPerCount, 0.5);
            for (int i = 0; i < k.count; i++) {
                EXPECT_DOUBLE_EQ(w.TimeAt(i), i * 0.25);
                // Each value is the ring's count times the scale of 0.5.
                EXPECT_DOUBLE_EQ(w.ValueAt(i), k.expect[i] * 0.5);
                if (mode == cqlmzyvWaveForm::ModePoints) {
                    EXPECT_EQ(w.Points.data[i].Reserved, 0u);
                }
            }
            if (k.count > 0) {
                // statistics were invalidated
                EXPECT_DOUBLE_EQ(w.GetMaxValue(), *std::max_element(k.expect.begin(), k.expect.end()) * 0.5);
            }
        }
    }
}

// Each refused load must keep the trace's samples, step and scale.
TEST(WaveForm, LoadFromRingBufferRefusesBadRings) {
    const short ring[4] = {1, 2, 3, 4};
    struct Case {
        const short* ring;
        int start, length, count;
    } cases[] = {
        {ring, 4, 4, 2},  // start at the ring length
        {ring, 9, 4, 2},  // start beyond it
        {ring, -1, 4, 2}, // negative start
        {ring, 0, 0, 2},  // empty ring
        {ring, 0, 0, 0},  // empty ring, nothing asked
        {nullptr, 0, 4, 2}, {ring, 0, 4, -3},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveForm w;
        FillCounts(w, {7, 8, 9}, 1.0, 2.0);
        // 9 * 2 = 18 is cached before the refused load.
        ASSERT_DOUBLE_EQ(w.GetMaxValue(), 18.0);
        EXPECT_FALSE(w.LoadFromRingBuffer(k.ring, k.start, k.length, k.count, 0.5, 1.0));
        ASSERT_EQ(w.SampleCount(), 3); // nothing lost
        EXPECT_EQ(w.Samples.data[0], 7);
        EXPECT_EQ(w.TimeStep, 1.0);
        EXPECT_EQ(w.VoltsPerCount, 2.0);
    }
    cqlmzyvWaveForm bad;
    // A trace in an unknown form refuses even a valid ring.
    bad.StorageMode = 3;
    EXPECT_FALSE(bad.LoadFromRingBuffer(ring, 0, 4, 2, 1.0, 1.0));
}

// The second trace added is named "1", and looking up that key finds index 1.
TEST(WaveForm, CollectionKeyIsTheName) {
    cqlmCollectionTemplate<cqlmzyvWaveForm> traces;
    traces.AddNew();
    cqlmzyvWaveForm* b = traces.AddNew();
    EXPECT_EQ(b->Name.ToUtf8(), "1");
    EXPECT_EQ(traces.ReturnIndexFromKey(u"1"), 1);
    EXPECT_TRUE(b->InUse);
}
