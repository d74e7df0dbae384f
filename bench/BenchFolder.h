// A settings folder of the benchmark's own, made at first use and removed at
// exit, paths of files in it, and a CAN configuration for generated traffic.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cqlmString.h"
#include "cqlmzyvMorvaneApp.h"

namespace benchfolder {

inline std::string Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("MORVANE_SETTINGS_DIR", pattern.c_str(), 1);
        return pattern;
    }();
    // Registered once the name is made, so that the removal runs before the name goes.
    static const bool removed = [] {
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return true;
    }();
    (void)removed;
    return folder;
}

inline cqlmString Path(const char* name) {
    cqlmString s;
    s.SetFromUtf8((Folder() + "/" + name).c_str());
    return s;
}

// A DW CAN configuration at a fixed bit rate with fixed thresholds, by default 500 kbit/s and the
// levels for the CAN generator's 0/5 V; returns its assignment code.
inline int AddCanConfiguration(cqlmzyvMorvaneApp& app, double bitRate = 500000, double threshold = 3.0,
                               double rearmA = 3.2, double rearmB = 2.8) {
    cqlmzyvMorvaneDecoderTemplate* c = app.AddDecoder(0, cqlmString(u"Bench"));
    c->EnableAutoBaudRate = false;
    c->BaudRate = bitRate;
    c->ThresholdHigh = c->ThresholdLow = threshold;
    c->RearmA = rearmA;
    c->RearmB = rearmB;
    c->EnableManualThreshold = true;
    return app.Configurations.Count() - 1;
}

} // namespace benchfolder
