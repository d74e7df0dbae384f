#pragma once

#include "cqlmString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// A private folder for one fuzzing process: its files and the settings folder.
inline const std::string& FuzzFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/morvane-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("MORVANE_SETTINGS_DIR", pattern.c_str(), 1);
        setenv("TMPDIR", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

// Writes the input to a file of the folder and gives its path.
inline cqlmString FuzzFile(const uint8_t* data, size_t size, const char* name) {
    const std::string path = FuzzFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    cqlmString s;
    s.SetFromUtf8(path.c_str());
    return s;
}
