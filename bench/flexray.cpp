// FlexRay decode speed: a trace of 10^8 samples (1 s at 100 MHz) of 10 Mbit/s frames with
// 8-word payloads and a short idle between them, decoded in full (symbol, bit and field
// regions, frame rows, CRC checks, voltage measurements, summary rows).

#include <vector>

#include "../tests/decoders/test_flexray_lin_trace.h"
#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

namespace {

// 64 different frames rendered once, then repeated to fill the trace.
cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* trace = [] {
        flexlin::FlexRayLevels lv;
        flexlin::LineBuilder line(lv.idle);
        line.Idle(20);
        uint32_t seed = 777;
        for (int k = 0; k < 64; ++k) {
            flexlin::FlexRayFrame f;
            f.id = 1 + k;
            f.cycle = k & 63;
            f.words.assign(8, 0);
            for (auto& w : f.words) {
                seed = seed * 1103515245u + 12345u;
                w = static_cast<uint16_t>(seed >> 12);
            }
            flexlin::AppendFlexRayFrame(line, f, lv);
            line.Idle(2.5); // 25 bit times
        }
        flexlin::RenderOptions opt;
        opt.timeStepUs = 0.01;
        const std::vector<short> block = flexlin::Render(line, opt);
        return decodebench::CountTrace(block, opt.timeStepUs, opt.voltsPerCount);
    }();
    return *trace;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisFlexRayDecode>(
    "BM_FlexRay", [] { Trace(); },
    [](cqlmzyvWaveFormAnalysisFlexRayDecode& d) {
        d.BitTime = 0.1;
        d.ThresholdRising = d.ThresholdFalling = 2.5;
        d.RearmA = 3.0;
        d.RearmB = 2.0;
        d.IdleBitCount = 10;
        d.FlexRayChannel = 2;
        d.ErrorLimit = 50;
        d.Decode(&Trace());
    });

} // namespace
