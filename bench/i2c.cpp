// I2C decode speed: SDA and SCL traces of 10^8 samples each holding back-to-back transfers (a write
// of four bytes, then a read of four bytes ended by the master's not-acknowledge) at 20 samples
// per bit, decoded in full (bit and byte regions, transfer rows, measurements).

#include <cstdint>
#include <vector>

#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"

namespace {

using decodebench::kSamples;
constexpr int kHalf = 10; // samples per half clock period

struct Lines {
    cqlmzyvWaveForm *sda, *scl;
};

// 0 V / 3.3 V in millivolt counts with a little noise.
const Lines& Traces() {
    static Lines* lines = [] {
        std::vector<short> sda, scl;
        sda.reserve(kSamples + 4096);
        scl.reserve(kSamples + 4096);
        uint32_t seed = 777;
        int c = 1, d = 1;
        auto hold = [&](int n) {
            for (int i = 0; i < n; i++) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int((seed >> 24) & 0x1F) - 16;
                scl.push_back(short(c * 3300 + noise));
                sda.push_back(short(d * 3300 - noise));
            }
        };
        auto bit = [&](int b) {
            c = 0;
            hold(kHalf / 2);
            d = b;
            hold(kHalf - kHalf / 2);
            c = 1;
            hold(kHalf);
            c = 0;
        };
        auto byte = [&](uint32_t v, int ack) {
            for (int k = 7; k >= 0; k--)
                bit((v >> k) & 1);
            bit(ack);
        };
        auto start = [&] {
            hold(kHalf);
            d = 0;
            hold(kHalf);
            c = 0;
            hold(kHalf / 2);
        };
        auto stop = [&] {
            c = 0;
            hold(kHalf / 2);
            d = 0;
            hold(kHalf / 2);
            c = 1;
            hold(kHalf / 2);
            d = 1;
            hold(4 * kHalf);
        };
        while (sda.size() < size_t(kSamples)) {
            start();
            byte(0x50 << 1, 0);
            for (int k = 0; k < 4; k++)
                byte((seed >>= 3) & 0xFF, 0);
            stop();
            start();
            byte(0x50 << 1 | 1, 0);
            for (int k = 0; k < 4; k++)
                byte((seed >>= 5) & 0xFF, k == 3);
            stop();
        }
        return new Lines{decodebench::CountTrace(sda, 0.25, 0.001),
                         decodebench::CountTrace(scl, 0.25, 0.001)};
    }();
    return *lines;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisI2C>(
    "BM_I2C", [] { Traces(); },
    [](cqlmzyvWaveFormAnalysisI2C& d) {
        d.AutoThreshold = true;
        d.AutoBaud = true;
        d.HalveEstimate = true;
        d.ErrorLimit = 50;
        d.ClockTrace = Traces().scl;
        d.Decode(Traces().sda);
    });

} // namespace
