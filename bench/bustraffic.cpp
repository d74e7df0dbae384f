// The bus-traffic export of a large decode: four CAN decoders of 200000 frames
// each merged in time order and written, with and without a progress callback
// told how far the save has come (as the window's save tells its bar).
#include <benchmark/benchmark.h>

#include <functional>

#include "BenchFolder.h"
#include "HandMadeFrames.h"
#include "PeakRss.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"

namespace {

constexpr int kFramesPerChannel = 200000;

// Channels A to D of CAN decoders with interleaved frames, every 50th with an error.
cqlmzyvMorvaneApp& App() {
    static cqlmzyvMorvaneApp* app = [] {
        benchfolder::Folder();
        auto* a = new cqlmzyvMorvaneApp;
        handmadeframes::AddFrames<cqlmzyvWaveFormAnalysisCAN>(*a, 4, kFramesPerChannel, 400.0);
        return a;
    }();
    return *app;
}

// Arg 1: with the progress callback the window gives.
void BM_SaveBusTrafficFile(benchmark::State& state) {
    cqlmzyvMorvaneApp& app = App();
    int reports = 0;
    if (state.range(0) == 1)
        app.FileProgress = [&reports](int, int) { return ++reports; };
    for (auto _ : state)
        if (!app.SaveBusTrafficFile(benchfolder::Path("traffic.csv"), cqlmString()))
            state.SkipWithError("the file could not be written");
    app.FileProgress = nullptr;
    benchmark::DoNotOptimize(reports);
    state.SetItemsProcessed(int64_t(state.iterations()) * app.framecnt);
    peakrss::Report(state);
}

} // namespace

BENCHMARK(BM_SaveBusTrafficFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
