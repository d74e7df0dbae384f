#include "cqlmzyvFieldStore.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define CQLM_FIELD_TEXTS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CQLM_FIELD_TEXTS_PLAIN 1
#endif
#endif

namespace cqlmzyvFieldStore {

namespace {

// ---- names

struct NameEntry {
    explicit NameEntry(const char16_t* text) : name(text), upper(text) { upper.ToUpper(); }
    cqlmString name;
    cqlmString upper;
};

// Written once each, under the lock, before the number is handed out; read without it. The
// entries live until the process exits.
std::atomic<const NameEntry*> g_names[NameLimit];

std::mutex& NameLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Under NameLock.
std::unordered_map<std::u16string, NameNumber>& NameIndex() {
    static auto* index = new std::unordered_map<std::u16string, NameNumber>;
    return *index;
}
int g_nameCount = 0; // under NameLock

// The names this thread asked for last, by the address of the text it passed: decoders pass
// the same literal for each field of a kind, so the lock is taken once per name and thread.
// Each set holds two names, the one asked for last first, so two names whose addresses fall
// in the same set do not push each other out in turn.
struct CachedName {
    const char16_t* text;
    const char16_t* held; // the name of the number, of `length` characters none of them 0
    int length;
    NameNumber number;
};
constexpr int kCacheSets = 256;
thread_local CachedName t_names[kCacheSets][2];

CachedName* CacheSet(const char16_t* text) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
    return t_names[(address * 0x9E3779B97F4A7C15ull) >> 56];
}

// Whether text is the name held, of length characters.
bool IsHeld(const char16_t* held, int length, const char16_t* text) {
    for (int i = 0; i < length; ++i)
        if (held[i] != text[i])
            return false; // text ends here, or differs
    return text[length] == 0;
}

// ---- texts

struct TextChunk {
    std::atomic<long> refs; // texts carved from it, and 1 while a thread fills it
    std::size_t used;       // bytes carved, the head included
};

constexpr std::size_t kChunkBytes = std::size_t(64) << 10;
constexpr std::size_t kHeadBytes = (sizeof(TextChunk) + 15) / 16 * 16;
// Each text is preceded by the chunk it comes from; a text with a block of its own by null.
constexpr std::size_t kOwnerBytes = sizeof(TextChunk*);
#ifdef CQLM_FIELD_TEXTS_PLAIN
// Every text a block of its own, so that the sanitizer sees each one's bounds.
constexpr std::size_t kLargest = 0;
#else
constexpr std::size_t kLargest = kChunkBytes / 8; // larger texts get a block of their own
#endif

std::atomic<long> g_chunks{0};

void Drop(TextChunk* chunk) {
    if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        chunk->~TextChunk();
        std::free(chunk);
        g_chunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

// The chunk this thread fills; let go when the thread ends.
struct Filler {
    TextChunk* chunk = nullptr;
    ~Filler() {
        if (chunk != nullptr)
            Drop(chunk);
    }
};
thread_local Filler t_filler;

void* Carve(void* block, TextChunk* owner) {
    *static_cast<TextChunk**>(block) = owner;
    return static_cast<char*>(block) + kOwnerBytes;
}

} // namespace

namespace {

// The name asked for is not the one this thread asked for last in its set: the other one of
// the set, else the index under the lock.
NameNumber InternOther(const char16_t* name, CachedName* set) {
    if (*name == 0)
        return EmptyName;
    if (set[1].text == name && IsHeld(set[1].held, set[1].length, name)) {
        const CachedName hit = set[1];
        set[1] = set[0];
        set[0] = hit;
        return hit.number;
    }
    std::lock_guard<std::mutex> hold(NameLock());
    auto& index = NameIndex();
    std::u16string key(name);
    auto found = index.find(key);
    NameNumber number;
    if (found != index.end()) {
        number = found->second;
    } else {
        if (g_nameCount + 1 >= NameLimit)
            throw std::length_error("too many distinct field names");
        number = static_cast<NameNumber>(++g_nameCount);
        g_names[number].store(new NameEntry(name), std::memory_order_release);
        index.emplace(std::move(key), number);
    }
    set[1] = set[0].text == name ? set[1] : set[0];
    const cqlmString& held = Name(number);
    set[0] = CachedName{name, held.c_str(), held.Length(), number};
    return number;
}

} // namespace

NameNumber Intern(const char16_t* name) {
    if (name == nullptr)
        return EmptyName;
    // The empty name is never remembered: an empty text fails the check and goes the long way.
    CachedName* set = CacheSet(name);
    if (set[0].text == name && IsHeld(set[0].held, set[0].length, name))
        return set[0].number;
    return InternOther(name, set);
}

const cqlmString& Name(NameNumber number) {
    const NameEntry* e = g_names[number].load(std::memory_order_acquire);
    return e != nullptr ? e->name : cqlmString::Empty();
}

const cqlmString& UpperName(NameNumber number) {
    const NameEntry* e = g_names[number].load(std::memory_order_acquire);
    return e != nullptr ? e->upper : cqlmString::Empty();
}

void* AllocateText(std::size_t bytes) {
    const std::size_t need = kOwnerBytes + (bytes + 7) / 8 * 8;
    if (bytes > kLargest) {
        void* block = std::malloc(need);
        if (block == nullptr)
            throw std::bad_alloc();
        return Carve(block, nullptr);
    }
    Filler& f = t_filler;
    if (f.chunk == nullptr || f.chunk->used + need > kChunkBytes) {
        void* memory = std::malloc(kChunkBytes);
        if (memory == nullptr)
            throw std::bad_alloc();
        TextChunk* fresh = new (memory) TextChunk{{1}, kHeadBytes};
        g_chunks.fetch_add(1, std::memory_order_relaxed);
        if (f.chunk != nullptr)
            Drop(f.chunk);
        f.chunk = fresh;
    }
    TextChunk* c = f.chunk;
    c->refs.fetch_add(1, std::memory_order_relaxed);
    void* text = Carve(reinterpret_cast<char*>(c) + c->used, c);
    c->used += need;
    return text;
}

void FreeText(void* text) {
    if (text == nullptr)
        return;
    void* block = static_cast<char*>(text) - kOwnerBytes;
    TextChunk* owner = *static_cast<TextChunk**>(block);
    if (owner == nullptr)
        std::free(block);
    else
        Drop(owner);
}

long ChunkCount() {
    return g_chunks.load(std::memory_order_relaxed);
}

bool UsesChunks() {
#ifdef CQLM_FIELD_TEXTS_PLAIN
    return false;
#else
    return true;
#endif
}

} // namespace cqlmzyvFieldStore
