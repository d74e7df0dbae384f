#include "cqlmzyvWaveformDataBase.h"

#include <sys/stat.h>

#include <utility>

#include "cqlmStringArray.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Byte 0 of a data word as the file writes it is its least significant byte;
// in a row it is the most significant one.
uint32_t ReverseBytes(uint32_t v) {
    return (v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

uint32_t Hex(const cqlmStringArray& fields, int i) {
    return fields.Get(i)->HexToUInt();
}

// Fills row from the fields of one line; false for a field count other than 4 or 8.
bool ReadRow(const cqlmStringArray& fields, int n, cqlmzyvMorvaneBasicDBItem& row) {
    if (n != 4 && n != 8)
        return false;
    row.IdValue = Hex(fields, 0);
    row.IdMask = Hex(fields, 1);
    if (n == 4) {
        row.Data03Value = row.Data03Mask = row.Data47Value = row.Data47Mask = 0;
        row.Name = *fields.Get(2);
        row.Node = *fields.Get(3);
    } else {
        row.Data03Value = ReverseBytes(Hex(fields, 2));
        row.Data03Mask = ReverseBytes(Hex(fields, 3));
        row.Data47Value = ReverseBytes(Hex(fields, 4));
        row.Data47Mask = ReverseBytes(Hex(fields, 5));
        row.Name = *fields.Get(6);
        row.Node = *fields.Get(7);
    }
    return true;
}

} // namespace

cqlmString cqlmzyvWaveformDataBase::ResolvePath(const cqlmString& folder) const {
    const char16_t* p = Path.c_str();
    for (const char16_t* q = p; *q != 0; q++)
        if (IsSeparator(*q))
            return Path; // absolute, or with a folder of its own: as written
    cqlmString full(folder);
    int n = full.Length();
    if (n > 0 && !IsSeparator(full.c_str()[n - 1]))
        full += u"/";
    full += Path;
    return full;
}

bool cqlmzyvWaveformDataBase::LoadFromFile(const cqlmString& folder) {
    if (Path.IsEmpty())
        return true;
    cqlmString full = ResolvePath(folder);

    // The path may come from a waveform file or a remote command: read only
    // a regular file, and only one of a size a database can have.
    struct stat st;
    if (stat(full.ToUtf8().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileBytes)
        return false;

    cqlmStringArray lines;
    if (lines.LoadLines(full, 0) < 0 || lines.Count() == 0)
        return false;

    cqlmStringArray fields;
    int valid = 0;
    cqlmzyvMorvaneBasicDBItem scratch;
    for (int i = 1; i < lines.Count(); i++) {
        const cqlmString* line = lines.Get(i);
        if (ReadRow(fields, fields.SplitCSV(line->c_str(), line->Length()), scratch))
            valid++;
    }
    cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem> rows;
    if (!rows.SetSize(valid, false))
        return false;
    int k = 0;
    for (int i = 1; i < lines.Count() && k < valid; i++) {
        const cqlmString* line = lines.Get(i);
        if (ReadRow(fields, fields.SplitCSV(line->c_str(), line->Length()), rows.data[k]))
            k++;
    }
    Rows = std::move(rows);
    return true;
}

int cqlmzyvWaveformDataBase::FindItem(uint32_t id, const unsigned char* data) const {
    uint32_t d03 = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    uint32_t d47 = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    for (int i = 0; i < Rows.GetCount(); i++) {
        const cqlmzyvMorvaneBasicDBItem& r = Rows.data[i];
        if ((id & r.IdMask) == r.IdValue && (d03 & r.Data03Mask) == r.Data03Value &&
            (d47 & r.Data47Mask) == r.Data47Value)
            return i;
    }
    return -1;
}
