#pragma once

#include "stPicoDriverTable.h"

#include <string>

// Binds the oscilloscope driver's entry points from shared libraries with
// dlopen / dlsym. A library that is used stays loaded for the life of the
// process, since a unit's callbacks may still come from it.
class cqlmzyvPicoDriverLibrary {
public:
    // The maker's wrapper library, looked for beside the executable.
    static constexpr const char* kWrapperLibrary = "libqlmpico.so";
    // Our own simulated driver, beside the executable.
    static constexpr const char* kSimulatedLibrary = "libqlmpicosim.so";

    // Loads the library at `path` and fills every entry of `table` that is
    // still null from its exports. Returns the library's handle, or null
    // when it does not load.
    static void* Bind(const std::string& path, stPicoDriverTable& table);

    // A complete table for a unit: the vendor library `vendorLibrary` (a
    // bare name is searched for as the system searches for libraries), with
    // the wrapper from `folder` filling what the vendor library lacks; when
    // that library is missing or lacks a required entry point, or
    // `vendorLibrary` is empty, the simulated driver from `folder`. `folder`
    // ends with a separator. True when `table` then holds every required
    // driver entry; `table` is left empty otherwise.
    static bool BindDriver(const std::string& folder, const std::string& vendorLibrary,
                           stPicoDriverTable& table);
};
