#pragma once

#include <cstddef>
#include <cstdint>

#include "cqlmString.h"

// What the fields of result rows share, so that a field carries no text object of its own:
//  - the field names, each held once for the whole process and known by a number (a decoder's
//    fields use a few dozen names, its rows carry them by the million);
//  - the memory of the field texts too long to sit inside the field, carved from chunks that
//    each thread fills in turn, so that a text costs no allocation of its own.
// Safe to use from several threads.
namespace cqlmzyvFieldStore {

using NameNumber = std::uint16_t;

// Number 0 is the empty name.
constexpr NameNumber EmptyName = 0;
// Distinct names the process can hold; one more throws std::length_error.
constexpr int NameLimit = 65536;

// The number of a name, the same for every equal text; a new text is added.
NameNumber Intern(const char16_t* name);
// The name of a number from Intern, and the same with its letters upper-cased (ToUpper).
const cqlmString& Name(NameNumber number);
const cqlmString& UpperName(NameNumber number);

// Memory for a text of `bytes` bytes, aligned for char16_t; never null (throws std::bad_alloc
// as operator new does). The chunk it lies in goes back to the system once every text carved
// from it has been freed and its thread has moved on to another.
void* AllocateText(std::size_t bytes);
// Gives back memory from AllocateText; null is ignored. Any thread may free any text.
void FreeText(void* text);
// Chunks held by texts or by threads filling them (for tests).
long ChunkCount();
// False in builds where every text is an allocation of its own (so that the address sanitizer
// sees each one): no chunks are held then.
bool UsesChunks();

} // namespace cqlmzyvFieldStore

// A field name looked up once, for a decoder to keep beside the fields it names, so that
// adding a field costs no look-up of its name.
class cqlmzyvFieldName {
public:
    explicit cqlmzyvFieldName(const char16_t* name) : m_number(cqlmzyvFieldStore::Intern(name)) {}
    cqlmzyvFieldStore::NameNumber Number() const { return m_number; }

private:
    cqlmzyvFieldStore::NameNumber m_number;
};
