// UART decode speed: a trace of 10^8 samples holding "Hello World!\r\n" messages at 115200 bit/s
// 8N1, 17.4 samples per bit, each message followed by 20 bit times of idle line, decoded in full
// (bit and character regions, message rows, summary rows).

#include <string>
#include <vector>

#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisUART.h"

namespace {

constexpr double kStep = 0.5;             // microseconds: 2 MHz
constexpr double kBitUs = 1e6 / 115200.0; // 8.68 us

cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* trace = [] {
        // One message as levels, bit by bit, then sampled and repeated.
        std::vector<bool> bits(40, true);
        for (unsigned char c : std::string("Hello World!\r\n")) {
            bits.push_back(false);
            for (int k = 0; k < 8; k++)
                bits.push_back((c >> k) & 1);
            bits.push_back(true);
        }
        bits.insert(bits.end(), 20, true);
        const size_t period = static_cast<size_t>(bits.size() * kBitUs / kStep);
        std::vector<short> one(period);
        for (size_t i = 0; i < period; i++)
            one[i] = bits[static_cast<size_t>(i * kStep / kBitUs)] ? short(5000) : short(0);
        return decodebench::CountTrace(one, kStep, 0.001);
    }();
    return *trace;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisUART>(
    "BM_Uart", [] { Trace(); },
    [](cqlmzyvWaveFormAnalysisUART& d) {
        d.BitTime = kBitUs;
        d.ThresholdRising = d.ThresholdFalling = 2.5;
        d.RearmA = 3.0;
        d.RearmB = 2.0;
        d.IdleBitCount = 10;
        d.ErrorLimit = 50;
        d.DataBitOrdering = 1;
        d.Decode(&Trace());
    });

} // namespace
