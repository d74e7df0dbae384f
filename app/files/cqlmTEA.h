#pragma once

#include <cstddef>
#include <cstdint>

// The Tiny Encryption Algorithm in its first published form: 64-bit blocks,
// a 128-bit key, 32 cycles. A block is two little-endian 32-bit words (bytes
// 0-3 and 4-7) and the key four little-endian words taken from its 16 bytes
// in order. Blocks are processed independently (no chaining).
class cqlmTEA {
public:
    static constexpr int BlockBytes = 8;
    static constexpr int KeyBytes = 16;

    // How runs of blocks are computed: one block at a time, or four (SSE2), eight
    // (AVX2) or sixteen (AVX-512) blocks side by side in the lanes of the vector
    // registers.
    enum class Lanes { Scalar, SSE2, AVX2, Best, AVX512 };

    virtual ~cqlmTEA() = default;

    // One block in place.
    static void EncipherBlock(unsigned char* block, const unsigned char* key);
    static void DecipherBlock(unsigned char* block, const unsigned char* key);

    // Word forms: v[0] = y, v[1] = z; k[0..3].
    static void Encipher(uint32_t* v, const uint32_t* k);
    static void Decipher(uint32_t* v, const uint32_t* k);

    // count blocks of 8 bytes from data on, each in place, with exactly the
    // result of EncipherBlock (DecipherBlock) on every one. Best takes the widest
    // lanes the processor has; lanes it lacks fall back to narrower ones. Runs
    // of some hundred kilobytes and more are shared out among threads, at most
    // threads of them (0: one per processor core).
    static void EncipherBlocks(unsigned char* data, size_t count, const unsigned char* key,
                               Lanes lanes = Lanes::Best, unsigned threads = 0);
    static void DecipherBlocks(unsigned char* data, size_t count, const unsigned char* key,
                               Lanes lanes = Lanes::Best, unsigned threads = 0);

    // True when this processor can compute with the lanes.
    static bool Supports(Lanes lanes);
};
