#include "cqlmHugeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define CQLM_HUGE_BLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CQLM_HUGE_BLOCKS_POISON 1
#endif
#endif

#ifdef CQLM_HUGE_BLOCKS_POISON
#include <sanitizer/asan_interface.h>
// A block held for reuse is poisoned, so that the address sanitizer reports
// any use of it between Give and the next Take.
#define CQLM_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define CQLM_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define CQLM_POISON(block, bytes) ((void)(block), (void)(bytes))
#define CQLM_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace cqlmHugeBlocks {

namespace {

struct Spare {
    void* block;
    std::size_t bytes;
};

struct SpareList {
    std::mutex lock;
    std::vector<Spare> blocks; // the last given back last
    std::size_t bytes = 0;
};

// Made on first use and never destroyed, so that blocks given back while the program exits
// still find it.
SpareList& Spares() {
    static SpareList* list = new SpareList;
    return *list;
}

// Maps bytes (a multiple of PageBytes) aligned to PageBytes, advised to be huge pages.
char* MapAligned(std::size_t bytes) {
    // More than the size is mapped so that an aligned block lies inside; the rest is unmapped.
    const std::size_t mapped = bytes + PageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + PageBytes - 1) & ~(std::uintptr_t(PageBytes) - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (aligned + bytes < start + mapped)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + mapped - aligned - bytes);
    char* block = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, bytes, MADV_HUGEPAGE); // only advice: failure changes nothing
#endif
    return block;
}

// Address space for new blocks, mapped ReserveBytes at a time: mapping takes the process's
// memory map for writing, which waits for every helper faulting in a page meanwhile, so a
// decode that takes block after block would wait at each one. Pages of the reserve not yet
// handed out are never written, so they take no memory.
constexpr std::size_t ReserveBytes = std::size_t(256) << 20;

struct Reserve {
    std::mutex lock;
    char* next = nullptr;     // the start of the next block
    char* end = nullptr;      // of the reserve
    char* prepared = nullptr; // the end of what was handed to the helpers to fault in
    std::size_t taken = 0;    // bytes of new blocks handed out
};

// New memory of the reserve that is faulted in ahead of the blocks taken from it: a decode that
// takes block after block then finds each one ready, instead of faulting every huge page of it
// in itself, as it writes there. Small against what a decode that takes new blocks uses, and
// only once the blocks taken show a large decode: a small one is not made larger by memory it
// never uses.
constexpr std::size_t ReadyAheadBytes = std::size_t(8) << 20;
constexpr std::size_t ReadyAheadAfter = std::size_t(48) << 20;

void HandToHelpers(char* at, std::size_t bytes);

Reserve& TheReserve() {
    static Reserve* reserve = new Reserve;
    return *reserve;
}

void* NewBlock(std::size_t bytes) {
    if (bytes > ReserveBytes / 4)
        return MapAligned(bytes);
    Reserve& r = TheReserve();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.next == nullptr || std::size_t(r.end - r.next) < bytes) {
        char* fresh = MapAligned(ReserveBytes);
        if (fresh == nullptr)
            return MapAligned(bytes); // no room for a whole reserve: the block alone
        // The rest of the reserve before stays mapped and unused: it holds no memory.
        r.next = fresh;
        r.end = fresh + ReserveBytes;
        r.prepared = fresh;
    }
    char* block = r.next;
    r.next += bytes;
    r.taken += bytes;
    // The block itself, if it was not yet, and the memory after it.
    char* const ready = std::min(r.end, r.next + ReadyAheadBytes);
    if (r.taken >= ReadyAheadAfter && ready > r.prepared) {
        char* const from = std::max(r.prepared, block);
        r.prepared = ready;
        HandToHelpers(from, std::size_t(ready - from));
    }
    return block;
}

// Pieces of blocks to fault in, and the helper threads that do it: started on first use and
// never stopped, like the list of spare blocks.
class Helpers {
public:
    static Helpers& Get() {
        static Helpers* helpers = new Helpers;
        return *helpers;
    }

    void Add(char* at, std::size_t bytes) {
        if (!m_working.load(std::memory_order_relaxed))
            return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (std::size_t done = 0; done < bytes; done += PageBytes)
                m_pieces.push_back({at + done, std::min(PageBytes, bytes - done)});
            Start(m_pieces.size());
        }
        m_ready.notify_all();
    }

private:
    struct Piece {
        char* at;
        std::size_t bytes;
    };

    // As many threads as pieces wait, up to half the processor's cores (at least one, at most
    // four): starting a thread costs about as much as faulting in a huge page, so a small
    // decode's page or two gets one helper, not four. Threads once started stay.
    void Start(std::size_t waiting) {
        // Asked once: the system reads a file to answer.
        static const unsigned most = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        while (m_threads < most && m_threads < waiting && !m_failed) {
            try {
                std::thread(&Helpers::Work, this).detach();
                m_threads++;
            } catch (...) {
                m_failed = true; // fewer helpers, or none: the writer faults its pages in itself
            }
        }
    }

    void Work() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_ready.wait(hold, [this] { return !m_pieces.empty(); });
                piece = m_pieces.front();
                m_pieces.pop_front();
            }
#ifdef MADV_POPULATE_WRITE
            // A block given back and unmapped meanwhile fails here, harmlessly.
            if (madvise(piece.at, piece.bytes, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
                m_working.store(false, std::memory_order_relaxed); // the system cannot do it
#else
            m_working.store(false, std::memory_order_relaxed);
#endif
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Piece> m_pieces;
    std::size_t m_threads = 0;
    bool m_failed = false; // a thread could not be started: no more are tried
    std::atomic<bool> m_working{true};
};

void HandToHelpers(char* at, std::size_t bytes) {
    Helpers::Get().Add(at, bytes);
}

} // namespace

void AdviseHuge(void* at, std::size_t bytes) {
    const auto begin = (reinterpret_cast<uintptr_t>(at) + PageBytes - 1) / PageBytes * PageBytes;
    const auto end = (reinterpret_cast<uintptr_t>(at) + bytes) / PageBytes * PageBytes;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void Prepare(void* at, std::size_t bytes) {
    if (at == nullptr || bytes == 0)
        return;
    // Whole system pages: a block from Take is made of them.
    constexpr std::uintptr_t page = 4096;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
    Helpers::Get().Add(reinterpret_cast<char*>(from), to - from);
}

void* Take(std::size_t bytes) {
    if (bytes == 0 || bytes % PageBytes != 0)
        return nullptr;
    {
        SpareList& s = Spares();
        std::lock_guard<std::mutex> hold(s.lock);
        for (std::size_t k = s.blocks.size(); k-- > 0;) {
            if (s.blocks[k].bytes != bytes)
                continue;
            void* block = s.blocks[k].block;
            s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(k));
            s.bytes -= bytes;
            CQLM_UNPOISON(block, bytes);
            return block;
        }
    }
    return NewBlock(bytes);
}

void Give(void* block, std::size_t bytes) {
    if (block == nullptr)
        return;
    SpareList& s = Spares();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.bytes + bytes <= SpareLimit) {
            try {
                s.blocks.push_back({block, bytes});
            } catch (...) {
                // No room to list it: it goes back to the system below.
            }
            if (!s.blocks.empty() && s.blocks.back().block == block) {
                s.bytes += bytes;
                CQLM_POISON(block, bytes);
#ifdef MADV_FREE
                // The contents are not needed: the system may reclaim the pages when short.
                madvise(block, bytes, MADV_FREE);
#endif
                return;
            }
        }
    }
    munmap(block, bytes);
}

void* TakeArray(std::size_t bytes) {
    if (bytes < LargeArrayBytes)
        return ::operator new(bytes);
    const std::size_t whole = RoundUp(bytes);
    auto* array = static_cast<char*>(Take(whole));
    if (array == nullptr)
        throw std::bad_alloc();
    CQLM_POISON(array + bytes, whole - bytes); // past the array's end
    return array;
}

void GiveArray(void* array, std::size_t bytes) noexcept {
    if (array == nullptr)
        return;
    if (bytes < LargeArrayBytes) {
        ::operator delete(array);
        return;
    }
    const std::size_t whole = RoundUp(bytes);
    CQLM_UNPOISON(static_cast<char*>(array) + bytes, whole - bytes);
    Give(array, whole);
}

std::size_t SpareBytes() {
    SpareList& s = Spares();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.bytes;
}

} // namespace cqlmHugeBlocks
