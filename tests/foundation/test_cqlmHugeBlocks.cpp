// Huge-page blocks: aligned, usable to the last byte, reused after they are given back, and
// never held beyond the limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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
    const std::size_t withOther = cqlmHugeBlocks::SpareBytes(); // other may be one held before
    void* again = cqlmHugeBlocks::Take(5 * kPage);
    EXPECT_EQ(again, block);
    std::memset(again, 1, 5 * kPage);
    EXPECT_EQ(cqlmHugeBlocks::SpareBytes(), withOther - 5 * kPage);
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

// Bytes of [at, at + bytes) the system holds in memory (pages written or faulted in); -1 where
// part of the range is not mapped.
long long Resident(const void* at, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> held((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(at), bytes, held.data()) != 0)
        return -1;
    long long n = 0;
    for (unsigned char h : held)
        n += (h & 1) != 0 ? static_cast<long long>(page) : 0;
    return n;
}

// Waits up to ten seconds (the helpers run on a busy machine too) for the whole range to be held.
bool BecomesResident(const void* at, std::size_t bytes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Resident(at, bytes) != static_cast<long long>(bytes)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Memory of the caller's, new to the process and aligned to huge pages; never written.
unsigned char* FreshMemory(std::size_t bytes) {
    void* raw = mmap(nullptr, bytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + kPage - 1) & ~(std::uintptr_t(kPage) - 1);
    return reinterpret_cast<unsigned char*>(aligned);
}

// Prepared memory is faulted in by the helpers, not by its writer, and reads as it was.
TEST(cqlmHugeBlocks, PreparedMemoryIsFaultedInByTheHelpers) {
    if (!cqlmHugeBlocks::PreparesAhead())
        GTEST_SKIP() << "the system cannot fault in pages on request";
    const std::size_t bytes = 12 * kPage;
    unsigned char* at = FreshMemory(bytes);
    ASSERT_NE(at, nullptr);
    cqlmHugeBlocks::AdviseHuge(at, bytes);
    ASSERT_EQ(Resident(at, bytes), 0);
    cqlmHugeBlocks::Prepare(at + 1, bytes - 2); // pages only partly inside are whole ones
    EXPECT_TRUE(BecomesResident(at, bytes)) << Resident(at, bytes) << " of " << bytes;
    for (std::size_t i = 0; i < bytes; i += 4096)
        ASSERT_EQ(at[i], 0) << i;
}

// Pieces handed over from several threads at once, in bursts with pauses between (so that the
// helpers go to sleep in between and are woken again), are all faulted in.
TEST(cqlmHugeBlocks, PiecesFromSeveralThreadsInBurstsAreAllFaultedIn) {
    if (!cqlmHugeBlocks::PreparesAhead())
        GTEST_SKIP() << "the system cannot fault in pages on request";
    constexpr int kThreads = 4, kBursts = 3, kPieces = 3;
    const std::size_t bytes = std::size_t(kThreads * kBursts * kPieces) * kPage;
    unsigned char* at = FreshMemory(bytes);
    ASSERT_NE(at, nullptr);
    cqlmHugeBlocks::AdviseHuge(at, bytes);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([at, t] {
            for (int burst = 0; burst < kBursts; burst++) {
                for (int p = 0; p < kPieces; p++) {
                    const std::size_t page = std::size_t((burst * kThreads + t) * kPieces + p);
                    cqlmHugeBlocks::Prepare(at + page * kPage, kPage);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_TRUE(BecomesResident(at, bytes)) << Resident(at, bytes) << " of " << bytes;
}

// The body of NewBlocksAreMadeReadyAheadOnlyForALargeDecode, in its own process: 0 when it holds.
int ReadyAheadInAFreshProcess() {
    // Below the amount: nothing of the blocks is faulted in, even after a while.
    std::vector<unsigned char*> small;
    for (std::size_t taken = 0; taken + kPage < cqlmHugeBlocks::ReadyAheadAfter; taken += kPage)
        small.push_back(static_cast<unsigned char*>(cqlmHugeBlocks::Take(kPage)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (unsigned char* b : small) {
        if (b == nullptr || Resident(b, kPage) != 0) {
            std::fprintf(stderr, "a block of a small decode was faulted in\n");
            return 1;
        }
    }
    // Blocks after it are made ready, never written.
    const std::size_t bytes = 5 * kPage;
    unsigned char* last = nullptr;
    for (int i = 0; i < 4; i++) {
        last = static_cast<unsigned char*>(cqlmHugeBlocks::Take(bytes));
        if (last == nullptr || !BecomesResident(last, bytes)) {
            std::fprintf(stderr, "block %d was not made ready\n", i);
            return 2;
        }
    }
    // Beyond the last one (where the reserve it came from goes on), no more than the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long beyond = Resident(last + bytes, 4 * cqlmHugeBlocks::ReadyAheadBytes);
    if (beyond > static_cast<long long>(cqlmHugeBlocks::ReadyAheadBytes)) {
        std::fprintf(stderr, "%lld bytes made ready beyond the last block\n", beyond);
        return 3;
    }
    return 0;
}

// Runs body in a process of its own, where no block was taken before, and expects it to give 0;
// skipped where the system cannot fault in pages on request or blocks are plain allocations.
#define InAFreshProcessWhereBlocksAreMadeReady(body)                                                 \
    do {                                                                                             \
        if (!cqlmHugeBlocks::PreparesAhead())                                                        \
            GTEST_SKIP() << "the system cannot fault in pages on request";                           \
        if (cqlmHugeBlocks::SpareBytes() == 0) {                                                     \
            void* probe = cqlmHugeBlocks::Take(kPage);                                               \
            cqlmHugeBlocks::Give(probe, kPage);                                                      \
            if (cqlmHugeBlocks::SpareBytes() == 0)                                                   \
                GTEST_SKIP() << "plain allocations in this build";                                   \
        }                                                                                            \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                              \
        EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");                            \
    } while (false)

// A decode that takes new blocks finds them ready once it has taken ReadyAheadAfter bytes, and
// never has more than ReadyAheadBytes made ready beyond the last block it took; a smaller one
// faults in only what it writes. Run in a process of its own, where no block was taken before.
TEST(cqlmHugeBlocks, NewBlocksAreMadeReadyAheadOnlyForALargeDecode) {
    InAFreshProcessWhereBlocksAreMadeReady(ReadyAheadInAFreshProcess);
}

// The body of ExpectedMemoryIsReadyBeforeItIsTaken, in its own process: 0 when it holds.
int ExpectedInAFreshProcess() {
    // The block after this one is the next new memory of the reserve.
    auto* first = static_cast<unsigned char*>(cqlmHugeBlocks::Take(kPage));
    if (first == nullptr)
        return 1;
    unsigned char* const next = first + kPage;
    // A small decode said so: nothing is made ready, even after a while.
    cqlmHugeBlocks::Expect(cqlmHugeBlocks::ReadyAheadAfter / 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (Resident(next, cqlmHugeBlocks::ReadyAheadBytes) != 0) {
        std::fprintf(stderr, "memory was made ready for a small decode\n");
        return 2;
    }
    // A large one: the memory after the last block taken is ready before any more is taken.
    cqlmHugeBlocks::Expect(2 * cqlmHugeBlocks::ReadyAheadAfter);
    if (!BecomesResident(next, cqlmHugeBlocks::ReadyAheadBytes)) {
        std::fprintf(stderr, "%lld bytes of %zu made ready after a large decode said so\n",
                     Resident(next, cqlmHugeBlocks::ReadyAheadBytes), cqlmHugeBlocks::ReadyAheadBytes);
        return 3;
    }
    // No more than ReadyAheadBytes, however much was said to be coming.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long beyond = Resident(next + cqlmHugeBlocks::ReadyAheadBytes, 4 * cqlmHugeBlocks::ReadyAheadBytes);
    if (beyond != 0) {
        std::fprintf(stderr, "%lld bytes made ready beyond the distance ahead\n", beyond);
        return 4;
    }
    // The blocks taken next are that memory, ready as they are handed out, and as they were.
    for (std::size_t at = 0; at < cqlmHugeBlocks::ReadyAheadBytes; at += kPage) {
        auto* b = static_cast<unsigned char*>(cqlmHugeBlocks::Take(kPage));
        if (b != next + at || Resident(b, kPage) != static_cast<long long>(kPage)) {
            std::fprintf(stderr, "block at %zu not the ready memory\n", at);
            return 5;
        }
        for (std::size_t i = 0; i < kPage; i += 4096)
            if (b[i] != 0)
                return 6;
    }
    return 0;
}

// A decode that says it will take much new memory has the memory after the last block taken
// faulted in at once, before it takes any of it, and never more than ReadyAheadBytes of it; one
// that says it will take little has none. Run in a process of its own, where no block was
// taken before.
TEST(cqlmHugeBlocks, ExpectedMemoryIsReadyBeforeItIsTaken) {
    InAFreshProcessWhereBlocksAreMadeReady(ExpectedInAFreshProcess);
}

// The body of RefusedAdviceLeavesBlocksAndArraysWorking, in its own process: 0 when it holds.
int RefusedAdviceInAFreshProcess() {
    cqlmHugeBlocks::RefuseAdviceForTests();
    // Enough new blocks for the helpers to be handed some, written at both ends.
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 8; i++) {
        auto* b = static_cast<unsigned char*>(cqlmHugeBlocks::Take(2 * kPage));
        if (b == nullptr)
            return 1;
        b[0] = static_cast<unsigned char>(i);
        b[2 * kPage - 1] = static_cast<unsigned char>(i + 1);
        blocks.push_back(b);
    }
    const std::size_t bytes = 4 * kPage;
    unsigned char* mine = FreshMemory(bytes);
    cqlmHugeBlocks::AdviseHuge(mine, bytes);
    cqlmHugeBlocks::Prepare(mine, kPage);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cqlmHugeBlocks::PreparesAhead() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (cqlmHugeBlocks::PreparesAhead()) {
        std::fprintf(stderr, "the helpers did not see the refusal\n");
        return 2;
    }
    cqlmHugeBlocks::Prepare(mine + kPage, bytes - kPage);
    // A large decode saying so changes nothing either: its blocks are faulted in as written.
    cqlmHugeBlocks::Expect(4 * cqlmHugeBlocks::ReadyAheadAfter);
    auto* expected = static_cast<unsigned char*>(cqlmHugeBlocks::Take(2 * kPage));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (Resident(mine + kPage, bytes - kPage) != 0 || expected == nullptr || Resident(expected, 2 * kPage) != 0) {
        std::fprintf(stderr, "memory was faulted in after the refusal\n");
        return 3;
    }
    std::memset(expected, 0x7E, 2 * kPage);
    if (expected[0] != 0x7E || expected[2 * kPage - 1] != 0x7E)
        return 7;
    cqlmHugeBlocks::Give(expected, 2 * kPage);
    std::memset(mine, 0x3C, bytes);
    for (std::size_t i = 0; i < bytes; i += 4093)
        if (mine[i] != 0x3C)
            return 4;
    for (int i = 0; i < 8; i++) {
        if (blocks[i][0] != i || blocks[i][2 * kPage - 1] != i + 1)
            return 5;
        cqlmHugeBlocks::Give(blocks[i], 2 * kPage);
    }
    std::vector<std::uint32_t, cqlmHugeBlocks::ArrayAllocator<std::uint32_t>> table;
    for (std::uint32_t i = 0; i < (std::uint32_t(1) << 21); i++)
        table.push_back(i * 2654435761u);
    for (std::uint32_t i = 0; i < table.size(); i += 101)
        if (table[i] != i * 2654435761u)
            return 6;
    return 0;
}

// Where the system refuses the advice (no huge pages, no faulting in on request), blocks and
// arrays still work as before, only their writer faults their pages in itself: the helpers stop
// at the first refusal and Prepare then leaves memory as it is. Run in a process of its own, as
// the refusal holds for the rest of the process.
TEST(cqlmHugeBlocks, RefusedAdviceLeavesBlocksAndArraysWorking) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RefusedAdviceInAFreshProcess()), ::testing::ExitedWithCode(0), "");
}

} // namespace
