// The count searches must give exactly the answers of the comparisons in volts they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cqlmzyvWaveFormAnalysis.h"
#include "stCountCursors.h"
#include "stCountExtremes.h"
#include "stTimeIndex.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every count checked against the comparison itself.
void ExpectRangeMatches(stCountRange r, double level, double scale, bool above) {
    for (int c = -32768; c <= 32767; c++) {
        const bool holds = above ? c * scale > level : c * scale < level;
        ASSERT_EQ(r.Holds(c), holds) << "count " << c << " level " << level << " scale " << scale
                                     << (above ? " above" : " below");
    }
}

TEST(CountSearch, RangesAgreeWithTheComparisonForEveryCount) {
    const double scales[] = {0.001, 1.0 / 1024, 3.7e-4, 1e-9, 1e5, 0.2, -0.001, 0.0, kNaN, kInf, -kInf};
    for (double scale : scales) {
        const double levels[] = {0.0,
                                 3.0,
                                 2.8,
                                 -5.0,
                                 1e9,
                                 -1e9,
                                 kNaN,
                                 kInf,
                                 -kInf,
                                 5000 * scale,
                                 32767 * scale,
                                 -32768 * scale,
                                 std::nextafter(1234 * scale, kInf),
                                 std::nextafter(1234 * scale, -kInf)};
        for (double level : levels) {
            ExpectRangeMatches(CountsAbove(level, scale), level, scale, true);
            ExpectRangeMatches(CountsBelow(level, scale), level, scale, false);
        }
    }
}

TEST(CountSearch, FindsTheFirstCountInOrOutsideARangeAtEveryAlignment) {
    std::mt19937 random(7);
    std::vector<short> counts(300);
    for (short& c : counts)
        c = static_cast<short>(static_cast<int>(random() % 2001) - 1000);
    const stCountRange ranges[] = {{-1000, -990}, {500, 32767},    {-32768, 0},
                                   {3, 2},        {-32768, 32767}, {999, 999}};
    for (const stCountRange& r : ranges)
        for (int from = 0; from < 40; from++)
            for (int to : {from, from + 1, from + 3, from + 7, from + 8, from + 9, from + 63, 292}) {
                int in = to, out = to;
                for (int i = from; i < to; i++)
                    if (r.Holds(counts[i])) {
                        in = i;
                        break;
                    }
                for (int i = from; i < to; i++)
                    if (!r.Holds(counts[i])) {
                        out = i;
                        break;
                    }
                // The cursor over the whole trace, asked again and again, gives the same answers,
                // also from a block it does not hold.
                stRangeCursor cursor(r, counts.data(), static_cast<int>(counts.size()));
                ASSERT_EQ(cursor.Find(from, to), in) << r.Low << ".." << r.High;
                ASSERT_EQ(cursor.Find(from, to), in) << r.Low << ".." << r.High;
                ASSERT_EQ(cursor.Find(0, 1), r.Holds(counts[0]) ? 0 : 1);
                ASSERT_EQ(cursor.Find(from, to), in) << r.Low << ".." << r.High;
                // Counts past to that may be read change no answer.
                for (int readable : {0, to, to + 7, 300}) {
                    ASSERT_EQ(FindCountInRange(counts.data(), from, to, r, readable), in)
                        << r.Low << ".." << r.High;
                    ASSERT_EQ(FindCount<true>(counts.data(), from, to, r, readable), out)
                        << r.Low << ".." << r.High;
                }
            }
}

TEST(CountSearch, FirstIndexAtTimeAgreesWithTheComparison) {
    std::mt19937 random(11);
    const double steps[] = {0.2, 0.1, 1.0 / 3, 8e-3, 1e-9, 1e6};
    for (double step : steps) {
        std::vector<double> times = {kNaN, -kInf, kInf, -1.0, 0.0, 1e300, -1e300};
        for (int k = 0; k < 200; k++)
            times.push_back((static_cast<double>(random() % 5000) + (k % 3 ? 0.0 : 0.5)) * step);
        for (double time : times)
            for (bool strictly : {false, true})
                for (int from : {0, 1, 17, 2500})
                    for (int to : {from, from + 3, from + 40, 6000}) {
                        int expected = to;
                        for (int j = from; j < to; j++)
                            if (strictly ? j * step > time : j * step >= time) {
                                expected = j;
                                break;
                            }
                        // The inverse only guides the search: a wrong one changes no answer.
                        for (double perStep : {1 / step, 0.0, kInf, kNaN, 3 / step})
                            ASSERT_EQ(FirstIndexAtTime(time, step, perStep, strictly, from, to), expected)
                                << time << " step " << step << " from " << from << " to " << to << " guide "
                                << perStep;
                    }
    }
}

// The comparator's next edge, found among counts, against the comparator run on every sample.
TEST(CountSearch, NextEdgeMatchesTheSampleBySampleComparator) {
    std::mt19937 random(3);
    struct Levels {
        double rising, falling, rearmA, rearmB;
    };
    // The last two have levels no count reaches: comparisons that hold for no count or for all.
    const Levels levels[] = {{3.0, 3.0, 3.2, 2.8}, {3.0, 2.0, 2.5, 2.5},     {2.0, 3.0, 1.0, 4.0},
                             {2.5, 2.5, 2.5, 2.5}, {40.0, 3.0, 50.0, -40.0}, {-40.0, 40.0, -50.0, 50.0}};
    const double scale = 0.001;
    // The comparator's own search, and the cursor that keeps a block's comparisons as masks.
    for (int cursor = 0; cursor < 2; cursor++)
        for (const Levels& l : levels) {
            // A slow, noisy square wave that lingers near the thresholds.
            std::vector<short> counts;
            for (int bit = 0; bit < 400; bit++) {
                const int target = random() % 2 ? 5000 : 0;
                const int len = 1 + static_cast<int>(random() % 20);
                for (int k = 0; k < len; k++) {
                    const int noise = static_cast<int>(random() % 1200) - 600;
                    counts.push_back(static_cast<short>(k < 2 ? 2600 + noise : target + noise));
                }
            }
            const int n = static_cast<int>(counts.size());
            const stCountComparator comparator({l.rising, l.falling, l.rearmA, l.rearmB}, scale);
            stEdgeCursor edges(comparator, counts.data(), n);
            bool low = true, latched = false;         // the sample-by-sample detector
            bool skipLow = true, skipLatched = false; // the one that jumps
            // Searches bounded short of the end and reading on past the bound, as the decoders' are.
            auto nextEdge = [&](int from) {
                for (;;) {
                    const int to = std::min(n, from + 1 + static_cast<int>(random() % 12));
                    const int e = cursor
                                      ? edges.NextEdge(from, to, skipLow, skipLatched)
                                      : comparator.NextEdge(counts.data(), from, to, skipLow, skipLatched, n);
                    if (e < to || to == n)
                        return e;
                    from = to;
                }
            };
            int next = nextEdge(0);
            for (int i = 0; i < n; i++) {
                const bool edge = cqlmzyvWaveFormAnalysis::CompareEdge(
                    low, latched, counts[i] * scale, {l.rising, l.falling, l.rearmA, l.rearmB});
                if (i < next) {
                    ASSERT_FALSE(edge) << "edge at " << i << " skipped";
                    continue;
                }
                ASSERT_TRUE(edge) << "no edge at " << i;
                ASSERT_EQ(skipLatched, false);
                ASSERT_TRUE(cqlmzyvWaveFormAnalysis::CompareEdge(skipLow, skipLatched, counts[i] * scale,
                                                                 {l.rising, l.falling, l.rearmA, l.rearmB}));
                ASSERT_EQ(skipLow, low);
                next = nextEdge(i + 1);
            }
            EXPECT_EQ(next, n);
        }
}

// A detector carried through a span in one step, against the comparator run on every sample of it.
TEST(CountSearch, PassEdgesLeavesTheDetectorAsTheSampleBySampleComparator) {
    std::mt19937 random(9);
    std::vector<short> counts;
    for (int bit = 0; bit < 300; bit++) {
        const int target = random() % 2 ? 5000 : 0;
        const int len = 1 + static_cast<int>(random() % 9);
        for (int k = 0; k < len; k++)
            counts.push_back(static_cast<short>(target + static_cast<int>(random() % 5000) - 2500));
    }
    const int n = static_cast<int>(counts.size());
    const double scale = 0.001;
    int edgesSeen = 0; // the last levels make almost none
    const double levels[][4] = {{3.0, 3.0, 3.2, 2.8}, {3.0, 2.0, 2.5, 2.5}, {40.0, 3.0, 50.0, -40.0}};
    for (const auto& l : levels) {
        const stCountComparator comparator({l[0], l[1], l[2], l[3]}, scale);
        stEdgeCursor edges(comparator, counts.data(), n);
        bool low = true, latched = false, passLow = true, passLatched = false;
        for (int from = 0; from < n;) {
            // Spans of every length up to a few blocks, some ending at a block's end.
            const int to =
                std::min(n, random() % 4 ? from + static_cast<int>(random() % 150) : (from | 63) + 1);
            bool lastEdge = false;
            for (int i = from; i < to; i++) {
                lastEdge = cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, counts[i] * scale,
                                                                {l[0], l[1], l[2], l[3]});
                edgesSeen += lastEdge;
            }
            ASSERT_EQ(edges.PassEdges(from, to, passLow, passLatched), lastEdge && to > from)
                << from << ".." << to;
            ASSERT_EQ(passLow, low) << from << ".." << to;
            ASSERT_EQ(passLatched, latched) << from << ".." << to;
            // After an empty span both detectors leave out the sample at from.
            from = std::max(to, from + 1);
        }
    }
    EXPECT_GT(edgesSeen, 200);
}

TEST(CountSearch, BlockMasksAndExtremesAgreeWithEveryCount) {
    std::mt19937 random(5);
    // Counts over the whole range of a short, with runs at its ends; a length that leaves a
    // partial block at the end.
    std::vector<short> counts(64 * 9 + 23);
    for (size_t k = 0; k < counts.size(); k++)
        counts[k] = k % 97 < 5 ? (k % 2 ? 32767 : -32768) : static_cast<short>(random() % 65536 - 32768);
    // Blocks of settled levels for the first levels below: counts at or beyond the re-arm levels
    // only (the last ones that re-arm, 2799 and 3201, among them), and then with one count just
    // short of either re-arm level or at either threshold.
    for (int odd : {0, 2800, 3200, 3000, 2999, 3001}) {
        std::vector<short> block(64);
        for (int k = 0; k < 64; k++)
            block[k] = static_cast<short>(k % 13 == 0 ? 2799 : k % 13 == 7 ? 3201 : (k / 5) % 2 ? 5000 : 0);
        if (odd != 0)
            block[odd % 64] = static_cast<short>(odd);
        counts.insert(counts.begin(), block.begin(), block.end());
    }
    const int n = static_cast<int>(counts.size());
    const double levels[][4] = {{3.0, 3.0, 3.2, 2.8}, {-20.0, 20.0, 30.0, -30.0}, {40.0, -40.0, 40.0, -40.0}};
    // A negative scale turns the runs of counts the other way round.
    // Ranges of both ends within a short's range, and one empty, take the general way; thresholds
    // whose ranges meet with no count between them make the falling mask the rising one's
    // complement.
    stCountComparator twoSided({3.0, 3.0, 3.2, 2.8}, 0.001);
    twoSided.Rising = {-100, 20000};
    twoSided.Falling = {-32768, -101};
    twoSided.RearmLow = {5, 4};
    twoSided.RearmHigh = {-20000, 32767};
    const stCountComparator meeting({0.0005, 0.0005, 0.0032, -0.0028}, 0.001);
    ASSERT_EQ(meeting.Falling.High + 1, meeting.Rising.Low);
    for (double scale : {0.001, -0.001})
        for (int which = 0; which < 5; which++) {
            const auto& l = levels[std::min(which, 2)];
            const stCountComparator c = which == 3   ? twoSided
                                        : which == 4 ? meeting
                                                     : stCountComparator({l[0], l[1], l[2], l[3]}, scale);
            for (int base = 0; base < n; base += 64) {
                const int len = std::min(64, n - base);
                const stComparatorMasks m = stComparatorLanes(c).Masks(counts.data() + base, len);
                for (int k = 0; k < 64; k++) {
                    const bool in = k < len;
                    const int v = in ? counts[base + k] : 0;
                    ASSERT_EQ((m.Rising >> k) & 1, uint64_t(in && c.Rising.Holds(v))) << base + k;
                    ASSERT_EQ((m.Falling >> k) & 1, uint64_t(in && c.Falling.Holds(v))) << base + k;
                    ASSERT_EQ((m.RearmLow >> k) & 1, uint64_t(in && c.RearmLow.Holds(v))) << base + k;
                    ASSERT_EQ((m.RearmHigh >> k) & 1, uint64_t(in && c.RearmHigh.Holds(v))) << base + k;
                }
            }
            // A span whose blocks hold only counts within a range is told so, and only such a span.
            stBlockExtremes blocks(counts.data(), n);
            for (int trial = 0; trial < 2000; trial++) {
                const int from = static_cast<int>(random() % n);
                const int to = from + 1 + static_cast<int>(random() % std::min(100, n - from));
                const int a = static_cast<int>(random() % 65536) - 32768;
                const stCountRange range{std::min(a, 20000), std::max(a, 20000)};
                bool within = true;
                for (int b = from & ~63; b < to; b += 64)
                    for (int k = b; k < std::min(b + 64, n); k++)
                        within = within && range.Holds(counts[k]);
                ASSERT_EQ(blocks.BlocksWithin(from, to, range), within) << from << " " << to;
            }
        }
}

} // namespace

TEST(CountSearch, InclusiveRangesAgreeWithTheComparisonForEveryCount) {
    const double scales[] = {0.001, 1.0 / 1024, 3.7e-4, 1e5, -0.001, 0.0, kNaN};
    for (double scale : scales)
        for (double level :
             {0.0, 2.5, -1.0, 1e9, kNaN, kInf, 1234 * scale, std::nextafter(1234 * scale, kInf)}) {
            const stCountRange atOrAbove = CountsAtOrAbove(level, scale),
                               atOrBelow = CountsAtOrBelow(level, scale);
            for (int c = -32768; c <= 32767; c++) {
                ASSERT_EQ(atOrAbove.Holds(c), c * scale >= level) << c << " " << level << " " << scale;
                ASSERT_EQ(atOrBelow.Holds(c), c * scale <= level) << c << " " << level << " " << scale;
            }
        }
}

TEST(CountSearch, CountsBetweenAgreeWithBothComparisonsForEveryCount) {
    const double scales[] = {0.001, 1.0 / 1024, 3.7e-4, 1e5, -0.001, 0.0, kNaN};
    for (double scale : scales) {
        const double pairs[][2] = {
            {-1.0, 1.0}, {0.0, 0.0},    {2.5, 2.5 + scale},
            {3.0, 2.0},  {-1e9, 1e9},   {kNaN, 1.0},
            {1.0, kNaN}, {-kInf, kInf}, {40 * scale, std::nextafter(41 * scale, -kInf)}};
        for (const auto& p : pairs) {
            const stCountRange r = CountsBetween(p[0], p[1], scale);
            for (int c = -32768; c <= 32767; c++) {
                const double v = c * scale;
                const bool holds = scale > 0 && !(v < p[0]) && !(v > p[1]);
                ASSERT_EQ(r.Holds(c), holds)
                    << "count " << c << " " << p[0] << ".." << p[1] << " scale " << scale;
            }
        }
    }
}

TEST(CountSearch, FirstIndexReachedAgreesWithTheTestWhateverTheGuess) {
    std::mt19937 random(13);
    const double step = 0.01;
    for (int k = 0; k < 300; k++) {
        const double base = static_cast<double>(random() % 4000) * step;
        const double wait = (k % 4 ? 1.0 : 0.37) * static_cast<double>(random() % 30);
        auto reached = [&](int j) { return j * step - base > wait; };
        int expected = 6000;
        for (int j = 100; j < 6000; j++)
            if (reached(j)) {
                expected = j;
                break;
            }
        const double exact = (base + wait) / step;
        for (double guess : {exact, exact - 3, exact + 5, 0.0, 1e12, -1e12, kNaN})
            ASSERT_EQ(FirstIndexReached(reached, guess, 100, 6000), expected)
                << base << " " << wait << " " << guess;
    }
}

TEST(CountSearch, ExtremesOfASpanAgreeWithTheCountsOneByOne) {
    // Spans of every length up to a few steps of eight, at every offset, over counts that reach
    // both ends of a short; the extreme may stand in the first, the last or a middle count.
    std::vector<short> counts(300);
    uint32_t seed = 12345;
    for (auto& c : counts) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<short>(seed >> 16);
    }
    counts[7] = -32768;
    counts[150] = 32767;
    for (int from = 0; from < 160; from++)
        for (int to = from + 1; to <= from + 40; to++) {
            int smallest = counts[from], largest = counts[from];
            for (int k = from; k < to; k++) {
                smallest = std::min<int>(smallest, counts[k]);
                largest = std::max<int>(largest, counts[k]);
            }
            const stCountExtremes e = CountExtremes(counts.data(), from, to);
            ASSERT_EQ(e.Smallest, smallest) << from << " " << to;
            ASSERT_EQ(e.Largest, largest) << from << " " << to;
        }
}

TEST(CountSearch, SumOfASpanAgreesWithTheCountsOneByOne) {
    // Spans of every length up to a few steps of sixteen at every offset, and spans long enough
    // for the partial sums to be carried several times, all at one end of a short's range.
    std::vector<short> counts(300);
    uint32_t seed = 54321;
    for (auto& c : counts) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<short>(seed >> 16);
    }
    auto sum = [](const std::vector<short>& c, int from, int to) {
        int64_t s = 0;
        for (int k = from; k < to; k++)
            s += c[k];
        return s;
    };
    for (int from = 0; from < 100; from++)
        for (int to = from; to <= from + 70; to++)
            ASSERT_EQ(CountSum(counts.data(), from, to), sum(counts, from, to)) << from << " " << to;
    for (short level : {short(-32768), short(32767)}) {
        const std::vector<short> flat(600001, level);
        for (int to : {131072, 131088, 262147, 600001})
            ASSERT_EQ(CountSum(flat.data(), 1, to), sum(flat, 1, to)) << level << " " << to;
    }
}
