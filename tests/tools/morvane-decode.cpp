// Headless decode driver for end-to-end tests: opens one waveform file
// through the application object as the open command does, builds and runs
// the channel decoders, and prints one JSON object per line:
//
//   {"ch":N,"start":us,"end":us,"id":"HEX","fields":{...},"errors":[...],"warnings":[...]}
//       for every frame row, in time order across channels (N = 0 for channel A);
//   {"ch":N,"scalar":"Name","value":"text"}
//       for every scalar row, channel by channel.
//
// Usage: morvane-decode [--settings FOLDER] [--bus-traffic PATH] FILE
// Without --settings a fresh temporary settings folder is used and removed. The settings are
// read from the folder and never written.
// Exit status 0 on success, 1 when the file cannot be opened or the
// bus-traffic file cannot be written, 2 on a bad command line.

#include "cqlmzyvMorvaneApp.h"
#if __has_include("cqlmzyvWaveFormAnalysisI2C.h")
#include "cqlmzyvWaveFormAnalysisI2C.h"
#define MORVANE_HAS_I2C 1
#endif
#if __has_include("cqlmzyvWaveFormAnalysisSPI.h")
#include "cqlmzyvWaveFormAnalysisSPI.h"
#define MORVANE_HAS_SPI 1
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Row = cqlmzyvWaveFormAnalysisResult;

void AppendJsonString(std::string& out, const cqlmString& text) {
    const std::string utf8 = text.ToUtf8();
    out += '"';
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char digits[40];
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 16);
    out.append(digits, r.ptr);
}

void AppendJsonList(std::string& out, const cqlmzyvWaveFormAnalysisResultTexts& items) {
    out += '[';
    for (int i = 0; i < items.Count(); ++i) {
        if (i > 0)
            out += ',';
        AppendJsonString(out, *items.Get(i));
    }
    out += ']';
}

std::string FrameLine(int channel, const Row& row) {
    std::string line = "{\"ch\":" + std::to_string(channel) + ",\"start\":";
    AppendJsonNumber(line, row.StartTime);
    line += ",\"end\":";
    AppendJsonNumber(line, row.EndTime);
    cqlmString id;
    id.SetHex(static_cast<uint32_t>(row.MessageId));
    line += ",\"id\":";
    AppendJsonString(line, id);
    line += ",\"fields\":{";
    for (int i = 0; i < row.SubItems.Count(); ++i) {
        const cqlmzyvWaveFormAnalysisResultSubItem& sub = *row.SubItems.Item(i);
        if (i > 0)
            line += ',';
        AppendJsonString(line, sub.Name());
        line += ':';
        AppendJsonString(line, sub.Text());
    }
    line += "},\"errors\":";
    AppendJsonList(line, row.Errors);
    line += ",\"warnings\":";
    AppendJsonList(line, row.Warnings);
    line += '}';
    return line;
}

// The clock trace of a two-trace decoder: the captured trace its
// configuration names; false when that trace is not captured.
template <class T> bool GiveClock(cqlmzyvMorvaneApp& app, cqlmzyvWaveFormAnalysis& decoder, const char* bus) {
    T* twoTrace = dynamic_cast<T*>(&decoder);
    if (twoTrace == nullptr)
        return true;
    cqlmzyvWaveForm* clock = app.Traces.Item(decoder.SPII2CClockChannel);
    if (clock == nullptr || !clock->InUse) {
        std::fprintf(stderr, "The %s decoder Clock channel is not captured\n", bus);
        return false;
    }
    twoTrace->ClockTrace = clock;
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: morvane-decode [--settings FOLDER] [--bus-traffic PATH] FILE\n");
    return 2;
}

// The application object of a headless decode, which changes no setting: it leaves the
// settings folder as it found it instead of writing the settings file again (and waiting for
// the disk) as it ends.
struct LeaveSettings {
    void operator()(cqlmzyvMorvaneApp* app) const {
        app->SettingsFolder = u"";
        delete app;
    }
};

// A settings folder of its own, removed at the end.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::string file, settings, busTraffic;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--settings" || arg == "--bus-traffic") && i + 1 < argc)
            (arg == "--settings" ? settings : busTraffic) = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && file.empty())
            file = arg;
        else
            return Usage();
    }
    if (file.empty())
        return Usage();

    ScratchFolder scratch;
    if (settings.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvane-decode-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "Could not create a settings folder\n");
            return 1;
        }
        scratch.path = settings = pattern;
    }
    setenv("MORVANE_SETTINGS_DIR", settings.c_str(), 1);

    std::unique_ptr<cqlmzyvMorvaneApp, LeaveSettings> app(new cqlmzyvMorvaneApp);
    cqlmString path;
    path.SetFromUtf8(file.c_str());
    app->ChannelCount = 1; // the reader sets the file's count
    if (!app->OpenWaveformFile(path)) {
        std::fprintf(stderr, "Could not open file with path: %s\n", file.c_str());
        return 1;
    }
    if (app->Traces.Item(0)->SampleCount() == 0) {
        std::fprintf(stderr, "This waveform contains no points.\n");
        return 1;
    }
    app->ApplyChannelMath();
    app->ChannelDecoders.DeleteAllObjects();
    app->CreateChannelAnalyses(false);

    struct Event {
        double start;
        int channel;
        const Row* row;
    };
    std::vector<Event> events;
    const int channels = std::min(app->ChannelCount, app->ChannelDecoders.Count());
    for (int k = 0; k < channels; ++k) {
        cqlmzyvWaveForm* trace = app->Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        cqlmzyvWaveFormAnalysis& decoder = *app->ChannelDecoders.Item(k);
#ifdef MORVANE_HAS_I2C
        if (!GiveClock<cqlmzyvWaveFormAnalysisI2C>(*app, decoder, "I2C"))
            return 1;
#endif
#ifdef MORVANE_HAS_SPI
        if (!GiveClock<cqlmzyvWaveFormAnalysisSPI>(*app, decoder, "SPI"))
            return 1;
#endif
        decoder.Decode(trace);
        for (int i = 0; i < decoder.Results.Count(); ++i) {
            const Row* row = decoder.Results.Item(i);
            if (row->Kind == Row::KindFrame)
                events.push_back({row->StartTime, k, row});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.start < b.start; });
    for (const Event& e : events)
        std::printf("%s\n", FrameLine(e.channel, *e.row).c_str());
    for (int k = 0; k < channels; ++k) {
        if (!app->Traces.Item(k)->InUse)
            continue;
        const cqlmzyvWaveFormAnalysis& decoder = *app->ChannelDecoders.Item(k);
        for (int i = 0; i < decoder.Results.Count(); ++i) {
            const Row& row = *decoder.Results.Item(i);
            if (row.Kind != Row::KindScalar)
                continue;
            std::string line = "{\"ch\":" + std::to_string(k) + ",\"scalar\":";
            AppendJsonString(line, row.Name());
            line += ",\"value\":";
            AppendJsonString(line, row.ValueText());
            std::printf("%s}\n", line.c_str());
        }
    }
    std::fflush(stdout);

    if (!busTraffic.empty()) {
        cqlmString target;
        target.SetFromUtf8(busTraffic.c_str());
        if (!app->SaveBusTrafficFile(target, cqlmString(u""))) {
            std::fprintf(stderr, "Problem saving file - is it open?\n");
            return 1;
        }
    }
    return 0;
}
