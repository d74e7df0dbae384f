#pragma once

#include "cqlmString.h"

// The enciphered waveform container: the binary waveform file's first 16
// bytes (its magic) in plain, its length L as a little-endian int32, then
// ceil((L - 16) / 8) blocks of 8 bytes, each the next 8 bytes of the binary
// file enciphered on its own with TEA. The last block's bytes beyond L are
// padding (zeros when written here).
class cqlmzyvWaveFileCipher {
public:
    static constexpr int MagicBytes = 16;
    static constexpr int HeaderBytes = 20;

    // The key the stored waveform files were enciphered with.
    static const unsigned char DefaultKey[16];

    virtual ~cqlmzyvWaveFileCipher() = default;

    // Writes the container of the binary file at source to target (replacing
    // an existing file only once it is complete), then deletes source. False
    // when a file cannot be opened, read or written, when source is shorter
    // than its magic or too long for the 32-bit length field (2 GiB or more),
    // or when the source cannot be deleted; on a failure before the
    // container is complete, source is kept.
    static bool EncipherWaveFile(const cqlmString& source, const cqlmString& target,
                                 const unsigned char* key);
    // Writes the binary file a container holds to target. A length field
    // beyond what the blocks hold gives a shorter file. False when a file
    // cannot be opened or written, or source is shorter than its header.
    static bool DecipherWaveFile(const cqlmString& source, const cqlmString& target,
                                 const unsigned char* key);
};
