#include "cqlmzyvCrossingLog.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cqlmParallel.h"

namespace {

// A distance takes at most five bytes, seven bits each.
constexpr size_t kLongest = 5;
// The smallest page the system maps memory in.
constexpr size_t kSystemPage = 4096;

void Ranges(const stCountComparator& c, stCountRange (&out)[4]) {
    out[0] = c.Rising;
    out[1] = c.Falling;
    out[2] = c.RearmLow;
    out[3] = c.RearmHigh;
}

bool Same(stCountRange a, stCountRange b) {
    return (a.Empty() && b.Empty()) || (a.Low == b.Low && a.High == b.High);
}

} // namespace

const uint8_t cqlmzyvCrossingLog::EndMark = cqlmzyvCrossingLog::EndMarkByte;

void cqlmzyvCrossingLog::Begin(const short* counts, int count, const stCountComparator& comparator) {
    m_counts = counts;
    m_count = count;
    Ranges(comparator, m_ranges);
    m_used.assign(m_pieces.size(), 0);
    m_piece = 0;
    m_put = m_putEnd = nullptr;
    if (!m_pieces.empty()) {
        m_put = m_pieces[0].get();
        m_putEnd = m_put + PieceBytes - 1;
    }
    m_full = false;
    m_ended = false;
}

// Adds a distance that takes more than one byte, or one that finds the piece full; returns where
// the writer goes on writing.
uint8_t* cqlmzyvCrossingLog::AddLong(uint8_t* put, unsigned distance) {
    m_put = put;
    if (m_full)
        return m_put;
    if (static_cast<size_t>(m_putEnd - m_put) < kLongest && !NextPiece()) {
        // Out of room: the edges kept so far stay and no more are added; the piece ends after
        // the last of them, so that no later distance finds room.
        m_full = true;
        if (m_put != nullptr)
            m_putEnd = m_put;
        return m_put;
    }
    while (distance >= 0x80) {
        *m_put++ = static_cast<uint8_t>(distance | 0x80);
        distance >>= 7;
    }
    *m_put++ = static_cast<uint8_t>(distance);
    return m_put;
}

// The next piece to write, taken from an earlier log or made; false when the log may hold no
// more, or no memory is left. The last bytes of a piece too short for a distance stay unused.
bool cqlmzyvCrossingLog::NextPiece() {
    const bool any = m_put != nullptr;
    if (any) {
        m_used[m_piece] = static_cast<uint32_t>(m_put - m_pieces[m_piece].get());
        *m_put = EndMarkByte;
    }
    const size_t next = any ? m_piece + 1 : 0;
    if ((next + 1) * PieceBytes > m_most)
        return false;
    if (next == m_pieces.size()) {
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[PieceBytes]);
        if (!piece)
            return false;
        m_pieces.push_back(std::move(piece));
        m_used.push_back(0);
    }
    m_piece = next;
    m_put = m_pieces[next].get();
    m_putEnd = m_put + PieceBytes - 1;
    return true;
}

void cqlmzyvCrossingLog::End() {
    if (m_put != nullptr) {
        m_used[m_piece] = static_cast<uint32_t>(m_put - m_pieces[m_piece].get());
        *m_put = EndMarkByte;
    }
    // The pieces past the one written last hold nothing of this log.
    for (size_t k = m_piece + 1; k < m_used.size(); k++)
        m_used[k] = 0;
    m_ended = true;
}

void cqlmzyvCrossingLog::Writer::AddAllButFirst(const cqlmzyvCrossingLog& part, int last) {
    bool first = true;
    for (size_t k = 0; k < part.m_used.size() && !m_log.m_full; k++) {
        const uint8_t* b = part.m_pieces[k].get();
        size_t count = part.m_used[k];
        if (first && count > 0) {
            while (*b >= 0x80) {
                b++;
                count--;
            }
            b++;
            count--;
            first = false;
        }
        while (count > 0) {
            // While kLongest bytes of room or more are left, a distance that begins there fits
            // whole: every such distance, to the end of the last one begun, is copied at once.
            const size_t room = static_cast<size_t>(m_putEnd - m_put);
            if (room >= kLongest) {
                size_t n = std::min(count, room - (kLongest - 1));
                while (b[n - 1] >= 0x80)
                    n++;
                std::memcpy(m_put, b, n);
                m_put += n;
                b += n;
                count -= n;
                continue;
            }
            // Near the piece's end, one distance the way Add takes it.
            unsigned distance = 0;
            for (int shift = 0;; shift += 7) {
                const unsigned byte = *b++;
                count--;
                distance |= (byte & 0x7F) << shift;
                if (byte < 0x80)
                    break;
            }
            if (distance < 0x80 && m_put != m_putEnd) {
                *m_put++ = static_cast<uint8_t>(distance);
                continue;
            }
            m_put = m_log.AddLong(m_put, distance);
            m_putEnd = m_log.m_putEnd;
            if (m_log.m_full)
                break;
        }
    }
    if (part.m_full && !m_log.m_full) {
        // The part ran out of room first, which happens only when its memory ran out (it was
        // given more room than this log has): this log ends there too.
        m_log.m_full = true;
        m_putEnd = m_log.m_putEnd = m_put;
    }
    m_last = last;
}

bool cqlmzyvCrossingLog::SameAs(const cqlmzyvCrossingLog& other) const {
    if (m_full != other.m_full || m_ended != other.m_ended)
        return false;
    // A piece beyond a log's own counts as one that holds no bytes of it.
    auto usedOf = [](const cqlmzyvCrossingLog& log, size_t k) -> uint32_t {
        return log.m_ended && k < log.m_used.size() ? log.m_used[k] : 0;
    };
    for (size_t k = 0; k < std::max(m_pieces.size(), other.m_pieces.size()); k++) {
        const uint32_t used = usedOf(*this, k);
        if (used != usedOf(other, k))
            return false;
        // The bytes written and the end mark after them.
        if (used > 0 && std::memcmp(m_pieces[k].get(), other.m_pieces[k].get(), used + 1) != 0)
            return false;
    }
    return true;
}

size_t cqlmzyvCrossingLog::UsedBytes() const {
    size_t bytes = 0;
    if (m_ended)
        for (const uint32_t used : m_used)
            bytes += used;
    return bytes;
}

void cqlmzyvCrossingLog::ReadyFor(size_t bytes, int threads) {
    // A piece takes at least this many bytes before the writer moves on to the next: all but the
    // end mark and the room too short for a distance.
    constexpr size_t kFilled = PieceBytes - kLongest;
    const size_t from = m_put != nullptr ? m_piece : 0;
    const size_t held = m_put != nullptr ? size_t(m_put - m_pieces[from].get()) : 0;
    const size_t wanted =
        std::min(from + std::max<size_t>((held + bytes + kFilled - 1) / kFilled, 1), m_most / PieceBytes);
    const size_t made = m_pieces.size();
    while (m_pieces.size() < wanted) {
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[PieceBytes]);
        if (!piece)
            break; // the writer makes the rest, as far as there is memory
        m_pieces.push_back(std::move(piece));
        m_used.push_back(0);
    }
    // The new pieces' pages are faulted in on all the threads, by writing a byte of each page (the
    // pieces hold nothing yet), so that the one writer does not wait for each fault. The last new
    // piece is left to the writer, which may fill only a little of it.
    const int fresh = static_cast<int>(m_pieces.size() - made) - 1;
    if (fresh > 0)
        cqlmParallel::Run(fresh, threads, [&](int k) {
            uint8_t* piece = m_pieces[made + size_t(k)].get();
            for (size_t at = 0; at < PieceBytes; at += kSystemPage)
                piece[at] = 0;
        });
}

void cqlmzyvCrossingLog::Release() {
    m_pieces.clear();
    m_pieces.shrink_to_fit();
    m_used.clear();
    m_used.shrink_to_fit();
    m_piece = 0;
    m_put = m_putEnd = nullptr;
    m_counts = nullptr;
    m_count = 0;
    m_full = false;
    m_ended = false;
}

bool cqlmzyvCrossingLog::Holds(const short* counts, int count, const stCountComparator& comparator) const {
    if (!m_ended || counts != m_counts || count != m_count)
        return false;
    stCountRange r[4];
    Ranges(comparator, r);
    for (int k = 0; k < 4; k++)
        if (!Same(r[k], m_ranges[k]))
            return false;
    return true;
}

int cqlmzyvCrossingLog::Reader::NextLong() {
    if (m_log == nullptr || m_at == &EndMark)
        return NoMore;
    // The bytes of one distance never straddle two pieces.
    while (m_at == m_end) {
        if (m_piece + 1 >= m_log->m_used.size() || m_log->m_used[m_piece + 1] == 0)
            return NoMore;
        m_piece++;
        m_at = m_log->m_pieces[m_piece].get();
        m_end = m_at + m_log->m_used[m_piece];
    }
    unsigned distance = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned b = *m_at++;
        distance |= (b & 0x7F) << shift;
        if (b < 0x80)
            break;
    }
    return m_sample += static_cast<int>(distance);
}
