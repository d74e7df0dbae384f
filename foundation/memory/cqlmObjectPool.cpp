#include "cqlmObjectPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "cqlmHugeBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define CQLM_POOL_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CQLM_POOL_PLAIN 1
#endif
#endif

// The head of a chunk; its slots follow.
struct cqlmObjectPool::Chunk {
    FreeSlot* free = nullptr; // slots given back
    int used = 0;             // slots handed out from the never-used end
    int live = 0;             // objects of this chunk not freed
    Chunk* previous = nullptr;
    Chunk* next = nullptr;
    int shard = 0;       // the shard that owns it
    bool listed = false; // in the list of chunks with free slots
};

// A run of slots of one chunk that one thread hands out without the shard's lock: slots freed
// into it, then never-used slots from bump to bumpEnd. They count as live in their chunk, so
// the chunk stays while the run holds any.
struct cqlmObjectPool::ThreadCache {
    std::atomic<unsigned long long> id{0}; // the pool's; 0 while the entry is unused
    FreeSlot* slots = nullptr;
    char* bump = nullptr;
    char* bumpEnd = nullptr;
    Chunk* chunk = nullptr;
    std::atomic<long> held{0}; // slots in the run; written by its thread only
    cqlmObjectPool* pool = nullptr;
    ThreadCache* previous = nullptr; // in the pool's list of runs
    ThreadCache* next = nullptr;

    void Held(long change) {
        held.store(held.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
    }
};

// A thread's runs, one for each pool it allocates from (a thread that uses more pools than
// this takes the lock for the rest); given back to their pools when the thread ends.
struct cqlmObjectPool::ThreadCaches {
    ThreadCache entries[8];
    ~ThreadCaches();
};

namespace {

// Guards the lists of runs, the claiming of a thread's entries and the giving back of runs.
// Made on first use and never destroyed, like the pools of classes.
std::mutex& RunsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::atomic<unsigned long long> g_nextPoolId{1};

// Set once the calling thread's runs are given back as it ends: later objects take the lock.
thread_local bool t_runsGone = false;

// The run this thread found last for a pool, by the pool's number, so that making an object
// does not search the thread's runs. Pool numbers are never reused, so an entry of a pool
// destroyed meanwhile matches no pool.
struct LastRun {
    unsigned long long id;
    void* cache;
};
constexpr int kLastRuns = 8;
thread_local LastRun t_lastRuns[kLastRuns];

[[maybe_unused]] void* LastRunOf(unsigned long long id) {
    const LastRun& last = t_lastRuns[id % kLastRuns];
    return last.id == id ? last.cache : nullptr;
}

constexpr std::size_t kAlign = alignof(std::max_align_t);

std::size_t SlotBytes(std::size_t objectSize) {
    std::size_t n = objectSize < sizeof(void*) ? sizeof(void*) : objectSize;
    return (n + kAlign - 1) / kAlign * kAlign;
}

std::size_t HeadBytes() {
    return (64 + kAlign - 1) / kAlign * kAlign; // room for the chunk head
}

// The shard of the calling thread, the same in every pool: threads are given the shards in
// turn as they first allocate.
int ThreadShard() {
    static std::atomic<unsigned> next{0};
    thread_local const int mine =
        int(next.fetch_add(1, std::memory_order_relaxed) % cqlmObjectPool::ShardCount);
    return mine;
}

} // namespace

cqlmObjectPool::ThreadCaches::~ThreadCaches() {
    t_runsGone = true;
    for (LastRun& last : t_lastRuns)
        last = LastRun{0, nullptr};
    std::lock_guard<std::mutex> hold(RunsLock());
    for (ThreadCache& cache : entries) {
        if (cache.id.load(std::memory_order_relaxed) == 0)
            continue;
        cache.pool->Flush(cache);
        if (cache.previous != nullptr)
            cache.previous->next = cache.next;
        else
            cache.pool->m_caches = cache.next;
        if (cache.next != nullptr)
            cache.next->previous = cache.previous;
        cache.id.store(0, std::memory_order_relaxed);
    }
}

cqlmObjectPool::cqlmObjectPool(std::size_t objectSize)
    : m_slotSize(SlotBytes(objectSize)), m_slotsPerChunk(int((ChunkBytes - HeadBytes()) / m_slotSize)),
      m_id(g_nextPoolId.fetch_add(1, std::memory_order_relaxed)) {
    static_assert(sizeof(Chunk) <= 64, "the chunk head fits in front of the slots");
}

cqlmObjectPool::~cqlmObjectPool() {
    {
        // The threads' runs go back to their chunks, which are then released below.
        std::lock_guard<std::mutex> hold(RunsLock());
        for (ThreadCache* cache = m_caches; cache != nullptr; cache = cache->next) {
            Flush(*cache);
            cache->id.store(0, std::memory_order_relaxed);
        }
        m_caches = nullptr;
    }
    for (Shard& shard : m_shards) {
        std::lock_guard<std::mutex> hold(shard.lock);
        while (shard.partial != nullptr) {
            Chunk* c = shard.partial;
            Unlink(shard, c);
            Release(shard, c);
        }
        if (shard.current != nullptr)
            Release(shard, shard.current);
        shard.current = nullptr;
    }
}

bool cqlmObjectPool::UsesChunks() {
#ifdef CQLM_POOL_PLAIN
    return false;
#else
    return true;
#endif
}

int cqlmObjectPool::ChunkCount() const {
    int n = 0;
    for (Shard& shard : m_shards) {
        std::lock_guard<std::mutex> hold(shard.lock);
        n += shard.chunks;
    }
    return n;
}

long cqlmObjectPool::LiveCount() const {
    long n = 0;
    std::lock_guard<std::mutex> runs(RunsLock());
    for (const ThreadCache* cache = m_caches; cache != nullptr; cache = cache->next)
        n -= cache->held.load(std::memory_order_relaxed);
    for (Shard& shard : m_shards) {
        std::lock_guard<std::mutex> hold(shard.lock);
        n += shard.live;
    }
    return n;
}

cqlmObjectPool::Chunk* cqlmObjectPool::NewChunk(Shard& shard, int index) {
    void* memory = cqlmHugeBlocks::Take(ChunkBytes);
    if (memory == nullptr)
        return nullptr;
    shard.chunks++;
    Chunk* c = new (memory) Chunk;
    c->shard = index;
    return c;
}

void cqlmObjectPool::Release(Shard& shard, Chunk* chunk) {
    chunk->~Chunk();
    cqlmHugeBlocks::Give(chunk, ChunkBytes);
    shard.chunks--;
}

void cqlmObjectPool::Unlink(Shard& shard, Chunk* chunk) {
    if (chunk->previous != nullptr)
        chunk->previous->next = chunk->next;
    else
        shard.partial = chunk->next;
    if (chunk->next != nullptr)
        chunk->next->previous = chunk->previous;
    chunk->previous = chunk->next = nullptr;
    chunk->listed = false;
}

cqlmObjectPool::ThreadCache* cqlmObjectPool::CacheOfThread(bool claim) {
    LastRun& last = t_lastRuns[m_id % kLastRuns];
    if (last.id == m_id)
        return static_cast<ThreadCache*>(last.cache);
    if (t_runsGone)
        return nullptr;
    thread_local ThreadCaches caches;
    for (ThreadCache& cache : caches.entries) {
        if (cache.id.load(std::memory_order_relaxed) == m_id) {
            last = LastRun{m_id, &cache};
            return &cache;
        }
    }
    if (!claim)
        return nullptr;
    std::lock_guard<std::mutex> hold(RunsLock());
    for (ThreadCache& cache : caches.entries) {
        if (cache.id.load(std::memory_order_relaxed) != 0)
            continue;
        cache.slots = nullptr;
        cache.bump = cache.bumpEnd = nullptr;
        cache.chunk = nullptr;
        cache.held.store(0, std::memory_order_relaxed);
        cache.pool = this;
        cache.previous = nullptr;
        cache.next = m_caches;
        if (m_caches != nullptr)
            m_caches->previous = &cache;
        m_caches = &cache;
        cache.id.store(m_id, std::memory_order_relaxed);
        last = LastRun{m_id, &cache};
        return &cache;
    }
    return nullptr;
}

void cqlmObjectPool::TakeLocked(Shard& shard, int index, int wanted, ThreadCache& cache) {
    Chunk* c = shard.current;
    if (c == nullptr || (c->free == nullptr && c->used == m_slotsPerChunk)) {
        // The chunk being filled is full (it is listed again once an object of it is freed).
        if (shard.partial != nullptr) {
            c = shard.partial;
            Unlink(shard, c);
        } else {
            c = NewChunk(shard, index);
            if (c == nullptr)
                throw std::bad_alloc();
        }
        shard.current = c;
    }
    int n = 0;
    cache.chunk = c;
    cache.slots = c->free;
    FreeSlot* last = nullptr;
    for (FreeSlot* slot = c->free; slot != nullptr && n < wanted; slot = slot->next, n++)
        last = slot;
    if (last != nullptr) {
        c->free = last->next;
        last->next = nullptr;
    }
    const int fresh = std::min(wanted - n, m_slotsPerChunk - c->used);
    cache.bump = reinterpret_cast<char*>(c) + HeadBytes() + std::size_t(c->used) * m_slotSize;
    cache.bumpEnd = cache.bump + std::size_t(fresh) * m_slotSize;
    c->used += fresh;
    n += fresh;
    c->live += n;
    shard.live += n;
    cache.held.store(n, std::memory_order_relaxed);
}

void cqlmObjectPool::Flush(ThreadCache& cache) {
    if (cache.held.load(std::memory_order_relaxed) == 0)
        return;
    FreeSlot* first = cache.slots;
    FreeSlot* last = nullptr;
    int n = 0;
    for (FreeSlot* slot = first; slot != nullptr; slot = slot->next, n++)
        last = slot;
    for (char* at = cache.bump; at != cache.bumpEnd; at += m_slotSize, n++) {
        FreeSlot* slot = reinterpret_cast<FreeSlot*>(at);
        slot->next = first;
        first = slot;
        if (last == nullptr)
            last = slot;
    }
    cache.slots = nullptr;
    cache.bump = cache.bumpEnd = nullptr;
    cache.held.store(0, std::memory_order_relaxed);
    Shard& shard = m_shards[cache.chunk->shard];
    std::lock_guard<std::mutex> hold(shard.lock);
    GiveBackLocked(shard, cache.chunk, first, last, n);
}

void cqlmObjectPool::GiveBackLocked(Shard& shard, Chunk* c, FreeSlot* first, FreeSlot* last, int n) {
    last->next = c->free;
    c->free = first;
    c->live -= n;
    shard.live -= n;
    if (c == shard.current)
        return;
    if (c->live == 0) {
        if (c->listed)
            Unlink(shard, c);
        Release(shard, c);
    } else if (!c->listed) {
        c->next = shard.partial;
        if (shard.partial != nullptr)
            shard.partial->previous = c;
        shard.partial = c;
        c->listed = true;
    }
}

void* cqlmObjectPool::Allocate() {
#ifdef CQLM_POOL_PLAIN
    Shard& shard = m_shards[ThreadShard()];
    void* plain = ::operator new(m_slotSize);
    std::lock_guard<std::mutex> count(shard.lock);
    shard.live++;
    return plain;
#else
    ThreadCache* cache = static_cast<ThreadCache*>(LastRunOf(m_id));
    if (cache == nullptr)
        cache = CacheOfThread(true);
    if (cache == nullptr) {
        // No run for this thread: one slot under the lock.
        ThreadCache one;
        const int index = ThreadShard();
        std::lock_guard<std::mutex> hold(m_shards[index].lock);
        TakeLocked(m_shards[index], index, 1, one);
        return one.slots != nullptr ? static_cast<void*>(one.slots) : one.bump;
    }
    for (;;) {
        if (FreeSlot* slot = cache->slots) {
            cache->slots = slot->next;
            cache->Held(-1);
            return slot;
        }
        if (cache->bump != cache->bumpEnd) {
            void* slot = cache->bump;
            cache->bump += m_slotSize;
            cache->Held(-1);
            return slot;
        }
        const int index = ThreadShard();
        std::lock_guard<std::mutex> hold(m_shards[index].lock);
        TakeLocked(m_shards[index], index, RunSlots, *cache);
    }
#endif
}

void cqlmObjectPool::Free(void* object) {
    if (object == nullptr)
        return;
#ifdef CQLM_POOL_PLAIN
    ::operator delete(object);
    // Counted against the freeing thread's shard: only the sum means anything.
    Shard& shard = m_shards[ThreadShard()];
    std::lock_guard<std::mutex> count(shard.lock);
    shard.live--;
#else
    Chunk* c = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(object) &
                                        ~(std::uintptr_t(ChunkBytes) - 1));
    FreeSlot* slot = static_cast<FreeSlot*>(object);
    // An object of the chunk this thread's run comes from joins the run.
    ThreadCache* cache = static_cast<ThreadCache*>(LastRunOf(m_id));
    if (cache == nullptr)
        cache = CacheOfThread(false);
    if (cache != nullptr && cache->chunk == c) {
        slot->next = cache->slots;
        cache->slots = slot;
        cache->Held(1);
        return;
    }
    // The chunk's shard does not change while it holds objects.
    Shard& shard = m_shards[c->shard];
    std::lock_guard<std::mutex> hold(shard.lock);
    GiveBackLocked(shard, c, slot, slot, 1);
#endif
}
