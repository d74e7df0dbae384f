// Detail chart refresh on long captures: the min/max pyramid build once per
// load, and the refresh itself (sample range on trace A, per-column extremes
// from the pyramids, chart data, regions, replot) at zooms from the whole
// trace down to a few samples. Runs on the offscreen platform.
#include <QApplication>
#include <array>
#include <benchmark/benchmark.h>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "PeakRss.h"
#include "cqlmzyvChartMath.h"
#include "cqlmzyvMinMaxPyramid.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

namespace {

constexpr int kSamples = 100000000;
constexpr int kChannels = 4;
constexpr double kStep = 0.2; // microseconds per sample (5 MS/s): 20 s of capture
constexpr int kColumns = 1920;

// 16-bit captures of random bits at 10 samples per bit, 0 V / 5 V with a
// little noise, 1 mV per count; each channel with its own bits.
struct Capture {
    std::array<cqlmzyvWaveForm, kChannels> Traces;
    std::array<cqlmzyvMinMaxPyramid, kChannels> Pyramids;
    cqlmzyvWaveFormAnalysis Decoder; // a region per 100 samples of channel A

    Capture() {
        for (int c = 0; c < kChannels; c++) {
            cqlmzyvWaveForm& t = Traces[c];
            t.StorageMode = cqlmzyvWaveForm::ModeSamples;
            t.TimeStep = kStep;
            t.VoltsPerCount = 0.001;
            t.Samples.SetSize(kSamples, false);
            uint32_t x = 12345 + 977 * c;
            int level = 0;
            for (int i = 0; i < kSamples; i++) {
                x = x * 1664525u + 1013904223u;
                if (i % 10 == 0)
                    level = (x >> 31) ? 5000 : 0;
                t.Samples.data[i] = short(level + int((x >> 8) & 0x7F) - 64);
            }
            Pyramids[c].Build(t);
        }
        Decoder.ResetRegions();
        for (int i = 0; i + 100 <= kSamples; i += 100)
            Decoder.AddRegion(i % 1000 == 0 ? u"ID: 123" : u"1", 0xC0C0C0, i * kStep, (i + 100) * kStep, 5.6f,
                              6.6f);
    }
};

Capture& TheCapture() {
    static Capture* c = new Capture;
    return *c;
}

cqlmzyvPlot& Chart() {
    static cqlmzyvPlot* p = [] {
        auto* plot = new cqlmzyvPlot(cqlmzyvPlot::Kind::Detail);
        plot->resize(kColumns, 1000);
        plot->show();
        plot->LayoutStackedAxes({true, true, true, true});
        for (int c = 0; c < kChannels; c++)
            plot->SetYRange(c, -2.5, 12.5);
        plot->SetCursorVisible(true);
        return plot;
    }();
    return *p;
}

void BM_PyramidBuild(benchmark::State& state) {
    const cqlmzyvWaveForm& t = TheCapture().Traces[0];
    cqlmzyvMinMaxPyramid p;
    for (auto _ : state) {
        p.Build(t);
        benchmark::DoNotOptimize(p.LevelCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    state.counters["MB"] = double(p.MemoryBytes()) / 1e6;
    peakrss::Report(state);
}

// One refresh of the detail chart showing arg(0) samples in the middle of the
// trace; arg(1) also draws channel A's regions.
void BM_DetailRefresh(benchmark::State& state) {
    Capture& cap = TheCapture();
    cqlmzyvPlot& plot = Chart();
    const double span = double(state.range(0)) * kStep;
    const double min = state.range(0) >= kSamples ? 0 : kSamples / 2 * kStep;
    plot.SetXRange(min, span);
    const std::array<const cqlmzyvWaveForm*, kChannels> traces = {&cap.Traces[0], &cap.Traces[1],
                                                                  &cap.Traces[2], &cap.Traces[3]};
    const std::array<const cqlmzyvMinMaxPyramid*, kChannels> pyramids = {&cap.Pyramids[0], &cap.Pyramids[1],
                                                                         &cap.Pyramids[2], &cap.Pyramids[3]};
    const bool regions = state.range(1) != 0;
    for (auto _ : state) {
        plot.BeginUpdate();
        plot.FillDetailWindow(traces, pyramids, kColumns);
        plot.ClearRegions();
        if (regions) {
            int first, last;
            cqlmzyvChartMath::RegionRange(cap.Decoder, {plot.XMin(), plot.XSpan()}, first, last);
            plot.SetRegions(0, &cap.Decoder, first, last);
        }
        plot.EndUpdate();
    }
    state.counters["points"] = plot.ChannelPointCount(0);
    state.counters["regions"] = plot.DrawnRegionCount(0);
    peakrss::Report(state);
}

// The overview fill after a load: four whole traces through their pyramids, with the replot.
void BM_OverviewFill(benchmark::State& state) {
    Capture& cap = TheCapture();
    static cqlmzyvPlot* overview = [] {
        auto* p = new cqlmzyvPlot(cqlmzyvPlot::Kind::Overview);
        p->resize(kColumns, 150);
        p->show();
        return p;
    }();
    const std::array<const cqlmzyvWaveForm*, kChannels> traces = {&cap.Traces[0], &cap.Traces[1],
                                                                  &cap.Traces[2], &cap.Traces[3]};
    const std::array<const cqlmzyvMinMaxPyramid*, kChannels> pyramids = {&cap.Pyramids[0], &cap.Pyramids[1],
                                                                         &cap.Pyramids[2], &cap.Pyramids[3]};
    for (auto _ : state)
        overview->FillWholeTraces(traces, pyramids, kColumns);
    state.counters["points"] = overview->ChannelPointCount(0);
    peakrss::Report(state);
}

BENCHMARK(BM_PyramidBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OverviewFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailRefresh)
    ->ArgsProduct({{kSamples, 1000000, 10000, 20}, {0, 1}})
    ->ArgNames({"samples", "regions"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
