#pragma once

// Synthetic bus traces for FlexRay and LIN: a line is described as runs of levels, rendered
// into 16-bit counts at a fixed time step with an optional linear rise time and deterministic
// noise, and loaded into a trace. Used by the decoder tests, the benchmarks and the tool that
// writes the example waveforms.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace flexlin {

struct LevelRun {
    double volts;
    double durationUs;
};

class LineBuilder {
public:
    explicit LineBuilder(double idleVolts) : m_idle(idleVolts) {}

    void Hold(double volts, double durationUs) {
        if (durationUs <= 0)
            return;
        if (!m_runs.empty() && m_runs.back().volts == volts)
            m_runs.back().durationUs += durationUs;
        else
            m_runs.push_back({volts, durationUs});
        m_duration += durationUs;
    }
    void Idle(double durationUs) { Hold(m_idle, durationUs); }

    double Duration() const { return m_duration; }
    double IdleVolts() const { return m_idle; }
    const std::vector<LevelRun>& Runs() const { return m_runs; }

private:
    double m_idle;
    double m_duration = 0;
    std::vector<LevelRun> m_runs;
};

struct RenderOptions {
    double timeStepUs = 0.01;
    double voltsPerCount = 0.001;
    double riseTimeUs = 0;  // linear ramp from the previous level at each change
    double noiseVolts = 0;  // peak amplitude of uniform noise
    uint32_t noiseSeed = 1; // same seed, same noise
};

// Renders the runs into counts; the trace is as long as the runs (at least one sample).
inline std::vector<int16_t> Render(const LineBuilder& line, const RenderOptions& opt) {
    const double step = opt.timeStepUs;
    const long long count = std::max<long long>(1, static_cast<long long>(line.Duration() / step));
    std::vector<int16_t> out(static_cast<size_t>(count));
    uint32_t lcg = opt.noiseSeed;
    size_t run = 0;
    double runStart = 0;
    double previous = line.Runs().empty() ? line.IdleVolts() : line.Runs()[0].volts;
    const auto& runs = line.Runs();
    for (long long k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) * step;
        while (run + 1 < runs.size() && t >= runStart + runs[run].durationUs) {
            previous = runs[run].volts;
            runStart += runs[run].durationUs;
            ++run;
        }
        double v = runs.empty() ? line.IdleVolts() : runs[run].volts;
        if (opt.riseTimeUs > 0 && run > 0 && t - runStart < opt.riseTimeUs)
            v = previous + (v - previous) * (t - runStart) / opt.riseTimeUs;
        if (opt.noiseVolts > 0) {
            lcg = lcg * 1664525u + 1013904223u;
            v += opt.noiseVolts * ((static_cast<double>(lcg >> 8) / 16777216.0) * 2.0 - 1.0);
        }
        double c = std::round(v / opt.voltsPerCount);
        c = std::min(32767.0, std::max(-32768.0, c));
        out[static_cast<size_t>(k)] = static_cast<int16_t>(c);
    }
    return out;
}

// ---------------------------------------------------------------- FlexRay

inline uint32_t FlexRayHeaderCrc(const std::vector<int>& bits) {
    uint32_t reg = 0x1A;
    for (int b : bits) {
        const uint32_t fb = static_cast<uint32_t>(b) ^ ((reg >> 10) & 1u);
        reg = (reg << 1) & 0x7FEu;
        if (fb)
            reg ^= 0x385u;
    }
    return reg;
}

inline uint32_t FlexRayFrameCrc(const std::vector<int>& bits, uint32_t init) {
    uint32_t reg = init;
    for (int b : bits) {
        const uint32_t fb = static_cast<uint32_t>(b) ^ ((reg >> 23) & 1u);
        reg = (reg << 1) & 0xFFFFFEu;
        if (fb)
            reg ^= 0x5D6DCBu;
    }
    return reg;
}

inline void PushField(std::vector<int>& bits, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        bits.push_back(static_cast<int>((value >> i) & 1u));
}

struct FlexRayFrame {
    int reserved = 0, ppi = 0, nullFrame = 1, sync = 0, startup = 0;
    uint32_t id = 0x2A;
    uint32_t cycle = 5;
    std::vector<uint16_t> words{0x0001, 0xA2B3, 0x00FF};
    int lengthField = -1;      // -1: the number of words
    bool channelB = false;     // frame CRC with channel B's initial value
    uint32_t headerCrcXor = 0; // corrupts the transmitted header CRC
    uint32_t frameCrcXor = 0;  // corrupts the transmitted frame CRC
    int tssBits = 5;
    int dtsLowBits = 0;          // >0: a dynamic frame whose trailing sequence is this long
    int truncateAfterBytes = -1; // >=0: FES after this many bytes (a frame that ends early)
};

// The data bits of a frame (header, payload, CRC), without any coding elements.
inline std::vector<int> FlexRayFrameDataBits(const FlexRayFrame& f, uint32_t* headerCrc = nullptr,
                                             uint32_t* frameCrc = nullptr) {
    const uint32_t len =
        f.lengthField >= 0 ? static_cast<uint32_t>(f.lengthField) : static_cast<uint32_t>(f.words.size());
    std::vector<int> crcBits{f.sync, f.startup};
    PushField(crcBits, f.id, 11);
    PushField(crcBits, len, 7);
    const uint32_t hcrc = FlexRayHeaderCrc(crcBits) ^ f.headerCrcXor;
    std::vector<int> bits{f.reserved, f.ppi, f.nullFrame, f.sync, f.startup};
    PushField(bits, f.id, 11);
    PushField(bits, len, 7);
    PushField(bits, hcrc, 11);
    PushField(bits, f.cycle, 6);
    for (uint16_t w : f.words)
        PushField(bits, w, 16);
    const uint32_t fcrc = FlexRayFrameCrc(bits, f.channelB ? 0xABCDEF : 0xFEDCBA) ^ f.frameCrcXor;
    PushField(bits, fcrc, 24);
    if (headerCrc)
        *headerCrc = hcrc;
    if (frameCrc)
        *frameCrc = fcrc;
    return bits;
}

struct FlexRayLevels {
    double high = 5.0, low = 0.0, idle = 5.0;
    double bitUs = 0.1; // 10 Mbit/s
};

// Appends one frame: TSS, FSS, byte start sequences and bytes, FES, then a dynamic
// trailing sequence when asked, and leaves the line idle.
inline void AppendFlexRayFrame(LineBuilder& line, const FlexRayFrame& f, const FlexRayLevels& lv) {
    const double bt = lv.bitUs;
    const std::vector<int> bits = FlexRayFrameDataBits(f);
    line.Hold(lv.low, f.tssBits * bt);
    line.Hold(lv.high, bt); // FSS
    const size_t bytes = bits.size() / 8;
    const size_t sent =
        f.truncateAfterBytes >= 0 ? std::min(bytes, static_cast<size_t>(f.truncateAfterBytes)) : bytes;
    for (size_t b = 0; b < sent; ++b) {
        line.Hold(lv.high, bt);
        line.Hold(lv.low, bt);
        for (int k = 0; k < 8; ++k)
            line.Hold(bits[b * 8 + k] ? lv.high : lv.low, bt);
    }
    line.Hold(lv.low, bt); // FES
    line.Hold(lv.high, bt);
    if (f.dtsLowBits > 0) {
        line.Hold(lv.low, f.dtsLowBits * bt);
        line.Hold(lv.high, bt);
    }
}

// ---------------------------------------------------------------- LIN

// The protected identifiers of the identifiers 0 to 63, each with its two parity bits, as a table
// rather than a formula, so that a wrong formula in the decoder is not also in its tests; sigrok's
// LIN decoder accepts the parity of every one of them.
inline constexpr int kLinProtectedIds[64] = {
    0x80, 0xC1, 0x42, 0x03, 0xC4, 0x85, 0x06, 0x47, 0x08, 0x49, 0xCA, 0x8B, 0x4C, 0x0D, 0x8E, 0xCF,
    0x50, 0x11, 0x92, 0xD3, 0x14, 0x55, 0xD6, 0x97, 0xD8, 0x99, 0x1A, 0x5B, 0x9C, 0xDD, 0x5E, 0x1F,
    0x20, 0x61, 0xE2, 0xA3, 0x64, 0x25, 0xA6, 0xE7, 0xA8, 0xE9, 0x6A, 0x2B, 0xEC, 0xAD, 0x2E, 0x6F,
    0xF0, 0xB1, 0x32, 0x73, 0xB4, 0xF5, 0x76, 0x37, 0x78, 0x39, 0xBA, 0xFB, 0x3C, 0x7D, 0xFE, 0xBF};

inline int LinProtectedId(int id) {
    return kLinProtectedIds[id & 0x3F];
}

// The inverted eight-bit sum with its carries added back. Adding the carries back keeps the sum
// modulo 255 (255 standing for a non-zero multiple of it), which is how it is taken here, unlike
// the decoder's byte by byte; the LIN tests hold it to checksums from sigrok's decoder.
inline int LinChecksum(int start, const std::vector<int>& data) {
    int sum = start;
    for (int d : data)
        sum += d;
    const int folded = sum == 0 ? 0 : (sum - 1) % 255 + 1;
    return folded ^ 0xFF;
}

struct LinLevels {
    double high = 12.0, low = 1.0;
    double bitUs = 1e6 / 19200.0;
};

// Appends one UART character: start bit, eight data bits least significant first, stop
// bits; stopBits 0 leaves the line where the last data bit put it.
inline void AppendLinByte(LineBuilder& line, int value, const LinLevels& lv, double stopBits = 1) {
    line.Hold(lv.low, lv.bitUs);
    for (int k = 0; k < 8; ++k)
        line.Hold(((value >> k) & 1) ? lv.high : lv.low, lv.bitUs);
    line.Hold(lv.high, stopBits * lv.bitUs);
}

struct LinFrame {
    double breakBits = 13;
    double delimiterBits = 1;
    int sync = 0x55;
    int pid = 0xC1;
    std::vector<int> data{0x01, 0x02};
    int checksum = -1;            // -1: the enhanced checksum; -2: the classic one
    bool response = true;         // false: a header no slave answers
    double responseSpaceBits = 0; // between the identifier and the first response byte
    double interByteBits = 0;     // between response bytes
};

inline int LinFrameChecksum(const LinFrame& f) {
    if (f.checksum == -1)
        return LinChecksum(f.pid, f.data);
    if (f.checksum == -2)
        return LinChecksum(0, f.data);
    return f.checksum;
}

inline void AppendLinFrame(LineBuilder& line, const LinFrame& f, const LinLevels& lv) {
    line.Hold(lv.low, f.breakBits * lv.bitUs);
    line.Hold(lv.high, f.delimiterBits * lv.bitUs);
    AppendLinByte(line, f.sync, lv);
    AppendLinByte(line, f.pid, lv);
    if (!f.response)
        return;
    line.Hold(lv.high, f.responseSpaceBits * lv.bitUs);
    for (size_t k = 0; k < f.data.size(); ++k) {
        AppendLinByte(line, f.data[k], lv);
        line.Hold(lv.high, f.interByteBits * lv.bitUs);
    }
    AppendLinByte(line, LinFrameChecksum(f), lv);
}

} // namespace flexlin

// ---------------------------------------------------------------- traces

#include "cqlmzyvWaveForm.h"

namespace flexlin {

inline void LoadCounts(cqlmzyvWaveForm& trace, const std::vector<int16_t>& counts, const RenderOptions& opt) {
    trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
    trace.LoadFromRingBuffer(counts.data(), 0, static_cast<int>(counts.size()),
                             static_cast<int>(counts.size()), opt.timeStepUs, opt.voltsPerCount);
}

inline void LoadLine(cqlmzyvWaveForm& trace, const LineBuilder& line, const RenderOptions& opt) {
    LoadCounts(trace, Render(line, opt), opt);
}

} // namespace flexlin
