// The bus-traffic export of a large decode: four CAN decoders of 200000 frames
// each merged in time order and written, with and without a progress callback
// told how far the save has come (as the window's save tells its bar).
#include <benchmark/benchmark.h>

#include <functional>

#include "BenchFolder.h"
#include "PeakRss.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"

namespace {

constexpr int kFramesPerChannel = 200000;

// Channels A to D with interleaved frames of eight data bytes, every 50th with an error.
cqlmzyvMorvaneApp& App() {
    static cqlmzyvMorvaneApp* app = [] {
        benchfolder::Folder();
        auto* a = new cqlmzyvMorvaneApp;
        a->ChannelCount = 4;
        for (int c = 0; c < 4; ++c) {
            cqlmzyvWaveFormAnalysis* d = a->ChannelDecoders.AddItem(new cqlmzyvWaveFormAnalysisCAN);
            d->Results.SetGrowthStep(kFramesPerChannel);
            for (int i = 0; i < kFramesPerChannel; ++i) {
                cqlmzyvWaveFormAnalysisResult* r = d->AppendResult();
                r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
                r->StartTime = i * 400.0 + c * 100.0;
                r->EndTime = r->StartTime + 90;
                r->MessageId = (i * 7 + c) & 0x7FF;
                if (i % 50 == 0)
                    r->AddError(r->StartTime, r->EndTime, cqlmString(u"Stuff Error"));
            }
        }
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
