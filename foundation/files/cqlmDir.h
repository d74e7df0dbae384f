#pragma once

class cqlmString;
class cqlmStringArray;

// Folder and file operations on paths. Holds no state; every operation may
// be called on a local object or through the class.
class cqlmDir {
public:
    virtual ~cqlmDir() = default;

    // Creates one folder level; false when it fails, also when it exists.
    static bool CreateDirectory(const cqlmString& path);
    // The running executable's folder, ending with '/'.
    static bool GetApplicationFolder(cqlmString& out);
    // The settings folder, ending with '/': $MORVANE_SETTINGS_DIR when set,
    // else $XDG_CONFIG_HOME/Quelmartek/Morvane/, else
    // ~/.config/Quelmartek/Morvane/. With create, every missing level is
    // made; false when the folder cannot be found or made.
    static bool GetSettingsFolder(cqlmString& out, bool create);
    // Appends to out, sorted by name, the bare names of the regular files in
    // folder that match pattern ('*' and '?', case ignored). False, out
    // untouched, when nothing in the folder matches, folders included.
    static bool GetFileList(const cqlmString& folder, const cqlmString& pattern, cqlmStringArray& out);
    static bool FileExists(const cqlmString& path);
    static bool DirectoryExists(const cqlmString& path);
    static bool DeleteFile(const cqlmString& path);
    // Whether anything stands at the path itself: a file, a folder, or a link
    // (also one that points nowhere).
    static bool EntryExists(const cqlmString& path);
    // Renames the entry at from (a link itself, not what it points to) to to,
    // never over something already there: false when to exists or the
    // rename fails.
    static bool RenameNoReplace(const cqlmString& from, const cqlmString& to);
};
