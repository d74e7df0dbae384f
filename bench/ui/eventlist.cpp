/*
 * Times the event list over one shared application object: building its rows, finding the row for
 * a time, a filtered search that matches nothing, and exporting every row with a "," separator,
 * with and without a progress callback. App() fills the object on first use and every benchmark
 * reuses it. Each benchmark except BM_BuildRows builds its own rows before the timed loop, so only
 * the operation itself is measured. Each one reports peak memory.
 */
#include <benchmark/benchmark.h>

#include <functional>

#include "../BenchFolder.h"
#include "../HandMadeFrames.h"
#include "../PeakRss.h"
#include "cqlmzyvEventCells.h"
#include "cqlmzyvEventColumns.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

constexpr int kFramesPerChannel = 250000;

// An application object over a temporary settings folder whose channels A
// and B hold interleaved frames, every 50th with an error.
cqlmzyvMorvaneApp& App() {
    // The lambda runs once; the object is never deleted and stays shared for the whole run.
    static cqlmzyvMorvaneApp* app = [] {
        benchfolder::Folder();
        auto* a = new cqlmzyvMorvaneApp;
        handmadeframes::AddFrames<cqlmzyvWaveFormAnalysis>(*a, 2, kFramesPerChannel, 200.0);
        return a;
    }();
    return *app;
}

void BM_BuildRows(benchmark::State& state) {
    cqlmzyvMorvaneApp& app = App();
    cqlmzyvEventRows rows;
    for (auto _ : state)
        benchmark::DoNotOptimize(rows.Build(app));
    // Count() is taken after the last build, so items are rows built per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * rows.Count());
    peakrss::Report(state);
}

void BM_FollowRow(benchmark::State& state) {
    cqlmzyvMorvaneApp& app = App();
    cqlmzyvEventRows rows;
    // Built once outside the loop, so only FollowRow is timed.
    rows.Build(app);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rows.FollowRow(app, t));
        // t moves 977 per step; once it reaches 250000 × 200.0 = 5e7 it goes back to 0 on the next
        // step.
        t = t < kFramesPerChannel * 200.0 ? t + 977.0 : 0;
    }
    peakrss::Report(state);
}

// Next event with a filter no row passes: one full lap over the rows.
void BM_FindMatchingEventNoMatch(benchmark::State& state) {
    cqlmzyvMorvaneApp& app = App();
    cqlmzyvEventRows rows;
    rows.Build(app);
    cqlmzyvEventFilter filter;
    // Arg(0) and Arg(1) pick which of the two filter texts is searched for.
    filter.SetTexts(cqlmString(state.range(0) ? u"fff" : u"= $FFFF"), cqlmString(u"Frame or Symbol"));
    for (auto _ : state) {
        cqlmzyvEventPosition to;
        bool focus = false;
        benchmark::DoNotOptimize(filter.FindMatchingEvent(app, rows, {0, -1}, false, to, focus));
    }
    // Counted per node rather than per row, as the lap goes over nodes.
    state.SetItemsProcessed(int64_t(state.iterations()) * rows.NodeCount());
    peakrss::Report(state);
}

// The export of every row; progress, when given, is told how far it has come, as the window's save tells its
// bar.
void ExportEveryRow(benchmark::State& state, const std::function<int(int, int)>& progress) {
    cqlmzyvMorvaneApp& app = App();
    cqlmzyvEventRows rows;
    rows.Build(app);
    cqlmzyvEventColumns columns;
    columns.Reset();
    cqlmzyvEventFilter filter;
    filter.SetTexts(cqlmString(u"<Filter>"), cqlmString(u"Frame or Symbol"));
    cqlmString out;
    for (auto _ : state)
        cqlmzyvEventCells::FilteredEventListText(app, rows, columns, filter, cqlmString(u","), out, progress);
    state.SetItemsProcessed(int64_t(state.iterations()) * rows.Count());
    peakrss::Report(state);
}

void BM_FilteredEventListText(benchmark::State& state) {
    ExportEveryRow(state, nullptr);
}

void BM_FilteredEventListTextReported(benchmark::State& state) {
    int reports = 0;
    // The callback counts its calls and returns the running total.
    ExportEveryRow(state, [&reports](int, int) { return ++reports; });
    benchmark::DoNotOptimize(reports);
}

} // namespace

BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowRow);
BENCHMARK(BM_FindMatchingEventNoMatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredEventListText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredEventListTextReported)->Unit(benchmark::kMillisecond);
