#pragma once

#include <cstddef>
#include <new>

// Memory in whole, aligned huge pages for the big blocks a decode fills and drops: the chunks
// of result rows and the blocks of chart regions. A block given back is kept for the next
// decode (up to SpareLimit bytes in all) and the system may take its pages back meanwhile if
// it runs short, so a decode run again finds its memory ready instead of having every page
// faulted in and cleared once more. Safe to use from several threads.
//
// New blocks are carved from address space mapped in large pieces, so that taking one does not
// change the process's memory map (which would wait for the helpers below).
//
// A block that is new to the process costs a page fault and the clearing of every huge page
// when it is first written; Prepare has helper threads do that ahead of the writer, several
// pages at once, while the writer goes on with what it has.
//
// Under the address sanitizer a block held for reuse is poisoned, so that any use of it
// between Give and the next Take is reported.
namespace cqlmHugeBlocks {

constexpr std::size_t PageBytes = std::size_t(2) << 20;
constexpr std::size_t SpareLimit = std::size_t(1) << 30;

// Rounds a size up to whole huge pages.
constexpr std::size_t RoundUp(std::size_t bytes) {
    return (bytes + PageBytes - 1) / PageBytes * PageBytes;
}

// A block of bytes (a multiple of PageBytes), aligned to PageBytes; its contents are
// undefined. Null when the system has no memory left.
void* Take(std::size_t bytes);
// Gives back a block from Take of the same size; null is ignored.
void Give(void* block, std::size_t bytes);
// Bytes held for reuse.
std::size_t SpareBytes();

// New memory is made ready ahead of the blocks taken once a decode has taken ReadyAheadAfter
// bytes of new blocks (or said that it will, see Expect), and never more than ReadyAheadBytes
// beyond the last block taken.
constexpr std::size_t ReadyAheadAfter = std::size_t(48) << 20;
constexpr std::size_t ReadyAheadBytes = std::size_t(8) << 20;

// A decode that knows before it starts that it will take about `bytes` of blocks says so: those
// bytes count as taken already for how far ahead new memory is made ready, and the helpers
// start on the memory after the last block taken at once, so that a large decode finds even its
// first new blocks ready. A small one (less than ReadyAheadAfter in all) changes nothing. Only an
// estimate: too much costs no more than ReadyAheadBytes beyond the last block taken, too little
// only the pages the writer faults in itself. Does nothing where the system cannot fault in
// pages on request.
void Expect(std::size_t bytes);

// Has helper threads fault in the pages of [at, at + bytes) within a block from Take (or any
// array of the caller's, a large one after AdviseHuge), one huge page at a time, and returns at
// once; whoever writes there later finds the pages ready. The contents are not changed, so the
// owner may go on writing to the memory, or give it back, meanwhile. Does nothing where the
// system cannot fault in pages on request.
void Prepare(void* at, std::size_t bytes);

// False once the system has refused to fault in pages on request: Prepare does nothing then,
// and whoever writes new memory faults its pages in itself.
bool PreparesAhead();

// For tests: from now on the system is taken to refuse all advice (huge pages, faulting in on
// request), as a system without it does.
void RefuseAdviceForTests();

// Asks that the whole huge pages within [at, at + bytes) of any memory (an array from new, say)
// be huge pages when they are first written, so that filling a large array costs a page fault
// per huge page instead of one per small page. Only advice: nothing changes where the system
// does not take it.
void AdviseHuge(void* at, std::size_t bytes);

// Memory for a large array, such as a table that doubles as it grows: an array of
// LargeArrayBytes or more is whole huge pages from Take, so that filling it costs a page fault
// per huge page instead of one per small page, and a decode run again finds the array of the
// decode before ready. A smaller one is the ordinary allocation. Throws std::bad_alloc as
// operator new does. Under the address sanitizer the rest of a large array's last huge page is
// poisoned, so that a use past its end is reported.
constexpr std::size_t LargeArrayBytes = std::size_t(1) << 20;
void* TakeArray(std::size_t bytes);
// Gives back an array from TakeArray of the same size; null is ignored.
void GiveArray(void* array, std::size_t bytes) noexcept;

// An allocator for standard containers whose arrays come from TakeArray.
template <class T> struct ArrayAllocator {
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t), "arrays are aligned as operator new aligns");
    ArrayAllocator() = default;
    template <class U> ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(TakeArray(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { GiveArray(p, n * sizeof(T)); }
    template <class U> bool operator==(const ArrayAllocator<U>&) const noexcept { return true; }
};

} // namespace cqlmHugeBlocks
