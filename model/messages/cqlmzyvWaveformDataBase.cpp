#include "cqlmzyvWaveformDataBase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// How the file's text is written, told by its byte-order mark. A file without
// one is read byte by byte, as it always was.
enum class Encoding { Bytes, Utf8, Utf16 };

const unsigned char* FindComma(const unsigned char* b, const unsigned char* e) {
    const void* comma = std::memchr(b, ',', static_cast<size_t>(e - b));
    return comma != nullptr ? static_cast<const unsigned char*>(comma) : e;
}
const char16_t* FindComma(const char16_t* b, const char16_t* e) {
    return std::find(b, e, u',');
}

// n units of text from b: bytes widened one by one, UTF-8 decoded, UTF-16 as it stands.
cqlmString MakeText(const unsigned char* b, size_t n, Encoding encoding) {
    cqlmString text;
    if (encoding == Encoding::Utf8)
        text.SetFromUtf8(reinterpret_cast<const char*>(b), n);
    else
        text = std::string(reinterpret_cast<const char*>(b), n).c_str();
    return text;
}
cqlmString MakeText(const char16_t* b, size_t n, Encoding) {
    return cqlmString(std::u16string(b, n).c_str());
}

// One line's fields as ranges of code units; only as many as a row has are kept,
// so that a line of millions of commas costs nothing but its scan.
template <class Unit> struct Fields {
    static constexpr int Kept = 8;
    Encoding encoding = Encoding::Bytes;
    const Unit* begin[Kept];
    const Unit* end[Kept];
    int count = 0; // every field of the line, up to Kept + 1

    void Split(const Unit* line, const Unit* lineEnd) {
        count = 0;
        const Unit* start = line;
        for (;;) {
            const Unit* stop = FindComma(start, lineEnd);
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
        const Unit* b = begin[i];
        const Unit* e = end[i];
        if (b < e && *b == '"')
            ++b;
        if (e > b && e[-1] == '"')
            --e;
        size_t n = std::min(static_cast<size_t>(e - b), MaxFieldChars);
        if (encoding == Encoding::Utf8) {
            while (n > 0 && b + n < e && (b[n] & 0xC0) == 0x80)
                --n; // cut before a character, not inside one
        }
        return MakeText(b, n, encoding);
    }
    uint32_t Hex(int i) const { return Text(i).HexToUInt(); }
};

// Fills row from the fields of one line; false for a field count other than 4 or 8.
template <class Unit> bool ReadRow(const Fields<Unit>& fields, cqlmzyvMorvaneBasicDBItem& row) {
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
template <class Unit, class Take> void ForEachLine(const Unit* text, size_t size, Take take) {
    const Unit* p = text;
    const Unit* end = text + size;
    while (p < end) {
        const Unit* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        if (eol > p)
            take(p, eol);
        p = eol + 1;
    }
}

const char16_t* const NoLines = u" holds no lines.";
const char16_t* const NoMemory = u" needs more memory than there is.";
const char16_t* const NotText =
    u" is not text: it holds NUL bytes (a UTF-16 file needs its byte-order mark).";

// The rows of a text of size units, or why there are none: it holds no line or the rows
// cannot be had. The first line is a header; the rows are counted first, so that they are
// held in one block.
template <class Unit>
const char16_t* ReadRows(const Unit* text, size_t size, Encoding encoding,
                         cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem>& rows) {
    int lines = 0, valid = 0;
    Fields<Unit> fields;
    fields.encoding = encoding;
    ForEachLine(text, size, [&](const Unit* b, const Unit* e) {
        fields.Split(b, e);
        if (lines++ > 0 && (fields.count == 4 || fields.count == 8))
            ++valid;
    });
    if (lines == 0)
        return NoLines;
    if (!rows.SetSize(valid, false))
        return NoMemory;
    int line = 0, k = 0;
    ForEachLine(text, size, [&](const Unit* b, const Unit* e) {
        fields.Split(b, e);
        if (line++ > 0 && k < valid && ReadRow(fields, rows.data[k]))
            ++k;
    });
    return nullptr;
}

// The code units of UTF-16 text in either byte order, without its mark; false when they
// cannot be had or one of them is NUL. An odd last byte is no character and is left out.
bool Utf16Units(const unsigned char* bytes, size_t size, bool bigEndian,
                cqlmDynamicArrayTemplate<char16_t>& units, bool& nul) {
    const size_t n = size / 2;
    if (n > static_cast<size_t>(INT32_MAX) || !units.SetSize(static_cast<int>(n), false))
        return false;
    nul = false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char hi = bytes[2 * i + (bigEndian ? 0 : 1)];
        const unsigned char lo = bytes[2 * i + (bigEndian ? 1 : 0)];
        units.data[i] = static_cast<char16_t>(hi << 8 | lo);
        nul = nul || units.data[i] == 0;
    }
    return true;
}

// The whole file, or why it cannot be had. The path may come from a waveform file or a
// remote command: read only a regular file, and only one of a size a database can have.
const char16_t* ReadBytes(const cqlmString& path, cqlmDynamicArrayTemplate<unsigned char>& bytes,
                          size_t& size) {
    struct stat st;
    if (stat(path.ToUtf8().c_str(), &st) != 0)
        return errno == ENOENT ? u" cannot be opened: there is no such file."
                               : u" cannot be opened: the system refuses it.";
    if (S_ISDIR(st.st_mode))
        return u" is a folder, not a file.";
    if (!S_ISREG(st.st_mode))
        return u" is not a regular file: a pipe, a device or a socket is not read as a database.";
    if (st.st_size > cqlmzyvWaveformDataBase::MaxFileBytes)
        return u" is larger than 64 MiB, more than any message database.";
    cqlmFile file;
    if (!file.Open(path, false, false))
        return u" could not be opened.";
    size = static_cast<size_t>(file.GetSize64());
    uint32_t wanted = static_cast<uint32_t>(size);
    const bool read = size == 0 || (size <= static_cast<size_t>(cqlmzyvWaveformDataBase::MaxFileBytes) &&
                                    bytes.SetSize(static_cast<int>(size), false) &&
                                    file.Read(bytes.data, &wanted) && wanted == size);
    file.Close();
    return read ? nullptr : u" could not be read.";
}

// The rows of the file's bytes in the encoding its byte-order mark names, or why there are
// none. Text without a mark holds no NUL byte.
const char16_t* ReadText(const unsigned char* bytes, size_t size,
                         cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem>& rows) {
    const bool little = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool big = size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (little || big) {
        cqlmDynamicArrayTemplate<char16_t> units;
        bool nul = false;
        if (!Utf16Units(bytes + 2, size - 2, big, units, nul))
            return NoMemory;
        if (nul)
            return NotText;
        return ReadRows(units.data, static_cast<size_t>(units.GetCount()), Encoding::Utf16, rows);
    }
    Encoding encoding = Encoding::Bytes;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        encoding = Encoding::Utf8;
        bytes += 3;
        size -= 3;
    }
    if (size > 0 && std::memchr(bytes, 0, size) != nullptr)
        return NotText;
    return ReadRows(bytes, size, encoding, rows);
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
    LoadError = cqlmString();
    if (Path.IsEmpty())
        return true;
    const cqlmString full = ResolvePath(folder);
    cqlmDynamicArrayTemplate<unsigned char> bytes;
    size_t size = 0;
    cqlmDynamicArrayTemplate<cqlmzyvMorvaneBasicDBItem> rows;
    const char16_t* problem = ReadBytes(full, bytes, size);
    if (problem == nullptr)
        problem = ReadText(bytes.data, size, rows);
    if (problem != nullptr) {
        LoadError = cqlmString(u"The message database ") + full + problem;
        return false;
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
