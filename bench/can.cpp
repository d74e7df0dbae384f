// CAN decode speed: a trace of 10^8 samples holding back-to-back 500 kbit/s frames at 10 samples
// per bit, decoded in full (bit and field regions, frame rows, measurements, summary rows).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"

namespace {

constexpr int kSamples = 100000000;
constexpr int kSamplesPerBit = 10;

// Classic frames of 8 data bytes with varying identifiers and data, SOF straight after the
// intermission of the frame before.
const cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* trace = [] {
        std::vector<short> counts;
        counts.reserve(kSamples);
        counts.insert(counts.end(), 30 * kSamplesPerBit, short(0));
        uint32_t seed = 12345;
        cqlmwaveGenerateCANWaveform g;
        while (counts.size() < static_cast<size_t>(kSamples)) {
            seed = seed * 1103515245u + 12345u;
            g.Message.Identifier = (seed >> 8) & 0x7FF;
            g.Message.DataLength = 8;
            for (int i = 0; i < 8; i++) {
                seed = seed * 1103515245u + 12345u;
                g.Message.Data[i] = static_cast<uint8_t>(seed >> 16);
            }
            g.Message.FillAckBit = 1;
            g.BuildFrameBits();
            for (int b = 0; b < g.BitCount && counts.size() < static_cast<size_t>(kSamples); b++)
                for (int k = 0; k < kSamplesPerBit; k++)
                    counts.push_back(g.Bits[b] ? short(0) : short(5000));
        }
        counts.resize(kSamples);
        auto* t = new cqlmzyvWaveForm;
        t->StorageMode = cqlmzyvWaveForm::ModeSamples;
        t->LoadFromRingBuffer(counts.data(), 0, kSamples, kSamples, 0.2, 0.001);
        t->GetMaxValue();
        t->GetMinValue();
        t->GetMeanValue();
        return t;
    }();
    return *trace;
}

void Decode(benchmark::State& state) {
    cqlmzyvWaveForm& trace = const_cast<cqlmzyvWaveForm&>(Trace());
    int frames = 0;
    for (auto _ : state) {
        auto* d = new cqlmzyvWaveFormAnalysisCAN;
        d->BitTime = 2.0;
        d->ThresholdRising = d->ThresholdFalling = 3.0;
        d->RearmA = 3.2;
        d->RearmB = 2.8;
        d->IdleBitCount = 9;
        d->ErrorLimit = 50;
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

// The first decode in the process: every page of the decode's rows and regions is new memory
// the system has to fault in and clear.
void BM_CanFirstDecode(benchmark::State& state) {
    Trace();
    Decode(state);
}

// Decoding again, as after every change of a setting: the memory of the decode before is reused.
void BM_CanDecode(benchmark::State& state) {
    Decode(state);
}

} // namespace

// Registered first, so that it runs before any other decode of this process.
BENCHMARK(BM_CanFirstDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CanDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
