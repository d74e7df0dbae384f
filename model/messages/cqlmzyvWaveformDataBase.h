#pragma once

#include <cstdint>

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvMorvaneBasicDBItem.h"

// One message-name database file (comma-separated text, hexadecimal numbers):
// a header line, then rows of 4 fields (identifier, identifier mask, name,
// node) or 8 fields (identifier, identifier mask, data 0-3 value and mask,
// data 4-7 value and mask, name, node). Lines with any other field count are
// skipped. The text is UTF-8 or UTF-16 (either byte order) after its
// byte-order mark, else bytes widened one by one; without a mark it holds no
// NUL byte.
class cqlmzyvWaveformDataBase {
public:
    // Files beyond this size are not read.
    static constexpr long long MaxFileBytes = 64ll * 1024 * 1024;

    cqlmzyvWaveformDataBase() = default;
    virtual ~cqlmzyvWaveformDataBase() = default;

    cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem> Rows;
    cqlmString Path; // a bare file name is taken relative to the folder given to LoadFromFile
    cqlmString Key;
    // Why the last load failed, naming the file; empty after a load that worked.
    cqlmString LoadError;

    // Reads the file named by Path. True for an empty path (nothing read);
    // false, with the rows unchanged and LoadError set, when it names no
    // regular file of a sane size, the file is not text or holds no line.
    bool LoadFromFile(const cqlmString& folder);
    int GetCount() const { return Rows.GetCount(); }
    // Index of the first row matching id and data[0..7] (eight bytes), or -1.
    int FindItem(uint32_t id, const unsigned char* data) const;
    // The file Path names, relative to folder when it is a bare name.
    cqlmString ResolvePath(const cqlmString& folder) const;
};
