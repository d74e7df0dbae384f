#pragma once

#include <cstdint>

// The Tiny Encryption Algorithm in its first published form: 64-bit blocks,
// a 128-bit key, 32 cycles. A block is two little-endian 32-bit words (bytes
// 0-3 and 4-7) and the key four little-endian words taken from its 16 bytes
// in order. Blocks are processed independently (no chaining).
class cqlmTEA {
public:
    static constexpr int BlockBytes = 8;
    static constexpr int KeyBytes = 16;

    virtual ~cqlmTEA() = default;

    // One block in place.
    static void EncipherBlock(unsigned char* block, const unsigned char* key);
    static void DecipherBlock(unsigned char* block, const unsigned char* key);

    // Word forms: v[0] = y, v[1] = z; k[0..3].
    static void Encipher(uint32_t* v, const uint32_t* k);
    static void Decipher(uint32_t* v, const uint32_t* k);
};
