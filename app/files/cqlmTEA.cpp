/*
 * Enciphers and deciphers 8-byte blocks in place with TEA, each block on its own, under a 16-byte
 * key read as four little-endian words. Single-block calls run the scalar cycle. Bulk calls pick a
 * run function once, from the lanes asked for and what the processor supports, and may split the
 * blocks across threads. Each vector run handles whole groups of blocks and passes the rest to the
 * next narrower run, down to the scalar one. Any block count is therefore covered, and every path
 * gives the same bytes.
 */
#include "cqlmTEA.h"

#include <algorithm>

#include "cqlmParallel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CQLM_TEA_X86 1
#endif

namespace {

constexpr uint32_t delta = 0x9E3779B9u;
// Cycles per block. Each cycle updates both words.
constexpr int cycles = 32;
// Deciphering starts from the sum that 32 encipher cycles reach, wrapping mod 2^32, and subtracts
// delta after each cycle to walk the same sums backwards.
constexpr uint32_t decipherSum = delta * cycles; // 0xC6EF3720

// Bytes 01 02 03 04 give 0x04030201 on any host, matching the x86 word order the vector runs rely
// on.
uint32_t LoadWord(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreWord(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

// The 16 key bytes become k[0] to k[3], four bytes each.
void LoadKey(const unsigned char* key, uint32_t* k) {
    for (int i = 0; i < 4; ++i)
        k[i] = LoadWord(key + 4 * i);
}

// Encipher is a template constant, so each instance keeps only one branch. A count of 0 leaves
// data untouched.
template <bool Encipher> void ScalarBlocks(unsigned char* data, size_t count, const uint32_t* k) {
    for (size_t b = 0; b < count; ++b, data += 8) {
        uint32_t v[2] = {LoadWord(data), LoadWord(data + 4)};
        if (Encipher)
            cqlmTEA::Encipher(v, k);
        else
            cqlmTEA::Decipher(v, k);
        StoreWord(data, v[0]);
        StoreWord(data + 4, v[1]);
    }
}

#ifdef CQLM_TEA_X86

// The vector forms hold the y words of several blocks in one register and their z words in
// another, in the same lane order; two such pairs are computed side by side, as each cycle
// depends on the one before. The words of x86 are little-endian, as the blocks' are.

// Four blocks (32 bytes) as y and z lanes, and back.
void SplitSSE2(const unsigned char* p, __m128i& y, __m128i& z) {
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));      // y0 z0 y1 z1
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16)); // y2 z2 y3 z3
    // Selector (2,0,2,0) takes elements 0 and 2 of a, then of b, giving y0 y1 y2 y3. Selector
    // (3,1,3,1) takes elements 1 and 3, giving z0 z1 z2 z3. The float loads only move bits.
    y = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    z = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

void JoinSSE2(unsigned char* p, __m128i y, __m128i z) {
    // Interleaving the low lanes gives y0 z0 y1 z1, which is blocks 0 and 1. The high lanes give
    // blocks 2 and 3.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi32(y, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi32(y, z));
}

// ((w << 4) + ka) ^ (w + sum) ^ ((w >> 5) + kb), the term of one half-cycle.
inline __m128i TermSSE2(__m128i w, __m128i ka, __m128i kb, __m128i sum) {
    return _mm_xor_si128(_mm_xor_si128(_mm_add_epi32(_mm_slli_epi32(w, 4), ka), _mm_add_epi32(w, sum)),
                         _mm_add_epi32(_mm_srli_epi32(w, 5), kb));
}

// Runs eight blocks per pass, as two independent groups of four, and hands the rest to
// ScalarBlocks. So 13 blocks run as one pass of 8 plus 5 scalar ones.
template <bool Encipher> void SSE2Blocks(unsigned char* data, size_t count, const uint32_t* k) {
    const __m128i k0 = _mm_set1_epi32(static_cast<int>(k[0])), k1 = _mm_set1_epi32(static_cast<int>(k[1]));
    const __m128i k2 = _mm_set1_epi32(static_cast<int>(k[2])), k3 = _mm_set1_epi32(static_cast<int>(k[3]));
    const __m128i step = _mm_set1_epi32(static_cast<int>(delta));
    size_t b = 0;
    for (; b + 8 <= count; b += 8) {
        unsigned char* p = data + 8 * b;
        __m128i y0, z0, y1, z1;
        SplitSSE2(p, y0, z0);
        SplitSSE2(p + 32, y1, z1);
        // Every lane uses the same sum, as all blocks follow the same schedule.
        __m128i sum = Encipher ? _mm_setzero_si128() : _mm_set1_epi32(static_cast<int>(decipherSum));
        // Same order as the scalar Encipher and Decipher. Enciphering raises sum first and updates
        // y before z. Deciphering undoes z before y and lowers sum last. Any other order would not
        // agree with the scalar forms.
        for (int n = 0; n < cycles; ++n) {
            if (Encipher) {
                sum = _mm_add_epi32(sum, step);
                y0 = _mm_add_epi32(y0, TermSSE2(z0, k0, k1, sum));
                y1 = _mm_add_epi32(y1, TermSSE2(z1, k0, k1, sum));
                z0 = _mm_add_epi32(z0, TermSSE2(y0, k2, k3, sum));
                z1 = _mm_add_epi32(z1, TermSSE2(y1, k2, k3, sum));
            } else {
                z0 = _mm_sub_epi32(z0, TermSSE2(y0, k2, k3, sum));
                z1 = _mm_sub_epi32(z1, TermSSE2(y1, k2, k3, sum));
                y0 = _mm_sub_epi32(y0, TermSSE2(z0, k0, k1, sum));
                y1 = _mm_sub_epi32(y1, TermSSE2(z1, k0, k1, sum));
                sum = _mm_sub_epi32(sum, step);
            }
        }
        JoinSSE2(p, y0, z0);
        JoinSSE2(p + 32, y1, z1);
    }
    ScalarBlocks<Encipher>(data + 8 * b, count - b, k);
}

// Eight blocks (64 bytes) as y and z lanes, and back. The lanes come out as blocks 0 1 4 5 in the
// low half and 2 3 6 7 in the high half; joining puts every block back in its place.
__attribute__((target("avx2"))) inline void SplitAVX2(const unsigned char* p, __m256i& y, __m256i& z) {
    const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(p));      // blocks 0-3
    const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(p + 32)); // blocks 4-7
    // The 256-bit shuffle selects within each 128-bit half, which is where the lane order above
    // comes from.
    y = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    z = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("avx2"))) inline void JoinAVX2(unsigned char* p, __m256i y, __m256i z) {
    // Unpacking also works per half. The first store gets y0 z0 y1 z1 and y2 z2 y3 z3, which is
    // blocks 0 to 3, and the second store gets blocks 4 to 7.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi32(y, z));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_unpackhi_epi32(y, z));
}

__attribute__((target("avx2"))) inline __m256i TermAVX2(__m256i w, __m256i ka, __m256i kb, __m256i sum) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_add_epi32(_mm256_slli_epi32(w, 4), ka), _mm256_add_epi32(w, sum)),
        _mm256_add_epi32(_mm256_srli_epi32(w, 5), kb));
}

template <bool Encipher>
__attribute__((target("avx2"))) void AVX2Blocks(unsigned char* data, size_t count, const uint32_t* k) {
    const __m256i k0 = _mm256_set1_epi32(static_cast<int>(k[0]));
    const __m256i k1 = _mm256_set1_epi32(static_cast<int>(k[1]));
    const __m256i k2 = _mm256_set1_epi32(static_cast<int>(k[2]));
    const __m256i k3 = _mm256_set1_epi32(static_cast<int>(k[3]));
    const __m256i step = _mm256_set1_epi32(static_cast<int>(delta));
    size_t b = 0;
    for (; b + 16 <= count; b += 16) {
        unsigned char* p = data + 8 * b;
        __m256i y0, z0, y1, z1;
        SplitAVX2(p, y0, z0);
        SplitAVX2(p + 64, y1, z1);
        __m256i sum = Encipher ? _mm256_setzero_si256() : _mm256_set1_epi32(static_cast<int>(decipherSum));
        for (int n = 0; n < cycles; ++n) {
            if (Encipher) {
                sum = _mm256_add_epi32(sum, step);
                y0 = _mm256_add_epi32(y0, TermAVX2(z0, k0, k1, sum));
                y1 = _mm256_add_epi32(y1, TermAVX2(z1, k0, k1, sum));
                z0 = _mm256_add_epi32(z0, TermAVX2(y0, k2, k3, sum));
                z1 = _mm256_add_epi32(z1, TermAVX2(y1, k2, k3, sum));
            } else {
                z0 = _mm256_sub_epi32(z0, TermAVX2(y0, k2, k3, sum));
                z1 = _mm256_sub_epi32(z1, TermAVX2(y1, k2, k3, sum));
                y0 = _mm256_sub_epi32(y0, TermAVX2(z0, k0, k1, sum));
                y1 = _mm256_sub_epi32(y1, TermAVX2(z1, k0, k1, sum));
                sum = _mm256_sub_epi32(sum, step);
            }
        }
        JoinAVX2(p, y0, z0);
        JoinAVX2(p + 64, y1, z1);
    }
    // The rest, fewer than sixteen blocks, in the narrower lanes.
    SSE2Blocks<Encipher>(data + 8 * b, count - b, k);
}

// Every lane: the zero-masking forms of the AVX-512 operations, which leave no lane undefined.
constexpr __mmask16 kAll = 0xFFFF;

// Sixteen blocks (128 bytes) as y and z lanes, and back, by the same shuffles in each 128-bit part.
__attribute__((target("avx512f"))) inline void SplitAVX512(const unsigned char* p, __m512i& y, __m512i& z) {
    const __m512 a = _mm512_loadu_ps(p);      // blocks 0-7
    const __m512 b = _mm512_loadu_ps(p + 64); // blocks 8-15
    // The same selectors as SplitSSE2 apply within each 128-bit part. JoinAVX512 unpacks per part
    // as well, which puts blocks 0 to 7 in the first store and blocks 8 to 15 in the second.
    y = _mm512_castps_si512(_mm512_maskz_shuffle_ps(kAll, a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    z = _mm512_castps_si512(_mm512_maskz_shuffle_ps(kAll, a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("avx512f"))) inline void JoinAVX512(unsigned char* p, __m512i y, __m512i z) {
    _mm512_storeu_si512(p, _mm512_maskz_unpacklo_epi32(kAll, y, z));
    _mm512_storeu_si512(p + 64, _mm512_maskz_unpackhi_epi32(kAll, y, z));
}

__attribute__((target("avx512f"))) inline __m512i TermAVX512(__m512i w, __m512i ka, __m512i kb, __m512i sum) {
    return _mm512_xor_si512(
        _mm512_xor_si512(_mm512_add_epi32(_mm512_maskz_slli_epi32(kAll, w, 4), ka), _mm512_add_epi32(w, sum)),
        _mm512_add_epi32(_mm512_maskz_srli_epi32(kAll, w, 5), kb));
}

template <bool Encipher>
__attribute__((target("avx512f"))) void AVX512Blocks(unsigned char* data, size_t count, const uint32_t* k) {
    const __m512i k0 = _mm512_set1_epi32(static_cast<int>(k[0]));
    const __m512i k1 = _mm512_set1_epi32(static_cast<int>(k[1]));
    const __m512i k2 = _mm512_set1_epi32(static_cast<int>(k[2]));
    const __m512i k3 = _mm512_set1_epi32(static_cast<int>(k[3]));
    const __m512i step = _mm512_set1_epi32(static_cast<int>(delta));
    size_t b = 0;
    for (; b + 32 <= count; b += 32) {
        unsigned char* p = data + 8 * b;
        __m512i y0, z0, y1, z1;
        SplitAVX512(p, y0, z0);
        SplitAVX512(p + 128, y1, z1);
        __m512i sum = Encipher ? _mm512_setzero_si512() : _mm512_set1_epi32(static_cast<int>(decipherSum));
        for (int n = 0; n < cycles; ++n) {
            if (Encipher) {
                sum = _mm512_add_epi32(sum, step);
                y0 = _mm512_add_epi32(y0, TermAVX512(z0, k0, k1, sum));
                y1 = _mm512_add_epi32(y1, TermAVX512(z1, k0, k1, sum));
                z0 = _mm512_add_epi32(z0, TermAVX512(y0, k2, k3, sum));
                z1 = _mm512_add_epi32(z1, TermAVX512(y1, k2, k3, sum));
            } else {
                z0 = _mm512_sub_epi32(z0, TermAVX512(y0, k2, k3, sum));
                z1 = _mm512_sub_epi32(z1, TermAVX512(y1, k2, k3, sum));
                y0 = _mm512_sub_epi32(y0, TermAVX512(z0, k0, k1, sum));
                y1 = _mm512_sub_epi32(y1, TermAVX512(z1, k0, k1, sum));
                sum = _mm512_sub_epi32(sum, step);
            }
        }
        JoinAVX512(p, y0, z0);
        JoinAVX512(p + 128, y1, z1);
    }
    // The rest, fewer than thirty-two blocks, in the narrower lanes.
    if (cqlmTEA::Supports(cqlmTEA::Lanes::AVX2))
        AVX2Blocks<Encipher>(data + 8 * b, count - b, k);
    else
        SSE2Blocks<Encipher>(data + 8 * b, count - b, k);
}

#endif // CQLM_TEA_X86

using BlockRun = void (*)(unsigned char*, size_t, const uint32_t*);

// Best means AVX-512 when present, otherwise AVX2. A wider request the processor lacks falls to
// AVX2, then SSE2, then scalar, and Scalar always gives scalar. Off x86, every request runs
// scalar.
template <bool Encipher> BlockRun Chosen(cqlmTEA::Lanes lanes) {
#ifdef CQLM_TEA_X86
    if (lanes == cqlmTEA::Lanes::Best)
        lanes = cqlmTEA::Supports(cqlmTEA::Lanes::AVX512) ? cqlmTEA::Lanes::AVX512 : cqlmTEA::Lanes::AVX2;
    if (lanes == cqlmTEA::Lanes::AVX512 && cqlmTEA::Supports(lanes))
        return AVX512Blocks<Encipher>;
    if ((lanes == cqlmTEA::Lanes::AVX2 || lanes == cqlmTEA::Lanes::AVX512) &&
        cqlmTEA::Supports(cqlmTEA::Lanes::AVX2))
        return AVX2Blocks<Encipher>;
    if (lanes != cqlmTEA::Lanes::Scalar && cqlmTEA::Supports(cqlmTEA::Lanes::SSE2))
        return SSE2Blocks<Encipher>;
#else
    (void)lanes;
#endif
    return ScalarBlocks<Encipher>;
}

// Blocks a thread takes at least: below this, starting a thread costs more than it saves.
constexpr size_t minimumBlocksPerThread = size_t(1) << 15; // 256 KiB

// threads of 0 means one thread per processor. Each thread gets at least 32768 blocks, so smaller
// counts run on the calling thread. Example: 100000 blocks on 8 threads give 3 parts and a share
// of 33344, which is 33333 rounded up to a multiple of 32. The shares start at 0, 33344 and 66688,
// and the last holds 33312 blocks.
template <bool Encipher>
void Blocks(unsigned char* data, size_t count, const unsigned char* key, cqlmTEA::Lanes lanes,
            unsigned threads) {
    uint32_t k[4];
    LoadKey(key, k);
    const BlockRun run = Chosen<Encipher>(lanes);
    if (threads == 0)
        threads = unsigned(cqlmParallel::ProcessorCount());
    const size_t parts = std::min<size_t>(threads, std::max<size_t>(1, count / minimumBlocksPerThread));
    if (parts <= 1) {
        run(data, count, k);
        return;
    }
    // Equal shares in whole runs of thirty-two blocks, the last one the rest.
    const size_t share = (count / parts + 31) / 32 * 32;
    const size_t shares = std::min(parts, (count + share - 1) / share);
    // The shares cover disjoint byte ranges of data, so no two runs write the same byte. The
    // lambda captures by reference.
    cqlmParallel::Run(int(shares), int(shares), [&](int p) {
        const size_t from = size_t(p) * share;
        run(data + 8 * from, std::min(share, count - from), k);
    });
}

} // namespace

// y and z are v[0] and v[1]. Each cycle raises sum by delta, then mixes z into y and the new y
// into z, with unsigned arithmetic wrapping mod 2^32.
void cqlmTEA::Encipher(uint32_t* v, const uint32_t* k) {
    uint32_t y = v[0], z = v[1], sum = 0;
    for (int n = 0; n < cycles; ++n) {
        sum += delta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

// Runs the cycles in reverse. z is restored first, using the y it was computed from, then y, then
// sum steps back, so deciphering an enciphered block with the same k gives the original words.
void cqlmTEA::Decipher(uint32_t* v, const uint32_t* k) {
    uint32_t y = v[0], z = v[1], sum = decipherSum;
    for (int n = 0; n < cycles; ++n) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= delta;
    }
    v[0] = y;
    v[1] = z;
}

// Handles one block with the scalar cycle, with no threads or vector lanes.
void cqlmTEA::EncipherBlock(unsigned char* block, const unsigned char* key) {
    uint32_t k[4];
    LoadKey(key, k);
    ScalarBlocks<true>(block, 1, k);
}

void cqlmTEA::DecipherBlock(unsigned char* block, const unsigned char* key) {
    uint32_t k[4];
    LoadKey(key, k);
    ScalarBlocks<false>(block, 1, k);
}

// data holds 8*count bytes. Blocks are independent, so the lanes and the thread count change only
// the speed, not the bytes.
void cqlmTEA::EncipherBlocks(unsigned char* data, size_t count, const unsigned char* key, Lanes lanes,
                             unsigned threads) {
    Blocks<true>(data, count, key, lanes, threads);
}

void cqlmTEA::DecipherBlocks(unsigned char* data, size_t count, const unsigned char* key, Lanes lanes,
                             unsigned threads) {
    Blocks<false>(data, count, key, lanes, threads);
}

// Asks the running processor through the compiler's CPU-feature builtin. Scalar and Best always
// return true, and off x86 they are the only ones that do.
bool cqlmTEA::Supports(Lanes lanes) {
#ifdef CQLM_TEA_X86
    switch (lanes) {
    case Lanes::AVX512:
        return __builtin_cpu_supports("avx512f");
    case Lanes::AVX2:
        return __builtin_cpu_supports("avx2");
    case Lanes::SSE2:
        return __builtin_cpu_supports("sse2");
    default:
        return true;
    }
#else
    return lanes == Lanes::Scalar || lanes == Lanes::Best;
#endif
}
