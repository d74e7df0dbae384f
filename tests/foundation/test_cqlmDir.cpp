/*
 * Tests cqlmDir's file system helpers against a TempFolder: wildcard file listing, existence
 * checks, one-level folder creation, deletion, a rename that never replaces, and the application
 * and settings folders. The fixture fills the folder with names that probe case, brackets, a
 * leading dot and folders shaped like files. ScopedEnv sets environment variables for one case and
 * restores them afterwards.
 */
#include "TempFolder.h"
#include "Utf16.h"
#include "cqlmDir.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

std::string Names(const cqlmStringArray& list) {
    std::string names;
    for (int i = 0; i < list.Count(); ++i)
        names += list.Get(i)->ToUtf8() + ";";
    return names;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // Saves any current value in m_old before changing it; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if it had none before.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class cqlmDirTest : public ::testing::Test {
protected:
    TempFolder folder;
    void SetUp() override {
        // sub.dll is a folder whose name matches *.dll, and only holds nothing but a folder, to
        // show that folders are never listed.
        for (const char* name : {"b.DLL", "a.dll", "c.txt", "[x].dll", ".hidden.dll"})
            TempFolder::WriteBytes(folder / name, "x");
        std::filesystem::create_directory(folder / "sub.dll");
        std::filesystem::create_directory(folder / "only");
        std::filesystem::create_directory(folder / "only/inner");
    }
};

TEST_F(cqlmDirTest, GetFileListMatchesFilesOnly) {
    const std::string dlls = ".hidden.dll;[x].dll;a.dll;b.DLL;";
    const struct {
        std::string folder, pattern, names;
    } cases[] = {
        {folder.Path(), "*.dll", dlls},
        {folder.Path() + "/", "*.dll", dlls},
        {folder.Path(), "/*.dll", dlls},
        {folder.Path(), "\\*.dll", dlls},
        {folder.Path(), "?.dll", "a.dll;b.DLL;"},
        {folder.Path(), "[x].dll", "[x].dll;"},
        {folder.Path(), "C.TXT", "c.txt;"},
        {"", folder.Path() + "/*.txt", "c.txt;"},
        {folder / "only", "*", ""}, // only a sub-folder: true, nothing added
    };
    // GetFileList appends matches after what the list already holds, in name order. Matching
    // ignores case, treats brackets literally, tolerates a separator on either side, and takes a
    // full path in the pattern when the folder is empty.
    for (const auto& c : cases) {
        cqlmStringArray list;
        list.Add(u"kept");
        EXPECT_TRUE(cqlmDir::GetFileList(Utf16(c.folder), Utf16(c.pattern), list))
            << c.folder << " " << c.pattern;
        EXPECT_EQ(Names(list), "kept;" + c.names) << c.folder << " " << c.pattern;
    }
    const struct {
        std::string folder, pattern;
    } none[] = {
        {folder.Path(), "*.exe"},
        {folder / "missing", "*"},
        {folder.Path() + "/", ""},
    };
    // No match, a missing folder and an empty pattern each return false and leave the list as it
    // was.
    for (const auto& c : none) {
        cqlmStringArray list;
        list.Add(u"kept");
        EXPECT_FALSE(cqlmDir::GetFileList(Utf16(c.folder), Utf16(c.pattern), list))
            << c.folder << " " << c.pattern;
        EXPECT_EQ(Names(list), "kept;");
    }
}

TEST_F(cqlmDirTest, FilesAndFolders) {
    EXPECT_TRUE(cqlmDir::FileExists(Utf16(folder / "a.dll")));
    EXPECT_FALSE(cqlmDir::FileExists(Utf16(folder / "sub.dll")));
    EXPECT_FALSE(cqlmDir::FileExists(Utf16(folder / "nothing")));
    EXPECT_TRUE(cqlmDir::DirectoryExists(Utf16(folder / "sub.dll")));
    EXPECT_FALSE(cqlmDir::DirectoryExists(Utf16(folder / "a.dll")));
    EXPECT_FALSE(cqlmDir::DirectoryExists(cqlmString(u"")));

    EXPECT_TRUE(cqlmDir::CreateDirectory(Utf16(folder / "new")));
    EXPECT_FALSE(cqlmDir::CreateDirectory(Utf16(folder / "new"))); // exists
    // CreateDirectory makes only the last level, so a missing parent fails.
    EXPECT_FALSE(cqlmDir::CreateDirectory(Utf16(folder / "x/y"))); // one level only
    EXPECT_TRUE(cqlmDir::DirectoryExists(Utf16(folder / "new")));

    cqlmDir dir;
    EXPECT_TRUE(dir.DeleteFile(Utf16(folder / "a.dll")));
    EXPECT_FALSE(dir.DeleteFile(Utf16(folder / "a.dll")));
    // DeleteFile refuses folders and files already gone.
    EXPECT_FALSE(dir.DeleteFile(Utf16(folder / "new")));
    EXPECT_FALSE(cqlmDir::FileExists(Utf16(folder / "a.dll")));
}

// A rename that may not replace: the entry keeps its bytes under the new name,
// and a name already taken, by a file, a folder or a link to nothing, stops it.
TEST_F(cqlmDirTest, RenameNeverReplaces) {
    // This is a link to a missing target: EntryExists sees the link itself, not what it points to.
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_TRUE(cqlmDir::EntryExists(Utf16(folder / "dangling")));
    EXPECT_TRUE(cqlmDir::EntryExists(Utf16(folder / "sub.dll")));
    EXPECT_FALSE(cqlmDir::EntryExists(Utf16(folder / "nowhere")));
    EXPECT_FALSE(cqlmDir::EntryExists(cqlmString(u"")));

    TempFolder::WriteBytes(folder / "from", "mine");
    // Each taken name (a file, a folder or a dangling link) refuses the rename and leaves the
    // source's bytes intact.
    for (const char* taken : {"c.txt", "sub.dll", "dangling"}) {
        EXPECT_FALSE(cqlmDir::RenameNoReplace(Utf16(folder / "from"), Utf16(folder / taken))) << taken;
        EXPECT_EQ(TempFolder::ReadBytes(folder / "from"), "mine");
    }
    EXPECT_EQ(TempFolder::ReadBytes(folder / "c.txt"), "x");
    ASSERT_TRUE(cqlmDir::RenameNoReplace(Utf16(folder / "from"), Utf16(folder / "to")));
    EXPECT_FALSE(cqlmDir::EntryExists(Utf16(folder / "from")));
    EXPECT_EQ(TempFolder::ReadBytes(folder / "to"), "mine");
    // The source is gone after the move, so renaming it again fails.
    EXPECT_FALSE(cqlmDir::RenameNoReplace(Utf16(folder / "from"), Utf16(folder / "again")));
    // A link is moved itself, not what it points to.
    ASSERT_TRUE(cqlmDir::RenameNoReplace(Utf16(folder / "dangling"), Utf16(folder / "moved")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "moved"));
}

TEST(cqlmDir, ApplicationFolderIsTheExecutablesFolder) {
    cqlmString out;
    ASSERT_TRUE(cqlmDir::GetApplicationFolder(out));
    // The executable's resolved folder, with a trailing slash.
    const std::string expected = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(out.ToUtf8(), expected);
}

// The settings folder comes from MORVANE_SETTINGS_DIR when it is set and non-empty, with trailing
// slashes cut to one. Otherwise it comes from XDG_CONFIG_HOME when that is absolute, and otherwise
// from HOME's .config; in those last two cases fixed subfolders are appended.
TEST_F(cqlmDirTest, SettingsFolder) {
    const std::string home = folder / "home";
    const struct {
        const char *own, *config, *home;
        std::string expected;
    } cases[] = {
        {"/opt/morvane-settings", "/cfg", home.c_str(), "/opt/morvane-settings/"},
        {"/opt/morvane-settings//", nullptr, home.c_str(), "/opt/morvane-settings/"},
        {"", "/cfg", home.c_str(), "/cfg/Quelmartek/Morvane/"},
        {nullptr, "/cfg/", home.c_str(), "/cfg/Quelmartek/Morvane/"},
        {nullptr, "relative", home.c_str(), home + "/.config/Quelmartek/Morvane/"},
        {nullptr, nullptr, home.c_str(), home + "/.config/Quelmartek/Morvane/"},
    };
    // The three ScopedEnv objects restore the environment at the end of each pass.
    for (const auto& c : cases) {
        ScopedEnv own("MORVANE_SETTINGS_DIR", c.own);
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv homeEnv("HOME", c.home);
        cqlmString out;
        ASSERT_TRUE(cqlmDir::GetSettingsFolder(out, false));
        EXPECT_EQ(out.ToUtf8(), c.expected);
    }
    // With create, every missing level is made.
    ScopedEnv own("MORVANE_SETTINGS_DIR", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv homeEnv("HOME", home.c_str());
    cqlmString out;
    // With create true, every missing level under the fake home is made, and a second call on
    // existing folders still succeeds.
    ASSERT_TRUE(cqlmDir::GetSettingsFolder(out, true));
    EXPECT_TRUE(cqlmDir::DirectoryExists(out));
    ASSERT_TRUE(cqlmDir::GetSettingsFolder(out, true)); // already there
    // A level that is a file cannot be made into a folder.
    TempFolder::WriteBytes(folder / "file", "x");
    // A level that is a regular file blocks creation, so the call fails.
    ScopedEnv blocked("MORVANE_SETTINGS_DIR", (folder / "file/settings").c_str());
    EXPECT_FALSE(cqlmDir::GetSettingsFolder(out, true));
}

} // namespace
