#pragma once

// CAN FD frames as a controller sends them (ISO 11898-1), built here from the standard's rules and
// not with the project's generator: dynamic stuffing up to the data field, the ISO stuff count,
// the CRC field with its fixed stuff bits, and a bit rate switch at the sample points, to the
// data bit time at the sample point of the BRS bit and back at the sample point of the CRC
// delimiter. Levels are 1 for recessive, 0 for dominant.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "decoders/can/test_can_support.h"

namespace cantest {

// A CRC of the CAN family over bits, most significant first, in a register of `width` bits.
inline uint32_t CanCrc(const std::vector<int>& bits, uint32_t poly, int width, uint32_t init) {
    const uint32_t mask = (width == 32 ? 0u : 1u << width) - 1u;
    uint32_t reg = init;
    for (int b : bits) {
        const uint32_t feedback = ((reg >> (width - 1)) ^ static_cast<uint32_t>(b)) & 1u;
        reg = (reg << 1) & mask;
        if (feedback)
            reg ^= poly & mask;
    }
    return reg;
}

struct FdFrame {
    uint32_t id = 0x123;
    bool extended = false;
    std::vector<uint8_t> data; // 0-8, 12, 16, 20, 24, 32, 48 or 64 bytes
    bool esiRecessive = false; // an error-passive transmitter
    bool iso = true;
    bool ack = true;
    int flippedBit = -1; // a data bit (0 = first byte's most significant) flipped after the CRC
};

// The bits on the bus, and where the bit rate switch puts its two ends.
struct FdBits {
    std::vector<int> bits;
    size_t brs = 0;     // the BRS bit
    size_t lastCrc = 0; // the last bit of the CRC field; the CRC delimiter follows
};

inline FdBits Transmit(const FdFrame& f) {
    const int dlc = Gen::FDLengthToDLC(static_cast<int>(f.data.size()));
    // The frame up to the end of its data field, before stuffing; `brs` is the BRS bit's place.
    auto unstuffed = [&](int flip, size_t& brs) {
        std::vector<int> b;
        auto put = [&b](uint32_t v, int n) {
            for (int i = n - 1; i >= 0; i--)
                b.push_back(static_cast<int>((v >> i) & 1));
        };
        put(0, 1); // SOF
        if (f.extended) {
            put(f.id >> 18, 11);
            put(1, 1); // SRR
            put(1, 1); // IDE
            put(f.id & 0x3FFFF, 18);
            put(0, 1); // RRS
        } else {
            put(f.id, 11);
            put(0, 1); // RRS
            put(0, 1); // IDE
        }
        put(1, 1); // FDF
        put(0, 1); // res
        brs = b.size();
        put(1, 1);
        put(f.esiRecessive ? 1 : 0, 1);
        put(static_cast<uint32_t>(dlc), 4);
        const size_t dataStart = b.size();
        for (uint8_t byte : f.data)
            put(byte, 8);
        if (flip >= 0)
            b[dataStart + static_cast<size_t>(flip)] ^= 1;
        return b;
    };
    // Dynamic stuffing: after five equal bits (stuff bits counted) the complement. A stuff bit
    // due after the last data bit gives way to the fixed stuff bit that opens the CRC field.
    auto stuffed = [](const std::vector<int>& in, size_t& brs, int& count) {
        std::vector<int> out;
        count = 0;
        size_t brsOut = 0;
        for (size_t i = 0; i < in.size(); i++) {
            const size_t n = out.size();
            if (n >= 5 && out[n - 1] == out[n - 2] && out[n - 1] == out[n - 3] && out[n - 1] == out[n - 4] &&
                out[n - 1] == out[n - 5]) {
                out.push_back(out[n - 1] ^ 1);
                count++;
            }
            if (i == brs)
                brsOut = out.size();
            out.push_back(in[i]);
        }
        brs = brsOut;
        return out;
    };
    // The stuff count (ISO): the count modulo 8 in Gray code, then its parity.
    auto stuffCount = [&](int count) {
        std::vector<int> s;
        if (f.iso) {
            const int c = count % 8;
            const int gray = c ^ (c >> 1);
            s = {(gray >> 2) & 1, (gray >> 1) & 1, gray & 1};
            s.push_back(s[0] ^ s[1] ^ s[2]);
        }
        return s;
    };
    const bool crc21 = f.data.size() > 16;
    const int width = crc21 ? 21 : 17;
    const uint32_t poly = crc21 ? 0x102899 : 0x1685B;
    const uint32_t init = f.iso ? 1u << (width - 1) : 0;

    size_t brs = 0;
    int count = 0;
    std::vector<int> sent = stuffed(unstuffed(-1, brs), brs, count);
    std::vector<int> counted = sent;
    for (int b : stuffCount(count))
        counted.push_back(b);
    // Stuff bits and stuff count are covered by the CRC.
    const uint32_t crc = CanCrc(counted, poly, width, init);
    std::vector<int> tail = stuffCount(count);
    if (f.flippedBit >= 0) {
        // The frame that arrives: its stuffing and stuff count follow the flipped bit, its CRC
        // is the one sent for the bits before the flip.
        sent = stuffed(unstuffed(f.flippedBit, brs), brs, count);
        tail = stuffCount(count);
    }
    for (int i = width - 1; i >= 0; i--)
        tail.push_back(static_cast<int>((crc >> i) & 1));

    FdBits out;
    out.bits = sent;
    out.brs = brs;
    // A fixed stuff bit, the complement of the bit before it, in front of every four bits.
    for (size_t i = 0; i < tail.size(); i++) {
        if (i % 4 == 0)
            out.bits.push_back(out.bits.back() ^ 1);
        out.bits.push_back(tail[i]);
    }
    out.lastCrc = out.bits.size() - 1;
    out.bits.push_back(1);             // CRC delimiter
    out.bits.push_back(f.ack ? 0 : 1); // ACK slot
    for (int i = 0; i < 1 + 7 + 3; i++)
        out.bits.push_back(1); // ACK delimiter, end of frame, intermission
    return out;
}

// Bit timing of the bus: bit times in microseconds, sample points as fractions of a bit.
struct FdTiming {
    double nominal = 2.0;
    double data = 0.5;
    double nominalSamplePoint = 0.75;
    double dataSamplePoint = 0.75;
};

// Logic levels at a fixed step, written bit by bit at exact times.
struct FdLevels {
    double step = 0.025;  // microseconds per sample
    double time = 0;      // where the next bit begins
    double brs = 0;       // where the last frame's BRS bit began
    double delimiter = 0; // where its CRC delimiter began
    std::vector<uint8_t> levels;

    void Hold(int level, double length) {
        const double end = time + length;
        const size_t to = static_cast<size_t>(std::llround(end / step));
        if (levels.size() < to)
            levels.resize(to, static_cast<uint8_t>(level));
        time = end;
    }
    void Idle(const FdTiming& t, int nominalBits) { Hold(1, nominalBits * t.nominal); }
    void Frame(const FdBits& f, const FdTiming& t) {
        for (size_t i = 0; i < f.bits.size(); i++) {
            if (i == f.brs)
                brs = time;
            if (i == f.lastCrc + 1)
                delimiter = time;
            double length = t.nominal;
            if (i == f.brs) // nominal up to its sample point, then a data-phase phase segment 2
                length = t.nominalSamplePoint * t.nominal + (1 - t.dataSamplePoint) * t.data;
            else if (i > f.brs && i <= f.lastCrc)
                length = t.data;
            else if (i == f.lastCrc + 1) // the CRC delimiter: data phase up to its sample point
                length = t.dataSamplePoint * t.data + (1 - t.nominalSamplePoint) * t.nominal;
            Hold(f.bits[i], length);
        }
    }
    // Counts for the decoder: dominant 5000 counts, recessive 0; with `response` below
    // 1 a first-order rise and fall, with `noise` counts of uniform noise.
    void Into(Trace& t, double response = 1, int noise = 0, unsigned seed = 1) const {
        t.step = step;
        std::mt19937 random(seed);
        double y = levels.empty() || levels[0] ? 0 : 5000;
        for (uint8_t level : levels) {
            y += ((level ? 0.0 : 5000.0) - y) * response;
            const int n = noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0;
            t.counts.push_back(static_cast<short>(std::lround(y) + n));
        }
    }
};

} // namespace cantest
