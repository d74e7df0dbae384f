#pragma once

#include "cqlmString.h"
#include "cqlmStringArray.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stWaveFileState.h"

// Import plug-ins: listing them and running one.
//
// While a plug-in runs, its callbacks fill a staging copy of the channel
// layout; the traces and the channel count change only when the plug-in
// reported success and gave trace A at least one sample, so a failed import
// loses nothing already loaded.
class cqlmzyvImportPlugins {
public:
    static constexpr const char16_t* Pattern = u"*.so";

    virtual ~cqlmzyvImportPlugins() = default;

    // Empties the three lists, then appends, in file-name order, the path,
    // description and file filter of every shared object in folder that
    // loads and exports MorvaneImportGetInfo. Always true.
    static bool Scan(const cqlmString& folder, cqlmStringArray& paths, cqlmStringArray& descriptions,
                     cqlmStringArray& filters);

    // Runs plug-in index of paths on file. False with error set when the
    // index is out of range, the library does not load or lacks
    // MorvaneImportData, the plug-in fails (with its own description when it
    // gives one) or it leaves trace A without samples.
    static bool Import(stWaveFileState& state, const cqlmStringArray& paths, const cqlmString& file,
                       int index, const MorvaneProgressCallback& progress, cqlmString& error);
};
