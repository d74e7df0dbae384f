/*
 * Implements the cipher of cqlmTEA on single blocks in place. The block forms unpack the eight
 * block bytes and the sixteen key bytes into little-endian words, run the word form over them, and
 * pack the two result words back into the same bytes.
 */
#include "cqlmTEA.h"

namespace {

constexpr uint32_t delta = 0x9E3779B9u;
constexpr int cycles = 32;

// Byte 0 is the lowest byte, so bytes 01 00 00 00 give 1 whatever the host's byte order.
uint32_t LoadWord(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreWord(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

void LoadKey(const unsigned char* key, uint32_t* k) {
    for (int i = 0; i < 4; ++i)
        k[i] = LoadWord(key + 4 * i);
}

} // namespace

void cqlmTEA::Encipher(uint32_t* v, const uint32_t* k) {
    uint32_t y = v[0], z = v[1], sum = 0;
    for (int n = 0; n < cycles; ++n) {
        // Each cycle adds delta to sum first and then mixes each half with the other, so z is
        // mixed with the y of this cycle.
        sum += delta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

void cqlmTEA::Decipher(uint32_t* v, const uint32_t* k) {
    // Starts sum where the last enciphering cycle left it (delta times 32, wrapped modulo 2^32)
    // and undoes the steps in reverse, z before y, taking delta off only after both.
    uint32_t y = v[0], z = v[1], sum = delta * cycles; // 0xC6EF3720
    for (int n = 0; n < cycles; ++n) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= delta;
    }
    v[0] = y;
    v[1] = z;
}

void cqlmTEA::EncipherBlock(unsigned char* block, const unsigned char* key) {
    uint32_t k[4], v[2] = {LoadWord(block), LoadWord(block + 4)};
    LoadKey(key, k);
    Encipher(v, k);
    StoreWord(block, v[0]);
    StoreWord(block + 4, v[1]);
}

void cqlmTEA::DecipherBlock(unsigned char* block, const unsigned char* key) {
    uint32_t k[4], v[2] = {LoadWord(block), LoadWord(block + 4)};
    LoadKey(key, k);
    Decipher(v, k);
    StoreWord(block, v[0]);
    StoreWord(block + 4, v[1]);
}
