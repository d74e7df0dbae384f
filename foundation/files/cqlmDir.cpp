/*
 * Holds stateless path operations. Each converts its cqlmString to UTF-8 and rejects an empty
 * result, then calls POSIX. stat and lstat test for existence, mkdir creates folders, readdir with
 * fnmatch lists files, and renameat2 with a link fallback renames without replacing. The settings
 * folder is chosen from environment variables, then the home folder.
 */
#include "cqlmDir.h"

#include "cqlmParseFileString.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// GetFileList treats both slash kinds as separators.
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// stat follows links, so a link that points nowhere counts as absent here.
bool StatPath(const cqlmString& path, struct stat& st) {
    const std::string native = path.ToUtf8();
    return !native.empty() && stat(native.c_str(), &st) == 0;
}

// A regular file, following links; readdir's type is trusted when it knows.
bool IsRegularEntry(const std::string& folder, const dirent* entry) {
    // A known type other than a link is taken as given. An unknown type or a link is resolved with
    // stat, so a link to a regular file counts.
    if (entry->d_type == DT_REG)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st {};
    const std::string full = folder + "/" + entry->d_name;
    return stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes every missing level of an absolute or relative folder path.
bool MakeFolders(const std::string& folder) {
    // Every prefix that ends before a '/' is made, and then the whole path. "a/b/c" makes "a",
    // "a/b" and "a/b/c"; the leading "/" of an absolute path is never passed to mkdir.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string level = folder.substr(0, i);
        // EEXIST is also returned for a non-folder, so the final stat confirms a folder.
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// A single level only; an existing folder makes mkdir fail.
bool cqlmDir::CreateDirectory(const cqlmString& path) {
    const std::string native = path.ToUtf8();
    return !native.empty() && mkdir(native.c_str(), 0777) == 0;
}

bool cqlmDir::GetApplicationFolder(cqlmString& out) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink does not terminate the text, and a result that fills the buffer may be cut off, so
    // both cases fail.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    cqlmString executable;
    executable.SetFromUtf8(buffer.data(), static_cast<size_t>(n));
    cqlmParseFileString(executable).GetFolder(out);
    return true;
}

bool cqlmDir::GetSettingsFolder(cqlmString& out, bool create) {
    std::string folder;
    const char* own = getenv("MORVANE_SETTINGS_DIR");
    const char* config = getenv("XDG_CONFIG_HOME");
    // The program's own variable is used as given, without the fixed subfolder.
    if (own != nullptr && *own != '\0') {
        folder = own;
    } else {
        // Relative values of XDG_CONFIG_HOME are to be ignored.
        if (config != nullptr && config[0] == '/') {
            folder = config;
            while (!folder.empty() && folder.back() == '/')
                folder.pop_back();
        } else {
            const char* home = getenv("HOME");
            if (home == nullptr || *home == '\0') {
                const passwd* user = getpwuid(getuid());
                home = user != nullptr ? user->pw_dir : nullptr;
            }
            if (home == nullptr || *home == '\0')
                return false;
            folder = home;
            folder += "/.config";
        }
        folder += "/Quelmartek/Morvane";
    }
    // Trailing slashes are trimmed, but a lone "/" stays, and no second '/' is added to it.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (create && !MakeFolders(folder))
        return false;
    if (folder != "/")
        folder += '/';
    out.SetFromUtf8(folder.c_str());
    return true;
}

bool cqlmDir::GetFileList(const cqlmString& folder, const cqlmString& pattern, cqlmStringArray& out) {
    std::string search = folder.ToUtf8();
    const std::string wanted = pattern.ToUtf8();
    if (!search.empty() && !IsSeparator(search.back()) && (wanted.empty() || !IsSeparator(wanted.front())))
        search += '/';
    search += wanted;

    // Split the search text into the folder to read and the name pattern.
    const size_t cut = search.find_last_of("/\\");
    // With no separator the current folder is read; a leading one means the root. Folder parts
    // inside the pattern join where.
    std::string where = cut == std::string::npos ? "." : cut == 0 ? "/" : search.substr(0, cut);
    const std::string wildcards = cut == std::string::npos ? search : search.substr(cut + 1);
    if (wildcards.empty())
        return false;
    // Only '*' and '?' are wildcards; brackets match themselves.
    std::string match;
    // Each bracket is escaped so that fnmatch takes it literally.
    for (char c : wildcards) {
        if (c == '[' || c == ']')
            match += '\\';
        match += c;
    }

    DIR* dir = opendir(where.c_str());
    if (dir == nullptr)
        return false;
    bool any = false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // FNM_CASEFOLD makes the match ignore case.
        if (fnmatch(match.c_str(), entry->d_name, FNM_CASEFOLD) != 0)
            continue;
        // any counts every match, folders included, though only regular files are kept.
        any = true;
        if (IsRegularEntry(where, entry))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (!any)
        return false;
    // Sorts by bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    cqlmString item;
    for (const std::string& n : names) {
        item.SetFromUtf8(n.c_str());
        out.Add(item);
    }
    return true;
}

// Anything that is not a folder counts as a file.
bool cqlmDir::FileExists(const cqlmString& path) {
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool cqlmDir::DirectoryExists(const cqlmString& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool cqlmDir::DeleteFile(const cqlmString& path) {
    const std::string native = path.ToUtf8();
    return !native.empty() && unlink(native.c_str()) == 0;
}

bool cqlmDir::EntryExists(const cqlmString& path) {
    const std::string native = path.ToUtf8();
    struct stat st {};
    // lstat reports the link itself, not its target.
    return !native.empty() && lstat(native.c_str(), &st) == 0;
}

bool cqlmDir::RenameNoReplace(const cqlmString& from, const cqlmString& to) {
    const std::string source = from.ToUtf8(), target = to.ToUtf8();
    if (source.empty() || target.empty())
        return false;
    // RENAME_NOREPLACE makes the rename fail when to exists.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL and ENOSYS, which signal a lack of flag support, lead to the link fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a new link fails just as well when the name is taken.
    if (link(source.c_str(), target.c_str()) != 0)
        return false;
    // The old name is removed once the new link exists.
    unlink(source.c_str());
    return true;
}
