// The window's whole road for one large file: open, decode every channel and
// fill the event list, timed from the load call until the list is filled.
// Four channels of 10^8 samples of CAN at 500 kbit/s, 10 samples per bit.
//
// Each benchmark runs in a fresh process of its own (this program run again
// for that benchmark alone), as a user opens the file in a fresh program, so
// that its peak resident memory is that of the window and the load alone:
// peak_first_rss_mb after the first load, peak_rss_mb after all of them. The
// files are written once, beforehand, by a child of this process. The four decoders run
// on four threads, or on one for the ...OneThread benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchFolder.h"
#include "InChild.h"
#include "PeakRss.h"
#include "TfrmMorvaneMain.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneApp.h"

extern char** environ;

namespace {

constexpr int kSamples = 100000000; // per channel
constexpr int kLoads = 3;

// Set in the process that runs one benchmark: the pipe to report to, and the folder that holds
// the files.
constexpr const char* kChildVariable = "MORVANE_BENCH_WINDOW_LOAD_FD";
constexpr const char* kFolderVariable = "MORVANE_BENCH_WINDOW_LOAD_FOLDER";

struct Outcome {
    double seconds[kLoads] = {};
    double rows = 0;
    double peakFirstRssMb = 0;
    double peakRssMb = 0;
};

std::string FilePath(const char* name) {
    const char* folder = std::getenv(kFolderVariable);
    return std::string(folder != nullptr ? folder : benchfolder::Folder().c_str()) + "/" + name;
}

// Writes bench.mrvx and bench.mrvs: four channels of back-to-back frames, each channel its own
// identifiers and data.
void WriteFiles() {
    benchfolder::Folder();
    cqlmzyvMorvaneApp a;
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
    if (!a.SaveWaveform(benchfolder::Path("bench.mrvx"), 0, kSamples - 1, true, false, false, 0, false) ||
        !a.SaveWaveform(benchfolder::Path("bench.mrvs"), 0, kSamples - 1, true, false, false, 0, false))
        std::abort();
}

// In the child: a window, then the loads, each timed.
Outcome RunLoads(const char* name, bool parallel) {
    auto* w = new TfrmMorvaneMain();
    w->resize(1400, 950);
    w->show();
    w->SetParallelDecode(parallel);
    cqlmString path;
    path.SetFromUtf8(FilePath(name).c_str());
    Outcome o;
    for (int i = 0; i < kLoads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        w->LoadAndProcessWaveform(path, 0, false, false);
        o.seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.rows = w->treeEventList->model() ? w->treeEventList->model()->rowCount() : 0;
        if (i == 0)
            o.peakFirstRssMb = peakrss::Megabytes();
    }
    o.peakRssMb = peakrss::Megabytes();
    return o;
}

// Runs this program again for the benchmark named name alone; false when it gave no outcome.
bool RunChild(const std::string& name, Outcome& o) {
    return inchild::RunBenchmark(name, kChildVariable, "MORVANE_BENCH_WINDOW_LOAD_",
                                 {std::string(kFolderVariable) + "=" + benchfolder::Folder()}, false, o);
}

void Load(benchmark::State& state, const char* name, const char* file, bool parallel) {
    Outcome o;
    if (const char* fd = std::getenv(kChildVariable)) {
        o = RunLoads(file, parallel);
        if (write(std::atoi(fd), &o, sizeof o) != ssize_t(sizeof o))
            std::abort();
    } else {
        // Written in a child, so that this process stays small (InChild.h).
        benchfolder::Folder();
        static const bool written = inchild::Run([] {
            WriteFiles();
            return true;
        });
        if (!written) {
            state.SkipWithError("the files could not be written");
            return;
        }
        if (!RunChild(name, o)) {
            state.SkipWithError("the child process failed");
            return;
        }
    }
    int i = 0;
    for (auto _ : state)
        state.SetIterationTime(o.seconds[std::min(i++, kLoads - 1)]);
    state.counters["event_rows"] = o.rows;
    state.counters["threads"] = parallel ? 4 : 1;
    state.counters["peak_first_rss_mb"] = o.peakFirstRssMb;
    state.counters["peak_rss_mb"] = o.peakRssMb;
    state.counters["samples_per_second"] =
        4.0 * kSamples * kLoads / (o.seconds[0] + o.seconds[1] + o.seconds[2]);
}

void BM_OpenDecodeListMrvx(benchmark::State& state) {
    Load(state, "BM_OpenDecodeListMrvx", "bench.mrvx", true);
}
void BM_OpenDecodeListMrvxOneThread(benchmark::State& state) {
    Load(state, "BM_OpenDecodeListMrvxOneThread", "bench.mrvx", false);
}
void BM_OpenDecodeListMrvs(benchmark::State& state) {
    Load(state, "BM_OpenDecodeListMrvs", "bench.mrvs", true);
}
void BM_OpenDecodeListMrvsOneThread(benchmark::State& state) {
    Load(state, "BM_OpenDecodeListMrvsOneThread", "bench.mrvs", false);
}

} // namespace

BENCHMARK(BM_OpenDecodeListMrvx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLoads);
BENCHMARK(BM_OpenDecodeListMrvxOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLoads);
BENCHMARK(BM_OpenDecodeListMrvs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLoads);
BENCHMARK(BM_OpenDecodeListMrvsOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLoads);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::getenv(kFolderVariable) != nullptr)
        setenv("MORVANE_SETTINGS_DIR", std::getenv(kFolderVariable), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
