#include "cqlmObjectPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Objects across several chunks: each slot is its own, aligned, and keeps what was written
// into it; freeing every object gives the chunks back but the one being filled.
TEST(ObjectPool, SlotsAcrossChunks) {
    for (std::size_t size : {std::size_t(1), std::size_t(24), std::size_t(176), std::size_t(460)}) {
        cqlmObjectPool pool(size);
        EXPECT_GE(pool.SlotSize(), size);
        const int n = 3 * pool.SlotsPerChunk() + 7;
        std::vector<unsigned char*> objects;
        for (int i = 0; i < n; i++) {
            auto* p = static_cast<unsigned char*>(pool.Allocate());
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
            std::memset(p, i & 0xFF, size);
            objects.push_back(p);
        }
        EXPECT_EQ(pool.LiveCount(), n);
        if (cqlmObjectPool::UsesChunks()) {
            EXPECT_EQ(pool.ChunkCount(), 4);
        }
        std::vector<unsigned char*> sorted = objects;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); i++)
            ASSERT_GE(sorted[i] - sorted[i - 1], std::ptrdiff_t(size)) << "overlapping slots";
        for (int i = 0; i < n; i++)
            for (std::size_t k = 0; k < size; k++)
                ASSERT_EQ(objects[size_t(i)][k], i & 0xFF);

        // Free in a shuffled order, then make as many again: the freed slots are used.
        std::mt19937 random(7);
        std::shuffle(objects.begin(), objects.end(), random);
        for (size_t i = 0; i < objects.size() / 2; i++)
            pool.Free(objects[i]);
        objects.erase(objects.begin(), objects.begin() + std::ptrdiff_t(objects.size() / 2));
        const int chunks = pool.ChunkCount();
        while (int(objects.size()) < n)
            objects.push_back(static_cast<unsigned char*>(pool.Allocate()));
        EXPECT_LE(pool.ChunkCount(), chunks + 1);
        for (unsigned char* p : objects)
            pool.Free(p);
        pool.Free(nullptr);
        EXPECT_EQ(pool.LiveCount(), 0);
        EXPECT_LE(pool.ChunkCount(), 1);
    }
}

struct Pooled : cqlmPooledObject<Pooled> {
    virtual ~Pooled() = default;
    double value[5] = {};
};

struct Larger : Pooled {
    double more[40] = {};
};

// A pooled class's objects come from its pool; a subclass of another size, deleted through the
// base, takes the ordinary allocation both ways.
TEST(ObjectPool, PooledClass) {
    const long before = cqlmPoolOf<Pooled>().LiveCount();
    std::vector<Pooled*> objects;
    for (int i = 0; i < 1000; i++)
        objects.push_back(i % 3 ? new Pooled : new Larger);
    EXPECT_EQ(cqlmPoolOf<Pooled>().LiveCount(), before + 666);
    for (Pooled* p : objects)
        delete p;
    EXPECT_EQ(cqlmPoolOf<Pooled>().LiveCount(), before);
}

// Threads that make and free objects at once leave the pool consistent.
TEST(ObjectPool, SeveralThreads) {
    cqlmObjectPool pool(64);
    auto work = [&pool](int seed) {
        std::mt19937 random{unsigned(seed)};
        std::vector<void*> held;
        for (int i = 0; i < 20000; i++) {
            if (held.empty() || random() % 3 != 0) {
                held.push_back(pool.Allocate());
                std::memset(held.back(), seed, 64);
            } else {
                size_t k = random() % held.size();
                pool.Free(held[k]);
                held[k] = held.back();
                held.pop_back();
            }
        }
        for (void* p : held)
            pool.Free(p);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(work, t + 1);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(pool.LiveCount(), 0);
    // Each thread's shard keeps the chunk it was filling, no other.
    EXPECT_LE(pool.ChunkCount(), 4);
}

// Objects made on several threads at once and freed on another (as a window deletes the
// decoders that filled their rows side by side) go back to their chunks: every slot distinct
// and intact meanwhile, the chunks returned once empty.
TEST(ObjectPool, FreedOnAnotherThread) {
    cqlmObjectPool pool(48);
    const int perThread = 2 * pool.SlotsPerChunk() + 11;
    std::vector<std::vector<unsigned char*>> made(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&pool, &made, t, perThread] {
            for (int i = 0; i < perThread; i++) {
                auto* p = static_cast<unsigned char*>(pool.Allocate());
                std::memset(p, t + 1, 48);
                made[size_t(t)].push_back(p);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(pool.LiveCount(), 4L * perThread);
    std::set<unsigned char*> distinct;
    for (int t = 0; t < 4; t++)
        for (unsigned char* p : made[size_t(t)]) {
            distinct.insert(p);
            for (int k = 0; k < 48; k++)
                ASSERT_EQ(p[k], t + 1) << "a slot was handed out twice";
        }
    EXPECT_EQ(distinct.size(), size_t(4) * size_t(perThread));
    for (auto& objects : made)
        for (unsigned char* p : objects)
            pool.Free(p);
    EXPECT_EQ(pool.LiveCount(), 0);
    if (cqlmObjectPool::UsesChunks()) {
        EXPECT_LE(pool.ChunkCount(), 4);
        // The freed slots serve again: as many objects again need no more chunks than that.
        std::vector<void*> again;
        for (int i = 0; i < perThread; i++)
            again.push_back(pool.Allocate());
        EXPECT_LE(pool.ChunkCount(), 4 + 3);
        for (void* p : again)
            pool.Free(p);
    }
}

// One thread goes on making objects while another frees them as they come: no slot is handed
// out again while its object lives, and every chunk but the one being filled goes back once all
// are freed.
TEST(ObjectPool, FreedElsewhereWhileMaking) {
    cqlmObjectPool pool(40);
    const int n = 3 * pool.SlotsPerChunk() + 17;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<unsigned*, unsigned>> passed;
    bool done = false;
    std::vector<unsigned*> kept; // every seventh object stays with the maker until the end
    std::thread maker([&] {
        for (int i = 0; i < n; i++) {
            auto* p = static_cast<unsigned*>(pool.Allocate());
            for (int k = 0; k < 10; k++)
                p[k] = unsigned(i);
            if (i % 7 == 0) {
                kept.push_back(p);
                continue;
            }
            std::lock_guard<std::mutex> hold(lock);
            passed.emplace_back(p, unsigned(i));
            ready.notify_one();
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        ready.notify_one();
    });
    int freed = 0;
    bool intact = true;
    for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return done || !passed.empty(); });
        if (passed.empty())
            break;
        auto [p, value] = passed.front();
        passed.pop_front();
        hold.unlock();
        for (int k = 0; k < 10; k++)
            intact = intact && p[k] == value;
        pool.Free(p);
        freed++;
    }
    maker.join();
    EXPECT_TRUE(intact) << "a slot was handed out again while its object lived";
    EXPECT_EQ(freed + int(kept.size()), n);
    EXPECT_EQ(pool.LiveCount(), long(kept.size()));
    for (size_t i = 0; i < kept.size(); i++)
        for (int k = 0; k < 10; k++)
            ASSERT_EQ(kept[i][k], unsigned(7 * i));
    for (unsigned* p : kept)
        pool.Free(p);
    EXPECT_EQ(pool.LiveCount(), 0);
    if (cqlmObjectPool::UsesChunks()) {
        EXPECT_LE(pool.ChunkCount(), 1);
    }
}

// Threads that end while holding slots taken for later objects give them back: objects counted
// are only those made, and once all are freed each shard keeps one chunk at most, also where a
// later thread shares a shard with one that ended before.
TEST(ObjectPool, ThreadEndsHoldingSlots) {
    cqlmObjectPool pool(64);
    const int perThread = pool.SlotsPerChunk() + 5;
    const int threads = cqlmObjectPool::ShardCount + 1; // two of them share a shard
    std::vector<std::vector<void*>> made{size_t(threads)};
    for (int t = 0; t < threads; t++) {
        std::thread([&pool, &made, t, perThread] {
            for (int i = 0; i < perThread; i++)
                made[size_t(t)].push_back(pool.Allocate());
        }).join();
        EXPECT_EQ(pool.LiveCount(), long(t + 1) * perThread);
    }
    for (auto& objects : made)
        for (void* p : objects)
            pool.Free(p);
    EXPECT_EQ(pool.LiveCount(), 0);
    if (cqlmObjectPool::UsesChunks()) {
        EXPECT_LE(pool.ChunkCount(), cqlmObjectPool::ShardCount);
    }
}

} // namespace
