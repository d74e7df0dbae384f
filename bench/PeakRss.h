// The whole process's peak resident memory, as every benchmark reports it beside its time.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace peakrss {

// Peak resident memory of this process so far, in megabytes (getrusage).
inline double Megabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Adds the counter peak_rss_mb: the peak of the process up to the end of this benchmark, which
// includes what the benchmarks before it in the same run used.
inline void Report(benchmark::State& state) {
    state.counters["peak_rss_mb"] = Megabytes();
}

} // namespace peakrss
