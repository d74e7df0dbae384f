// The command server under a flood: one client sends lines as fast as the server takes them and
// never reads a reply, while another sends one command at a time and waits for each answer, and
// the GUI thread runs the queues every 30 ms as the window's timer does. Reported: the flooding
// client's lines taken and answered per second, the other client's worst wait, peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "BenchFolder.h"
#include "PeakRss.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFlood = std::chrono::seconds(3);
constexpr auto kTick = std::chrono::milliseconds(30);
constexpr auto kGiveUp = std::chrono::seconds(10); // a wait this long counts as no answer

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the text over and over until stop, never reading.
void Flood(int fd, const std::string& text, const std::atomic<bool>& stop) {
    size_t at = 0;
    while (!stop) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (n > 0)
            at = (at + static_cast<size_t>(n)) % text.size();
    }
}

// One command at a time, each sent once the answer to the one before has come; the worst wait.
Clock::duration Ask(int port, const std::atomic<bool>& stop) {
    const int fd = Connect(port);
    Clock::duration worst{};
    while (fd >= 0 && !stop && worst < kGiveUp) {
        const std::string request = "decoderchd?\n";
        const Clock::time_point sent = Clock::now();
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        while (got.find("\n\r") == std::string::npos && Clock::now() - sent < kGiveUp) {
            pollfd p{fd, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        worst = std::max(worst, got.find("\n\r") == std::string::npos ? Clock::duration(kGiveUp)
                                                                      : Clock::now() - sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd >= 0)
        close(fd);
    return worst;
}

// Reply lines waiting for the flooding client: the lines the server ran for it.
size_t DrainReplies(int fd) {
    size_t lines = 0;
    bool lf = false;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 500) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            lines += lf && buffer[i] == '\r';
            lf = buffer[i] == '\n';
        }
    }
    return lines;
}

void BM_ServerFlood(benchmark::State& state, const char* line) {
    benchfolder::Folder();
    std::string text;
    while (text.size() < 65536)
        text += line;
    double worstMs = 0;
    double linesPerSecond = 0;
    for (auto _ : state) {
        cqlmzyvMorvaneApp app;
        if (!app.Server.Start(0, false)) {
            state.SkipWithError("the server did not start");
            return;
        }
        const int port = app.Server.ListeningPort();
        const int flooder = Connect(port);
        std::atomic<bool> stop{false}, asked{false};
        std::thread flood([&] { Flood(flooder, text, stop); });
        Clock::duration worst{};
        std::thread other([&] {
            worst = Ask(port, stop);
            asked = true;
        });
        const Clock::time_point start = Clock::now();
        // The polls go on until the other client has its last answer.
        for (Clock::time_point tick = start; !asked; tick += kTick) {
            app.PollServerClients();
            std::this_thread::sleep_until(tick + kTick);
            if (tick - start >= kFlood)
                stop = true;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        flood.join();
        other.join();
        linesPerSecond = double(DrainReplies(flooder)) / seconds;
        worstMs = std::chrono::duration<double, std::milli>(worst).count();
        close(flooder);
    }
    state.counters["flood_lines_per_s"] = linesPerSecond;
    state.counters["other_worst_wait_ms"] = worstMs;
    peakrss::Report(state);
}

} // namespace

BENCHMARK_CAPTURE(BM_ServerFlood, Commands, "isrunning?\n")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ServerFlood, EmptyLines, "\n")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ServerFlood, SettingsChanges, "decodercha 0\r\n")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
