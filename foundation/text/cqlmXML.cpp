/*
 * Reads and writes settings files in a small XML subset. On the writing side, BeginElement only
 * stacks a name, and WriteElement (and the typed writers, which skip values equal to their
 * default) first writes every pending start tag and raises m_depth; EndElement writes an end tag
 * only where the start was written. On the reading side, Open checks the declaration on the first
 * line, LoadAll copies the whole stream into m_parseBuffer followed by room zero bytes, and
 * ReadNextToken walks it from m_parsePosition one tag at a time. m_textCut and m_tagsUnpaired
 * collect the damage seen since the last LoadAll.
 */
#include "cqlmXML.h"

#include "cqlmHexDigits.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr const char16_t* declaration = u"<?xml version=\"1.0\"?>";
constexpr const char16_t* declarationStart = u"<?xml version=\"1.0\"";
constexpr int room = 8; // zero bytes after the text in the parse buffer

// The character of "xHHHH;" at text[at] (at points at the 'x'), or 0 when
// the text there is not of that form within end.
char16_t HexEscape(const char16_t* text, int at, int end) {
    // Requires 'x', four digits and ';' all before end: with at = 10, end must be at least 16. A
    // code of 0, as in "x0000;", also returns 0, so it is treated as no escape.
    if (at + 5 >= end || text[at] != u'x' || text[at + 5] != u';')
        return 0;
    int code = 0;
    for (int i = 1; i <= 4; ++i) {
        const int digit = cqlmString::HexDigitValue(text[at + i]);
        if (digit < 0)
            return 0;
        // For "x00E9;" the code goes 0, 0, 14, 233, giving U+00E9.
        code = code * 16 + digit;
    }
    return static_cast<char16_t>(code);
}

// True when the whole of word lies at text[at] before end; an empty word always matches.
bool Matches(const char16_t* text, int at, int end, const char16_t* word) {
    for (int i = 0; word[i] != 0; ++i) {
        if (at + i >= end || text[at + i] != word[i])
            return false;
    }
    return true;
}

void Reserve(cqlmString& s, int length) {
    // Room for length characters plus the terminator, with GrowthStep to spare; a string that is
    // already large enough is left as it is.
    if (length + 1 > s.Capacity())
        s.SetCapacity(length + 1 + s.GrowthStep(), false);
}

} // namespace

cqlmXML::cqlmXML() : m_line(255, 50), m_indented(255, 50), m_escaped(255, 50), m_raw(255, 50) {}

cqlmXML::~cqlmXML() = default;

bool cqlmXML::Open(const cqlmString& path, bool forWrite, bool writeHeader) {
    // Both flags are reset on every call, so WasTooLarge and Close speak only of this Open.
    m_writeFailed = false;
    m_tooLarge = false;
    if (forWrite) {
        const bool opened = writeHeader ? stream.Open(path, true, true)
                                        : stream.Open(path, false, true) && !stream.disk.IsReadOnly();
        // A header that cannot be written fails the Open like a stream that cannot be opened.
        if (!opened || (writeHeader && !stream.WriteLine(cqlmString(declaration)))) {
            stream.Close();
            lastError.Set(u"Problem opening file for writing.  Details: OpenFile API method failed.");
            return false;
        }
        m_open = true;
        return true;
    }

    if (!stream.Open(path, false, false)) {
        lastError.Set(u"Couldn't open file \"");
        lastError += path;
        lastError += u"\" for reading.  Details: OpenFile API method failed.";
        return false;
    }
    // Checked before anything is read: the declaration line alone could be the whole file.
    const uint64_t size = stream.GetSize64();
    if (size > MaxReadBytes) {
        stream.Close();
        m_tooLarge = true;
        lastError.Set(u"The file \"");
        lastError += path;
        lastError += u"\" is not read: it holds ";
        cqlmString bytes;
        bytes.SetFromUtf8(std::to_string(size).c_str());
        lastError += bytes;
        lastError += u" bytes, more than the 64 MiB a settings file can hold.";
        return false;
    }
    cqlmString first(255, 50);
    stream.ReadLine(first);
    const char16_t* text = first.c_str();
    int mark = 0; // bytes of a UTF-8 byte-order mark before the declaration
    // The three mark values are cut from first but counted in mark, because m_parsePosition counts
    // bytes of the whole buffer, mark included.
    if (first.Length() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        first.Mid(3, first.Length() - 3);
        mark = 3;
    }
    if (!first.StartsWith(declarationStart, true)) {
        stream.Close();
        lastError.Set(u"Not a valid XML file.  Details: XML version string not correct.");
        return false;
    }
    // LoadAll rewinds the stream, so the first line is loaded again together with the rest.
    if (!LoadAll()) {
        stream.Close();
        lastError.Set(u"Couldn't open file \"");
        lastError += path;
        lastError += u"\" for reading.  Details: OpenFile API method failed.";
        return false;
    }
    // Parsing starts after the declaration, so that a file written on one line
    // is read too; a declaration without its '>' on the first line skips that line.
    const int declarationEnd = first.Find(0, u">");
    // For a marked first line "<?xml version=\"1.0\"?><a>", Find gives 20, and 3 + 20 + 1 = 24 is
    // the '<' of "<a>".
    m_parsePosition = declarationEnd >= 0 ? mark + declarationEnd + 1 : first.Length();
    m_open = true;
    return true;
}

bool cqlmXML::Close() {
    if (!m_open)
        return false;
    m_open = false;
    // The write-failure flag is consulted even when the stream closes well, so a lost line is
    // still reported here.
    const bool closed = stream.Close();
    return closed && !m_writeFailed;
}

// Reads the whole stream into the parse buffer, followed by zero bytes.
bool cqlmXML::LoadAll() {
    stream.Rewind();
    m_parsePosition = 0;
    m_textCut = false;
    m_tagsUnpaired = false;
    // Pairing starts fresh with each load, so start tags from an earlier read do not count.
    m_openTags.clear();
    const uint64_t size = stream.GetSize64();
    // size + room must fit in an int, the type of every offset the parser uses.
    if (size > static_cast<uint64_t>(INT_MAX - room) ||
        !m_parseBuffer.SetSize(static_cast<int>(size) + room, false)) {
        m_parseBuffer.Clear();
        return false;
    }
    // DataEnd subtracts these bytes again, so no search runs into them.
    std::memset(m_parseBuffer.data + size, 0, room);
    uint32_t count = static_cast<uint32_t>(size);
    if (!stream.Read(m_parseBuffer.data, &count)) {
        m_parseBuffer.Clear();
        return false;
    }
    return true;
}

bool cqlmXML::ReloadBuffer() {
    return LoadAll();
}

int cqlmXML::DataEnd() const {
    // A cleared or never-loaded buffer gives 0, so ReadNextToken returns false at once.
    return m_parseBuffer.count > room ? m_parseBuffer.count - room : 0;
}

int cqlmXML::FindByte(int from, unsigned char byte) const {
    const int end = DataEnd();
    // -1 for a start outside the text as well as for a byte not found.
    if (from < 0 || from >= end)
        return -1;
    const void* hit = std::memchr(m_parseBuffer.data + from, byte, end - from);
    return hit == nullptr ? -1
                          : static_cast<int>(static_cast<const unsigned char*>(hit) - m_parseBuffer.data);
}

// The bytes [from, to) as characters of the same value.
void cqlmXML::Bytes(int from, int to, cqlmString& out) const {
    // Each byte is widened to a character as it stands, without UTF-8 decoding; a reversed range
    // gives an empty string.
    const int n = to > from ? to - from : 0;
    Reserve(out, n);
    char16_t* buffer = out.Buffer();
    for (int i = 0; i < n; ++i)
        buffer[i] = m_parseBuffer.data[from + i];
    buffer[n] = 0;
}

// A tag's text [from, to): the name up to the first space, the attribute
// text after it.
void cqlmXML::SplitTag(int from, int to, cqlmString& name) {
    // "item id=3" gives the name "item" and attributeText "id=3"; without a space, attributeText
    // is empty. Every tag read this way replaces attributeText.
    int space = from;
    while (space < to && m_parseBuffer.data[space] != ' ')
        ++space;
    Bytes(from, space, name);
    Bytes(space < to ? space + 1 : to, to, attributeText);
}

bool cqlmXML::ReadNextToken(TokenType& type, cqlmString& name, cqlmString& value) {
    const int end = DataEnd();
    if (m_parsePosition >= end)
        return false;
    const unsigned char* b = m_parseBuffer.data;
    // The tag at s1..e1 and the start and end of the one after it are found together, because the
    // next tag decides whether the first holds a value.
    const int s1 = FindByte(m_parsePosition, '<');
    const int e1 = s1 < 0 ? -1 : FindByte(s1 + 1, '>');
    const int s2 = e1 < 0 ? -1 : FindByte(e1 + 1, '<');
    const int e2 = s2 < 0 ? -1 : FindByte(s2 + 1, '>');
    if (s1 < 0 || e1 < 0) {
        // Cut only when a '<' was found without its '>'; running out of tags is the normal end.
        m_textCut = m_textCut || s1 >= 0;
        m_parsePosition = end; // no tag left, or the text ends inside one
        return false;
    }

    if (s1 + 3 < e1 && b[s1 + 1] == '!' && b[s1 + 2] == '-' && b[s1 + 3] == '-') {
        type = Comment;
        // "<!--hi-->" has s1 = 0 and e1 = 8, so length is 2 and the text is "hi". In "<!-- a > b
        // -->" the first '>' follows a space, so the comment is marked cut and loses the two
        // characters before it. The comment text goes into name, and value is left as it was.
        m_textCut = m_textCut || e1 - s1 < 6 || b[e1 - 1] != '-' || b[e1 - 2] != '-';
        // "<!--" ... "-->"; a tag as short as "<!-->" gives an empty text.
        const int length = e1 - s1 - 6;
        Bytes(s1 + 4, s1 + 4 + (length > 0 ? length : 0), m_raw);
        UnescapeText(m_raw, m_raw.Length(), name);
        m_parsePosition = e1 + 1;
    } else if (b[s1 + 1] == '/') {
        type = EndTag;
        Bytes(s1 + 2, e1, name);
        // The top open tag is popped even on a mismatch, so one damaged tag does not unpair every
        // later one.
        m_tagsUnpaired = m_tagsUnpaired || m_openTags.empty() || !(m_openTags.back() == name);
        if (!m_openTags.empty())
            m_openTags.pop_back();
        m_parsePosition = e1 + 1;
    } else if (b[e1 - 1] == '/' && e1 - 1 > s1) {
        type = Element;
        SplitTag(s1 + 1, e1 - 1, name);
        value.Set(u"");
        m_parsePosition = e1 + 1;
    } else if (s2 >= 0 && s2 + 1 < end && b[s2 + 1] == '/') {
        type = Element;
        SplitTag(s1 + 1, e1, name);
        Bytes(e1 + 1, s2, m_raw);
        UnescapeText(m_raw, s2 - e1 - 1, value);
        m_textCut = m_textCut || e2 < 0;
        if (e2 >= 0) {
            Bytes(s2 + 2, e2, m_raw);
            m_tagsUnpaired = m_tagsUnpaired || !(m_raw == name);
        }
        m_parsePosition = e2 >= 0 ? e2 + 1 : end;
    } else {
        type = StartTag;
        SplitTag(s1 + 1, e1, name);
        value.Set(u"");
        // The declaration and "<!" tags come back as StartTag but open nothing, so they need no
        // end tag.
        if (b[s1 + 1] != '?' && b[s1 + 1] != '!')
            m_openTags.push_back(name);
        m_parsePosition = e1 + 1;
    }
    return true;
}

void cqlmXML::Indent(cqlmString& line) const {
    // m_depth starts at -1, so the outermost element and its direct children both sit at column
    // zero. Grandchildren get one tab.
    if (m_depth >= 1)
        line.Fill(m_depth, u"\t");
    else
        line.Set(u"");
}

bool cqlmXML::WriteLine(const cqlmString& line) {
    if (stream.WriteLine(line))
        return true;
    // The flag stays set until the next Open, so Close still reports a line lost earlier.
    m_writeFailed = true;
    return false;
}

void cqlmXML::BeginElement(const char16_t* name) {
    // Nothing is written yet; the start tag waits for the first value beneath it.
    m_names.emplace_back(name);
    m_startWritten.push_back(false);
}

bool cqlmXML::EndElement() {
    if (m_names.empty())
        return false;
    // An element whose start tag was never written is simply dropped, so it leaves nothing in the
    // file. The result tells whether an end tag was written.
    const bool written = m_startWritten.back();
    if (written) {
        --m_depth;
        m_line.Set(u"</");
        m_line += m_names.back();
        m_line += u">";
        WriteIndentedLine(m_line);
    }
    m_names.pop_back();
    m_startWritten.pop_back();
    return written;
}

bool cqlmXML::FlushPendingTags() {
    if (m_names.empty())
        return false;
    // Unwritten entries always form the tail of the stack, because BeginElement pushes unwritten
    // names, this loop marks all of them written, and EndElement pops from the back. Tags are
    // written outermost first, each one level deeper.
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_startWritten[i])
            continue;
        m_line.Set(u"<");
        m_line += m_names[i];
        m_line += u">";
        WriteIndentedLine(m_line);
        ++m_depth;
        m_startWritten[i] = true;
    }
    return true;
}

bool cqlmXML::WriteIndentedLine(const char16_t* text) {
    Indent(m_indented);
    m_indented += text;
    // Returns true even when the write fails; the failure shows in WriteFailed and Close. Pending
    // start tags are not written first.
    WriteLine(m_indented);
    return true;
}

bool cqlmXML::WriteElement(const char16_t* name, const cqlmString& value) {
    // Because unwritten names are always at the back, checking the last entry is enough.
    if (!m_startWritten.empty() && !m_startWritten.back())
        FlushPendingTags();
    EscapeText(value, m_escaped);
    Indent(m_line);
    m_line += u"<";
    m_line += name;
    m_line += u">";
    m_line += m_escaped;
    m_line += u"</";
    m_line += name;
    m_line += u">";
    WriteLine(m_line);
    return true;
}

void cqlmXML::WriteInt(const char16_t* name, int value, int defaultValue) {
    // A value equal to its default is not written, so a reader must supply the same default for a
    // missing element.
    if (value == defaultValue)
        return;
    m_number = value;
    WriteElement(name, m_number);
}

void cqlmXML::WriteDouble(const char16_t* name, double value, double defaultValue) {
    // The comparison is exact, so a value that differs from its default only in its last bit is
    // still written.
    if (value == defaultValue)
        return;
    m_number.FormatDouble(value, false, -1);
    WriteElement(name, m_number);
}

void cqlmXML::WriteBool(const char16_t* name, bool value, bool defaultValue) {
    if (value == defaultValue)
        return;
    m_number.Set(value ? u"True" : u"False");
    WriteElement(name, m_number);
}

void cqlmXML::WriteString(const char16_t* name, const cqlmString& value, const char16_t* defaultValue) {
    // A null default counts as the empty string, so an empty value with no default writes nothing.
    if (cqlmString::Compare(value.c_str(), defaultValue != nullptr ? defaultValue : u"") == 0)
        return;
    WriteElement(name, value);
}

void cqlmXML::EscapeText(const cqlmString& in, cqlmString& out) {
    // out is overwritten while in is read, so a string escaped into itself is copied first.
    if (&in == &out) {
        const cqlmString copy(in);
        EscapeText(copy, out);
        return;
    }
    const char16_t* text = in.c_str();
    const int length = in.Length();
    // The exact output length is counted first, so a single Reserve is enough: "a<é" needs 1 + 4 +
    // 8 = 13.
    int needed = 0;
    for (int i = 0; i < length; ++i) {
        const char16_t c = text[i];
        needed += c == u'<' || c == u'>'    ? 4
                  : c == u'&'               ? 5
                  : c == u'"' || c == u'\'' ? 6
                  : c == u'#' || c >= 0x7F  ? 8
                                            : 1;
    }
    Reserve(out, needed);
    char16_t* o = out.Buffer();
    auto put = [&o](const char16_t* s) {
        while (*s != 0)
            *o++ = *s++;
    };
    for (int i = 0; i < length; ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'<':
            put(u"&lt;");
            break;
        case u'>':
            put(u"&gt;");
            break;
        case u'&':
            put(u"&amp;");
            break;
        case u'"':
            put(u"&quot;");
            break;
        case u'\'':
            put(u"&apos;");
            break;
        default:
            // '#' too, so that a value holding "#xHHHH;" reads back as itself.
            if (c == u'#' || c >= 0x7F) {
                put(u"&#x");
                o = cqlmHexDigits::Write(o, c, 4);
                *o++ = u';';
            } else {
                *o++ = c;
            }
        }
    }
    *o = 0;
}

// The text only shrinks, so `in` and `out` may be the same string.
void cqlmXML::UnescapeText(const cqlmString& in, int length, cqlmString& out) {
    const char16_t* text = in.c_str();
    // length is clamped to 0 .. in.Length().
    const int end = length < 0 ? 0 : length < in.Length() ? length : in.Length();
    Reserve(out, end);
    char16_t* o = out.Buffer();
    int i = 0;
    while (i < end) {
        const char16_t c = text[i];
        if (c == u'&') {
            static constexpr struct {
                const char16_t* entity;
                int length;
                char16_t ch;
            } entities[] = {{u"&lt;", 4, u'<'},
                            {u"&gt;", 4, u'>'},
                            {u"&amp;", 5, u'&'},
                            {u"&quot;", 6, u'"'},
                            {u"&apos;", 6, u'\''}};
            bool done = false;
            // Named entities are tried first, then "&#xHHHH;"; anything else is copied unchanged.
            for (const auto& e : entities) {
                if (Matches(text, i, end, e.entity)) {
                    *o++ = e.ch;
                    i += e.length;
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            if (i + 1 < end && text[i + 1] == u'#') {
                if (const char16_t ch = HexEscape(text, i + 2, end)) {
                    *o++ = ch;
                    // Skips "&#x", four digits and ';'.
                    i += 8;
                    continue;
                }
            }
        } else if (c == u'#') {
            // A bare "#xHHHH;" also resolves. EscapeText therefore writes a literal "#x0041;" as
            // "&#x0023;x0041;", which reads back as '#' followed by the rest unchanged.
            if (const char16_t ch = HexEscape(text, i + 1, end)) {
                *o++ = ch;
                i += 7;
                continue;
            }
        }
        *o++ = c;
        ++i;
    }
    *o = 0;
}
