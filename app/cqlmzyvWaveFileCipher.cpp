/*
 * Converts between a binary waveform file and its enciphered container, streaming through one
 * buffer of at most a mebibyte so the whole file is never held at once. Enciphering copies the
 * magic, appends the length, then enciphers the rest chunk by chunk, zero-padding the last chunk
 * to whole blocks, and deletes the source only on success. Deciphering reverses this and trims the
 * output to the recorded length.
 */
#include "cqlmzyvWaveFileCipher.h"

#include "cqlmDir.h"
#include "cqlmFile.h"
#include "cqlmLittleEndian.h"
#include "cqlmTEA.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Blocks moved per read and write.
constexpr uint32_t chunkBytes = 1u << 20;

// A whole chunk, or the file rounded up to whole blocks when it is smaller.
size_t BufferBytes(uint64_t fileBytes) {
    // The result is always a multiple of 8, so a chunk padded up to whole blocks still fits. A
    // 37-byte file gives 40. A 10-byte file gives 24, room for the 20-byte header.
    const uint64_t padded = (fileBytes + 7) & ~uint64_t(7);
    return padded < chunkBytes ? static_cast<size_t>(padded < 24 ? 24 : padded) : chunkBytes;
}

} // namespace

const unsigned char cqlmzyvWaveFileCipher::DefaultKey[16] = {0xe7, 0xc0, 0x3b, 0x58, 0xfa, 0x4d, 0x92, 0xe6,
                                                             0xb1, 0x3c, 0x8f, 0x05, 0xd7, 0xa4, 0x6e, 0x9b};

bool cqlmzyvWaveFileCipher::EncipherWaveFile(const cqlmString& source, const cqlmString& target,
                                             const unsigned char* key) {
    cqlmFile in;
    if (!in.Open(source, false, false))
        return false;
    const uint64_t length = in.GetSize64();
    // The length must fit the signed 32-bit field written into the header.
    if (length < MagicBytes || length > static_cast<uint64_t>(INT32_MAX))
        return false;
    cqlmFile out;
    if (!out.Open(target, true, true))
        return false;

    std::vector<unsigned char> buffer(BufferBytes(length));
    uint32_t n = MagicBytes;
    bool ok = in.Read(buffer.data(), &n);
    // The length goes into bytes 16 to 19, right after the magic read into bytes 0 to 15, so one
    // write sends the whole header.
    cqlmLittleEndian::PutInt32(buffer.data() + MagicBytes, static_cast<int32_t>(length));
    uint32_t written = 0;
    ok = ok && out.Write(buffer.data(), HeaderBytes, &written);

    uint64_t remaining = length - MagicBytes;
    while (ok && remaining > 0) {
        n = remaining < buffer.size() ? static_cast<uint32_t>(remaining)
                                      : static_cast<uint32_t>(buffer.size());
        ok = in.Read(buffer.data(), &n);
        if (!ok)
            break;
        remaining -= n;
        // Example: a 37-byte file leaves 21 bytes after the magic. They are padded with 3 zero
        // bytes to 24, three blocks, which makes a 44-byte container.
        const uint32_t padded = (n + 7u) & ~7u;
        std::memset(buffer.data() + n, 0, padded - n);
        for (uint32_t p = 0; p < padded; p += 8)
            cqlmTEA::EncipherBlock(buffer.data() + p, key);
        ok = out.Write(buffer.data(), padded, &written);
    }
    in.Close();
    ok = out.Close() && ok;
    // The source is deleted only when every read, write and close succeeded.
    return ok && cqlmDir::DeleteFile(source);
}

bool cqlmzyvWaveFileCipher::DecipherWaveFile(const cqlmString& source, const cqlmString& target,
                                             const unsigned char* key) {
    cqlmFile in;
    if (!in.Open(source, false, false))
        return false;
    const uint64_t size = in.GetSize64();
    if (size < HeaderBytes)
        return false;
    cqlmFile out;
    if (!out.Open(target, true, true))
        return false;

    std::vector<unsigned char> buffer(BufferBytes(size));
    uint32_t n = HeaderBytes;
    bool ok = in.Read(buffer.data(), &n);
    const int64_t length = cqlmLittleEndian::GetInt32(buffer.data() + MagicBytes);
    uint32_t written = 0;
    ok = ok && out.Write(buffer.data(), MagicBytes, &written);

    // Whole blocks only: a torn last block holds nothing that can be deciphered.
    uint64_t remaining = (size - HeaderBytes) & ~uint64_t(7);
    int64_t position = MagicBytes; // offset in the binary file of the next block
    // With the 44-byte container above there are 24 block bytes, position starts at 16 and length
    // is 37. So 21 of the 24 deciphered bytes are kept, and the output is 37 bytes. A length of 16
    // or less, negative ones included, stops the loop before any block and leaves only the magic.
    while (ok && remaining > 0 && position < length) {
        n = remaining < buffer.size() ? static_cast<uint32_t>(remaining)
                                      : static_cast<uint32_t>(buffer.size());
        ok = in.Read(buffer.data(), &n);
        if (!ok)
            break;
        remaining -= n;
        for (uint32_t p = 0; p < n; p += 8)
            cqlmTEA::DecipherBlock(buffer.data() + p, key);
        const int64_t wanted = length - position;
        const uint32_t keep = wanted < int64_t(n) ? static_cast<uint32_t>(wanted) : n;
        ok = out.Write(buffer.data(), keep, &written);
        position += n;
    }
    in.Close();
    return out.Close() && ok;
}
