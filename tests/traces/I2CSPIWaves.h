#pragma once

// Synthetic I2C and SPI waveforms: two lines (clock and data) built sample by sample as
// logic levels, turned into volts with a first-order rise and fall and Gaussian noise,
// and loaded into traces. Used by the decoder tests and the tool that writes the example
// waveforms.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cqlmzyvWaveForm.h"

namespace i2cspi_test {

// Turns logic levels into volts: a first-order rise and fall with time
// constant tau (in samples, 0 for sharp edges) and Gaussian noise.
inline std::vector<double> ToVolts(const std::vector<uint8_t>& levels, double low, double high,
                                   double tau = 0, double noise = 0, unsigned seed = 1) {
    std::vector<double> v(levels.size());
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
    double y = levels.empty() ? low : (levels[0] ? high : low);
    const double k = tau > 0 ? 1.0 - std::exp(-1.0 / tau) : 1.0;
    for (size_t i = 0; i < levels.size(); ++i) {
        const double target = levels[i] ? high : low;
        y += (target - y) * k;
        v[i] = y + (noise > 0 ? gauss(rng) : 0.0);
    }
    return v;
}

// Fills a trace in the point form, one sample every stepUs microseconds.
inline void FillPoints(cqlmzyvWaveForm& w, const std::vector<double>& volts, double stepUs) {
    w.StorageMode = cqlmzyvWaveForm::ModePoints;
    w.Points.SetSize(static_cast<int>(volts.size()), false);
    for (size_t i = 0; i < volts.size(); ++i) {
        w.Points.data[i].Time = static_cast<double>(i) * stepUs;
        w.Points.data[i].Value = static_cast<float>(volts[i]);
        w.Points.data[i].Reserved = 0;
    }
    w.InvalidateStatistics();
}

// Fills a trace in the 16-bit form (millivolt counts), for long captures.
template <class V> void FillCounts(cqlmzyvWaveForm& w, const std::vector<V>& volts, double stepUs) {
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    w.TimeStep = stepUs;
    w.VoltsPerCount = 0.001;
    w.Samples.SetSize(static_cast<int>(volts.size()), false);
    for (size_t i = 0; i < volts.size(); ++i)
        w.Samples.data[i] = static_cast<short>(std::lround(static_cast<double>(volts[i]) * 1000.0));
    w.InvalidateStatistics();
}

// Two lines (clock and data) written together, both idle high unless told.
struct TwoLine {
    std::vector<uint8_t> clk, data;
    uint8_t c = 1, d = 1;
    void Hold(int n) {
        for (int i = 0; i < n; ++i) {
            clk.push_back(c);
            data.push_back(d);
        }
    }
    size_t Size() const { return clk.size(); }
};

// I2C master and slave as one bit-banger: h samples per half clock period.
// Both lines rest high; data changes in the middle of the clock's low half.
struct I2CWave : TwoLine {
    int h;
    explicit I2CWave(int halfPeriod = 10) : h(halfPeriod) {}

    void Idle(int n) { Hold(n); }
    void Start() {
        // From idle: SDA falls while SCL is high, then SCL falls.
        c = 1;
        d = 1;
        Hold(h);
        d = 0;
        Hold(h);
        c = 0;
        Hold(h / 2);
    }
    void Bit(int b) {
        c = 0;
        Hold(h / 2);
        d = static_cast<uint8_t>(b != 0);
        Hold(h - h / 2);
        c = 1;
        Hold(h);
        c = 0;
    }
    // Eight bits MSB first, then the acknowledge bit as given (0 = ACK).
    void Byte(uint8_t v, int ack) {
        for (int k = 7; k >= 0; --k)
            Bit((v >> k) & 1);
        Bit(ack);
    }
    void RepeatedStart() {
        c = 0;
        Hold(h / 2);
        d = 1;
        Hold(h - h / 2);
        c = 1;
        Hold(h / 2);
        d = 0;
        Hold(h - h / 2);
        c = 0;
        Hold(h / 2);
    }
    void Stop() {
        c = 0;
        Hold(h / 2);
        d = 0;
        Hold(h - h / 2);
        c = 1;
        Hold(h / 2);
        d = 1;
        Hold(h);
    }
    // One complete transfer: start, address byte with R/W, data bytes with
    // their acknowledge bits, stop.
    void Transfer(uint8_t addr7, bool read, const std::vector<uint8_t>& bytes, const std::vector<int>& acks) {
        Start();
        Byte(static_cast<uint8_t>((addr7 << 1) | (read ? 1 : 0)), 0);
        for (size_t k = 0; k < bytes.size(); ++k)
            Byte(bytes[k], k < acks.size() ? acks[k] : 0);
        Stop();
    }
};

// SPI clock and one data line in the given mode; h samples per half clock
// period. The data line changes on the clock's shifting edge.
struct SPIWave : TwoLine {
    int h;
    int mode;
    explicit SPIWave(int spiMode, int halfPeriod = 8, int dataIdle = 0) : h(halfPeriod), mode(spiMode) {
        c = static_cast<uint8_t>(mode >= 2);
        d = static_cast<uint8_t>(dataIdle);
    }
    bool Cpha() const { return (mode & 1) != 0; }
    uint8_t IdleClock() const { return static_cast<uint8_t>(mode >= 2); }

    void Idle(int n, int dataLevel = -1) {
        c = IdleClock();
        if (dataLevel >= 0)
            d = static_cast<uint8_t>(dataLevel);
        Hold(n);
    }
    // Bits in transmission order.
    void Bits(const std::vector<int>& bits) {
        const uint8_t idle = IdleClock();
        for (int b : bits) {
            if (!Cpha()) {
                // Data valid before the leading (sampling) edge.
                c = idle;
                d = static_cast<uint8_t>(b != 0);
                Hold(h);
                c = static_cast<uint8_t>(!idle);
                Hold(h);
            } else {
                // Leading edge shifts, trailing edge samples.
                c = static_cast<uint8_t>(!idle);
                d = static_cast<uint8_t>(b != 0);
                Hold(h);
                c = idle;
                Hold(h);
            }
        }
        c = idle;
    }
    void Word(uint32_t v, int bits, bool lsbFirst = false) {
        std::vector<int> b;
        for (int k = 0; k < bits; ++k)
            b.push_back(lsbFirst ? (v >> k) & 1 : (v >> (bits - 1 - k)) & 1);
        Bits(b);
    }
};

} // namespace i2cspi_test
