#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cqlmzyvCrossingLog.h"

namespace {

constexpr double kScale = 1.0 / 1024;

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
    const stCountComparator comparator(3.0, 2.0, 3.5, 1.5, kScale);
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
        w.Add(fit - left + 1000);  // two bytes: no room
        w.Add(fit - left + 1001); // and none after
        w.End();
        EXPECT_FALSE(log.Whole());
        const std::vector<int> kept = Edges(log);
        ASSERT_EQ(kept.size(), size_t(fit - left));
        EXPECT_EQ(kept.back(), fit - left - 1);
    }
}
