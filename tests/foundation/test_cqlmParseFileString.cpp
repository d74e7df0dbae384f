/*
 * Checks that cqlmParseFileString splits a path into directory, name and extension, and that
 * GetFolder, GetFileName and GetPathWithoutExtension rebuild strings from those parts. One table
 * drives most cases; each row gives the expected parts and the rebuilt strings, and both '/' and
 * '\\' count as separators. A second test sets path by hand and calls Parse again.
 */
#include "cqlmParseFileString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns the UTF-16 strings into UTF-8 so gtest can compare them with the table's narrow literals
// and print them on failure.
std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

// Rows in the table show these rules: GetFolder joins with '/' whatever separator the path used
// ("C:\\d" gives "C:\\d/"), and a root directory is not doubled ("/"). A trailing separator stays
// inside the name ("dir\\sub\\"), and a trailing dot gives no extension ("notes.").
TEST(cqlmParseFileString, SplitsAndJoins) {
    const struct {
        const char16_t* path;
        const char* directory;
        const char* name;
        const char* extension;
        const char* folder;
        const char* withoutExtension;
    } cases[] = {
        {u"/data/run 1/trace.mrvs", "/data/run 1", "trace", ".mrvs", "/data/run 1/", "/data/run 1/trace"},
        {u"b.txt", "", "b", ".txt", "", "b"},
        {u"/x.y/readme", "/x.y", "readme", "", "/x.y/", "/x.y/readme"},
        {u"notes.", "", "notes", "", "", "notes"},
        {u"\\\\server\\share\\f.bin", "\\\\server\\share", "f", ".bin", "\\\\server\\share/",
         "\\\\server\\share/f"},
        {u"dir\\sub\\", "dir", "sub\\", "", "dir/", "dir/sub\\"},
        {u"a/b/c.txt", "a/b", "c", ".txt", "a/b/", "a/b/c"},
        {u"C:\\d\\f.old", "C:\\d", "f", ".old", "C:\\d/", "C:\\d/f"},
        // No drive letters: every character stays.
        {u"a:b.mrvs", "", "a:b", ".mrvs", "", "a:b"},
        {u"C:file.txt", "", "C:file", ".txt", "", "C:file"},
        {u"C:", "", "C:", "", "", "C:"},
        // A file directly under the root keeps the root.
        {u"/f.txt", "/", "f", ".txt", "/", "/f"},
        {u"/usr/bin/morvane", "/usr/bin", "morvane", "", "/usr/bin/", "/usr/bin/morvane"},
        {u"a//b.c", "a/", "b", ".c", "a/", "a/b"},
        {u"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const cqlmParseFileString parts{cqlmString(c.path)};
        const std::string path = Utf8(cqlmString(c.path));
        EXPECT_TRUE(parts.path == c.path);
        EXPECT_TRUE(parts.drive.IsEmpty()) << path;
        EXPECT_EQ(Utf8(parts.directory), c.directory) << path;
        EXPECT_EQ(Utf8(parts.name), c.name) << path;
        EXPECT_EQ(Utf8(parts.extension), c.extension) << path;
        // Starting from "stale" shows that each getter replaces the whole output string rather
        // than appending to it.
        cqlmString out(u"stale");
        parts.GetFolder(out);
        EXPECT_EQ(Utf8(out), c.folder) << path;
        parts.GetPathWithoutExtension(out);
        EXPECT_EQ(Utf8(out), c.withoutExtension) << path;
        parts.GetFileName(out);
        EXPECT_EQ(Utf8(out), std::string(c.name) + c.extension) << path;
    }
}

// A second Parse on a changed path must drop the directory and extension left over from the first
// path "/a/b.txt".
TEST(cqlmParseFileString, ReparseClearsEarlierParts) {
    cqlmParseFileString parts(cqlmString(u"/a/b.txt"));
    parts.path = u"plain";
    parts.Parse();
    EXPECT_TRUE(parts.directory.IsEmpty());
    EXPECT_TRUE(parts.extension.IsEmpty());
    EXPECT_TRUE(parts.name == u"plain");
    EXPECT_TRUE(cqlmParseFileString::IsPathSeparator(u'/'));
    EXPECT_TRUE(cqlmParseFileString::IsPathSeparator(u'\\'));
    EXPECT_FALSE(cqlmParseFileString::IsPathSeparator(u':'));
}

} // namespace
