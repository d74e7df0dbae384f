// A settings folder of the benchmark's own, made at first use and removed at
// exit, and paths of files in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cqlmString.h"

namespace benchfolder {

inline std::string Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("MORVANE_SETTINGS_DIR", pattern.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return pattern;
    }();
    return folder;
}

inline cqlmString Path(const char* name) {
    cqlmString s;
    s.SetFromUtf8((Folder() + "/" + name).c_str());
    return s;
}

} // namespace benchfolder
