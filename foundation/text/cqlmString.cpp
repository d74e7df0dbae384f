/*
 * Implements a null-terminated UTF-16 string whose buffer sits inside the object up to
 * InlineCapacity characters and on the heap beyond that, with a capacity that grows by a
 * per-string step. The length is not stored but found by scanning for the terminator within the
 * capacity, so most edits just move characters and write a new terminator. Case mapping goes
 * through a UTF-8 locale found once, text converts to and from UTF-8, and matching offers
 * substring search, prefix tests and '*'/'?' wildcards. Clipboard transfer goes through whichever
 * cqlmClipboard is installed.
 */
#include "cqlmString.h"

#include "cqlmClipboard.h"

#include <cstring>
#include <cwctype>
#include <locale.h>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A null text counts as length 0.
int TextLength(const char16_t* text) {
    if (!text)
        return 0;
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

int NarrowLength(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// A UTF-8 character-type locale for the Unicode case mappings; 0 when none is installed,
// in which case only ASCII letters are mapped.
locale_t CaseLocale() {
    // Built once on the first call and kept for the whole program; the names are tried in order
    // and the first locale that exists wins.
    static locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (l)
                return l;
        }
        return static_cast<locale_t>(0);
    }();
    return loc;
}

bool IsSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// ASCII is mapped by arithmetic without the locale: 'A' (0x41) plus 32 gives 'a' (0x61).
char16_t LowerChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    locale_t loc = CaseLocale();
    // One half of a surrogate pair has no case of its own, so it is left as it is.
    if (!loc || IsSurrogate(c))
        return c;
    wint_t r = towlower_l(static_cast<wint_t>(c), loc);
    // A mapping that leaves the Basic Multilingual Plane or lands on a surrogate cannot fit in one
    // char16_t, so the character stays unchanged.
    return (r <= 0xFFFF && !IsSurrogate(r)) ? static_cast<char16_t>(r) : c;
}

char16_t UpperChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    locale_t loc = CaseLocale();
    if (!loc || IsSurrogate(c))
        return c;
    wint_t r = towupper_l(static_cast<wint_t>(c), loc);
    return (r <= 0xFFFF && !IsSurrogate(r)) ? static_cast<char16_t>(r) : c;
}

} // namespace

// ---------------------------------------------------------------- construction

cqlmString::cqlmString() : m_growthStep(DefaultGrowthStep), m_buffer(m_inline), m_capacity(8) {
    static_assert(InlineCapacity >= 8, "a default string needs no allocation");
    m_inline[0] = 0;
}

// A negative step would make a grown buffer smaller than its text.
cqlmString::cqlmString(int capacity, int growthStep) : m_growthStep(growthStep < 0 ? 0 : growthStep) {
    // A capacity below 1 becomes 1 so there is always room for the terminator; cqlmString(0, 50)
    // holds a 1-character buffer.
    Allocate(capacity < 1 ? 1 : capacity);
}

cqlmString::cqlmString(const char16_t* text) : m_growthStep(DefaultGrowthStep) {
    // With 64 characters to start, Set reallocates only for a text of 64 or more.
    Allocate(64);
    Set(text);
}

cqlmString::cqlmString(const char* text) : m_growthStep(DefaultGrowthStep) {
    Allocate(64);
    *this = text;
}

// The copy takes the other's tag but not its growth step, and its buffer is exactly the text plus
// terminator.
cqlmString::cqlmString(const cqlmString& other) : m_growthStep(DefaultGrowthStep), m_tag(other.m_tag) {
    int len = other.Length();
    Allocate(len + 1);
    std::memcpy(m_buffer, other.c_str(), sizeof(char16_t) * len);
    m_buffer[len] = 0;
}

cqlmString::~cqlmString() {
    ReleaseBuffer();
}

const cqlmString& cqlmString::Empty() {
    static const cqlmString empty;
    return empty;
}

// ---------------------------------------------------------------- capacity

// A buffer of up to InlineCapacity characters lives inside the object, a
// larger one on the heap; either way the capacity is exactly what was asked.
char16_t* cqlmString::NewBuffer(int chars) {
    return chars <= InlineCapacity ? m_inline : new char16_t[chars];
}

// Leaves no buffer and capacity 0; Length then reads nothing and returns 0, and IsEmpty reports
// true.
void cqlmString::ReleaseBuffer() {
    if (m_buffer != m_inline)
        delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
}

// Replaces the buffer by an empty one of exactly `chars` characters.
void cqlmString::Allocate(int chars) {
    // Any old text is lost; callers that keep text use SetCapacity with keep set.
    ReleaseBuffer();
    // A count of 0 or less leaves the string without a buffer, which is how FreeBuffer empties it.
    if (chars > 0) {
        m_buffer = NewBuffer(chars);
        m_buffer[0] = 0;
        m_capacity = chars;
    }
}

bool cqlmString::SetCapacity(int chars, bool keep) {
    // Without keep, without a buffer, or for a size of 0 or less, the contents are dropped and a
    // fresh buffer made; the result is true in every case.
    if (!keep || !m_buffer || chars <= 0) {
        Allocate(chars);
        return true;
    }
    char16_t* fresh = NewBuffer(chars);
    // Copies up to the smaller capacity. Example: "abcdef" shrunk to 4 keeps 4 characters and puts
    // the terminator at index 3, leaving "abc".
    int kept = chars < m_capacity ? chars : m_capacity;
    // The old and the new buffer are the same one when both fit inside the object.
    std::memmove(fresh, m_buffer, sizeof(char16_t) * kept);
    // Terminated even when the new buffer is smaller than the text.
    fresh[kept < chars ? kept : chars - 1] = 0;
    // When both buffers are the inline one there is nothing to free, and an inline buffer is never
    // deleted.
    if (m_buffer != fresh && m_buffer != m_inline)
        delete[] m_buffer;
    m_buffer = fresh;
    m_capacity = chars;
    return true;
}

void cqlmString::FreeBuffer() {
    Allocate(0);
}

void cqlmString::Truncate(int length) {
    // Only writes a terminator clamped into 0 to capacity - 1, so it never grows the text; a
    // length past the current text changes nothing because the earlier terminator still ends it.
    if (!m_buffer)
        return;
    if (length < 0)
        length = 0;
    if (length > m_capacity - 1)
        length = m_capacity - 1;
    m_buffer[length] = 0;
}

int cqlmString::Length() const {
    // Without a terminator inside the capacity, the capacity itself is returned.
    int n = 0;
#if defined(__SSE2__)
    // Eight characters at a time within the capacity: most texts end in the first eight, so
    // the search costs one well-predicted step instead of a loop that ends at random.
    const __m128i zero = _mm_setzero_si128();
    // The bound n + 8 <= capacity keeps each 16-byte load inside the buffer; a shorter tail is
    // left to the loop below.
    for (; n + 8 <= m_capacity; n += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_buffer + n));
        // movemask yields two bits per zero character, so the lowest set bit halved is its index:
        // for "abc", bits 6 and 7 are set, ctz gives 6, and 6 >> 1 = 3.
        const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(c, zero)));
        if (ends != 0)
            return n + (__builtin_ctz(ends) >> 1);
    }
#endif
    while (n < m_capacity && m_buffer[n])
        ++n;
    return n;
}

bool cqlmString::IsEmpty() const {
    // A string without a buffer, as after FreeBuffer, counts as empty.
    return !m_buffer || m_buffer[0] == 0;
}

// ---------------------------------------------------------------- setting

void cqlmString::Set(const char16_t* text) {
    // A null text counts as empty, so Set(nullptr) clears the string.
    int len = TextLength(text);
    // A text inside our own buffer is shorter than the capacity, so it is never freed here.
    if (len >= m_capacity)
        Allocate(len + m_growthStep + 1);
    if (len)
        std::memmove(m_buffer, text, sizeof(char16_t) * len);
    m_buffer[len] = 0;
}

cqlmString& cqlmString::operator=(const char16_t* text) {
    Set(text);
    return *this;
}

cqlmString& cqlmString::operator=(const cqlmString& other) {
    if (this == &other)
        return *this;
    int len = other.Length();
    // Grows only to the exact size, without the growth step, and the tag is copied along with the
    // text.
    if (len + 1 > m_capacity)
        Allocate(len + 1);
    std::memcpy(m_buffer, other.c_str(), sizeof(char16_t) * len);
    m_buffer[len] = 0;
    m_tag = other.m_tag;
    return *this;
}

cqlmString& cqlmString::operator=(const char* text) {
    // A null text leaves the string unchanged, unlike Set(nullptr), which empties it.
    if (!text)
        return *this;
    int len = NarrowLength(text);
    if (len >= m_capacity)
        Allocate(len + 1);
    // Each byte becomes one character through WidenByte; nothing is decoded as UTF-8.
    for (int i = 0; i < len; ++i)
        m_buffer[i] = WidenByte(text[i]);
    m_buffer[len] = 0;
    return *this;
}

void cqlmString::SetFromAnsi(const char* text) {
    // The text is decoded as UTF-8, exactly as SetFromUtf8 does.
    if (text)
        SetFromUtf8(text, std::strlen(text));
}

void cqlmString::SetFromUtf8(const char* text) {
    if (text)
        SetFromUtf8(text, std::strlen(text));
}

// Malformed sequences become U+FFFD, one per offending byte.
void cqlmString::SetFromUtf8(const char* text, size_t bytes) {
    std::u16string wide;
    // Each byte yields at most one UTF-16 unit (a four-byte sequence gives two), so this
    // reservation is enough.
    wide.reserve(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    // Decoding also stops at a zero byte, even when bytes says more follow.
    while (i < bytes && s[i]) {
        uint32_t c = s[i];
        // The lead byte tells how many continuation bytes follow; a stray continuation byte or a
        // byte from 0xF8 up gets -1.
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // The whole sequence must lie within bytes; a truncated one fails here.
        bool ok = extra >= 0 && i + extra < bytes;
        for (int k = 1; ok && k <= extra; ++k) {
            // Each continuation must be 10xxxxxx and adds six bits; a zero byte fails this test,
            // so the scan never passes the terminator.
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values past U+10FFFF and encoded surrogates; minimum is read
        // only when ok, so extra is never -1 there. Example: C0 80 decodes to 0, below 0x80.
        if (ok && (cp < minimum[extra] || cp > 0x10FFFF || IsSurrogate(cp)))
            ok = false;
        if (!ok) {
            wide.push_back(u'\uFFFD');
            // Only the first byte is consumed and the rest are tried again as a new start, so C0
            // 80 gives two U+FFFD.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D (0xF600 >> 10 = 0x3D) and
            // 0xDE00 (low ten bits 0x200).
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    int len = static_cast<int>(wide.size());
    if (len >= m_capacity)
        Allocate(len + 1);
    std::memcpy(m_buffer, wide.data(), sizeof(char16_t) * len);
    m_buffer[len] = 0;
}

// Unpaired surrogates become U+FFFD.
std::string cqlmString::ToUtf8() const {
    std::string out;
    const char16_t* p = c_str();
    int len = Length();
    out.reserve(len);
    for (int i = 0; i < len; ++i) {
        uint32_t c = p[i];
        // A high surrogate directly followed by a low one is joined: D83D DE00 gives 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            // A lone surrogate becomes U+FFFD, written below as EF BF BD.
            c = 0xFFFD;
        }
        // One to four bytes by range; U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------- appending

void cqlmString::AppendCounted(const char16_t* text, int count) {
    int len = Length();
    // Growing keeps the text and adds the growth step: length 5 plus 5 more with step 50 asks for
    // 61 characters.
    if (len + count >= m_capacity) {
        // The text may live in our own buffer (s += s): find it again after the move.
        auto at = reinterpret_cast<uintptr_t>(text);
        auto begin = reinterpret_cast<uintptr_t>(m_buffer);
        // The text counts as inside when it starts anywhere within the old capacity; its offset is
        // then reapplied to the new buffer.
        bool inside = m_buffer && at >= begin && at < begin + sizeof(char16_t) * m_capacity;
        size_t offset = inside ? static_cast<size_t>(text - m_buffer) : 0;
        SetCapacity(len + count + m_growthStep + 1, true);
        if (inside)
            text = m_buffer + offset;
    }
    if (count)
        std::memmove(m_buffer + len, text, sizeof(char16_t) * count);
    m_buffer[len + count] = 0;
}

void cqlmString::Append(const char16_t* text) {
    if (text)
        AppendCounted(text, TextLength(text));
}

cqlmString& cqlmString::operator+=(const char16_t* text) {
    Append(text);
    return *this;
}

cqlmString& cqlmString::operator+=(const cqlmString& other) {
    // Both arguments are taken before the append, so s += s doubles the original text.
    AppendCounted(other.c_str(), other.Length());
    return *this;
}

cqlmString& cqlmString::operator+=(const char* text) {
    if (!text)
        return *this;
    int len = NarrowLength(text);
    // Widened into a temporary first so the append grows the buffer at most once.
    std::u16string wide(static_cast<size_t>(len), u'\0');
    for (int i = 0; i < len; ++i)
        wide[i] = WidenByte(text[i]);
    AppendCounted(wide.data(), len);
    return *this;
}

cqlmString cqlmString::operator+(const cqlmString& other) const {
    // The result carries the left operand's tag, as the copy constructor takes it.
    cqlmString result(*this);
    result += other;
    return result;
}

cqlmString cqlmString::operator+(const char16_t* text) const {
    cqlmString result(*this);
    result.Append(text);
    return result;
}

// ---------------------------------------------------------------- comparison and search

int cqlmString::Compare(const char16_t* a, const char16_t* b) {
    // A null text sorts before any other and two nulls are equal; otherwise units compare by
    // numeric value, giving -1, 0 or 1.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

bool cqlmString::operator==(const char16_t* text) const {
    return Compare(c_str(), text) == 0;
}

bool cqlmString::operator==(const cqlmString& other) const {
    return Compare(c_str(), other.c_str()) == 0;
}

bool cqlmString::operator==(const char* text) const {
    // A null text never matches, not even an empty string.
    if (!text)
        return false;
    const char16_t* p = c_str();
    for (;; ++p, ++text) {
        // Each byte is widened before comparing; the loop ends at the first difference or at the
        // shared terminator.
        if (*p != WidenByte(*text))
            return false;
        if (!*p)
            return true;
    }
}

int cqlmString::Find(int start, const char16_t* text) const {
    int len = Length();
    // A negative start counts from 0; a start at or past the end finds nothing, even for an empty
    // search text.
    if (start < 0)
        start = 0;
    if (start >= len)
        return -1;
    if (!text)
        return start; // as an empty text
    int n = TextLength(text);
    // Compares n units at every position in turn; an empty text matches at start.
    for (int i = start; i + n <= len; ++i) {
        if (std::memcmp(m_buffer + i, text, sizeof(char16_t) * n) == 0)
            return i;
    }
    return -1;
}

int cqlmString::Find(int start, const cqlmString& text) const {
    return Find(start, text.c_str());
}

bool cqlmString::HasWildcard() const {
    for (const char16_t* p = c_str(); *p; ++p) {
        if (*p == u'*' || *p == u'?')
            return true;
    }
    return false;
}

bool cqlmString::CompareAt(const char16_t* text, int position, bool caseSensitive) const {
    // The position may equal the length, where only a null or empty text matches.
    if (position < 0 || position > Length())
        return false;
    if (!text)
        return true;
    const char16_t* p = c_str() + position;
    for (int i = 0; text[i]; ++i) {
        // Reaching our terminator first means the text runs past the end.
        if (!p[i])
            return false;
        if (caseSensitive ? p[i] != text[i] : LowerChar(p[i]) != LowerChar(text[i]))
            return false;
    }
    return true;
}

bool cqlmString::StartsWith(const char16_t* text, bool caseSensitive) const {
    return CompareAt(text, 0, caseSensitive);
}

// ---------------------------------------------------------------- editing

void cqlmString::ToLower() {
    // Maps each code unit alone, so surrogate pairs stay as they are.
    int len = Length();
    for (int i = 0; i < len; ++i)
        m_buffer[i] = LowerChar(m_buffer[i]);
}

cqlmString& cqlmString::ToUpper() {
    int len = Length();
    for (int i = 0; i < len; ++i)
        m_buffer[i] = UpperChar(m_buffer[i]);
    return *this;
}

void cqlmString::Left(int count) {
    // A negative count empties the string; a count at or past the length leaves it whole.
    if (count < 0)
        count = 0;
    if (count < Length())
        m_buffer[count] = 0;
}

void cqlmString::Right(int count) {
    int len = Length();
    // A count that is negative or larger than the text leaves the string unchanged; "abcdef" with
    // count 2 moves from index 4 and leaves "ef".
    if (!m_buffer || count < 0 || count > len)
        return;
    std::memmove(m_buffer, m_buffer + len - count, sizeof(char16_t) * count);
    m_buffer[count] = 0;
}

void cqlmString::Mid(int start, int count) {
    int len = Length();
    // A start outside the text or a negative count leaves the string unchanged, and a count past
    // the end is cut: "abcdef", 2, 10 gives count 4 and "cdef".
    if (start < 0 || start >= len)
        return;
    if (count > len - start)
        count = len - start;
    if (count < 0)
        return;
    std::memmove(m_buffer, m_buffer + start, sizeof(char16_t) * count);
    m_buffer[count] = 0;
}

void cqlmString::Trim() {
    int len = Length();
    int first = 0;
    // Only the space character is trimmed, not tabs or line ends.
    while (first < len && m_buffer[first] == u' ')
        ++first;
    int end = len;
    while (end > first && m_buffer[end - 1] == u' ')
        --end;
    if (first == 0 && end == len)
        return;
    std::memmove(m_buffer, m_buffer + first, sizeof(char16_t) * (end - first));
    m_buffer[end - first] = 0;
}

cqlmString& cqlmString::RemoveChar(char16_t ch) {
    int len = Length();
    int out = 0;
    // Compacts in place, keeping order; the terminator is rewritten only when something was
    // removed.
    for (int i = 0; i < len; ++i) {
        if (m_buffer[i] != ch)
            m_buffer[out++] = m_buffer[i];
    }
    if (out < len)
        m_buffer[out] = 0;
    return *this;
}

void cqlmString::Fill(int count, const char16_t* ch) {
    if (count < 0)
        count = 0;
    // Only the first character of ch is used; a null ch fills with zeros, which leaves the text
    // empty.
    char16_t c = ch ? ch[0] : 0;
    if (m_capacity < count + 1)
        Allocate(count + 1);
    for (int i = 0; i < count; ++i)
        m_buffer[i] = c;
    m_buffer[count] = 0;
}

void cqlmString::MakeWildcardPattern() {
    // "  Error " becomes "*error*"; a text already holding '*' or '?' is only trimmed and lowered,
    // and an empty one stays empty.
    Trim();
    ToLower();
    if (IsEmpty() || HasWildcard())
        return;
    std::u16string wrapped = u"*";
    wrapped += c_str();
    wrapped += u"*";
    Set(wrapped.c_str());
}

// ---------------------------------------------------------------- truth values and wildcards

bool cqlmString::ToBool() const {
    const char16_t* p = c_str();
    // Any text starting with '1' is true, so "10" is true as well.
    if (p[0] == u'1')
        return true;
    char16_t lowered[16];
    int n = 0;
    // Lowering 15 characters is enough to tell "true" in any case from a longer text, which never
    // compares equal.
    for (; n < 15 && p[n]; ++n)
        lowered[n] = LowerChar(p[n]);
    lowered[n] = 0;
    return Compare(lowered, u"true") == 0;
}

// Whole-text match ignoring case: '*' matches any run, '?' any one character but '.'.
bool cqlmString::WildcardMatch(const cqlmString& pattern) const {
    // Works on lowered copies, so neither string passed in is changed.
    cqlmString textCopy(*this), patternCopy(pattern);
    textCopy.ToLower();
    patternCopy.ToLower();
    const char16_t* T = textCopy.c_str();
    const char16_t* P = patternCopy.c_str();
    // t0 and p0 hold where matching resumes after the latest '*': on a mismatch the star takes one
    // more text character and the rest of the pattern is tried again. Example: "*.txt" on "a.txt"
    // fails '.' against 'a', moves t0 to 1, then matches to the end.
    int t0 = 0, p0 = 0;
    bool starSeen = false;
    for (;;) {
        int t = t0, p = p0;
        bool restart = false;
        while (!restart) {
            if (!T[t]) {
                // At the end of the text only trailing stars may remain in the pattern.
                while (P[p] == u'*')
                    ++p;
                return P[p] == 0;
            }
            if (P[p] == u'*') {
                p0 = p + 1;
                t0 = t;
                starSeen = true;
                // A star that ends the pattern matches the rest of the text at once.
                if (!P[p0])
                    return true;
                restart = true;
            } else if ((P[p] == u'?' && T[t] == u'.') || (P[p] != u'?' && P[p] != T[t])) {
                // Before any star a mismatch is final; a pattern that ends while text remains also
                // lands here.
                if (!starSeen)
                    return false;
                ++t0;
                restart = true;
            } else {
                ++t;
                ++p;
            }
        }
    }
}

// ---------------------------------------------------------------- clipboard

bool cqlmString::CopyToClipboard() const {
    cqlmClipboard* clipboard = cqlmClipboard::Installed();
    // False when no clipboard is installed or it cannot be opened.
    return clipboard && clipboard->SetText(std::u16string(c_str()));
}

bool cqlmString::PasteFromClipboard() {
    cqlmClipboard* clipboard = cqlmClipboard::Installed();
    if (!clipboard)
        return false;
    std::u16string text;
    bool hasText = false;
    if (!clipboard->GetText(text, hasText))
        return false;
    // A clipboard without text still counts as success and leaves the string unchanged.
    if (hasText)
        Set(text.c_str());
    return true;
}
