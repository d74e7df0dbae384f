/*
 * Checks that cqlmCriticalSection's TryEnter fails on another thread while the lock is held and
 * succeeds again on the holding thread, which then needs one Leave per entry before others get in.
 */
#include "cqlmCriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

TEST(cqlmCriticalSection, TryEnterIsRecursiveForTheHolderOnly) {
    cqlmCriticalSection lock;
    lock.Enter();
    bool other = true;
    std::thread([&] { other = lock.TryEnter(); }).join();
    EXPECT_FALSE(other);

    EXPECT_TRUE(lock.TryEnter()); // the holder enters again
    lock.Leave();
    std::thread([&] { other = lock.TryEnter(); }).join();
    EXPECT_FALSE(other); // still held once

    lock.Leave();
    std::thread([&] {
        other = lock.TryEnter();
        if (other)
            lock.Leave();
    }).join();
    EXPECT_TRUE(other);
}
