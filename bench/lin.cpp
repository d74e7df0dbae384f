// LIN decode speed: a trace of 10^8 samples (100 s at 1 MHz, 52 samples per bit) of
// 19200 bit/s frames with 8 data bytes, decoded in full (bit and byte regions, frame rows,
// timing, parity and checksum checks, summary rows).

#include <vector>

#include "../tests/decoders/test_flexray_lin_trace.h"
#include "DecodeBench.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"

namespace {

// 64 frames, one per identifier, rendered once, then repeated to fill the trace.
cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* trace = [] {
        flexlin::LinLevels lv;
        flexlin::LineBuilder line(lv.high);
        line.Idle(20 * lv.bitUs);
        uint32_t seed = 4242;
        for (int id = 0; id < 64; ++id) {
            flexlin::LinFrame f;
            f.pid = flexlin::LinProtectedId(id);
            f.data.assign(8, 0);
            for (int& b : f.data) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<int>((seed >> 16) & 0xFF);
            }
            f.responseSpaceBits = 2;
            flexlin::AppendLinFrame(line, f, lv);
            line.Idle(10 * lv.bitUs);
        }
        flexlin::RenderOptions opt;
        opt.timeStepUs = 1.0;
        const std::vector<short> block = flexlin::Render(line, opt);
        return decodebench::CountTrace(block, opt.timeStepUs, opt.voltsPerCount);
    }();
    return *trace;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisLIN>(
    "BM_Lin", [] { Trace(); },
    [](cqlmzyvWaveFormAnalysisLIN& d) {
        d.BitTime = 1e6 / 19200;
        d.ThresholdRising = d.ThresholdFalling = 6.5;
        d.RearmA = 8.0;
        d.RearmB = 5.0;
        d.ErrorLimit = 50;
        d.Decode(&Trace());
    });

} // namespace
