#pragma once

// Trace builders for UART and J1850 lines.
//
// A builder collects level segments (high or low for a duration in
// microseconds) and renders them at a fixed sample step into voltages, with
// a linear rise time at every transition and optional deterministic noise.
// The encoders turn characters or frame bytes into segments the way the
// transmitters on those buses do; the J1850 CRC here is written from the
// standard's polynomial, independent of the decoder's own.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cqlmzyvWaveForm.h"

namespace uj_test {

struct Segment {
    bool high;
    double duration; // microseconds
};

class LevelBuilder {
public:
    double lowVolts = 0.0;
    double highVolts = 5.0;
    double riseUs = 0.0;     // linear ramp at every transition
    double noiseVolts = 0.0; // peak of uniform noise added to every sample
    std::vector<Segment> segments;

    void Level(bool high, double us) {
        if (us <= 0)
            return;
        if (!segments.empty() && segments.back().high == high)
            segments.back().duration += us;
        else
            segments.push_back({high, us});
    }
    double Duration() const {
        double d = 0;
        for (const Segment& s : segments)
            d += s.duration;
        return d;
    }
    // Samples at t = i x step for i = 0 .. until the last segment ends.
    std::vector<float> Render(double stepUs) const {
        std::vector<float> out;
        const double total = Duration();
        const size_t n = static_cast<size_t>(total / stepUs);
        out.reserve(n);
        size_t seg = 0;
        double segStart = 0;
        uint32_t rng = 12345u;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) * stepUs;
            while (seg + 1 < segments.size() && t >= segStart + segments[seg].duration) {
                segStart += segments[seg].duration;
                ++seg;
            }
            const double target = segments[seg].high ? highVolts : lowVolts;
            double v = target;
            if (riseUs > 0 && seg > 0 && t - segStart < riseUs) {
                const double from = segments[seg - 1].high ? highVolts : lowVolts;
                v = from + (target - from) * ((t - segStart) / riseUs);
            }
            if (noiseVolts > 0) {
                rng = rng * 1664525u + 1013904223u;
                v += noiseVolts * ((static_cast<double>(rng >> 8) / 8388608.0) - 1.0);
            }
            out.push_back(static_cast<float>(v));
        }
        return out;
    }
};

// ---- UART ---------------------------------------------------------------

struct UartFormat {
    double bitUs = 1e6 / 9600;
    int dataBits = 8;
    bool lsbFirst = true;
    int parity = 0;        // 0 none, 1 even, 2 odd, 3 mark, 4 space
    double stopBits = 1.0; // in bit times
    bool idleHigh = true;
};

inline int OnesIn(uint32_t v, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i)
        c += (v >> i) & 1u;
    return c;
}

// One character: start bit, data bits, optional parity bit, stop bits.
// badParity flips the parity bit; stopLow holds the stop bit at the start level.
inline void UartChar(LevelBuilder& b, const UartFormat& f, uint32_t value, bool badParity = false,
                     bool stopLow = false) {
    const bool idle = f.idleHigh;
    b.Level(!idle, f.bitUs);
    for (int k = 0; k < f.dataBits; ++k) {
        const int bit = f.lsbFirst ? (value >> k) & 1u : (value >> (f.dataBits - 1 - k)) & 1u;
        b.Level(bit ? idle : !idle, f.bitUs);
    }
    if (f.parity > 0) {
        const int ones = OnesIn(value, f.dataBits);
        int p = 0;
        if (f.parity == 1)
            p = ones & 1;
        else if (f.parity == 2)
            p = !(ones & 1);
        else if (f.parity == 3)
            p = 1;
        if (badParity)
            p = !p;
        b.Level(p ? idle : !idle, f.bitUs);
    }
    b.Level(stopLow ? !idle : idle, f.bitUs * f.stopBits);
}

inline void UartIdle(LevelBuilder& b, const UartFormat& f, double bits) {
    b.Level(f.idleHigh, f.bitUs * bits);
}

inline void UartText(LevelBuilder& b, const UartFormat& f, const std::string& s) {
    for (unsigned char c : s)
        UartChar(b, f, c);
}

// ---- J1850 --------------------------------------------------------------

// CRC-8 of SAE J1850: polynomial x^8 + x^4 + x^3 + x^2 + 1, register preset
// to 0xFF, result complemented.
inline uint8_t J1850Crc(const std::vector<uint8_t>& bytes) {
    uint8_t reg = 0xFF;
    for (uint8_t byte : bytes) {
        reg ^= byte;
        for (int k = 0; k < 8; ++k)
            reg = (reg & 0x80) ? static_cast<uint8_t>((reg << 1) ^ 0x1D) : static_cast<uint8_t>(reg << 1);
    }
    return static_cast<uint8_t>(~reg);
}

struct VpwTiming {
    double sof = 200, shortUs = 64, longUs = 128, eod = 200, eof = 300, nb = 128;
};

// Bits of a VPW byte sequence continuing the alternation after a start of
// frame: the first bit is passive. Returns the level of the next symbol.
inline bool VpwBytes(LevelBuilder& b, const std::vector<uint8_t>& bytes, bool nextHigh, const VpwTiming& tm) {
    for (uint8_t byte : bytes)
        for (int k = 7; k >= 0; --k) {
            const int bit = (byte >> k) & 1;
            // passive: 0 short, 1 long; active: 1 short, 0 long
            const bool longSym = nextHigh ? (bit == 0) : (bit == 1);
            b.Level(nextHigh, longSym ? tm.longUs : tm.shortUs);
            nextHigh = !nextHigh;
        }
    return nextHigh;
}

// A whole frame: SOF, bytes (the CRC appended when withCrc), optional
// in-frame response (EOD, normalisation bit, response bytes), then EOF.
inline void VpwFrame(LevelBuilder& b, std::vector<uint8_t> bytes, bool withCrc = true,
                     const std::vector<uint8_t>& ifr = {}, const VpwTiming& tm = {}) {
    if (withCrc)
        bytes.push_back(J1850Crc(bytes));
    b.Level(true, tm.sof);
    bool next = VpwBytes(b, bytes, false, tm);
    if (!ifr.empty()) {
        b.Level(false, tm.eod);
        b.Level(true, tm.nb);
        next = VpwBytes(b, ifr, false, tm);
    }
    (void)next;
    b.Level(false, tm.eof);
}

// PWM: every bit period starts with an active edge; a 1 is active for a
// third of the period, a 0 for two thirds. The start of frame is active for
// 32 us and passive for 16 us.
inline void PwmFrame(LevelBuilder& b, const std::vector<uint8_t>& bytes, double bitUs = 24.0,
                     double eofUs = 72.0) {
    b.Level(true, bitUs * 4.0 / 3.0);
    b.Level(false, bitUs * 2.0 / 3.0);
    for (uint8_t byte : bytes)
        for (int k = 7; k >= 0; --k) {
            const bool one = (byte >> k) & 1;
            b.Level(true, one ? bitUs / 3.0 : bitUs * 2.0 / 3.0);
            b.Level(false, one ? bitUs * 2.0 / 3.0 : bitUs / 3.0);
        }
    b.Level(false, eofUs);
}

// ---- traces -------------------------------------------------------------

// Point form: every sample keeps its exact voltage.
inline void LoadPoints(cqlmzyvWaveForm& trace, const std::vector<float>& values, double stepUs) {
    trace.StorageMode = cqlmzyvWaveForm::ModePoints;
    trace.ResizeSamples(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        trace.Points.data[i] = {static_cast<double>(i) * stepUs, values[i], 0};
    trace.InvalidateStatistics();
}

// 16-bit form at 1 mV per count, two bytes a sample (for long traces).
inline void LoadCounts(cqlmzyvWaveForm& trace, const std::vector<float>& values, double stepUs) {
    std::vector<short> counts(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        counts[i] = static_cast<short>(std::lround(values[i] * 1000.0));
    trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
    trace.LoadFromRingBuffer(counts.data(), 0, static_cast<int>(counts.size()),
                             static_cast<int>(counts.size()), stepUs, 0.001);
}

} // namespace uj_test
