// LIN decode speed: a trace of 10^8 samples (100 s at 1 MHz, 52 samples per bit) of
// 19200 bit/s frames with 8 data bytes, decoded in full (bit and byte regions, frame rows,
// timing, parity and checksum checks, summary rows).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/decoders/test_flexray_lin_trace.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"

namespace {

constexpr int kSamples = 100000000;

// 64 frames, one per identifier, rendered once, then repeated to fill the trace.
const cqlmzyvWaveForm& Trace() {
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
        const std::vector<int16_t> block = flexlin::Render(line, opt);
        auto* t = new cqlmzyvWaveForm;
        t->StorageMode = cqlmzyvWaveForm::ModeSamples;
        t->ResizeSamples(kSamples);
        t->TimeStep = opt.timeStepUs;
        t->VoltsPerCount = opt.voltsPerCount;
        for (size_t at = 0; at < size_t(kSamples);) {
            const size_t n = std::min(block.size(), size_t(kSamples) - at);
            std::memcpy(t->Samples.data + at, block.data(), n * sizeof(short));
            at += n;
        }
        t->InvalidateStatistics();
        t->GetMaxValue();
        t->GetMinValue();
        t->GetMeanValue();
        return t;
    }();
    return *trace;
}

void BM_LinDecode(benchmark::State& state) {
    cqlmzyvWaveForm& trace = const_cast<cqlmzyvWaveForm&>(Trace());
    int frames = 0, errors = 0;
    for (auto _ : state) {
        auto* d = new cqlmzyvWaveFormAnalysisLIN;
        d->BitTime = 1e6 / 19200;
        d->ThresholdRising = d->ThresholdFalling = 6.5;
        d->RearmA = 8.0;
        d->RearmB = 5.0;
        d->ErrorLimit = 50;
        d->Decode(&trace);
        frames = d->FrameCount;
        errors = d->ErrorTotal;
        benchmark::DoNotOptimize(d->Results.Count());
        state.PauseTiming();
        delete d;
        state.ResumeTiming();
    }
    state.counters["samples_per_second"] =
        benchmark::Counter(static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = frames;
    state.counters["errors"] = errors;
}

} // namespace

BENCHMARK(BM_LinDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
