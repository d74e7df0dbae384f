// FlexRay decode speed: a trace of 10^8 samples (1 s at 100 MHz) of 10 Mbit/s frames with
// 8-word payloads and a short idle between them, decoded in full (symbol, bit and field
// regions, frame rows, CRC checks, voltage measurements, summary rows).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/decoders/test_flexray_lin_trace.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

namespace {

constexpr int kSamples = 100000000;

// 64 different frames rendered once, then repeated to fill the trace.
const cqlmzyvWaveForm& Trace() {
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

void BM_FlexRayDecode(benchmark::State& state) {
    cqlmzyvWaveForm& trace = const_cast<cqlmzyvWaveForm&>(Trace());
    int frames = 0, errors = 0;
    for (auto _ : state) {
        auto* d = new cqlmzyvWaveFormAnalysisFlexRayDecode;
        d->BitTime = 0.1;
        d->ThresholdRising = d->ThresholdFalling = 2.5;
        d->RearmA = 3.0;
        d->RearmB = 2.0;
        d->IdleBitCount = 10;
        d->FlexRayChannel = 2;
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

BENCHMARK(BM_FlexRayDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
