// Tasks shared out over the helper threads: each runs once, and a task that throws ends only
// itself, its exception thrown again where Run was called.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "cqlmParallel.h"

TEST(cqlmParallel, EveryTaskRunsOnce) {
    for (const int threads : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(100);
        cqlmParallel::Run(100, threads, [&](int k) { runs[size_t(k)].fetch_add(1); });
        for (size_t k = 0; k < runs.size(); k++)
            EXPECT_EQ(runs[k].load(), 1) << threads << " threads, task " << k;
    }
}

TEST(cqlmParallel, AThrowingTaskIsThrownOnTheCallersThreadAfterTheOthersRan) {
    for (const int threads : {1, 4}) {
        std::atomic<int> ran{0};
        try {
            cqlmParallel::Run(20, threads, [&](int k) {
                if (k == 7 || k == 12)
                    throw std::runtime_error("task " + std::to_string(k));
                ran.fetch_add(1);
            });
            ADD_FAILURE() << "Run threw nothing with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "task 7" || what == "task 12") << what;
        }
        EXPECT_EQ(ran.load(), 18) << threads << " threads";
        // The helpers are still there for the next Run.
        std::atomic<int> after{0};
        cqlmParallel::Run(10, threads, [&](int) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 10);
    }
}
