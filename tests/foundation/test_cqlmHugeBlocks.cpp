// Huge-page blocks: aligned, usable to the last byte, reused after they are given back, and
// never held beyond the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

} // namespace
