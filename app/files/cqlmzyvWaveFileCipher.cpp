#include "cqlmzyvWaveFileCipher.h"

#include "cqlmDir.h"
#include "cqlmHugeBlocks.h"
#include "cqlmLittleEndian.h"
#include "cqlmTEA.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <thread>

namespace {

// Bytes enciphered or deciphered at once: enough for every core to take a good share, small
// enough to stay in the caches' reach of a large file's read and write.
constexpr size_t pieceBytes = size_t(8) << 20;
// A piece the reader waits for (the first, or one after a seek elsewhere) is smaller, so that
// the work on it starts soon. The first holds the file's head, and often all that is read
// through pieces before the samples are read directly.
constexpr size_t firstPieceBytes = size_t(64) << 10;
// A run read straight into the caller's buffer is read and deciphered in parts of this size:
// while the reader reads one, helpers decipher those before it.
constexpr size_t directPartBytes = size_t(512) << 10;
static_assert(pieceBytes % cqlmTEA::BlockBytes == 0 && firstPieceBytes % cqlmTEA::BlockBytes == 0 &&
              directPartBytes % cqlmTEA::BlockBytes == 0);

// Reads bytes (whole blocks) from the file's position into out and deciphers them there. This
// thread reads the parts in order; each part read lets one helper thread take the next part
// not taken yet (which is then read) and decipher it. The helpers are started one at a time
// between the reads, so that the reading starts at once, and this thread joins them when all
// is read. False when a read fails.
bool ReadDeciphered(cqlmFile& file, unsigned char* out, size_t bytes, const unsigned char* key) {
    const size_t parts = (bytes + directPartBytes - 1) / directPartBytes;
    std::atomic<size_t> nextPart{0};
    auto decipher = [&](size_t k) {
        const size_t at = k * directPartBytes;
        cqlmTEA::DecipherBlocks(out + at, std::min(directPartBytes, bytes - at) / cqlmTEA::BlockBytes, key,
                                cqlmTEA::Lanes::Best, 1);
    };
    std::counting_semaphore<> read(0); // a token for every part read, and one for each helper at the end
    std::atomic<bool> failed{false};
    auto help = [&] {
        for (;;) {
            read.acquire();
            const size_t k = failed.load() ? parts : nextPart.fetch_add(1);
            if (k >= parts)
                return;
            decipher(k);
        }
    };
    size_t helpers = std::min<size_t>(parts - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> workers;
    workers.reserve(helpers);
    bool ok = true;
    for (size_t k = 0; ok && k < parts; ++k) {
        uint32_t n = static_cast<uint32_t>(std::min(directPartBytes, bytes - k * directPartBytes));
        ok = file.Read(out + k * directPartBytes, &n);
        if (ok)
            read.release();
        if (workers.size() < helpers) {
            try {
                workers.emplace_back(help);
            } catch (...) {
                helpers = workers.size(); // no more to be had: this thread deciphers the rest
            }
        }
    }
    failed = !ok;
    read.release(static_cast<std::ptrdiff_t>(workers.size()));
    for (size_t k; ok && (k = nextPart.fetch_add(1)) < parts;)
        decipher(k);
    for (std::thread& w : workers)
        w.join();
    return ok;
}

} // namespace

bool cqlmzyvWaveFileCipher::WriteAll(cqlmFile& f, const unsigned char* data, size_t n) {
    while (n > 0) {
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(n, size_t(1) << 30));
        uint32_t written = 0;
        if (!f.Write(data, part, &written) || written != part)
            return false;
        data += part;
        n -= part;
    }
    return true;
}

const unsigned char cqlmzyvWaveFileCipher::DefaultKey[16] = {0xe7, 0xc0, 0x3b, 0x58, 0xfa, 0x4d, 0x92, 0xe6,
                                                             0xb1, 0x3c, 0x8f, 0x05, 0xd7, 0xa4, 0x6e, 0x9b};

// ---- writing -------------------------------------------------------------------------------

cqlmzyvWaveFileCipher::Writer::Writer(cqlmFile& file, uint64_t length, const unsigned char* key)
    : m_file(file), m_length(length), m_failed(length < MagicBytes || length > MaxLength) {
    std::memcpy(m_key, key, sizeof m_key);
    cqlmLittleEndian::PutInt32(m_head + MagicBytes, static_cast<int32_t>(length));
}

bool cqlmzyvWaveFileCipher::Writer::Write(const void* data, size_t n) {
    if (m_failed || n > m_length - m_received)
        return !(m_failed = true);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (m_received < MagicBytes) {
        const size_t head = std::min<size_t>(n, MagicBytes - m_received);
        std::memcpy(m_head + m_received, p, head);
        m_received += head;
        p += head;
        n -= head;
        if (m_received == MagicBytes && !WriteAll(m_file, m_head, HeaderBytes))
            return !(m_failed = true);
    }
    while (n > 0) {
        if (m_body.capacity() < pieceBytes)
            m_body.reserve(pieceBytes);
        const size_t part = std::min(n, pieceBytes - m_body.size());
        m_body.insert(m_body.end(), p, p + part);
        m_received += part;
        p += part;
        n -= part;
        if (m_body.size() == pieceBytes && !Flush())
            return false;
    }
    return true;
}

cqlmzyvWaveFileCipher::Writer::~Writer() {
    Settle();
}

bool cqlmzyvWaveFileCipher::Writer::Settle() {
    if (m_written.valid() && !m_written.get())
        m_failed = true;
    return !m_failed;
}

bool cqlmzyvWaveFileCipher::Writer::Flush() {
    if (!Settle())
        return false;
    // Whole blocks: zeros pad the last one.
    m_body.resize((m_body.size() + 7) / 8 * 8, 0);
    m_writing.swap(m_body);
    m_body.clear();
    try {
        m_written = std::async(std::launch::async, [this] {
            cqlmTEA::EncipherBlocks(m_writing.data(), m_writing.size() / 8, m_key);
            return WriteAll(m_file, m_writing.data(), m_writing.size());
        });
    } catch (...) {
        // No thread to be had: the piece is done here.
        cqlmTEA::EncipherBlocks(m_writing.data(), m_writing.size() / 8, m_key);
        m_failed = !WriteAll(m_file, m_writing.data(), m_writing.size());
    }
    return !m_failed;
}

bool cqlmzyvWaveFileCipher::Writer::Finish() {
    const bool complete = !m_failed && m_received == m_length;
    if (complete && !m_body.empty())
        Flush();
    // Whatever the outcome, the piece being written is done with the file before the owner closes it.
    return Settle() && complete;
}

bool cqlmzyvWaveFileCipher::EncipherWaveFile(const cqlmString& source, const cqlmString& target,
                                             const unsigned char* key) {
    cqlmFile in;
    if (!in.Open(source, false, false))
        return false;
    const uint64_t length = in.GetSize64();
    if (length < MagicBytes || length > Writer::MaxLength)
        return false;
    cqlmFile out;
    if (!out.Open(target, true, true))
        return false;

    Writer writer(out, length, key);
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(length, pieceBytes)));
    bool ok = true;
    for (uint64_t remaining = length; ok && remaining > 0;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, buffer.size()));
        ok = in.Read(buffer.data(), &n) && writer.Write(buffer.data(), n);
        remaining -= n;
    }
    ok = writer.Finish() && ok;
    in.Close();
    ok = out.Close() && ok;
    return ok && cqlmDir::DeleteFile(source);
}

// ---- reading -------------------------------------------------------------------------------

void cqlmzyvWaveFileCipher::Reader::Piece::Release() {
    std::free(bytes);
    bytes = nullptr;
    capacity = 0;
}

bool cqlmzyvWaveFileCipher::Reader::Piece::Reserve(size_t n) {
    if (n <= capacity)
        return true;
    Release();
    // A large piece in huge pages: its reads and deciphering then cost few page faults and
    // misses of the address cache. It goes back to the system when released.
    const bool large = n >= cqlmHugeBlocks::PageBytes;
    const size_t size = large ? cqlmHugeBlocks::RoundUp(n) : n;
    bytes = static_cast<unsigned char*>(large ? std::aligned_alloc(cqlmHugeBlocks::PageBytes, size)
                                              : std::malloc(size));
    if (bytes == nullptr)
        return false;
    if (large)
        cqlmHugeBlocks::AdviseHuge(bytes, size);
    capacity = size;
    return true;
}

void cqlmzyvWaveFileCipher::Reader::Piece::Swap(Piece& other) {
    std::swap(bytes, other.bytes);
    std::swap(capacity, other.capacity);
    std::swap(start, other.start);
    std::swap(end, other.end);
}

cqlmzyvWaveFileCipher::Reader::~Reader() {
    if (m_ahead.valid())
        m_ahead.wait();
}

bool cqlmzyvWaveFileCipher::Reader::Open(const cqlmString& path, const unsigned char* key) {
    if (m_ahead.valid())
        m_ahead.wait();
    m_ahead = {};
    m_file.Close();
    m_size = m_declared = m_position = m_fileBytes = 0;
    m_pieces = 0;
    m_window.start = m_window.end = 0;
    if (!m_file.Open(path, false, false))
        return false;
    const uint64_t size = m_file.GetSize64();
    m_fileBytes = size;
    unsigned char head[HeaderBytes];
    uint32_t n = HeaderBytes;
    if (size < HeaderBytes || !m_file.Read(head, &n))
        return false;
    std::memcpy(m_key, key, sizeof m_key);
    std::memcpy(m_magic, head, MagicBytes);
    // The magic, then what the length asks for of the whole blocks there are: a torn last
    // block holds nothing that can be deciphered.
    const int64_t length = cqlmLittleEndian::GetInt32(head + MagicBytes);
    const uint64_t held = (size - HeaderBytes) / 8 * 8;
    const uint64_t wanted = length > MagicBytes ? static_cast<uint64_t>(length) - MagicBytes : 0;
    m_size = MagicBytes + std::min(wanted, held);
    m_declared = MagicBytes + wanted;
    // A reader holds two pieces (the one read and the next, deciphered meanwhile): a small
    // file's are smaller, a sixteenth of it, so that they do not weigh on its decode.
    m_pieceBytes =
        std::clamp<size_t>(static_cast<size_t>(m_size / 16) / cqlmTEA::BlockBytes * cqlmTEA::BlockBytes,
                           firstPieceBytes, pieceBytes);
    return true;
}

bool cqlmzyvWaveFileCipher::Reader::Fill(Piece& piece, uint64_t offset, size_t most) {
    const uint64_t block = (offset - MagicBytes) / 8;
    const uint64_t start = MagicBytes + 8 * block;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(most, (m_size - start + 7) / 8 * 8));
    piece.start = piece.end = 0;
    uint32_t n = static_cast<uint32_t>(bytes);
    if (!piece.Reserve(bytes) || !m_file.Seek(static_cast<uint32_t>(HeaderBytes + 8 * block)) ||
        !m_file.Read(piece.bytes, &n))
        return false;
    cqlmTEA::DecipherBlocks(piece.bytes, bytes / 8, m_key);
    piece.start = start;
    piece.end = std::min<uint64_t>(start + bytes, m_size);
    return true;
}

bool cqlmzyvWaveFileCipher::Reader::Advance() {
    bool ready = false;
    if (m_ahead.valid()) {
        // The piece deciphered ahead serves when the reader went on where the last one ended.
        ready = m_ahead.get() && m_next.start == m_position;
        if (ready)
            m_window.Swap(m_next);
    }
    if (!ready && !Fill(m_window, m_position, firstPieceBytes))
        return false;
    // The next piece is deciphered ahead once the reader goes on beyond the first, the head.
    const uint64_t next = m_window.end;
    if (++m_pieces > 1 && next < m_size) {
        try {
            m_ahead =
                std::async(std::launch::async, [this, next] { return Fill(m_next, next, m_pieceBytes); });
        } catch (...) {
            // No thread to be had: the next piece is deciphered when it is reached.
        }
    }
    return true;
}

bool cqlmzyvWaveFileCipher::Reader::Read(void* buffer, uint32_t n) {
    if (n > m_size - std::min(m_position, m_size))
        return false;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const unsigned char* from;
        uint64_t available;
        if (m_position < MagicBytes) {
            from = m_magic + m_position;
            available = MagicBytes - m_position;
        } else {
            if ((m_position < m_window.start || m_position >= m_window.end) && !Advance())
                return false;
            from = m_window.bytes + (m_position - m_window.start);
            available = m_window.end - m_position;
        }
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, available));
        std::memcpy(out, from, part);
        out += part;
        n -= part;
        m_position += part;
    }
    return true;
}

bool cqlmzyvWaveFileCipher::Reader::ReadDirect(void* buffer, uint32_t n) {
    if (n > m_size - std::min(m_position, m_size))
        return false;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const bool held = m_position >= m_window.start && m_position < m_window.end;
        if (!held && m_ahead.valid()) {
            // The file is this thread's alone from here on; the piece deciphered ahead serves
            // when it is where the reader goes on.
            if (m_ahead.get() && m_next.start == m_position && m_next.end > m_position) {
                m_window.Swap(m_next);
                continue;
            }
        }
        const uint64_t misaligned = m_position < MagicBytes ? 0 : (m_position - MagicBytes) % 8;
        if (held || m_position < MagicBytes || misaligned != 0 || n < 8) {
            // What a piece holds, the magic, or the rest of a block: through the pieces.
            uint64_t part = n;
            if (held)
                part = m_window.end - m_position;
            else if (m_position < MagicBytes)
                part = MagicBytes - m_position;
            else if (misaligned != 0)
                part = 8 - misaligned;
            part = std::min<uint64_t>(part, n);
            if (!Read(out, static_cast<uint32_t>(part)))
                return false;
            out += part;
            n -= static_cast<uint32_t>(part);
            continue;
        }
        // Whole blocks straight from the file into the buffer, deciphered there.
        const uint32_t bytes = n / 8 * 8;
        if (!m_file.Seek(static_cast<uint32_t>(HeaderBytes + (m_position - MagicBytes))) ||
            !ReadDeciphered(m_file, out, bytes, m_key))
            return false;
        out += bytes;
        n -= bytes;
        m_position += bytes;
    }
    return true;
}

bool cqlmzyvWaveFileCipher::Reader::Seek(uint64_t offset) {
    if (offset > m_size)
        return false;
    m_position = offset;
    return true;
}

bool cqlmzyvWaveFileCipher::DecipherWaveFile(const cqlmString& source, const cqlmString& target,
                                             const unsigned char* key) {
    Reader reader;
    if (!reader.Open(source, key))
        return false;
    cqlmFile out;
    if (!out.Open(target, true, true))
        return false;
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(reader.Size(), pieceBytes)));
    bool ok = true;
    for (uint64_t remaining = reader.Size(); ok && remaining > 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, buffer.size()));
        ok = reader.ReadDirect(buffer.data(), n) && WriteAll(out, buffer.data(), n);
        remaining -= n;
    }
    return out.Close() && ok;
}
