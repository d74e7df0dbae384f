// The pieces the serial decoders' walks share: the end of a time-out as a sample index, and the
// jump to the next sample a walk looks at on a trace of counts, against a sample-by-sample scan.

#include <gtest/gtest.h>

#include <vector>

#include "cqlmzyvWaveFormAnalysis.h"
#include "decoders/walk/test_walk_equivalence.h"
#include "stCountJump.h"
#include "stTimeIndex.h"

namespace {

int FirstByScan(double step, double from, double limit, bool strictly, int count) {
    for (int j = 0; j < count; j++)
        if (strictly ? j * step - from > limit : j * step - from >= limit)
            return j;
    return count;
}

TEST(DecoderWalk, TimeoutIndexIsTheFirstSampleTheTimeoutHasElapsedAt) {
    const int count = 5000;
    for (const double step : {0.5, 0.1, 1.0 / 3.0, 0.01}) {
        for (const bool strictly : {false, true}) {
            stTimeoutIndex index{step, strictly};
            // Starts and limits on samples exactly, between them, before the trace and past its end;
            // the same start with another limit must be found again.
            for (const double from : {0.0, 10 * step, 10.25 * step, 1234 * step, -5.0, 4990 * step}) {
                for (const double limit : {0.0, 3 * step, 3.5 * step, 100.0 * step, 20 * step, 9999.0}) {
                    SCOPED_TRACE(testing::Message() << "step " << step << " strictly " << strictly << " from "
                                                    << from << " limit " << limit);
                    EXPECT_EQ(index.At(from, limit, count), FirstByScan(step, from, limit, strictly, count));
                }
            }
        }
    }
}

// The detector stepped sample by sample over counts from a level and latch: the first edge in
// [from, to) (to when none), with the level and latch as they stand before it.
int EdgeByScan(const cqlmzyvWaveFormAnalysis& d, const std::vector<short>& c, double scale, int from, int to,
               bool& low, bool& latched) {
    for (int j = from; j < to; j++) {
        bool l = low, h = latched;
        if (d.CompareEdge(l, h, c[j] * scale))
            return j;
        low = l;
        latched = h;
    }
    return to;
}

TEST(DecoderWalk, CountJumpStopsAtTheFirstEdgeOrTheSampleDueAndCarriesTheDetector) {
    // A noisy square wave of counts around the thresholds.
    const double scale = 1.0 / 1024;
    std::vector<short> counts(20000);
    uint32_t r = 7;
    for (size_t k = 0; k < counts.size(); k++) {
        r = r * 1103515245u + 12345u;
        const double level = (k / 300) % 2 ? 5.0 : 0.0;
        counts[k] = static_cast<short>((level + ((r >> 8) % 1000) / 1000.0 * 1.5 - 0.75) / scale);
    }
    cqlmzyvWaveForm trace;
    walktest::LoadCounts(trace, counts, 0.5, scale);
    cqlmzyvWaveFormAnalysis d;
    walktest::ManualThresholds(d, 2.75, 2.25, 3.25, 1.75);
    const stCountJump jump(d, trace);
    ASSERT_TRUE(jump.On);
    const int n = static_cast<int>(counts.size());
    bool low = false, latched = false;
    for (int i = 0; i < n;) {
        const int due = i + 37;
        d.Edge.LevelLow = low;
        d.Edge.Latched = latched;
        const int next = jump.Next(d, i, true, [&] { return due; });
        const int expected =
            EdgeByScan(d, counts, scale, i, std::min({due, n - 1, cqlmzyvWaveFormAnalysis::NextVisit(i, n)}),
                       low, latched);
        ASSERT_EQ(next, expected) << "from " << i;
        EXPECT_EQ(d.Edge.LevelLow, low);
        EXPECT_EQ(d.Edge.Latched, latched);
        // Take the sample the walk stops at as the walk would.
        bool l = low, h = latched;
        d.CompareEdge(l, h, counts[next] * scale);
        low = l;
        latched = h;
        i = next + 1;
    }

    // A walk that is to stop does not jump, and asks for no sample due.
    d.ErrorLimit = 1;
    d.ErrorTotal = 1;
    bool asked = false;
    EXPECT_EQ(jump.Next(d, 100, true,
                        [&] {
                            asked = true;
                            return n;
                        }),
              100);
    EXPECT_FALSE(asked);
}

} // namespace
