#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PeakRss.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveformDataBase.h"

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
    cqlmzyvWaveFormAnalysis d;
    d.Tuning.PreScan.Threads = int(state.range(1));
    d.Tuning.PreScan.LeastSamples = 0;
    d.KeepCrossings = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.PreScan(w));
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

// Resident memory of this process now, in kilobytes.
long ResidentKiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A hostile message-name database: range(0) 0 is a line with a 10 MiB name, 1 a line of
// 60 Mi commas, 2 the first as UTF-16 with its byte-order mark. The time is one load, most of it the fresh
// pages that hold the file on a machine with slow page faults; load_growth_mb is what one load adds to the
// resident memory at its peak, measured in a child of its own, against the file's size in file_mb.
void BM_HostileDataBase(benchmark::State& state) {
    std::string text = state.range(0) != 1
                           ? "h\n7DF,7FF," + std::string(10u << 20, 'N') + ",Node\n100,7FF,Short,Gateway\n"
                           : "h\n" + std::string(60u << 20, ',') + "\n1,FFF,A,B\n";
    if (state.range(0) == 2) {
        std::string wide = "\xFF\xFE";
        wide.reserve(2 * text.size() + 2);
        for (char c : text) {
            wide += c;
            wide += '\0';
        }
        text = std::move(wide);
    }
    char path[] = "/tmp/morvane-bench-db-XXXXXX";
    const int fd = mkstemp(path);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    if (!written) {
        unlink(path);
        state.SkipWithError("cannot write the database");
        return;
    }
    const double fileMb = double(text.size()) / (1 << 20);
    text = std::string(); // not counted in the child's growth
    const cqlmString folder;
    // First in a child, which reports what the load adds through its exit status, in megabytes.
    const pid_t child = fork();
    if (child == 0) {
        const long before = ResidentKiB();
        cqlmzyvWaveformDataBase db;
        db.Path.SetFromUtf8(path);
        db.LoadFromFile(folder);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        _exit(static_cast<int>(std::min<long>(250, std::max<long>(0, u.ru_maxrss - before) / 1024)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    cqlmzyvWaveformDataBase db;
    db.Path.SetFromUtf8(path);
    for (auto _ : state)
        if (!db.LoadFromFile(folder))
            state.SkipWithError("the database did not load");
    unlink(path);
    state.counters["file_mb"] = fileMb;
    state.counters["load_growth_mb"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

BENCHMARK(BM_HostileDataBase)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreScanSplit)
    ->ArgsProduct({{1 << 20, 1 << 21, 1 << 22, 1 << 23, 1 << 25, 100000000}, {1, 8}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateMinMax)->Unit(benchmark::kMillisecond);
