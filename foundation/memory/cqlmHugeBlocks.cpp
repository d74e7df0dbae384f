#include "cqlmHugeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "cqlmParallel.h"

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

// Set by tests: the system is taken to refuse all advice, as one without it does.
std::atomic<bool> g_refused{false};

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = -1; // not known here: refused as the system would
#endif

// madvise, or its refusal (EINVAL) where the advice is not known.
int Advise(void* at, std::size_t bytes, int advice) {
    if (advice < 0 || g_refused.load(std::memory_order_relaxed)) {
        errno = EINVAL;
        return -1;
    }
    return madvise(at, bytes, advice);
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
    Advise(block, bytes, MADV_HUGEPAGE); // only advice: failure changes nothing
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
    std::size_t expected = 0; // bytes decodes said they would take (Expect)
};

// New memory of the reserve that is faulted in ahead of the blocks taken from it: a decode that
// takes block after block then finds each one ready, instead of faulting every huge page of it
// in itself, as it writes there. Nothing before ReadyAheadAfter bytes have been taken (or said
// to be coming), so that a small decode is not made larger by memory it never uses; then half of
// that, up to ReadyAheadBytes, so that what a decode may leave unused is small against what it
// uses.

// How far ahead of the blocks taken new memory is made ready, once taken bytes have been.
constexpr std::size_t ReadyAhead(std::size_t taken) {
    if (taken < ReadyAheadAfter)
        return 0;
    return std::min(ReadyAheadBytes, taken / 2 / PageBytes * PageBytes);
}

void HandToHelpers(char* at, std::size_t bytes);

Reserve& TheReserve() {
    static Reserve* reserve = new Reserve;
    return *reserve;
}

// A new reserve for blocks; the caller holds its lock. The rest of the reserve before stays
// mapped and unused: it holds no memory.
bool NewReserve(Reserve& r) {
    char* fresh = MapAligned(ReserveBytes);
    if (fresh == nullptr)
        return false;
    r.next = fresh;
    r.end = fresh + ReserveBytes;
    r.prepared = fresh;
    return true;
}

// The bytes that count for how far ahead new memory is made ready: those taken and those said to
// be coming.
std::size_t Counted(const Reserve& r) {
    return r.taken + std::min(r.expected, ~std::size_t(0) - r.taken);
}

// Hands the helpers the memory from `from` (the block just taken, or the next one) to as far
// ahead of the next block as is made ready, less what they were handed before; the caller holds
// the reserve's lock.
void ReadyAheadFrom(Reserve& r, char* from) {
    const std::size_t ahead = ReadyAhead(Counted(r));
    if (ahead == 0)
        return;
    char* const ready = std::min(r.end, r.next + ahead);
    from = std::max(r.prepared, from);
    if (ready <= from)
        return;
    r.prepared = ready;
    HandToHelpers(from, std::size_t(ready - from));
}

void* NewBlock(std::size_t bytes) {
    if (bytes > ReserveBytes / 4)
        return MapAligned(bytes);
    Reserve& r = TheReserve();
    std::lock_guard<std::mutex> hold(r.lock);
    if ((r.next == nullptr || std::size_t(r.end - r.next) < bytes) && !NewReserve(r))
        return MapAligned(bytes); // no room for a whole reserve: the block alone
    char* block = r.next;
    r.next += bytes;
    r.taken += bytes;
    // The block itself, if it was not yet, and the memory after it.
    ReadyAheadFrom(r, block);
    return block;
}

// Pieces of blocks to fault in, and the helper threads that do it: started on first use and
// never stopped, like the list of spare blocks.
//
// The writer that hands pieces over never waits for a helper: it takes the list's lock only to
// add to the list (a helper holds it only to take a piece off), wakes a helper with a semaphore
// (a condition variable's broadcast may wait until the helpers woken before have run), and
// starts no thread itself but the first one: a new thread's stack is new address space, whose
// mapping waits for every helper faulting in a page meanwhile. Helpers start the others.
//
// Waking a thread costs the waker a system call, and on a virtual machine an interrupt of
// another processor, so the writer wakes one sleeping helper at most, and none while all are
// awake (they look at the list before they sleep); a helper that takes a piece off while more
// wait wakes the next one.
class Helpers {
public:
    static Helpers& Get() {
        static Helpers* helpers = new Helpers;
        return *helpers;
    }

    void Add(char* at, std::size_t bytes) {
        if (!Working() || bytes == 0)
            return;
        bool first = false;
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_failed && m_threads == 0)
                return; // no helper could be started: nothing would take the pieces
            for (std::size_t done = 0; done < bytes; done += PageBytes)
                m_pieces.push_back({at + done, std::min(PageBytes, bytes - done)});
            first = m_threads == 0 && Claim();
            wake = WakeOneLocked();
        }
        if (wake)
            m_wake.release();
        if (first)
            Start();
    }

    bool Working() const { return m_working.load(std::memory_order_relaxed); }

private:
    struct Piece {
        char* at;
        std::size_t bytes;
    };

    // Whether to start another thread, asked under the lock: the writer starts the first one,
    // and a helper that has taken a piece starts another while at least as many pieces still
    // wait as threads run, up to half the processor's cores (at least one, at most four).
    // Starting a thread costs about as much as faulting in a huge page, so a small decode's page
    // or two gets one helper, not four. Threads once started stay.
    bool Claim() {
        static const unsigned most = std::clamp(unsigned(cqlmParallel::ProcessorCount()) / 2, 1u, 4u);
        if (m_failed || m_threads >= most || m_pieces.size() < std::max<std::size_t>(m_threads, 1))
            return false;
        m_threads++;
        return true;
    }

    void Start() {
        try {
            std::thread(&Helpers::Work, this).detach();
        } catch (...) {
            // Fewer helpers, or none: the writer faults its pages in itself.
            std::lock_guard<std::mutex> hold(m_lock);
            m_threads--;
            m_failed = true;
        }
    }

    // Whether to wake a sleeping helper, asked under the lock: one is counted as awake from now.
    bool WakeOneLocked() {
        if (m_sleeping == 0)
            return false;
        m_sleeping--;
        return true;
    }

    void Work() {
        for (;;) {
            Piece piece;
            bool another = false;
            bool wake = false;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                while (m_pieces.empty()) {
                    m_sleeping++;
                    hold.unlock();
                    m_wake.acquire();
                    hold.lock();
                }
                piece = m_pieces.front();
                m_pieces.pop_front();
                another = Claim();
                wake = !m_pieces.empty() && WakeOneLocked();
            }
            if (wake)
                m_wake.release();
            if (another)
                Start();
            // A block given back and unmapped meanwhile fails here, harmlessly.
            if (Advise(piece.at, piece.bytes, kPopulateWrite) != 0 && errno == EINVAL)
                m_working.store(false, std::memory_order_relaxed); // the system cannot do it
        }
    }

    std::mutex m_lock;
    std::counting_semaphore<> m_wake{0}; // one release for each helper counted as woken
    std::deque<Piece> m_pieces;
    std::size_t m_threads = 0;
    std::size_t m_sleeping = 0; // helpers asleep, or about to be, and not yet woken
    bool m_failed = false; // a thread could not be started: no more are tried
    std::atomic<bool> m_working{true};
};

void HandToHelpers(char* at, std::size_t bytes) {
    Helpers::Get().Add(at, bytes);
}

} // namespace

void Expect(std::size_t bytes) {
    if (bytes == 0 || !Helpers::Get().Working())
        return;
    Reserve& r = TheReserve();
    std::lock_guard<std::mutex> hold(r.lock);
    r.expected += std::min(bytes, ~std::size_t(0) - r.expected);
    if (ReadyAhead(Counted(r)) == 0)
        return; // a small decode: nothing is mapped or handed over
    if (r.next == nullptr && !NewReserve(r))
        return;
    ReadyAheadFrom(r, r.next);
}

void AdviseHuge(void* at, std::size_t bytes) {
    const auto begin = (reinterpret_cast<uintptr_t>(at) + PageBytes - 1) / PageBytes * PageBytes;
    const auto end = (reinterpret_cast<uintptr_t>(at) + bytes) / PageBytes * PageBytes;
#ifdef MADV_HUGEPAGE
    if (end > begin)
        Advise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only advice
#endif
}

bool PreparesAhead() {
    return Helpers::Get().Working();
}

void RefuseAdviceForTests() {
    g_refused.store(true, std::memory_order_relaxed);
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
