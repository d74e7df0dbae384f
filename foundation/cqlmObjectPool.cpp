#include "cqlmObjectPool.h"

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

} // namespace

cqlmObjectPool::cqlmObjectPool(std::size_t objectSize)
    : m_slotSize(SlotBytes(objectSize)), m_slotsPerChunk(int((ChunkBytes - HeadBytes()) / m_slotSize)) {
    static_assert(sizeof(Chunk) <= 64, "the chunk head fits in front of the slots");
}

cqlmObjectPool::~cqlmObjectPool() {
    std::lock_guard<std::mutex> hold(m_lock);
    while (m_partial != nullptr) {
        Chunk* c = m_partial;
        Unlink(c);
        Release(c);
    }
    if (m_current != nullptr)
        Release(m_current);
    m_current = nullptr;
    for (void* ahead : m_ahead)
        cqlmHugeBlocks::Give(ahead, ChunkBytes);
}

bool cqlmObjectPool::UsesChunks() {
#ifdef CQLM_POOL_PLAIN
    return false;
#else
    return true;
#endif
}

int cqlmObjectPool::ChunkCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_chunks;
}

long cqlmObjectPool::LiveCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_live;
}

cqlmObjectPool::Chunk* cqlmObjectPool::NewChunk() {
    void* memory = m_ahead[0];
    for (int k = 0; k + 1 < AheadChunks; k++)
        m_ahead[k] = m_ahead[k + 1];
    m_ahead[AheadChunks - 1] = nullptr;
    if (memory == nullptr)
        memory = cqlmHugeBlocks::Take(ChunkBytes);
    if (memory == nullptr)
        return nullptr;
    // A pool that fills one chunk is likely to fill more; one that needs its first may need no other.
    for (void*& ahead : m_ahead) {
        if (m_chunks == 0)
            break;
        if (ahead == nullptr && (ahead = cqlmHugeBlocks::Take(ChunkBytes)) != nullptr)
            cqlmHugeBlocks::Prepare(ahead, ChunkBytes);
    }
    m_chunks++;
    return new (memory) Chunk;
}

void cqlmObjectPool::Release(Chunk* chunk) {
    chunk->~Chunk();
    cqlmHugeBlocks::Give(chunk, ChunkBytes);
    m_chunks--;
}

void cqlmObjectPool::Unlink(Chunk* chunk) {
    if (chunk->previous != nullptr)
        chunk->previous->next = chunk->next;
    else
        m_partial = chunk->next;
    if (chunk->next != nullptr)
        chunk->next->previous = chunk->previous;
    chunk->previous = chunk->next = nullptr;
    chunk->listed = false;
}

void* cqlmObjectPool::Allocate() {
#ifdef CQLM_POOL_PLAIN
    void* plain = ::operator new(m_slotSize);
    std::lock_guard<std::mutex> count(m_lock);
    m_live++;
    return plain;
#else
    std::lock_guard<std::mutex> hold(m_lock);
    Chunk* c = m_current;
    if (c == nullptr || (c->free == nullptr && c->used == m_slotsPerChunk)) {
        // The chunk being filled is full (it is listed again once an object of it is freed).
        if (m_partial != nullptr) {
            c = m_partial;
            Unlink(c);
        } else {
            c = NewChunk();
            if (c == nullptr)
                throw std::bad_alloc();
        }
        m_current = c;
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
    m_live++;
    return slot;
#endif
}

void cqlmObjectPool::Free(void* object) {
    if (object == nullptr)
        return;
#ifdef CQLM_POOL_PLAIN
    ::operator delete(object);
    std::lock_guard<std::mutex> count(m_lock);
    m_live--;
#else
    Chunk* c = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(object) &
                                        ~(std::uintptr_t(ChunkBytes) - 1));
    std::lock_guard<std::mutex> hold(m_lock);
    FreeSlot* slot = static_cast<FreeSlot*>(object);
    slot->next = c->free;
    c->free = slot;
    c->live--;
    m_live--;
    if (c == m_current)
        return;
    if (c->live == 0) {
        if (c->listed)
            Unlink(c);
        Release(c);
    } else if (!c->listed) {
        c->next = m_partial;
        if (m_partial != nullptr)
            m_partial->previous = c;
        m_partial = c;
        c->listed = true;
    }
#endif
}
