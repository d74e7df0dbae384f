// J1850 decode speed: traces of 10^8 samples. VPW at 1 MHz: a six-byte frame with its CRC (5 ms)
// every 8 ms, decoded into frame rows, symbol and byte regions. PWM at 4 MHz: a six-byte frame (1.3 ms)
// every 2 ms, annotated with bit and byte regions.

#include <cstdint>
#include <utility>
#include <vector>

#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"
#include "cqlmzyvWaveFormJ1850VPW.h"

namespace {

using Pulses = std::vector<std::pair<bool, double>>; // level, microseconds

// Samples the pulse train once at stepUs and repeats it to the length of a benchmark trace.
cqlmzyvWaveForm* Repeat(const Pulses& pulses, double stepUs) {
    std::vector<short> one;
    double t = 0, end = 0;
    for (const auto& [high, us] : pulses) {
        end += us;
        for (; t < end; t += stepUs)
            one.push_back(high ? short(7000) : short(0));
    }
    return decodebench::CountTrace(one, stepUs, 0.001);
}

const std::vector<uint8_t> kFrame = {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}; // the last byte is the CRC

cqlmzyvWaveForm& VpwTrace() {
    static cqlmzyvWaveForm* trace = [] {
        Pulses p = {{false, 300}, {true, 200}};
        bool high = false;
        for (uint8_t byte : kFrame)
            for (int k = 7; k >= 0; --k) {
                const int bit = (byte >> k) & 1;
                p.push_back({high, (high ? bit == 0 : bit == 1) ? 128.0 : 64.0});
                high = !high;
            }
        double used = 0;
        for (const auto& s : p)
            used += s.second;
        p.push_back({false, 8000 - used});
        return Repeat(p, 1.0);
    }();
    return *trace;
}

cqlmzyvWaveForm& PwmTrace() {
    static cqlmzyvWaveForm* trace = [] {
        Pulses p = {{false, 100}, {true, 32}, {false, 16}};
        for (uint8_t byte : kFrame)
            for (int k = 7; k >= 0; --k) {
                const bool one = (byte >> k) & 1;
                p.push_back({true, one ? 8.0 : 16.0});
                p.push_back({false, one ? 16.0 : 8.0});
            }
        double used = 0;
        for (const auto& s : p)
            used += s.second;
        p.push_back({false, 2000 - used});
        return Repeat(p, 0.25);
    }();
    return *trace;
}

void Configure(cqlmzyvWaveFormAnalysis& d, double bitUs) {
    d.BitTime = bitUs;
    d.ThresholdRising = d.ThresholdFalling = 3.0;
    d.RearmA = 3.2;
    d.RearmB = 2.8;
    d.ErrorLimit = 50;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormJ1850VPW>(
    "BM_J1850Vpw", [] { VpwTrace(); },
    [](cqlmzyvWaveFormJ1850VPW& d) {
        Configure(d, 1e6 / 10417);
        d.Decode(&VpwTrace());
    });

const bool registeredPwm = decodebench::Register<cqlmzyvWaveFormAnalysisJ1850PWM>(
    "BM_J1850Pwm", [] { PwmTrace(); },
    [](cqlmzyvWaveFormAnalysisJ1850PWM& d) {
        Configure(d, 1e6 / 41666.666);
        d.Decode(&PwmTrace());
    });

} // namespace
