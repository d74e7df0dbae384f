#pragma once

// Trace builders and capture readers shared by the UART and J1850 decoder tests.
//
// A builder collects level segments (high or low for a duration in
// microseconds) and renders them at a fixed sample step into voltages, with
// a linear rise time at every transition and optional deterministic noise.
// The encoders turn characters or frame bytes into segments the way the
// transmitters on those buses do; the J1850 CRC here is written from the
// standard's polynomial, independent of the decoder's own.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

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

// ---- reading a decoder's output ------------------------------------------

template <class Decoder> std::vector<cqlmzyvWaveFormAnalysisResult*> FrameRows(const Decoder& d) {
    std::vector<cqlmzyvWaveFormAnalysisResult*> rows;
    for (int i = 0; i < d.Results.Count(); ++i)
        if (d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            rows.push_back(d.Results.Item(i));
    return rows;
}

// Text of a sub-item, or "<none>".
inline std::string SubText(const cqlmzyvWaveFormAnalysisResult* row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = row->FindSubItem(name);
    return s == nullptr ? "<none>" : s->Text.ToUtf8();
}

inline double SubValue(const cqlmzyvWaveFormAnalysisResult* row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = row->FindSubItem(name);
    return s == nullptr ? -1 : s->Value;
}

// Value text of a scalar row, or "<none>".
template <class Decoder> std::string Scalar(const Decoder& d, const char16_t* name) {
    cqlmString out;
    return d.GetScalar(cqlmString(name), out) ? out.ToUtf8() : "<none>";
}

inline std::vector<std::string> Texts(const cqlmStringArray& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i)
        out.push_back(a.Get(i)->ToUtf8());
    return out;
}

// Labels of the regions whose band starts at bandLow (all with a negative bandLow).
template <class Decoder> std::vector<std::string> RegionLabels(const Decoder& d, double bandLow = -1) {
    std::vector<std::string> out;
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (bandLow < 0 || std::fabs(r->BandLow - bandLow) < 1e-3)
            out.push_back(r->Label != nullptr ? r->Label : "");
    }
    return out;
}

template <class Decoder>
const cqlmzyvWaveFormAnalysisResultRegion* FindRegion(const Decoder& d, const std::string& label,
                                                      int nth = 0) {
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (r->Label != nullptr && label == r->Label && nth-- == 0)
            return r;
    }
    return nullptr;
}

// ---- captures -----------------------------------------------------------

inline std::string CapturePath(const char* rel) {
    return std::string(MORVANE_SHARED_DIR) + "/captures/" + rel;
}

inline bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool HaveSigrok() {
    return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// One logic channel of a sigrok session as the fraction of each run of
// `window` samples that is high: averaging stands in for an oscilloscope's
// limited bandwidth, so glitches far shorter than a sample are smoothed
// away as they would be on an analog trace. Empty when the file or
// sigrok-cli is missing.
inline std::vector<float> ReadLogicChannel(const std::string& path, int bit, int window = 1) {
    std::vector<float> out;
    if (!FileExists(path) || !HaveSigrok())
        return out;
    const std::string cmd = "sigrok-cli -i '" + path + "' -O binary 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::vector<unsigned char> buf(1 << 16);
    int inWindow = 0, high = 0;
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0)
        for (size_t k = 0; k < got; ++k) {
            high += (buf[k] >> bit) & 1u;
            if (++inWindow == window) {
                out.push_back(static_cast<float>(high) / static_cast<float>(window));
                inWindow = high = 0;
            }
        }
    pclose(p);
    return out;
}

// Values of the first analog channel of a sigrok session, read from its
// WAV output (32-bit float samples), keeping every `keepEvery`-th sample.
inline std::vector<float> ReadAnalogChannel(const std::string& path, int keepEvery = 1) {
    std::vector<float> out;
    if (!FileExists(path) || !HaveSigrok())
        return out;
    const std::string cmd = "sigrok-cli -i '" + path + "' -O wav 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buf(1 << 16);
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0)
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<long>(got));
    pclose(p);
    // RIFF header, then chunks: "fmt " gives the channel count, "data" the
    // interleaved samples (its size field is not filled in by a pipe).
    size_t pos = 12;
    int channels = 1;
    while (pos + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[pos + 4], 4);
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && pos + 12 <= bytes.size()) {
            channels = bytes[pos + 10] | (bytes[pos + 11] << 8);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            pos += 8;
            const size_t frame = 4u * static_cast<size_t>(channels < 1 ? 1 : channels);
            for (size_t k = 0; pos + frame <= bytes.size(); pos += frame, ++k)
                if (k % static_cast<size_t>(keepEvery) == 0) {
                    float v;
                    std::memcpy(&v, &bytes[pos], 4);
                    out.push_back(v);
                }
            break;
        }
        pos += 8 + size;
    }
    return out;
}

} // namespace uj_test
