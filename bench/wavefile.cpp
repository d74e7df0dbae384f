// Waveform files: saving and opening a large capture in each form (wall-clock time; samples and
// bytes of the binary form per second), deciphering alone, and the whole road of one file (open,
// decode every channel, frame rows in time order).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "PeakRss.h"
#include "cqlmTEA.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvWaveFileCipher.h"

namespace {

// Samples in each of the two channels, so one pass over the capture counts as 2 * kSamples items.
constexpr int kSamples = 10000000; // per channel

using benchfolder::Folder;
using benchfolder::Path;

// Two channels of CAN traffic at 500 kbit/s, 10 samples per bit: channel A
// the frames, channel B its complement.
cqlmzyvMorvaneApp& App() {
    // The lambda runs once, on the first call, and the capture it builds is shared by every
    // benchmark that calls App().
    static cqlmzyvMorvaneApp* app = [] {
        Folder();
        auto* a = new cqlmzyvMorvaneApp();
        cqlmwaveGenerateCANWaveform g;
        g.Message.DataLength = 8;
        g.Message.FillAckBit = 1;
        std::vector<short> samples;
        // One frame is rendered per id until at least kSamples samples are gathered. Because of id
        // & 0x3FF, the identifiers run from 0x100 to 0x4FF and then repeat, and the data bytes
        // change with each id.
        for (uint32_t id = 0; samples.size() < size_t(kSamples); ++id) {
            g.Message.Identifier = 0x100 + (id & 0x3FF);
            for (int i = 0; i < 8; ++i)
                g.Message.Data[i] = static_cast<uint8_t>(id * 7 + i);
            g.BuildFrameBits();
            g.RenderSamples();
            samples.insert(samples.end(), g.Samples.data, g.Samples.data + g.SampleCount);
        }
        // The last frame usually runs past kSamples, so its tail is cut off here.
        samples.resize(kSamples);
        for (int k = 0; k < 2; ++k) {
            cqlmzyvWaveForm& t = *a->Traces.Item(k);
            t.StorageMode = cqlmzyvWaveForm::ModeSamples;
            t.TimeStep = g.SampleInterval;
            t.VoltsPerCount = g.Scale;
            t.Samples.SetSize(kSamples, false);
            for (int i = 0; i < kSamples; ++i)
                t.Samples.data[i] = k == 0 ? samples[i] : static_cast<short>(5000 - samples[i]);
        }
        a->DecoderChA = benchfolder::AddCanConfiguration(*a);
        a->DecoderChB = -10;
        a->ChannelCount = 2;
        a->ApplyChannelMath();
        return a;
    }();
    return *app;
}

// Samples and bytes of the binary form per second, by the clock on the wall.
void Count(benchmark::State& state, const char* name) {
    // For example, 3 iterations give 3 * 2 * 10,000,000 = 60,000,000 samples.
    state.SetItemsProcessed(state.iterations() * 2 * int64_t(kSamples));
    // The byte count always comes from bench.mrvs, whatever the benchmark's file, so bytes per
    // second are measured in the binary form's size for every benchmark.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(Path(name).ToUtf8())));
}

void Save(benchmark::State& state, const char* name) {
    cqlmzyvMorvaneApp& app = App();
    for (auto _ : state) {
        // A failed save marks the run as skipped with an error, but the loop still continues.
        if (!app.SaveWaveform(Path(name), 0, 0, true, false, false, 0, false))
            state.SkipWithError("save failed");
    }
    Count(state, "bench.mrvs");
}

void Open(benchmark::State& state, const char* name) {
    cqlmzyvMorvaneApp& app = App();
    app.SaveWaveform(Path(name), 0, 0, true, false, false, 0, false);
    // Count reads the size of bench.mrvs, so that file has to exist even when the benchmark opens
    // bench.mrvx.
    app.SaveWaveform(Path("bench.mrvs"), 0, 0, true, false, false, 0, false);
    // The opens go into a separate app, so the shared App() instance is not the one being read
    // into; this reader is reused on every iteration.
    auto reader = std::make_unique<cqlmzyvMorvaneApp>();
    for (auto _ : state) {
        if (!reader->OpenWaveformFile(Path(name)))
            state.SkipWithError("open failed");
    }
    Count(state, "bench.mrvs");
}

void BM_SaveBinary(benchmark::State& state) {
    Save(state, "bench.mrvs");
    peakrss::Report(state);
}
void BM_SaveEnciphered(benchmark::State& state) {
    Save(state, "bench.mrvx");
    peakrss::Report(state);
}
void BM_OpenBinary(benchmark::State& state) {
    Open(state, "bench.mrvs");
    peakrss::Report(state);
}
void BM_OpenEnciphered(benchmark::State& state) {
    Open(state, "bench.mrvx");
    peakrss::Report(state);
}

// Open, decode every captured channel, gather the frame rows in time order.
void BM_OpenDecodeList(benchmark::State& state) {
    // The file is written once, before the loop, so the save is not part of the timed work.
    App().SaveWaveform(Path("road.mrvx"), 0, 0, true, false, false, 0, false);
    auto app = std::make_unique<cqlmzyvMorvaneApp>();
    size_t frames = 0;
    for (auto _ : state) {
        app->ChannelCount = 1;
        if (!app->OpenWaveformFile(Path("road.mrvx")))
            state.SkipWithError("open failed");
        app->ApplyChannelMath();
        // The decoders are deleted and created again on each pass, so every pass decodes with new
        // analyses instead of those from the pass before.
        app->ChannelDecoders.DeleteAllObjects();
        app->CreateChannelAnalyses(false);
        std::vector<std::pair<double, const cqlmzyvWaveFormAnalysisResult*>> rows;
        for (int k = 0; k < app->ChannelCount; ++k) {
            cqlmzyvWaveFormAnalysis& d = *app->ChannelDecoders.Item(k);
            d.Decode(app->Traces.Item(k));
            for (int i = 0; i < d.Results.Count(); ++i) {
                const cqlmzyvWaveFormAnalysisResult* r = d.Results.Item(i);
                if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
                    rows.emplace_back(r->StartTime, r);
            }
        }
        // Sorting by start time merges the rows of all channels into one list. The sort is stable,
        // so rows with equal times stay in channel order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        frames = rows.size();
        // This keeps the compiler from discarding the rows as unused. frames holds the row count
        // from the last pass.
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    // Items are counted as two channels of kSamples, whatever ChannelCount the open gave.
    state.SetItemsProcessed(state.iterations() * 2 * int64_t(kSamples));
    peakrss::Report(state);
}

// Deciphering 64 MiB in place with each kind of lanes, on one thread (argument 1) or on every core (0).
void BM_DecipherBlocks(benchmark::State& state) {
    const auto lanes = static_cast<cqlmTEA::Lanes>(state.range(0));
    // A lane kind that the processor lacks ends the run early with an error, before the buffer is
    // allocated.
    if (!cqlmTEA::Supports(lanes)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    // 64 << 20 bytes is 67,108,864, and dividing by 8 gives 8,388,608 blocks. The buffer is
    // deciphered in place, so each iteration starts from the previous iteration's output; the
    // amount of work stays the same.
    std::vector<unsigned char> data(size_t(64) << 20, 0x5A);
    for (auto _ : state)
        cqlmTEA::DecipherBlocks(data.data(), data.size() / 8, cqlmzyvWaveFileCipher::DefaultKey, lanes,
                                static_cast<unsigned>(state.range(1)));
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
    peakrss::Report(state);
}

// Each fixed lane kind runs on one thread, and Best runs with a thread count of 0, which means
// every core.
BENCHMARK(BM_DecipherBlocks)
    ->ArgNames({"lanes", "threads"})
    ->Args({int(cqlmTEA::Lanes::Scalar), 1})
    ->Args({int(cqlmTEA::Lanes::SSE2), 1})
    ->Args({int(cqlmTEA::Lanes::AVX2), 1})
    ->Args({int(cqlmTEA::Lanes::AVX512), 1})
    ->Args({int(cqlmTEA::Lanes::Best), 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Wall-clock time is used so that time spent in file input and output counts.
BENCHMARK(BM_SaveBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveEnciphered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenEnciphered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenDecodeList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
