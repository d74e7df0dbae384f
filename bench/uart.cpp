// UART decode speed: a trace of 10^8 samples holding "Hello World!\r\n" messages at 115200 bit/s
// 8N1, 17.4 samples per bit, each message followed by 20 bit times of idle line, decoded in full
// (bit and character regions, message rows, summary rows).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisUART.h"

namespace {

constexpr int kSamples = 100000000;
constexpr double kStep = 0.5;             // microseconds: 2 MHz
constexpr double kBitUs = 1e6 / 115200.0; // 8.68 us

const cqlmzyvWaveForm& Trace() {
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
        std::vector<short> counts;
        counts.reserve(kSamples);
        while (counts.size() < static_cast<size_t>(kSamples))
            counts.insert(counts.end(), one.begin(), one.end());
        counts.resize(kSamples);
        auto* t = new cqlmzyvWaveForm;
        t->StorageMode = cqlmzyvWaveForm::ModeSamples;
        t->LoadFromRingBuffer(counts.data(), 0, kSamples, kSamples, kStep, 0.001);
        t->GetMaxValue();
        t->GetMinValue();
        t->GetMeanValue();
        return t;
    }();
    return *trace;
}

void BM_UartDecode(benchmark::State& state) {
    cqlmzyvWaveForm& trace = const_cast<cqlmzyvWaveForm&>(Trace());
    int frames = 0;
    for (auto _ : state) {
        auto* d = new cqlmzyvWaveFormAnalysisUART;
        d->BitTime = kBitUs;
        d->ThresholdRising = d->ThresholdFalling = 2.5;
        d->RearmA = 3.0;
        d->RearmB = 2.0;
        d->IdleBitCount = 10;
        d->ErrorLimit = 50;
        d->DataBitOrdering = 1;
        d->Decode(&trace);
        frames = d->FrameCount;
        benchmark::DoNotOptimize(d->Results.Count());
        state.PauseTiming();
        delete d;
        state.ResumeTiming();
    }
    state.counters["samples_per_second"] =
        benchmark::Counter(static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_UartDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
