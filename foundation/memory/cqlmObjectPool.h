#pragma once

#include <cstddef>
#include <mutex>

// Memory for objects of one size that are made by the hundred thousand and mostly go
// together: the result rows of a decode and their fields. Objects are carved from chunks of
// 2 MB that are asked to be huge pages, so filling a chunk costs one page fault instead of
// hundreds, and an object carries no allocator header. A freed object's slot returns to its
// chunk for reuse; a chunk whose objects are all freed returns to the system (except the one
// being filled). Chunks are huge blocks (cqlmHugeBlocks), whose new memory is made ready ahead of
// the blocks taken. Safe to use from several threads.
//
// A pool is made of a few shards, each with its own lock and its own chunks, and a thread
// takes its objects from the shard it was given on its first allocation, so that decoders
// filling their rows side by side, each on its own thread, do not wait for one another. An
// object freed on any thread goes back to the shard of its chunk.
//
// A thread does not take the shard's lock for every object: it takes a run of slots at a time
// from the chunk being filled and hands them out one by one, and an object it frees whose
// chunk is the one it takes from goes back to its own run. Objects freed on another thread go
// back to their chunk under the shard's lock. A thread's run goes back to its chunk when the
// thread ends or the pool is destroyed, so a chunk whose objects are all freed is still given
// back.
//
// Under the address sanitizer every object is a plain allocation, so that the sanitizer still
// sees each one's bounds and lifetime.
class cqlmObjectPool {
public:
    static constexpr std::size_t ChunkBytes = std::size_t(2) << 20;

    explicit cqlmObjectPool(std::size_t objectSize);
    ~cqlmObjectPool(); // frees the chunks; every object must have been freed
    cqlmObjectPool(const cqlmObjectPool&) = delete;
    cqlmObjectPool& operator=(const cqlmObjectPool&) = delete;

    // Memory for one object of the pool's size; throws std::bad_alloc as operator new does.
    void* Allocate();
    // Gives back memory from Allocate of this pool; null is ignored.
    void Free(void* object);

    std::size_t SlotSize() const { return m_slotSize; }
    int SlotsPerChunk() const { return m_slotsPerChunk; }
    // False in a build for the address sanitizer, where objects are plain allocations.
    static bool UsesChunks();
    int ChunkCount() const; // chunks held, the one being filled included
    long LiveCount() const; // objects allocated and not freed

    // Shards of every pool; threads are given them in turn.
    static constexpr int ShardCount = 8;

private:
    struct ThreadCache; // one thread's run of slots of one pool
    struct Chunk;
    struct FreeSlot {
        FreeSlot* next;
    };
    struct ThreadCaches; // the runs of one thread
    struct alignas(64) Shard {
        std::mutex lock;
        Chunk* current = nullptr; // the chunk new objects come from
        Chunk* partial = nullptr; // other chunks with free slots, doubly linked
        int chunks = 0;
        long live = 0;
    };

    // Slots a thread takes at a time.
    static constexpr int RunSlots = 64;
    ThreadCache* CacheOfThread(bool claim);
    void TakeLocked(Shard& shard, int index, int wanted, ThreadCache& cache);
    void Flush(ThreadCache& cache); // the caller holds the lock of the runs
    static void GiveBackLocked(Shard& shard, Chunk* chunk, FreeSlot* first, FreeSlot* last, int n);
    Chunk* NewChunk(Shard& shard, int index);
    static void Unlink(Shard& shard, Chunk* chunk);
    static void Release(Shard& shard, Chunk* chunk);

    const std::size_t m_slotSize;
    const int m_slotsPerChunk;
    mutable Shard m_shards[ShardCount];
    const unsigned long long m_id;   // never the same for two pools, never 0
    ThreadCache* m_caches = nullptr; // threads' runs of this pool, under the caches' lock
};

// The pool of one class's objects, made on first use and never destroyed, so that objects
// freed while the program exits still find it.
template <class T> cqlmObjectPool& cqlmPoolOf() {
    static cqlmObjectPool* pool = new cqlmObjectPool(sizeof(T));
    return *pool;
}

// Base of a class whose objects come from its pool (a class without subclasses of its own):
//   class Row : public cqlmPooledObject<Row> { ... };
// An object of another size (a subclass) takes the ordinary allocation.
template <class T> class cqlmPooledObject {
public:
    static void* operator new(std::size_t size) {
        return size == sizeof(T) ? cqlmPoolOf<T>().Allocate() : ::operator new(size);
    }
    static void operator delete(void* object, std::size_t size) {
        if (size == sizeof(T))
            cqlmPoolOf<T>().Free(object);
        else
            ::operator delete(object);
    }
};
