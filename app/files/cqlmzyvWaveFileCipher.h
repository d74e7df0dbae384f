#pragma once

#include "cqlmFile.h"
#include "cqlmString.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

// The enciphered waveform container: the binary waveform file's first 16
// bytes (its magic) in plain, its length L as a little-endian int32, then
// ceil((L - 16) / 8) blocks of 8 bytes, each the next 8 bytes of the binary
// file enciphered on its own with TEA. The last block's bytes beyond L are
// padding (zeros when written here).
//
// Containers are enciphered and deciphered as they stream, a few megabytes at
// a time, the blocks of each piece side by side in vector lanes and spread
// over the processor's cores; the next piece is deciphered (the last one
// enciphered and written) while the caller works on the one at hand.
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
    // cannot be opened, read or written, or source is shorter than its header.
    static bool DecipherWaveFile(const cqlmString& source, const cqlmString& target,
                                 const unsigned char* key);

    // Writes all n bytes to the file, in pieces the file takes; false when any write fails.
    static bool WriteAll(cqlmFile& file, const unsigned char* data, size_t n);

    // Writes a container into a file opened for writing, from the bytes of a
    // binary file of a length given beforehand, handed over in order.
    class Writer {
    public:
        // The largest binary file the length field can describe.
        static constexpr uint64_t MaxLength = 0x7FFFFFFF;

        // length must lie in [MagicBytes, MaxLength]; Write refuses anything otherwise.
        Writer(cqlmFile& file, uint64_t length, const unsigned char* key);
        ~Writer(); // waits for the piece being written
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        // The next n bytes of the binary file; false when the file cannot be written or the
        // bytes would run past the length.
        bool Write(const void* data, size_t n);
        // Pads and writes the last block, and waits for the writes: the file may be closed
        // after it, whatever it gives. False when a write failed or fewer bytes than the length
        // were handed over.
        bool Finish();

    private:
        // Hands the gathered bytes to the piece being written next.
        bool Flush();
        // Waits for the piece being written; false when it failed.
        bool Settle();

        cqlmFile& m_file;
        const uint64_t m_length;
        unsigned char m_key[16];
        uint64_t m_received = 0;
        unsigned char m_head[HeaderBytes];
        std::vector<unsigned char> m_body;    // bytes after the magic not handed on yet
        std::vector<unsigned char> m_writing; // the piece being enciphered and written
        std::future<bool> m_written;
        bool m_failed;
    };

    // The binary file a container holds, read as it is deciphered: exactly the
    // bytes DecipherWaveFile writes, without a file in between.
    class Reader {
    public:
        Reader() = default;
        ~Reader(); // waits for the piece being deciphered
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // False when the container cannot be opened or is shorter than its header.
        bool Open(const cqlmString& path, const unsigned char* key);
        // After a failed Open: the system's error number when the file could not be opened
        // (0 when it was, and was too short), and the file's length in bytes.
        int OpenError() const { return m_file.disk.IsOpen() ? 0 : m_file.disk.LastError(); }
        uint64_t FileBytes() const { return m_file.disk.IsOpen() ? m_fileBytes : 0; }
        // Bytes of the binary file that the container holds.
        uint64_t Size() const { return m_size; }
        // Bytes of the binary file as its length field gives them: beyond Size when the
        // container lost its end.
        uint64_t DeclaredSize() const { return m_declared; }
        uint64_t Tell() const { return m_position; }
        // Exactly n bytes from the position on; false when fewer are there or
        // the container cannot be read.
        bool Read(void* buffer, uint32_t n);
        // What Read gives, but with the whole blocks read from the file into buffer itself and
        // deciphered there: for a long run (a channel's samples), which then needs no copy and
        // no piece of its own. buffer's contents are undefined after a failure.
        bool ReadDirect(void* buffer, uint32_t n);
        // False beyond the end.
        bool Seek(uint64_t offset);

    private:
        struct Piece {
            Piece() = default;
            Piece(const Piece&) = delete;
            Piece& operator=(const Piece&) = delete;
            ~Piece() { Release(); }
            // Room for at least n bytes, not cleared; false when the memory cannot be had.
            bool Reserve(size_t n);
            void Release();
            void Swap(Piece& other);

            unsigned char* bytes = nullptr; // bytes [start, end) of the binary file
            size_t capacity = 0;
            uint64_t start = 0;
            uint64_t end = 0;
        };
        // Reads and deciphers the piece of at most bytes of the binary file that starts at the
        // block holding offset (at least 16).
        bool Fill(Piece& piece, uint64_t offset, size_t bytes);
        // Makes m_window the piece that holds the position, and starts the next one.
        bool Advance();

        cqlmFile m_file;
        unsigned char m_key[16] = {};
        unsigned char m_magic[MagicBytes] = {};
        uint64_t m_size = 0;
        uint64_t m_declared = 0;
        uint64_t m_position = 0;
        uint64_t m_fileBytes = 0;
        size_t m_pieceBytes = 0; // of the pieces after the first
        int m_pieces = 0;        // filled since the file was opened
        Piece m_window;          // the piece reads copy from
        Piece m_next;            // the piece after it, being deciphered while m_ahead is valid
        std::future<bool> m_ahead;
    };
};
