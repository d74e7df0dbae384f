#pragma once

#include "cqlmString.h"

// Data files that come with the program (the example waveforms, the auto-setup templates),
// each kind in a folder of its own name, copied into the folder of that name in the settings
// folder at start-up so that the user finds them there and may change them. A file the
// settings folder already holds is never replaced.
//
// The bundled folders are looked for beside the installed program first
// (<program folder>/../share/morvane/<name>/), then in the source tree the program was
// built from, where a program run from the build tree finds them.
class cqlmzyvBundledFiles {
public:
    // Roots of the bundled folders, in the order they are searched; each ends with '/'
    // (an empty root is skipped).
    cqlmString InstalledFolder; // <program folder>/../share/morvane/
    cqlmString SourceFolder;    // the source tree of this build

    // Counts and the text of the last failure of InstallMissing.
    int Copied = 0;  // files copied
    int Skipped = 0; // files the settings folder already held
    cqlmString Error;

    // Both roots from the running program and the build.
    cqlmzyvBundledFiles();

    // The bundled folder of that name (ending with '/'); false, folder unchanged, when no
    // root holds it.
    bool FindFolder(const cqlmString& name, cqlmString& folder) const;

    // Copies every file of the bundled folder `name` whose name matches pattern ('*' and '?',
    // case ignored) into settingsFolder + name + '/', making that folder when missing, unless
    // a file of the same name is there already. False, with Error set, when the bundled folder
    // is missing, the target folder cannot be made or a file cannot be copied; the other files
    // are still copied. A copy is written whole or not at all.
    bool InstallMissing(const cqlmString& name, const cqlmString& pattern, const cqlmString& settingsFolder);

private:
    static bool CopyFile(const cqlmString& source, const cqlmString& target);
};
