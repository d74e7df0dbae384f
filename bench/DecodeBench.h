// What every decoder benchmark shares: a trace of 10^8 counts, and two benchmarks per decoder.
//
//   <Name>FirstDecode  the first decode in a fresh process, as a user opens a file and decodes
//                      it once: the program runs itself again for this one decode (the child
//                      builds the traces, then decodes once and reports), so no memory of an
//                      earlier decode is at hand.
//   <Name>Decode       decoding again in this process, as after a change of a setting: one
//                      decode first, untimed, then every timed one finds the memory of the one
//                      before.
//
// Both time the decoder's construction and Decode, not its deletion, and report
// samples_per_second, frames, errors, regions, rows, the page faults and kernel time of one
// decode, how much the resident memory grew over one decode (grown_mb: the fresh memory a decode
// takes), and the whole process's peak resident memory (peak_rss_mb, getrusage): for the first
// decode that of the child, which holds the traces and one decode.
//
// A fast path's gain is measured by running the same benchmarks with it left out: the variable
// MORVANE_BENCH_PLAIN names, separated by commas, the fast paths the decoders leave out (the
// benchmark's label says which; the counters jumps and pieces say which walk ran):
//   jumps          every walk goes sample by sample rather than jumping between the samples it
//                  must look at; the walks in pieces then go too, as their pieces jump
//   pieces         a long trace is walked at once on one thread, not in pieces on several
//   log            CAN's walk on counts searches its edges itself rather than following the
//                  pre-scan's crossing log (and is not walked in pieces, which follow the log)
//   scan-threads   the pre-scan reads a long trace in one pass on one thread, not in parts on several
//   all            every one of them
// e.g. MORVANE_BENCH_PLAIN=pieces bench_uart measures the walk that jumps on one thread. With
// MORVANE_BENCH_DIGEST=1 the counter digest is a digest of everything the decode made (the rows
// with their fields, errors and warnings, and every region), taken after the timed decode, so that
// the output of a fast path and of the plain one can be compared.
//
// To profile the decodes alone, leaving out the building of the traces:
//   mkfifo /tmp/ctl
//   MORVANE_BENCH_PERF_CONTROL=/tmp/ctl perf record --control=fifo:/tmp/ctl -D -1 bench_can
// Every timed decode is then recorded (the first decode's child inherits the variable).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InChild.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stSplitWalk.h"

extern char** environ;

namespace decodebench {

// 10^8 counts; MORVANE_BENCH_SAMPLES asks for another number, for a run under an instruction
// counter (callgrind) that need not take the whole trace.
inline int SamplesWanted() {
    const char* text = std::getenv("MORVANE_BENCH_SAMPLES");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 1000 && n <= 1000000000 ? int(n) : 100000000;
}
inline const int kSamples = SamplesWanted();

// A trace of kSamples counts: block repeated as often as it fits, the last copy cut short;
// its statistics computed, as a trace that has been shown has them.
inline cqlmzyvWaveForm* CountTrace(const std::vector<short>& block, double stepUs, double voltsPerCount) {
    auto* t = new cqlmzyvWaveForm;
    t->StorageMode = cqlmzyvWaveForm::ModeSamples;
    if (block.empty() || !t->ResizeSamples(kSamples))
        std::abort();
    t->TimeStep = stepUs;
    t->VoltsPerCount = voltsPerCount;
    for (size_t at = 0; at < size_t(kSamples);) {
        const size_t n = std::min(block.size(), size_t(kSamples) - at);
        std::memcpy(t->Samples.data + at, block.data(), n * sizeof(short));
        at += n;
    }
    t->InvalidateStatistics();
    t->GetMaxValue();
    t->GetMinValue();
    t->GetMeanValue();
    return t;
}

// The fast paths MORVANE_BENCH_PLAIN leaves out.
struct FastPathsLeftOut {
    bool jumps = false, pieces = false, log = false, scanThreads = false;
    std::string label; // the names as given
};

inline FastPathsLeftOut ReadLeftOut(const char* text) {
    FastPathsLeftOut out;
    if (text == nullptr || *text == '\0')
        return out;
    out.label = text;
    const std::string names = std::string(text) + ",";
    for (size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string name = names.substr(at, comma - at);
        const bool all = name == "all";
        bool known = all;
        for (auto [word, flag] : {std::pair{"jumps", &out.jumps}, std::pair{"pieces", &out.pieces},
                                  std::pair{"log", &out.log}, std::pair{"scan-threads", &out.scanThreads}})
            if (all || name == word) {
                *flag = true;
                known = true;
            }
        if (!known) {
            std::fprintf(stderr,
                         "MORVANE_BENCH_PLAIN: no fast path is called \"%s\" (jumps, pieces, log, "
                         "scan-threads, all)\n",
                         name.c_str());
            std::exit(2);
        }
    }
    return out;
}
inline const FastPathsLeftOut kLeftOut = ReadLeftOut(std::getenv("MORVANE_BENCH_PLAIN"));

// Sets decoder d to leave out the fast paths kLeftOut names.
inline void LeaveOutFastPaths(cqlmzyvWaveFormAnalysis& d) {
    const FastPathsLeftOut& out = kLeftOut;
    d.PlainWalk = out.jumps;
    if (out.log)
        d.KeepCrossings = false;
    if (out.pieces) {
        d.Tuning.Walk.Threads = 1;
        d.Tuning.Walk.Pieces = 0;
    }
    if (out.scanThreads)
        d.Tuning.PreScan.Threads = 1;
}

// FNV-1a over everything decoder d made: its rows with their fields, errors and warnings, and
// every region; the low 52 bits, which a counter holds exactly.
inline double OutputDigest(const cqlmzyvWaveFormAnalysis& d) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto bytes = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001B3ull;
    };
    auto value = [&bytes](auto v) { bytes(&v, sizeof v); };
    auto text = [&bytes, &value](const std::string& t) {
        value(t.size());
        bytes(t.data(), t.size());
    };
    for (int i = 0; i < d.Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = d.Results.Item(i);
        value(r->Kind);
        text(r->Name().ToUtf8());
        text(r->ValueText().ToUtf8());
        for (double t : {r->StartTime, r->EndTime, r->GapLength})
            value(t);
        value(r->ErrorCount);
        value(r->WarningCount);
        for (const cqlmzyvWaveFormAnalysisResultTexts* texts : {&r->Errors, &r->Warnings})
            for (int k = 0; k < texts->Count(); k++)
                text(texts->Get(k)->ToUtf8());
        for (int k = 0; k < r->SubItems.Count(); k++) {
            const cqlmzyvWaveFormAnalysisResultSubItem* f = r->SubItems.Item(k);
            text(f->Name().ToUtf8());
            text(f->Text().ToUtf8());
            for (double v : {f->Value, f->StartTime, f->EndTime})
                value(v);
        }
    }
    for (int i = 0; i < d.RegionCount; i++) {
        const cqlmzyvWaveFormAnalysisResultRegion* g = d.GetRegion(i);
        text(g->Label() != nullptr ? g->Label() : "");
        value(g->Colour());
        for (double v : {g->StartTime(), g->EndTime(), double(g->BandLow()), double(g->BandHigh())})
            value(v);
    }
    return double(h & ((uint64_t(1) << 52) - 1));
}
inline const bool kDigest = std::getenv("MORVANE_BENCH_DIGEST") != nullptr;

// Makes a decoder, sets it up and decodes the traces prepared before.
using Run = std::function<std::unique_ptr<cqlmzyvWaveFormAnalysis>()>;

// One decode, as the child hands it back through the pipe.
struct Outcome {
    double seconds = 0;
    double frames = 0, errors = 0, regions = 0, rows = 0;
    double pageFaults = 0;
    double kernelSeconds = 0; // time the system spent for the decode, mostly faulting in pages
    double peakRssMb = 0;     // the process's peak resident memory after the decode
    double grownMb = 0;       // how much the resident memory grew over the decode
    double jumps = 0;         // 1 when the decode's walk jumped between samples, 0 when it stepped
    double pieces = 0;        // the pieces a long trace was walked in (0: at once)
    double digest = 0;        // with MORVANE_BENCH_DIGEST, OutputDigest of the decoder
};

struct Usage {
    long faults;
    double kernelSeconds;
    double peakRssMb;
};

// The process's resident memory now, in MB (0 where it cannot be read).
inline double ResidentMb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return read ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

inline Usage Used() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt, double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec),
            double(u.ru_maxrss) / 1024.0};
}

// Tells a perf record waiting on the control fifo named by MORVANE_BENCH_PERF_CONTROL to
// start or stop recording.
inline void Profile(bool on) {
    static const char* fifo = std::getenv("MORVANE_BENCH_PERF_CONTROL");
    if (fifo == nullptr)
        return;
    const int fd = open(fifo, O_WRONLY);
    if (fd < 0)
        return;
    const char* command = on ? "enable\n" : "disable\n";
    if (write(fd, command, std::strlen(command)) < 0)
        std::abort();
    close(fd);
}

// The pieces decoder d, of a kind that may walk in pieces, walked its trace in (0: at once).
using Pieces = std::function<double(const cqlmzyvWaveFormAnalysis& d)>;

inline Outcome Measure(const Run& run, const Pieces& pieces) {
    Outcome o;
    Profile(true);
    const Usage before = Used();
    const double residentBefore = ResidentMb();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<cqlmzyvWaveFormAnalysis> d = run();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Usage after = Used();
    o.pageFaults = double(after.faults - before.faults);
    o.kernelSeconds = after.kernelSeconds - before.kernelSeconds;
    o.peakRssMb = after.peakRssMb;
    o.grownMb = ResidentMb() - residentBefore;
    Profile(false);
    o.frames = d->FrameCount;
    o.errors = d->ErrorTotal;
    o.regions = d->RegionCount;
    o.rows = d->Results.Count();
    o.jumps = d->JumpsGranted > 0;
    o.pieces = pieces(*d);
    if (kDigest)
        o.digest = OutputDigest(*d);
    benchmark::DoNotOptimize(d.get());
    return o;
}

inline void Report(benchmark::State& state, const Outcome& sum, int decodes) {
    state.counters["samples_per_second"] = double(kSamples) * decodes / sum.seconds;
    state.counters["frames"] = sum.frames;
    state.counters["errors"] = sum.errors;
    state.counters["regions"] = sum.regions;
    state.counters["rows"] = sum.rows;
    state.counters["page_faults"] = sum.pageFaults / decodes;
    state.counters["kernel_ms"] = 1e3 * sum.kernelSeconds / decodes;
    state.counters["peak_rss_mb"] = sum.peakRssMb;
    state.counters["grown_mb"] = sum.grownMb / decodes;
    state.counters["jumps"] = sum.jumps;
    state.counters["pieces"] = sum.pieces;
    if (kDigest)
        state.counters["digest"] = sum.digest;
    if (!kLeftOut.label.empty())
        state.SetLabel("plain: " + kLeftOut.label);
}

// The environment variable that makes a run of the program the child of one first decode.
constexpr const char* kChildVariable = "MORVANE_BENCH_FIRST_DECODE_FD";

// Runs this program again for the benchmark named name alone; the child writes its outcome
// to the pipe it is given. False when the child could not be run or gave no outcome.
inline bool RunChild(const std::string& name, Outcome& o) {
    return inchild::RunBenchmark(name, kChildVariable, kChildVariable, {}, true, o);
}

// Registers <name>FirstDecode and <name>Decode of decoder D; prepare builds the traces (once per
// process), decode sets up a fresh decoder, its fast paths left out as MORVANE_BENCH_PLAIN says,
// and decodes them.
template <class D>
bool Register(const std::string& name, std::function<void()> prepare, std::function<void(D&)> decode) {
    const Run run = [decode] {
        auto d = std::make_unique<D>();
        LeaveOutFastPaths(*d);
        decode(*d);
        return std::unique_ptr<cqlmzyvWaveFormAnalysis>(std::move(d));
    };
    const Pieces pieces = [](const cqlmzyvWaveFormAnalysis& d) {
        if constexpr (requires(const D& x) { x.PiecesCut; })
            return double(static_cast<const D&>(d).PiecesCut);
        else
            return 0.0;
    };
    const std::string first = name + "FirstDecode";
    benchmark::RegisterBenchmark(first.c_str(),
                                 [first, prepare, run, pieces](benchmark::State& state) {
                                     Outcome o;
                                     const char* fd = std::getenv(kChildVariable);
                                     for (auto _ : state) {
                                         if (fd != nullptr) {
                                             prepare();
                                             o = Measure(run, pieces);
                                             if (write(std::atoi(fd), &o, sizeof o) != ssize_t(sizeof o))
                                                 std::abort();
                                         } else if (!RunChild(first, o)) {
                                             state.SkipWithError("the child decode failed");
                                             return;
                                         }
                                         state.SetIterationTime(o.seconds);
                                     }
                                     Report(state, o, 1);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark((name + "Decode").c_str(),
                                 [prepare, run, pieces](benchmark::State& state) {
                                     prepare();
                                     Measure(run, pieces); // the decode the timed ones follow
                                     Outcome sum;
                                     int decodes = 0;
                                     for (auto _ : state) {
                                         const Outcome o = Measure(run, pieces);
                                         state.SetIterationTime(o.seconds);
                                         sum.seconds += o.seconds;
                                         sum.pageFaults += o.pageFaults;
                                         sum.kernelSeconds += o.kernelSeconds;
                                         sum.frames = o.frames;
                                         sum.errors = o.errors;
                                         sum.regions = o.regions;
                                         sum.rows = o.rows;
                                         sum.peakRssMb = o.peakRssMb;
                                         sum.grownMb += o.grownMb;
                                         sum.jumps = o.jumps;
                                         sum.pieces = o.pieces;
                                         sum.digest = o.digest;
                                         decodes++;
                                     }
                                     Report(state, sum, decodes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    return true;
}

} // namespace decodebench
