// Huge-page blocks: aligned, usable to the last byte, reused after they are given back, and
// never held beyond the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "cqlmHugeBlocks.h"

namespace {

constexpr std::size_t kPage = cqlmHugeBlocks::PageBytes;

TEST(cqlmHugeBlocks, BlocksAreAlignedAndWholeAndSizesAreChecked) {
    EXPECT_EQ(cqlmHugeBlocks::RoundUp(1), kPage);
    EXPECT_EQ(cqlmHugeBlocks::RoundUp(kPage), kPage);
    EXPECT_EQ(cqlmHugeBlocks::RoundUp(kPage + 1), 2 * kPage);
    EXPECT_EQ(cqlmHugeBlocks::Take(0), nullptr);
    void* block = cqlmHugeBlocks::Take(3 * kPage);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPage, 0u);
    std::memset(block, 0x5A, 3 * kPage);
    cqlmHugeBlocks::Give(block, 3 * kPage);
    cqlmHugeBlocks::Give(nullptr, kPage); // ignored
}

TEST(cqlmHugeBlocks, GivenBlocksAreReusedUpToTheLimit) {
    void* block = cqlmHugeBlocks::Take(5 * kPage);
    ASSERT_NE(block, nullptr);
    const std::size_t before = cqlmHugeBlocks::SpareBytes();
    cqlmHugeBlocks::Give(block, 5 * kPage);
    if (cqlmHugeBlocks::SpareBytes() == 0)
        GTEST_SKIP() << "plain allocations in this build";
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), before + 5 * kPage);
    // A block of another size does not take it; one of the same size does, usable again.
    void* other = cqlmHugeBlocks::Take(kPage);
    EXPECT_NE(other, block);
    void* again = cqlmHugeBlocks::Take(5 * kPage);
    EXPECT_EQ(again, block);
    std::memset(again, 1, 5 * kPage);
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), before);
    cqlmHugeBlocks::Give(other, kPage);
    cqlmHugeBlocks::Give(again, 5 * kPage);

    // Giving back more than the limit keeps no more than the limit.
    std::vector<void*> blocks;
    const std::size_t big = 64 * kPage;
    for (std::size_t held = 0; held <= cqlmHugeBlocks::SpareLimit + big; held += big) {
        void* b = cqlmHugeBlocks::Take(big);
        ASSERT_NE(b, nullptr);
        blocks.push_back(b);
    }
    for (void* b : blocks)
        cqlmHugeBlocks::Give(b, big);
    EXPECT_LE(cqlmHugeBlocks::SpareBytes(), cqlmHugeBlocks::SpareLimit);
}

// Blocks taken one after another, more of them than one mapping of new address space holds:
// each aligned, none overlapping another, each usable at both ends.
TEST(cqlmHugeBlocks, ManyBlocksNeverOverlap) {
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    std::size_t total = 0;
    for (int i = 0; total < (std::size_t(320) << 20); i++) {
        const std::size_t bytes = std::size_t(1 + i % 3) * kPage;
        auto* b = static_cast<unsigned char*>(cqlmHugeBlocks::Take(bytes));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % kPage, 0u);
        blocks.push_back({b, bytes});
        total += bytes;
    }
    std::vector<std::pair<unsigned char*, std::size_t>> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); i++)
        ASSERT_GE(sorted[i].first, sorted[i - 1].first + sorted[i - 1].second) << i;
    for (std::size_t i = 0; i < blocks.size(); i += 16) {
        blocks[i].first[0] = 1;
        blocks[i].first[blocks[i].second - 1] = 2;
        EXPECT_EQ(blocks[i].first[0] + blocks[i].first[blocks[i].second - 1], 3);
    }
    for (auto& [b, bytes] : blocks)
        cqlmHugeBlocks::Give(b, bytes);
}

// Preparing a block changes nothing in it: what the owner wrote before and writes meanwhile
// stays, and a block given back while it is being prepared is simply gone.
TEST(cqlmHugeBlocks, PreparingKeepsTheContents) {
    const std::size_t bytes = 8 * kPage;
    auto* block = static_cast<unsigned char*>(cqlmHugeBlocks::Take(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, bytes / 2);
    cqlmHugeBlocks::Prepare(block + 100, bytes - 100); // not on a page boundary
    for (std::size_t i = bytes / 2; i < bytes; i++)
        block[i] = static_cast<unsigned char>(i);
    cqlmHugeBlocks::Prepare(block, bytes);
    for (std::size_t i = 0; i < bytes; i++)
        ASSERT_EQ(block[i], i < bytes / 2 ? 0xA5 : static_cast<unsigned char>(i)) << i;
    cqlmHugeBlocks::Give(block, bytes);
    cqlmHugeBlocks::Prepare(nullptr, bytes); // ignored

    void* gone = cqlmHugeBlocks::Take(64 * kPage);
    ASSERT_NE(gone, nullptr);
    cqlmHugeBlocks::Prepare(gone, 64 * kPage);
    cqlmHugeBlocks::Give(gone, 64 * kPage);
}

// Large arrays: whole huge pages, usable to the last byte, each apart from every other one held,
// and kept when given back, so that the array of the next decode of the same size is the same
// memory; small ones are the ordinary allocation and are never kept.
TEST(cqlmHugeBlocks, LargeArraysAreKeptAndReused) {
    if (cqlmHugeBlocks::SpareBytes() == 0) {
        void* probe = cqlmHugeBlocks::Take(kPage);
        cqlmHugeBlocks::Give(probe, kPage);
        if (cqlmHugeBlocks::SpareBytes() == 0)
            GTEST_SKIP() << "plain allocations in this build";
    }
    if (cqlmHugeBlocks::SpareBytes() + (std::size_t(32) << 20) > cqlmHugeBlocks::SpareLimit)
        GTEST_SKIP() << "the blocks held for reuse are at their limit";
    const std::size_t sizes[] = {cqlmHugeBlocks::LargeArrayBytes, kPage - 8, kPage, kPage + 1,
                                 3 * kPage + 100};
    std::vector<std::pair<unsigned char*, std::size_t>> held;
    for (const std::size_t bytes : sizes) {
        auto* a = static_cast<unsigned char*>(cqlmHugeBlocks::TakeArray(bytes));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % kPage, 0u) << bytes;
        std::memset(a, int(bytes & 0x7F), bytes);
        held.push_back({a, bytes});
    }
    std::vector<std::pair<unsigned char*, std::size_t>> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); i++)
        ASSERT_GE(sorted[i].first, sorted[i - 1].first + cqlmHugeBlocks::RoundUp(sorted[i - 1].second)) << i;
    for (auto& [a, bytes] : held) {
        EXPECT_EQ(a[0], bytes & 0x7F);
        EXPECT_EQ(a[bytes - 1], bytes & 0x7F);
    }
    // Every array given back is kept whole.
    const std::size_t before = cqlmHugeBlocks::SpareBytes();
    std::size_t given = 0;
    for (auto& [a, bytes] : held) {
        cqlmHugeBlocks::GiveArray(a, bytes);
        given += cqlmHugeBlocks::RoundUp(bytes);
    }
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), before + given);
    // The same sizes again take the same memory back, the last given first.
    for (std::size_t k = held.size(); k-- > 0;) {
        void* again = cqlmHugeBlocks::TakeArray(held[k].second);
        EXPECT_EQ(again, held[k].first) << held[k].second;
        std::memset(again, 0, held[k].second);
    }
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), before);
    for (auto& [a, bytes] : held)
        cqlmHugeBlocks::GiveArray(a, bytes);

    // Small arrays are not kept.
    const std::size_t spare = cqlmHugeBlocks::SpareBytes();
    void* small = cqlmHugeBlocks::TakeArray(cqlmHugeBlocks::LargeArrayBytes - 1);
    ASSERT_NE(small, nullptr);
    std::memset(small, 3, cqlmHugeBlocks::LargeArrayBytes - 1);
    cqlmHugeBlocks::GiveArray(small, cqlmHugeBlocks::LargeArrayBytes - 1);
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), spare);
    cqlmHugeBlocks::GiveArray(nullptr, kPage); // ignored
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), spare);
}

// A table of a standard container that doubles past many huge pages keeps every value, and an
// array too large to be had at all is refused as operator new refuses it.
TEST(cqlmHugeBlocks, ContainersGrowThroughLargeArrays) {
    using Table = std::vector<std::uint64_t, cqlmHugeBlocks::ArrayAllocator<std::uint64_t>>;
    Table t;
    for (std::uint64_t i = 0; i < (std::uint64_t(3) << 20); i++)
        t.push_back(i * 0x9E3779B97F4A7C15ull);
    for (std::uint64_t i = 0; i < t.size(); i += 997)
        ASSERT_EQ(t[i], i * 0x9E3779B97F4A7C15ull) << i;
    Table copy(t);
    t.assign(t.size(), 7);
    EXPECT_EQ(copy.back(), (copy.size() - 1) * 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(t.back(), 7u);

    cqlmHugeBlocks::ArrayAllocator<std::uint64_t> a;
    EXPECT_THROW((void)a.allocate(std::size_t(-1) / 4), std::bad_alloc);
    EXPECT_THROW((void)a.allocate(std::size_t(1) << 58), std::bad_alloc);
}

// Threads that make, fill and give back large arrays side by side never get memory another
// thread holds.
TEST(cqlmHugeBlocks, LargeArraysOfSeveralThreadsStayApart) {
    constexpr int kThreads = 4;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &bad] {
            for (int round = 0; round < 24; round++) {
                const std::size_t bytes = cqlmHugeBlocks::LargeArrayBytes * std::size_t(1 + (round + t) % 5);
                auto* a = static_cast<unsigned char*>(cqlmHugeBlocks::TakeArray(bytes));
                const auto mark = static_cast<unsigned char>(1 + t + kThreads * (round & 7));
                for (std::size_t i = 0; i < bytes; i += 4096)
                    a[i] = mark;
                std::this_thread::yield();
                for (std::size_t i = 0; i < bytes; i += 4096)
                    bad[t] += a[i] != mark;
                cqlmHugeBlocks::GiveArray(a, bytes);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(bad[t], 0) << t;
}

} // namespace
