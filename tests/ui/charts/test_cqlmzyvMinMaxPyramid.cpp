/*
 * Checks that cqlmzyvMinMaxPyramid gives, for any index range and column count, exactly the points
 * of a plain walk over the samples. It covers 16-bit sample traces with positive or negative
 * scale, and point traces. A pyramid is built once from a trace with Build, and ColumnPoints reads
 * it together with whatever trace it is handed. So the tests also pass a trace it was not built
 * for, a trace that shrank after the build, and indices outside the trace. Reference computes the
 * expected points, and ExpectSame demands bit-equal times and values.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "cqlmzyvMinMaxPyramid.h"
#include "cqlmzyvWaveForm.h"

namespace {

// A random walk with occasional spikes, so that column extremes sit anywhere.
void FillRandom(cqlmzyvWaveForm& t, int mode, int n, double voltsPerCount, std::mt19937& rng) {
    t.StorageMode = mode;
    t.TimeStep = 0.008;
    t.VoltsPerCount = voltsPerCount;
    ASSERT_TRUE(t.ResizeSamples(n));
    std::uniform_int_distribution<int> step(-300, 300), spike(0, 97);
    int v = 0;
    double time = -50;
    for (int i = 0; i < n; i++) {
        v = std::clamp(v + step(rng), -32000, 32000);
        // About one sample in 98 jumps to a 16-bit extreme, so extremes are not always neighbours
        // of the walk.
        int s = spike(rng) == 0 ? (step(rng) > 0 ? 32767 : -32768) : v;
        if (mode == cqlmzyvWaveForm::ModeSamples) {
            t.Samples.data[i] = short(s);
        } else {
            // Point traces get uneven time steps, from 0.001 to 0.0045, taken from the low three
            // bits of the value.
            time += 0.001 + (s & 7) * 0.0005;
            t.Points.data[i] = {time, float(s * 1e-3), 0};
        }
    }
    // The samples were written directly, so cached statistics must be dropped before the minimum
    // and maximum are read.
    t.InvalidateStatistics();
}

// The plain answer: every sample of every column walked.
std::vector<stChartPoint> Reference(const cqlmzyvWaveForm& t, int start, int end, int columns) {
    std::vector<stChartPoint> out;
    // Indices are clamped to the trace; a reversed or empty range returns no points.
    end = std::min(end, t.SampleCount() - 1);
    start = std::max(start, 0);
    if (start > end)
        return out;
    // When there are at most about two samples per column, the samples are returned as they are.
    if (end - start <= 2 * columns) {
        for (int i = start; i <= end; i++)
            out.push_back({t.TimeAt(i), t.ValueAt(i)});
        return out;
    }
    const long long n = end - start + 1;
    for (int j = 0; j < columns; j++) {
        // Columns split the n samples by integer division: n = 10 in 3 columns gives [0, 3), [3,
        // 6) and [6, 10). Each column yields its minimum, then its maximum, both stamped with the
        // time of its middle sample: 6 + (10 - 1 - 6) / 2 = 7 for the last column.
        const int a = start + int(j * n / columns), b = start + int((j + 1) * n / columns);
        double lo = t.ValueAt(a), hi = lo;
        for (int i = a; i < b; i++) {
            lo = std::min(lo, t.ValueAt(i));
            hi = std::max(hi, t.ValueAt(i));
        }
        const double time = t.TimeAt(a + (b - 1 - a) / 2);
        out.push_back({time, lo});
        out.push_back({time, hi});
    }
    return out;
}

void ExpectSame(const std::vector<stChartPoint>& got, const std::vector<stChartPoint>& want,
                const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); i++) {
        // The comparison is exact: the pyramid must pick the very same samples, not merely close
        // values.
        ASSERT_EQ(got[i].Time, want[i].Time) << what << " point " << i;
        ASSERT_EQ(got[i].Value, want[i].Value) << what << " point " << i;
    }
}

} // namespace

// A negative VoltsPerCount turns the smallest count into the largest voltage; results must still
// match the walk over ValueAt. Lengths of 1, around 32, and large uneven counts are all tried.
TEST(MinMaxPyramid, ColumnExtremesEqualAPlainWalkOnRandomTraces) {
    std::mt19937 rng(20240611);
    struct Form {
        int mode;
        double voltsPerCount;
    } forms[] = {{cqlmzyvWaveForm::ModeSamples, 1e-3},
                 {cqlmzyvWaveForm::ModeSamples, -2.5e-4},
                 {cqlmzyvWaveForm::ModePoints, 0}};
    for (const Form& f : forms)
        for (int n : {1, 31, 32, 33, 1000, 65536, 200003}) {
            cqlmzyvWaveForm t;
            FillRandom(t, f.mode, n, f.voltsPerCount, rng);
            cqlmzyvMinMaxPyramid p;
            ASSERT_TRUE(p.Build(t));
            ASSERT_TRUE(p.IsBuiltFor(t));
            // Indices run 10 past either end, so the queries include clamped, reversed and empty
            // ranges.
            std::uniform_int_distribution<int> index(-10, n + 10), cols(1, 700);
            std::vector<stChartPoint> got;
            for (int q = 0; q < 60; q++) {
                int a = index(rng), b = index(rng);
                if (q == 0) { // the whole trace
                    a = 0;
                    b = n - 1;
                }
                const int w = cols(rng);
                p.ColumnPoints(t, a, b, w, got);
                ExpectSame(got, Reference(t, a, b, w), "query");
                // A failed ASSERT inside ExpectSame only leaves that helper; this check stops the
                // whole test and reports the failing query.
                if (::testing::Test::HasFatalFailure()) {
                    ADD_FAILURE() << "mode " << f.mode << " n " << n << " [" << a << ", " << b << "] in "
                                  << w;
                    return;
                }
            }
            // The columns cover every sample: their extremes are the trace's.
            if (n > 4) {
                // Two columns over the whole trace must between them hold the trace's overall
                // minimum and maximum.
                p.ColumnPoints(t, 0, n - 1, 2, got);
                double lo = got[0].Value, hi = got[1].Value;
                for (const stChartPoint& c : got) {
                    lo = std::min(lo, c.Value);
                    hi = std::max(hi, c.Value);
                }
                EXPECT_EQ(lo, t.GetMinValue()) << n;
                EXPECT_EQ(hi, t.GetMaxValue()) << n;
            }
        }
}

// For 2^20 samples, the pyramid may take at most an eighth of the samples' bytes. It must have one
// level for each shift from FirstLevelShift up to 20.
TEST(MinMaxPyramid, MemoryIsAnEighthOfACountsTrace) {
    std::mt19937 rng(7);
    cqlmzyvWaveForm t;
    FillRandom(t, cqlmzyvWaveForm::ModeSamples, 1 << 20, 1e-3, rng);
    cqlmzyvMinMaxPyramid p;
    ASSERT_TRUE(p.Build(t));
    EXPECT_LE(p.MemoryBytes(), std::size_t(t.SampleCount()) * sizeof(short) / 8);
    EXPECT_EQ(p.LevelCount(), 20 - cqlmzyvMinMaxPyramid::FirstLevelShift + 1);
}

// A pyramid built for a must still answer exactly for b, which has 7000 samples, and for a after
// it shrinks to 1000.
TEST(MinMaxPyramid, AStaleOrForeignPyramidStillAnswersFromTheSamples) {
    std::mt19937 rng(11);
    cqlmzyvWaveForm a, b;
    FillRandom(a, cqlmzyvWaveForm::ModeSamples, 5000, 1e-3, rng);
    FillRandom(b, cqlmzyvWaveForm::ModeSamples, 7000, 1e-3, rng);
    cqlmzyvMinMaxPyramid p;
    ASSERT_TRUE(p.Build(a));
    EXPECT_FALSE(p.IsBuiltFor(b));
    std::vector<stChartPoint> got;
    p.ColumnPoints(b, 0, 6999, 100, got);
    ExpectSame(got, Reference(b, 0, 6999, 100), "foreign trace");
    // The trace shrinks after the build: indices past its new end are never read.
    ASSERT_TRUE(a.ResizeSamples(1000));
    FillRandom(a, cqlmzyvWaveForm::ModeSamples, 1000, 1e-3, rng);
    EXPECT_FALSE(p.IsBuiltFor(a));
    // Asked for indices up to 4999, the answer must equal the walk up to the last index, 999.
    p.ColumnPoints(a, 0, 4999, 100, got);
    ExpectSame(got, Reference(a, 0, 999, 100), "shrunk trace");
}

TEST(MinMaxPyramid, IndicesOfALongerTraceAreClampedToAShorterOne) {
    // Channel B holds fewer samples than A, whose indices the detail fill uses.
    std::mt19937 rng(3);
    cqlmzyvWaveForm shortTrace;
    FillRandom(shortTrace, cqlmzyvWaveForm::ModeSamples, 300, 1e-3, rng);
    cqlmzyvMinMaxPyramid p;
    ASSERT_TRUE(p.Build(shortTrace));
    std::vector<stChartPoint> got;
    // Indices 250..299 are 50 samples, fewer than two per column, so each one comes back as its
    // own point.
    EXPECT_EQ(p.ColumnPoints(shortTrace, 250, 900000, 1000, got), 50);
    EXPECT_EQ(got.back().Time, shortTrace.TimeAt(299));
    // Start 400 lies past the last index, 299, so no points are returned.
    EXPECT_EQ(p.ColumnPoints(shortTrace, 400, 900000, 1000, got), 0);
    cqlmzyvWaveForm empty;
    // An empty trace cannot be built, and querying it gives no points.
    EXPECT_FALSE(p.Build(empty));
    EXPECT_EQ(p.ColumnPoints(empty, 0, 10, 10, got), 0);
}

TEST(MinMaxPyramid, AgreesWithDecimateMinMaxWhereTheirBucketsMeet) {
    // DecimateMinMax rounds its bucket size up and drops a partial last bucket;
    // with a length that divides evenly both split the trace the same way.
    std::mt19937 rng(5);
    cqlmzyvWaveForm t, decimated;
    FillRandom(t, cqlmzyvWaveForm::ModePoints, 64000, 0, rng);
    cqlmzyvMinMaxPyramid p;
    ASSERT_TRUE(p.Build(t));
    std::vector<stChartPoint> got;
    // 64000 / 800 = 80 samples per column exactly, so both methods choose the same buckets.
    p.ColumnPoints(t, 0, 63999, 800, got);
    ASSERT_TRUE(t.DecimateMinMax(decimated, 0, 64000, 800));
    ASSERT_EQ(decimated.SampleCount(), int(got.size()));
    for (int i = 0; i < decimated.SampleCount(); i++)
        ASSERT_EQ(decimated.ValueAt(i), got[std::size_t(i)].Value) << i;
}
