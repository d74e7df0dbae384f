#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stCountComparator.h"

// The samples at which the hysteresis comparator, run over a whole trace of counts from level low
// and unlatched at sample 0, reports an edge: kept by the pass that finds them (the pre-scan), so
// that a walk over the same trace with the same comparator follows them instead of comparing
// every count again.
//
// Each edge is kept as its distance from the edge before (from sample -1 for the first), seven
// bits a byte, the low bits first, the top bit set on every byte but the last: the edges of a bus
// a few dozen samples apart take a byte each. The bytes lie in pieces of PieceBytes, at most
// MostBytes in all. A log that runs out of room (or of memory) ends early: it keeps the edges
// before that point, and says that it is not whole; the edges past its last one are then found
// by searching the counts.
class cqlmzyvCrossingLog {
public:
    static constexpr size_t PieceBytes = size_t(1) << 18;
    static constexpr size_t MostBytes = size_t(8) << 20;
    // Told by a reader past the last edge kept.
    static constexpr int NoMore = INT_MAX;

    // A new, empty log of the trace of count counts at counts and the comparator, written by a
    // Writer and then ended. The pieces of an earlier log are written over.
    void Begin(const short* counts, int count, const stCountComparator& comparator);

    // Adds the edges of a begun log, one after the other, and ends it; the place written is kept
    // in the writer, which a pass holds among its locals.
    class Writer {
    public:
        // last: the edge added before, -1 for none (the first edge's distance is from sample -1).
        explicit Writer(cqlmzyvCrossingLog& log, int last = -1)
            : m_log(log), m_put(log.m_put), m_putEnd(log.m_putEnd), m_last(last) {}
        // The comparator reports an edge at sample, after the last one added.
        void Add(int sample) {
            const unsigned distance = static_cast<unsigned>(sample - m_last);
            m_last = sample;
            if (distance < 0x80 && m_put != m_putEnd) {
                *m_put++ = static_cast<uint8_t>(distance);
                return;
            }
            m_put = m_log.AddLong(m_put, distance);
            m_putEnd = m_log.m_putEnd;
        }
        // Every edge of the trace has been added (those that found room).
        void End() {
            m_log.m_put = m_put;
            m_log.End();
        }
        // The writer stops here; another one, made with Last(), goes on writing the log.
        void Leave() { m_log.m_put = m_put; }
        // The last edge added.
        int Last() const { return m_last; }
        // Adds the edges of the ended log part but its first, whose distances are those from
        // the edge before in the trace (as when part holds the edges of a stretch of this trace
        // from its second on), laid out in pieces as Add lays them; last is part's last edge.
        // A part that ran out of room leaves this log out of room past its edges.
        void AddAllButFirst(const cqlmzyvCrossingLog& part, int last);

    private:
        cqlmzyvCrossingLog& m_log;
        uint8_t* m_put;
        uint8_t* m_putEnd;
        int m_last = -1;
    };

    // No log: its trace is forgotten and its pieces freed.
    void Release();

    // True when the log is ended and was made of this trace with a comparator of the same counts.
    bool Holds(const short* counts, int count, const stCountComparator& comparator) const;
    // False when the log ran out of room and holds only the edges up to some sample.
    bool Whole() const { return !m_full; }
    // The memory the log holds.
    size_t HeldBytes() const { return m_pieces.size() * PieceBytes; }
    // The log holds at most most bytes (MostBytes unless told); a log that holds part of
    // another's edges is given room enough to fill up no sooner than the other would.
    void LimitBytes(size_t most) { m_most = most; }
    // The same bytes in the same pieces, ended alike (out of room or not). Pieces past the last
    // one written hold nothing of the log, and do not count.
    bool SameAs(const cqlmzyvCrossingLog& other) const;
    // The bytes written in the pieces of an ended log.
    size_t UsedBytes() const;
    // Makes pieces ready for bytes more to be written into a begun log, from the piece being
    // written on (up to the log's limit): those missing are made, and their pages faulted in on up
    // to threads threads at once, so that one writer filling them (the join of a pre-scan in
    // parts) does not fault in every page itself. What the log holds does not change; pieces
    // there is no memory for are left to the writer, as without.
    void ReadyFor(size_t bytes, int threads);

    // The edges of an ended log, one after the other.
    class Reader {
    public:
        Reader() = default;
        explicit Reader(const cqlmzyvCrossingLog& log) : m_log(&log) {
            if (!log.m_pieces.empty()) {
                m_at = log.m_pieces[0].get();
                m_end = m_at + log.m_used[0];
            }
        }
        // The sample of the next edge kept; NoMore when all have been read. The bytes written in
        // a piece are followed by one with the top bit set, so that a short distance is told by
        // its byte alone.
        int Next() {
            if (*m_at < 0x80)
                return m_sample += *m_at++;
            return NextLong();
        }

    private:
        const cqlmzyvCrossingLog* m_log = nullptr;
        size_t m_piece = 0;
        const uint8_t* m_at = &EndMark;
        const uint8_t* m_end = &EndMark;
        int m_sample = -1;

        int NextLong();
    };

private:
    // Follows the bytes written in a piece (see Reader::Next).
    static constexpr uint8_t EndMarkByte = 0x80;
    static const uint8_t EndMark;

    std::vector<std::unique_ptr<uint8_t[]>> m_pieces;
    std::vector<uint32_t> m_used; // the bytes written in each piece, once the log is ended
    size_t m_piece = 0;           // the piece being written
    uint8_t* m_put = nullptr;
    uint8_t* m_putEnd = nullptr; // one short of the piece's end, for the end mark
    bool m_full = false;
    bool m_ended = false;
    size_t m_most = MostBytes;
    const short* m_counts = nullptr;
    int m_count = 0;
    stCountRange m_ranges[4];

    uint8_t* AddLong(uint8_t* put, unsigned distance);
    void End();
    bool NextPiece();
};
