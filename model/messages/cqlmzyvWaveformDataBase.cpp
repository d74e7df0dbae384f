#include "cqlmzyvWaveformDataBase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "cqlmFile.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Byte 0 of a data word as the file writes it is its least significant byte;
// in a row it is the most significant one.
uint32_t ReverseBytes(uint32_t v) {
    return (v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

// Longest name, node or number a row keeps: as much as the lists can show.
// What a hostile file costs is thus bounded by its bytes and its row count.
constexpr size_t MaxFieldChars = 255;

// One line's fields as byte ranges; only as many as a row has are kept,
// so that a line of millions of commas costs nothing but its scan.
struct Fields {
    static constexpr int Kept = 8;
    const unsigned char* begin[Kept];
    const unsigned char* end[Kept];
    int count = 0; // every field of the line, up to Kept + 1

    void Split(const unsigned char* line, const unsigned char* lineEnd) {
        count = 0;
        const unsigned char* start = line;
        for (;;) {
            const void* comma = std::memchr(start, ',', static_cast<size_t>(lineEnd - start));
            const unsigned char* stop = comma != nullptr ? static_cast<const unsigned char*>(comma) : lineEnd;
            if (count == Kept) {
                ++count; // more fields than a row has: the line is no row
                return;
            }
            begin[count] = start;
            end[count] = stop;
            ++count;
            if (stop == lineEnd)
                return;
            start = stop + 1;
        }
    }

    // Field i without a double quote at its start or end, cut to what a row keeps.
    cqlmString Text(int i) const {
        const unsigned char* b = begin[i];
        const unsigned char* e = end[i];
        if (b < e && *b == '"')
            ++b;
        if (e > b && e[-1] == '"')
            --e;
        const size_t n = std::min(static_cast<size_t>(e - b), MaxFieldChars);
        return cqlmString(std::string(reinterpret_cast<const char*>(b), n).c_str());
    }
    uint32_t Hex(int i) const { return Text(i).HexToUInt(); }
};

// Fills row from the fields of one line; false for a field count other than 4 or 8.
bool ReadRow(const Fields& fields, cqlmzyvMorvaneBasicDBItem& row) {
    const int n = fields.count;
    if (n != 4 && n != 8)
        return false;
    row.IdValue = fields.Hex(0);
    row.IdMask = fields.Hex(1);
    if (n == 4) {
        row.Data03Value = row.Data03Mask = row.Data47Value = row.Data47Mask = 0;
        row.Name = fields.Text(2);
        row.Node = fields.Text(3);
    } else {
        row.Data03Value = ReverseBytes(fields.Hex(2));
        row.Data03Mask = ReverseBytes(fields.Hex(3));
        row.Data47Value = ReverseBytes(fields.Hex(4));
        row.Data47Mask = ReverseBytes(fields.Hex(5));
        row.Name = fields.Text(6);
        row.Node = fields.Text(7);
    }
    return true;
}

// Calls take(begin, end) for every line of the text that is not empty.
template <class Take> void ForEachLine(const unsigned char* text, size_t size, Take take) {
    const unsigned char* p = text;
    const unsigned char* end = text + size;
    while (p < end) {
        const unsigned char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        if (eol > p)
            take(p, eol);
        p = eol + 1;
    }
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

    cqlmFile file;
    if (!file.Open(full, false, false))
        return false;
    cqlmDynamicArrayTemplate<unsigned char> text;
    const uint64_t size = file.GetSize64();
    uint32_t wanted = static_cast<uint32_t>(size);
    const bool read = size > 0 && text.SetSize(static_cast<int>(size), false) &&
                      file.Read(text.data, &wanted) && wanted == size;
    file.Close();
    if (!read)
        return false;

    // The first line is a header; the rows are counted first, so that they are held in one block.
    int lines = 0, valid = 0;
    Fields fields;
    ForEachLine(text.data, size, [&](const unsigned char* b, const unsigned char* e) {
        fields.Split(b, e);
        if (lines++ > 0 && (fields.count == 4 || fields.count == 8))
            ++valid;
    });
    if (lines == 0)
        return false;
    cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem> rows;
    if (!rows.SetSize(valid, false))
        return false;
    int line = 0, k = 0;
    ForEachLine(text.data, size, [&](const unsigned char* b, const unsigned char* e) {
        fields.Split(b, e);
        if (line++ > 0 && k < valid && ReadRow(fields, rows.data[k]))
            ++k;
    });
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
