#include "cqlmObjectPool.h"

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

namespace {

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

cqlmObjectPool::cqlmObjectPool(std::size_t objectSize)
    : m_slotSize(SlotBytes(objectSize)), m_slotsPerChunk(int((ChunkBytes - HeadBytes()) / m_slotSize)) {
    static_assert(sizeof(Chunk) <= 64, "the chunk head fits in front of the slots");
}

cqlmObjectPool::~cqlmObjectPool() {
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
        for (void* ahead : shard.ahead)
            cqlmHugeBlocks::Give(ahead, ChunkBytes);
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
    for (Shard& shard : m_shards) {
        std::lock_guard<std::mutex> hold(shard.lock);
        n += shard.live;
    }
    return n;
}

cqlmObjectPool::Chunk* cqlmObjectPool::NewChunk(Shard& shard, int index) {
    void* memory = shard.ahead[0];
    for (int k = 0; k + 1 < AheadChunks; k++)
        shard.ahead[k] = shard.ahead[k + 1];
    shard.ahead[AheadChunks - 1] = nullptr;
    if (memory == nullptr)
        memory = cqlmHugeBlocks::Take(ChunkBytes);
    if (memory == nullptr)
        return nullptr;
    // A shard that fills one chunk is likely to fill more; one that needs its first may need no other.
    for (void*& ahead : shard.ahead) {
        if (shard.chunks == 0)
            break;
        if (ahead == nullptr && (ahead = cqlmHugeBlocks::Take(ChunkBytes)) != nullptr)
            cqlmHugeBlocks::Prepare(ahead, ChunkBytes);
    }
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

void* cqlmObjectPool::Allocate() {
    const int index = ThreadShard();
    Shard& shard = m_shards[index];
#ifdef CQLM_POOL_PLAIN
    void* plain = ::operator new(m_slotSize);
    std::lock_guard<std::mutex> count(shard.lock);
    shard.live++;
    return plain;
#else
    std::lock_guard<std::mutex> hold(shard.lock);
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
    void* slot;
    if (c->free != nullptr) {
        slot = c->free;
        c->free = c->free->next;
    } else {
        slot = reinterpret_cast<char*>(c) + HeadBytes() + std::size_t(c->used) * m_slotSize;
        c->used++;
    }
    c->live++;
    shard.live++;
    return slot;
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
    // The chunk's shard does not change while it holds objects.
    Shard& shard = m_shards[c->shard];
    std::lock_guard<std::mutex> hold(shard.lock);
    FreeSlot* slot = static_cast<FreeSlot*>(object);
    slot->next = c->free;
    c->free = slot;
    c->live--;
    shard.live--;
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
#endif
}
