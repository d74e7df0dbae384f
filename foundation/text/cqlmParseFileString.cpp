/*
 * Splits the stored path by scanning it backwards, first for the extension and then for the name
 * and directory, and joins those parts again with '/' on request.
 */
#include "cqlmParseFileString.h"

#include <cstring>

namespace {

constexpr const char16_t* separator = u"/";

void AssignRange(cqlmString& out, const char16_t* text, int count) {
    // Grows without keeping the old text, since it is overwritten whole; the growth step leaves
    // room for longer later parts.
    if (count + 1 > out.Capacity())
        out.SetCapacity(count + 1 + out.GrowthStep(), false);
    if (count > 0)
        std::memcpy(out.Buffer(), text, sizeof(char16_t) * count);
    out.Buffer()[count] = 0;
}

} // namespace

// Each part starts with a 255-character buffer that grows by 50, and all parts are filled at once
// from the copied path.
cqlmParseFileString::cqlmParseFileString(const cqlmString& p)
    : drive(255, 50), directory(255, 50), name(255, 50), extension(255, 50) {
    path = p;
    Parse();
}

void cqlmParseFileString::Parse() {
    drive.Set(u"");
    directory.Set(u"");
    name.Set(u"");
    extension.Set(u"");

    const char16_t* w = path.c_str();
    int end = path.Length();

    // Extension: the last dot of the last component, when something follows it.
    for (int i = end - 1; i >= 0; --i) {
        if (w[i] == u'.') {
            // A trailing dot gives no extension but is still cut from the name: "a." gives name
            // "a".
            if (i + 1 < end)
                AssignRange(extension, w + i, end - i);
            end = i;
            break;
        }
        if (IsPathSeparator(w[i]))
            break;
    }

    // Name: after the last separator that has something after it.
    for (int i = end - 1; i >= 0; --i) {
        if (IsPathSeparator(w[i]) && i + 1 < end) {
            AssignRange(name, w + i + 1, end - i - 1);
            // A path directly under the root keeps the root as its folder.
            AssignRange(directory, w, i > 0 ? i : 1);
            return;
        }
    }
    // Without a separator the whole remainder is the name and the directory stays empty.
    AssignRange(name, w, end);
}

void cqlmParseFileString::GetFolder(cqlmString& out) const {
    out.Set(drive.c_str());
    if (!drive.IsEmpty())
        out += separator;
    out += directory;
    const int length = directory.Length();
    // Example: directory "/data/run 1" gives "/data/run 1/", while the root "/" stays "/".
    if (length > 0 && !IsPathSeparator(directory.c_str()[length - 1]))
        out += separator;
}

void cqlmParseFileString::GetFileName(cqlmString& out) const {
    out.Set(name.c_str());
    out += extension;
}

void cqlmParseFileString::GetPathWithoutExtension(cqlmString& out) const {
    GetFolder(out);
    out += name;
}
