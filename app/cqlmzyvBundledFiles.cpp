/*
 * Copies the folders of bundled data files into the settings folder. The constructor sets the two
 * roots, FindFolder takes the first root that holds the named folder, and InstallMissing lists the
 * matching files there and copies each one the target lacks through CopyFile, counting copies and
 * skips and keeping a failure's text in Error.
 */
#include "cqlmzyvBundledFiles.h"

#include "cqlmDir.h"
#include "cqlmFile.h"
#include "cqlmStringArray.h"

#include <vector>

cqlmzyvBundledFiles::cqlmzyvBundledFiles() {
    cqlmString program;
    // The root is made by plain joining, so it has the form the header gives only when the program
    // folder ends with '/'.
    if (cqlmDir::GetApplicationFolder(program))
        InstalledFolder = program + u"../share/morvane/";
#ifdef MORVANE_SOURCE_DIR
    SourceFolder.SetFromUtf8(MORVANE_SOURCE_DIR);
    if (!SourceFolder.IsEmpty())
        SourceFolder += u"/";
#endif
}

bool cqlmzyvBundledFiles::FindFolder(const cqlmString& name, cqlmString& folder) const {
    // The installed root is tried first, so a folder beside the installed program wins over the
    // one in the source tree.
    for (const cqlmString* root : {&InstalledFolder, &SourceFolder}) {
        if (root->IsEmpty())
            continue;
        const cqlmString candidate = *root + name;
        if (cqlmDir::DirectoryExists(candidate)) {
            folder = candidate + u"/";
            return true;
        }
    }
    return false;
}

bool cqlmzyvBundledFiles::InstallMissing(const cqlmString& name, const cqlmString& pattern,
                                         const cqlmString& settingsFolder) {
    // Counts and Error are reset on every call, so they describe only this run.
    Copied = 0;
    Skipped = 0;
    Error = u"";
    cqlmString source;
    if (!FindFolder(name, source)) {
        Error = u"The folder \"";
        Error += name;
        Error += u"\" that comes with the program was not found.";
        return false;
    }
    cqlmString target = settingsFolder + name;
    if (!cqlmDir::DirectoryExists(target) && !cqlmDir::CreateDirectory(target)) {
        Error = u"Could not create the folder ";
        Error += target;
        return false;
    }
    target += u"/";
    cqlmStringArray names;
    // A file list that cannot be had is taken as an empty folder, which is a success with nothing
    // copied.
    if (!cqlmDir::GetFileList(source, pattern, names))
        return true; // nothing to copy
    bool ok = true;
    for (int i = 0; i < names.Count(); ++i) {
        const cqlmString& file = *names.Get(i);
        const cqlmString destination = target + file;
        // A folder bearing the file's name also counts as present, so the file is skipped rather
        // than copied over it.
        if (cqlmDir::FileExists(destination) || cqlmDir::DirectoryExists(destination)) {
            ++Skipped;
            continue;
        }
        if (CopyFile(source + file, destination)) {
            ++Copied;
        } else {
            // One failed copy does not stop the loop; Error keeps only the text of the last
            // failure.
            ok = false;
            Error = u"Could not copy ";
            Error += file;
            Error += u" into ";
            Error += target;
        }
    }
    return ok;
}

bool cqlmzyvBundledFiles::CopyFile(const cqlmString& source, const cqlmString& target) {
    cqlmFile in, out;
    if (!in.Open(source, false, false))
        return false;
    // The created file takes the target's name only when it is closed complete.
    if (!out.Open(target, true, true)) {
        in.Close();
        return false;
    }
    std::vector<unsigned char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        if (!in.ReadAvailable(buffer.data(), &size))
            break; // the end of the file, or a read error, which the size check below finds
        uint32_t written = 0;
        if (!out.Write(buffer.data(), size, &written) || written != size) {
            ok = false;
            break;
        }
    }
    // ReadAvailable returning false cannot tell the end from a read error, so comparing the sizes
    // is what finds a copy cut short.
    ok = ok && out.GetSize64() == in.GetSize64();
    in.Close();
    if (!out.Close())
        return false;
    // A short copy was put in place all the same; the target was not there before.
    if (!ok)
        cqlmDir::DeleteFile(target);
    return ok;
}
