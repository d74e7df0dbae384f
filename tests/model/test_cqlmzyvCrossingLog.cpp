#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cqlmzyvCrossingLog.h"

namespace {

constexpr double kScale = 1.0 / 1024;

unsigned gSeed = 7;
unsigned Random() {
    return (gSeed = gSeed * 1103515245u + 12345u) >> 8;
}

std::vector<int> Edges(const cqlmzyvCrossingLog& log) {
    std::vector<int> out;
    cqlmzyvCrossingLog::Reader reader(log);
    for (int e = reader.Next(); e != cqlmzyvCrossingLog::NoMore; e = reader.Next())
        out.push_back(e);
    return out;
}

} // namespace

// A log that runs out of room at a distance of several bytes, with a few bytes of its last piece
// left over (holding what an earlier log wrote there): it keeps exactly the edges added before.
TEST(CrossingLog, LogOutOfRoomKeepsOnlyTheEdgesAdded) {
    const stCountComparator comparator({3.0, 2.0, 3.5, 1.5}, kScale);
    const int fit = int(cqlmzyvCrossingLog::PieceBytes) - 1; // one-byte distances a piece holds
    for (const int left : {0, 1, 3, 4}) {
        SCOPED_TRACE(std::to_string(left) + " bytes left");
        cqlmzyvCrossingLog log;
        log.LimitBytes(cqlmzyvCrossingLog::PieceBytes);
        log.Begin(nullptr, 0, comparator);
        cqlmzyvCrossingLog::Writer first(log);
        for (int k = 0; k < fit; k++)
            first.Add(5 * k + 4);
        first.End();
        ASSERT_TRUE(log.Whole());
        log.Begin(nullptr, 0, comparator);
        cqlmzyvCrossingLog::Writer w(log);
        for (int k = 0; k < fit - left; k++)
            w.Add(k);
        w.Add(fit - left + 1000); // two bytes: no room
        w.Add(fit - left + 1001); // and none after
        w.End();
        EXPECT_FALSE(log.Whole());
        const std::vector<int> kept = Edges(log);
        ASSERT_EQ(kept.size(), size_t(fit - left));
        EXPECT_EQ(kept.back(), fit - left - 1);
    }
}

// The edges of a log written part by part (each part's edges after its first copied from a log of
// their own) lie in the same bytes and pieces as when added one by one: distances of one to three
// bytes meet the pieces' ends at every offset. A part whose own log ran out of room leaves the
// whole log out of room after the edges it kept. Pieces made ready between the parts change
// nothing of it.
TEST(CrossingLog, EdgesAddedPartByPartLieAsWhenAddedOneByOne) {
    const stCountComparator comparator({3.0, 2.0, 3.5, 1.5}, kScale);
    for (unsigned trial = 0; trial < 12; trial++) {
        gSeed = 100 + trial;
        std::vector<int> edges;
        int at = -1;
        for (int k = 0; k < 400000; k++) {
            const unsigned kind = Random() % 10;
            at += kind < 7   ? 1 + int(Random() % 127)
                  : kind < 9 ? 128 + int(Random() % 3000)
                             : 16384 + int(Random() % 20000);
            edges.push_back(at);
        }
        // Cut into parts at random, some of a single edge.
        const bool starved = trial % 4 == 3; // the first part's log given a single piece
        std::vector<size_t> cuts = {0};
        if (starved)
            cuts.push_back(250000);
        while (cuts.back() < edges.size())
            cuts.push_back(std::min(edges.size(), cuts.back() + 1 + Random() % (Random() % 3 ? 300000 : 2)));
        for (const size_t most : {size_t(40), size_t(2)}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", room of " + std::to_string(most) + " pieces" +
                         (starved ? ", a part's log starved" : ""));
            cqlmzyvCrossingLog one, parted;
            one.LimitBytes(most * cqlmzyvCrossingLog::PieceBytes);
            parted.LimitBytes(most * cqlmzyvCrossingLog::PieceBytes);
            one.Begin(nullptr, 0, comparator);
            cqlmzyvCrossingLog::Writer all(one);
            parted.Begin(nullptr, 0, comparator);
            int last = -1;
            size_t keptTo = edges.size(); // the edges the starved part keeps end here
            for (size_t c = 0; c + 1 < cuts.size(); c++) {
                cqlmzyvCrossingLog part;
                const bool starve = starved && c == 0;
                part.LimitBytes(starve ? cqlmzyvCrossingLog::PieceBytes : cqlmzyvCrossingLog::MostBytes * 2);
                part.Begin(nullptr, 0, comparator);
                cqlmzyvCrossingLog::Writer w(part, edges[cuts[c]] - 1 - int(Random() % 1000));
                for (size_t k = cuts[c]; k < cuts[c + 1]; k++)
                    w.Add(edges[k]);
                w.End();
                if (starve)
                    keptTo = cuts[c] + Edges(part).size();
                // Pieces made ready ahead, now and then, change nothing of what the log holds.
                if (c % 2 == 0)
                    parted.ReadyFor(part.UsedBytes(), 4);
                cqlmzyvCrossingLog::Writer into(parted, last);
                into.Add(edges[cuts[c]]);
                into.AddAllButFirst(part, edges[cuts[c + 1] - 1]);
                into.Leave();
                last = edges[cuts[c + 1] - 1];
            }
            cqlmzyvCrossingLog::Writer(parted, last).End();
            for (size_t k = 0; k < keptTo; k++)
                all.Add(edges[k]);
            all.End();
            const std::vector<int> kept = Edges(one);
            // What a log keeps is the edges added up to some point.
            ASSERT_LE(kept.size(), keptTo);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), edges.begin()));
            ASSERT_EQ(keptTo < edges.size(), starved);
            if (starved) {
                // The log is out of room after the starved part's edges.
                EXPECT_FALSE(parted.Whole());
                EXPECT_EQ(Edges(parted), kept);
                continue;
            }
            EXPECT_EQ(one.Whole(), most == 40);
            EXPECT_TRUE(one.SameAs(parted));
            EXPECT_EQ(Edges(parted), kept);
        }
    }
}
