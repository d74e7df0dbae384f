#pragma once

#include "cqlmString.h"

// Splits a path into its parts and puts parts back together. Both '/' and
// '\' separate when parsing; '/' is the one written. There are no drive
// letters here: the drive part is always empty and a ':' is an ordinary
// character.
//
// For "/data/run 1/trace.mrvs": directory "/data/run 1", name "trace",
// extension ".mrvs". A path directly under the root keeps the root as its
// directory ("/f.txt" gives directory "/").
class cqlmParseFileString {
public:
    cqlmString path;
    cqlmString drive;
    cqlmString directory; // without its last separator
    cqlmString name;      // without the extension
    cqlmString extension; // with its dot; empty when there is none

    explicit cqlmParseFileString(const cqlmString& path);

    void Parse();
    // directory + '/' (no separator is added after an empty directory or
    // one that already ends with a separator).
    void GetFolder(cqlmString& out) const;
    void GetFileName(cqlmString& out) const;
    // The folder followed by the name; callers append a new extension.
    void GetPathWithoutExtension(cqlmString& out) const;
    static bool IsPathSeparator(char16_t ch) { return ch == u'\\' || ch == u'/'; }
};
