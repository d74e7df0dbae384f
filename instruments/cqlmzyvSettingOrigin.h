#pragma once

// Where a value set by name comes from. A setting that names code to load
// (a driver library) is set only by the settings file read at start-up, and
// by the window, whose controls set such members directly.
enum class cqlmzyvSettingOrigin {
    StartupFile, // a leaf of the settings file read at start-up
    Command,     // a command line of a command-server client
    LoadedFile,  // a leaf of a file that loadconfig reads, at any depth
    Template,    // a leaf of an auto-setup template being merged
};

// Whether a set from `origin` may change a setting that names code to load.
inline bool MaySetCodeSettings(cqlmzyvSettingOrigin origin) {
    return origin == cqlmzyvSettingOrigin::StartupFile;
}
