// The window's whole road for one large file: open, decode every channel and
// fill the event list, timed from the load call until the list is filled.
// Four channels of 10^8 samples of CAN at 500 kbit/s, 10 samples per bit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TfrmMorvaneMain.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "BenchFolder.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

constexpr int kSamples = 100000000; // per channel

using benchfolder::Folder;
using benchfolder::Path;

TfrmMorvaneMain& Window() {
    static TfrmMorvaneMain* window = [] {
        Folder();
        auto* w = new TfrmMorvaneMain();
        w->resize(1400, 950);
        w->show();
        cqlmzyvMorvaneApp& a = *w->App();
        cqlmwaveGenerateCANWaveform g;
        g.Message.DataLength = 8;
        g.Message.FillAckBit = 1;
        const int code = benchfolder::AddCanConfiguration(a);
        for (int k = 0; k < 4; ++k) {
            std::vector<short> block;
            for (uint32_t id = 0; id < 64; ++id) {
                g.Message.Identifier = 0x100 * (k + 1) + id;
                for (int i = 0; i < 8; ++i)
                    g.Message.Data[i] = static_cast<uint8_t>(id * 7 + i + k);
                g.BuildFrameBits();
                g.RenderSamples();
                block.insert(block.end(), g.Samples.data, g.Samples.data + g.SampleCount);
            }
            cqlmzyvWaveForm& t = *a.Traces.Item(k);
            t.StorageMode = cqlmzyvWaveForm::ModeSamples;
            t.TimeStep = g.SampleInterval;
            t.VoltsPerCount = g.Scale;
            t.Samples.SetSize(kSamples, false);
            for (size_t at = 0; at < size_t(kSamples);) {
                const size_t n = std::min(block.size(), size_t(kSamples) - at);
                std::copy(block.begin(), block.begin() + long(n), t.Samples.data + at);
                at += n;
            }
            t.InvalidateStatistics();
            a.ChannelCode(k) = code;
        }
        a.ChannelCount = 4;
        a.ApplyChannelMath();
        a.UndoChannelMath();
        if (!a.SaveWaveform(Path("bench.mrvx"), 0, kSamples - 1, true, false, false, 0, false) ||
            !a.SaveWaveform(Path("bench.mrvs"), 0, kSamples - 1, true, false, false, 0, false))
            std::abort();
        return w;
    }();
    return *window;
}

void Load(benchmark::State& state, const char* name, bool parallel) {
    TfrmMorvaneMain& w = Window();
    w.SetParallelDecode(parallel);
    const cqlmString path = Path(name);
    int rows = 0;
    for (auto _ : state) {
        w.LoadAndProcessWaveform(path, 0, false, false);
        rows = w.treeEventList->model() ? w.treeEventList->model()->rowCount() : 0;
    }
    state.counters["event_rows"] = rows;
    state.counters["samples_per_second"] =
        benchmark::Counter(double(state.iterations()) * 4.0 * kSamples, benchmark::Counter::kIsRate);
}

void BM_OpenDecodeListMrvx(benchmark::State& state) {
    Load(state, "bench.mrvx", true);
}
void BM_OpenDecodeListMrvs(benchmark::State& state) {
    Load(state, "bench.mrvs", true);
}
void BM_OpenDecodeListMrvsOneThread(benchmark::State& state) {
    Load(state, "bench.mrvs", false);
}

} // namespace

BENCHMARK(BM_OpenDecodeListMrvx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenDecodeListMrvs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenDecodeListMrvsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
