#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "PeakRss.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

namespace {

constexpr int kSamples = 100000000;

// A 16-bit capture of random bits at 10 samples per bit, 0 V / 5 V with a
// little noise, 1 mV per count, 0.2 us per sample (500 kbit/s).
const cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* w = [] {
        auto* t = new cqlmzyvWaveForm;
        t->StorageMode = cqlmzyvWaveForm::ModeSamples;
        t->TimeStep = 0.2;
        t->VoltsPerCount = 0.001;
        t->Samples.SetSize(kSamples, false);
        uint32_t x = 12345;
        int level = 0;
        for (int i = 0; i < kSamples; i++) {
            x = x * 1664525u + 1013904223u;
            if (i % 10 == 0)
                level = (x >> 31) ? 5000 : 0;
            t->Samples.data[i] = short(level + int((x >> 8) & 0x7F) - 64);
        }
        return t;
    }();
    return *w;
}

void BM_DetectEdge(benchmark::State& state) {
    cqlmzyvWaveForm& w = const_cast<cqlmzyvWaveForm&>(Trace());
    for (auto _ : state) {
        cqlmzyvWaveFormAnalysis d;
        int edges = 0;
        for (int i = 0; i < kSamples; i++) {
            d.DetectEdge(w, i, false);
            edges += d.Edge.EdgeFound;
        }
        benchmark::DoNotOptimize(edges);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    peakrss::Report(state);
}

void BM_PreScan(benchmark::State& state) {
    const cqlmzyvWaveForm& w = Trace();
    for (auto _ : state) {
        cqlmzyvWaveFormAnalysis d;
        d.AutoBaud = true;
        benchmark::DoNotOptimize(d.PreScan(w));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    peakrss::Report(state);
}

// The pre-scan, its crossings kept, of the trace's first range(0) samples on up to range(1)
// threads: where splitting the scan starts to pay.
void BM_PreScanSplit(benchmark::State& state) {
    const int n = int(state.range(0));
    cqlmzyvWaveForm w;
    w.StorageMode = cqlmzyvWaveForm::ModeSamples;
    w.TimeStep = Trace().TimeStep;
    w.VoltsPerCount = Trace().VoltsPerCount;
    w.Samples.SetSize(n, false);
    std::copy(Trace().Samples.data, Trace().Samples.data + n, w.Samples.data);
    const cqlmzyvWaveFormAnalysis::stPreScanSplit saved = cqlmzyvWaveFormAnalysis::PreScanSplit();
    cqlmzyvWaveFormAnalysis::SetPreScanSplit({int(state.range(1)), 0, saved.PartSamples});
    cqlmzyvWaveFormAnalysis d;
    d.KeepCrossings = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.PreScan(w));
    cqlmzyvWaveFormAnalysis::SetPreScanSplit(saved);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_DecimateMinMax(benchmark::State& state) {
    const cqlmzyvWaveForm& w = Trace();
    cqlmzyvWaveForm target;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.DecimateMinMax(target, 0, kSamples, 2000));
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    peakrss::Report(state);
}

} // namespace

BENCHMARK(BM_DetectEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreScanSplit)
    ->ArgsProduct({{1 << 20, 1 << 21, 1 << 22, 1 << 23, 1 << 25, 100000000}, {1, 8}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateMinMax)->Unit(benchmark::kMillisecond);
