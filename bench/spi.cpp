// SPI decode speed: data and clock traces of 10^8 samples each holding frames of eight 8-bit
// words in mode 0 at 16 samples per bit with short pauses between frames, decoded in full (bit and
// word regions, frame rows, measurements, summary rows).

#include <cstdint>
#include <vector>

#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"

namespace {

using decodebench::kSamples;
constexpr int kHalf = 8; // samples per half clock period

struct Lines {
    cqlmzyvWaveForm *data, *clk;
};

// 0 V / 3.3 V in millivolt counts with a little noise.
const Lines& Traces() {
    static Lines* lines = [] {
        std::vector<short> data, clk;
        data.reserve(kSamples + 4096);
        clk.reserve(kSamples + 4096);
        uint32_t seed = 4242;
        int c = 0, d = 0;
        auto hold = [&](int n) {
            for (int i = 0; i < n; i++) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int((seed >> 24) & 0x1F) - 16;
                clk.push_back(short(c * 3300 + noise));
                data.push_back(short(d * 3300 - noise));
            }
        };
        while (data.size() < size_t(kSamples)) {
            for (int w = 0; w < 8; w++) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t v = (seed >> 16) & 0xFF;
                for (int k = 7; k >= 0; k--) {
                    c = 0;
                    d = (v >> k) & 1;
                    hold(kHalf);
                    c = 1;
                    hold(kHalf);
                }
            }
            c = 0;
            hold(6 * 2 * kHalf);
        }
        return new Lines{decodebench::CountTrace(data, 0.125, 0.001),
                         decodebench::CountTrace(clk, 0.125, 0.001)};
    }();
    return *lines;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisSPI>(
    "BM_SPI", [] { Traces(); },
    [](cqlmzyvWaveFormAnalysisSPI& d) {
        d.AutoThreshold = true;
        d.AutoBaud = true;
        d.HalveEstimate = true;
        d.ErrorLimit = 50;
        d.SPIMode = 0;
        d.IdleBitCount = 10;
        d.ClockTrace = Traces().clk;
        d.Decode(Traces().data);
    });

} // namespace
