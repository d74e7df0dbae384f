// The headless decode of a real capture: the 12 M-sample classic CAN capture at 125 kbit/s
// (4 MHz logic samples of the receive line) saved as a waveform file, then opened and decoded by
// the headless driver (morvane-decode) in a process of its own. BM_CaptureHeadlessDecode/0 saves
// the capture as the end-to-end test does, its idle stretches beyond 100 bit times cut;
// BM_CaptureHeadlessDecode/1 keeps every sample. Reports the driver's whole-process time and peak resident
// memory (getrusage of the child), and sigrok-cli's time for its CAN decoder on the same capture when
// sigrok-cli is installed, with the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchFolder.h"
#include "InChild.h"
#include "PeakRss.h"
#include "cqlmzyvMorvaneApp.h"
#include "decoders/can/test_can_sigrok.h"

extern char** environ;

namespace {

const std::string kCapture = std::string(MORVANE_SHARED_DIR) +
                             "/captures/can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_msg_222_5bytes.sr";

// The capture as a waveform file: the receive line as a differential voltage, 2 V while
// dominant (line low), idle stretches beyond 100 bit times cut unless whole; a configuration at
// 125 kbit/s with fixed thresholds.
std::string CaptureFile(bool whole) {
    // Made in a child, so that this process stays small (InChild.h).
    const cqlmString file = benchfolder::Path(whole ? "capture-whole.mrvx" : "capture.mrvx");
    auto make = [whole, file]() -> std::string {
        const bool made = inchild::Run([&] {
            cantest::LogicChannel logic;
            if (!cantest::ReadSigrokChannel(kCapture, "CAN_RX", logic))
                return false;
            const size_t keep =
                whole ? logic.level.size() : static_cast<size_t>(100 * logic.sampleRate / 125000);
            const std::vector<short> samples = cantest::DifferentialCounts(logic, keep);
            cqlmzyvMorvaneApp app;
            cqlmzyvWaveForm& a = *app.Traces.Item(0);
            a.StorageMode = cqlmzyvWaveForm::ModeSamples; // counts, as an oscilloscope gives them
            if (!a.LoadFromRingBuffer(samples.data(), 0, int(samples.size()), int(samples.size()),
                                      1e6 / logic.sampleRate, 0.001))
                return false;
            app.ChannelCount = 1;
            app.DecoderChA = benchfolder::AddCanConfiguration(app, 125000, 1.0, 1.1, 0.9);
            app.ApplyChannelMath();
            return app.SaveWaveform(file, 0, 0, true, false, false, 0, false);
        });
        return made ? file.ToUtf8() : std::string();
    };
    if (!whole) {
        static const std::string cut = make();
        return cut;
    }
    static const std::string all = make();
    return all;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakRssMb = 0;
};

// Runs the command with its output thrown away; its time and peak resident memory.
Run Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t child = -1;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage u{};
        wait4(child, &status, 0, &u);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.peakRssMb = double(u.ru_maxrss) / 1024.0;
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

void BM_CaptureHeadlessDecode(benchmark::State& state) {
    const std::string file = CaptureFile(state.range(0) != 0);
    if (file.empty()) {
        state.SkipWithError("capture not available");
        return;
    }
    const std::string driver = std::string(MORVANE_BINARY_DIR) + "/bin/morvane-decode";
    const std::string settings = benchfolder::Folder();
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        const Run r = Spawn({driver, "--settings", settings, file});
        if (!r.ok) {
            state.SkipWithError("morvane-decode failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        seconds += r.seconds;
        peak = std::max(peak, r.peakRssMb);
    }
    seconds /= double(state.iterations());
    state.counters["driver_peak_rss_mb"] = peak;
    // sigrok-cli's own CAN decoder on the same capture, for comparison.
    if (access("/usr/bin/sigrok-cli", X_OK) == 0) {
        double sigrok = 0;
        const int runs = 3;
        for (int i = 0; i < runs; ++i)
            sigrok += Spawn({"/usr/bin/sigrok-cli", "-i", kCapture, "-P",
                             "can:can_rx=CAN_RX:nominal_bitrate=125000", "-A", "can=fields"})
                          .seconds;
        sigrok /= runs;
        state.counters["sigrok_ms"] = 1e3 * sigrok;
        state.counters["time_vs_sigrok"] = seconds / sigrok;
    }
    peakrss::Report(state);
}

} // namespace

BENCHMARK(BM_CaptureHeadlessDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
