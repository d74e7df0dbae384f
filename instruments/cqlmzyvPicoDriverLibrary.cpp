/*
 * Fills a stPicoDriverTable from shared libraries. Bind opens one library and fills only entries
 * still null, so a later library can only add what an earlier one lacked. BindDriver uses that to
 * lay the wrapper under the vendor library, and falls back to the simulated driver.
 */
#include "cqlmzyvPicoDriverLibrary.h"

#include <dlfcn.h>

void* cqlmzyvPicoDriverLibrary::Bind(const std::string& path, stPicoDriverTable& table) {
    if (path.empty())
        return nullptr;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
#define MORVANE_PICO_BIND_ENTRY(name)                                                                        \
    if (!table.name)                                                                                         \
        table.name = reinterpret_cast<name##_t>(dlsym(module, #name));
    MORVANE_PICO_ALL_ENTRIES(MORVANE_PICO_BIND_ENTRY)
#undef MORVANE_PICO_BIND_ENTRY
    return module;
}

bool cqlmzyvPicoDriverLibrary::BindDriver(const std::string& folder, const std::string& vendorLibrary,
                                          stPicoDriverTable& table) {
    // Starts empty so that entries left in the caller's table never count as bound.
    table = stPicoDriverTable();
    if (void* vendor = Bind(vendorLibrary, table)) {
        if (table.HasDriver()) {
            if (!table.LoadPicoScope || !table.GetSpecifications || !table.CalcTimebase)
                Bind(folder + kWrapperLibrary, table);
            return true;
        }
        // not a usable driver: nothing of it is kept
        table = stPicoDriverTable();
        // The table is reset first, so no entry still points into the unloaded library.
        dlclose(vendor);
    }
    void* simulated = Bind(folder + kSimulatedLibrary, table);
    if (simulated && table.HasDriver())
        return true;
    table = stPicoDriverTable();
    if (simulated)
        dlclose(simulated);
    return false;
}
