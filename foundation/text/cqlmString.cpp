#include "cqlmString.h"

#include "cqlmClipboard.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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

// The "C" locale for number output and input, made once and kept for the process.
locale_t NumericLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// A UTF-8 character-type locale for the Unicode case mappings; 0 when none is installed,
// in which case only ASCII letters are mapped.
locale_t CaseLocale() {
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

char16_t LowerChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    locale_t loc = CaseLocale();
    if (!loc || IsSurrogate(c))
        return c;
    wint_t r = towlower_l(static_cast<wint_t>(c), loc);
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

// printf-style formatting into a byte buffer of `size` bytes (output cut at size - 1),
// independent of the locale the process or the thread has set.
__attribute__((format(printf, 3, 4))) int FormatC(char* out, size_t size, const char* format, ...) {
    locale_t previous = uselocale(NumericLocale());
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    uselocale(previous);
    return n;
}

// "%d": std::to_chars writes the same digits as printf, without the locale and
// the format parsing (numbers are formatted by the million while decoding).
int FormatInt(char (&out)[16], int value) {
    char* end = std::to_chars(out, out + sizeof out - 1, value).ptr;
    *end = 0;
    return int(end - out);
}

// "%X" zero-padded to at least minDigits digits ("%0*X"; SetHex2's "0%X" below 16).
int FormatUpperHex(char (&out)[16], uint32_t value, int minDigits) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value != 0);
    int k = 0;
    for (; k < minDigits - n; ++k)
        out[k] = '0';
    while (n > 0)
        out[k++] = digits[--n];
    out[k] = 0;
    return k;
}

// "%.*f", "%.*e" and "%.*g" of printf in the "C" locale, which std::to_chars reproduces
// exactly (digits, rounding, "inf" and "nan" with their signs).
void FormatFloat(char* out, size_t size, double value, std::chars_format format, int precision) {
    std::to_chars_result r = std::to_chars(out, out + size - 1, value, format, precision);
    if (r.ec == std::errc()) {
        *r.ptr = 0;
        return;
    }
    // Longer than the scratch: printf cuts it instead.
    const char* pattern = format == std::chars_format::fixed        ? "%.*f"
                          : format == std::chars_format::scientific ? "%.*e"
                                                                    : "%.*g";
    FormatC(out, size, pattern, precision, value);
}

// A short formatted number, widened into a wide scratch buffer.
struct Scratch {
    char16_t text[64];
    explicit Scratch(const char* narrow) {
        int i = 0;
        for (; narrow[i] && i < 63; ++i)
            text[i] = static_cast<unsigned char>(narrow[i]);
        text[i] = 0;
    }
};

bool IsBlank(char16_t c) {
    return c == u' ' || (c >= 9 && c <= 13);
}

// Leading white space, an optional sign, then digits of the base (base 16 also takes a
// "0x" prefix, as the C library does). The magnitude saturates just above the 32-bit range.
struct ParsedInteger {
    bool negative = false;
    uint64_t magnitude = 0;
};

ParsedInteger ParseInteger(const char16_t* p, int base) {
    ParsedInteger r;
    while (IsBlank(*p))
        ++p;
    if (*p == u'+' || *p == u'-') {
        r.negative = *p == u'-';
        ++p;
    }
    if (base == 16 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && cqlmString::HexDigitValue(p[2]) >= 0)
        p += 2;
    constexpr uint64_t cap = uint64_t(1) << 33;
    for (int d; (d = cqlmString::HexDigitValue(*p)) >= 0 && d < base; ++p) {
        r.magnitude = r.magnitude * base + d;
        if (r.magnitude > cap)
            r.magnitude = cap;
    }
    return r;
}

std::atomic<cqlmString::LocalTimeSource> g_timeSource{nullptr};

void SystemLocalTime(std::tm& out) {
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &out);
}

} // namespace

int cqlmString::HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// ---------------------------------------------------------------- construction

cqlmString::cqlmString() : m_growthStep(DefaultGrowthStep), m_buffer(m_inline), m_capacity(8) {
    static_assert(InlineCapacity >= 8, "a default string needs no allocation");
    m_inline[0] = 0;
}

// A negative step would make a grown buffer smaller than its text.
cqlmString::cqlmString(int capacity, int growthStep) : m_growthStep(growthStep < 0 ? 0 : growthStep) {
    Allocate(capacity < 1 ? 1 : capacity);
}

cqlmString::cqlmString(const char16_t* text) : m_growthStep(DefaultGrowthStep) {
    Allocate(64);
    Set(text);
}

cqlmString::cqlmString(const char* text) : m_growthStep(DefaultGrowthStep) {
    Allocate(64);
    *this = text;
}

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

void cqlmString::ReleaseBuffer() {
    if (m_buffer != m_inline)
        delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
}

// Replaces the buffer by an empty one of exactly `chars` characters.
void cqlmString::Allocate(int chars) {
    ReleaseBuffer();
    if (chars > 0) {
        m_buffer = NewBuffer(chars);
        m_buffer[0] = 0;
        m_capacity = chars;
    }
}

bool cqlmString::SetCapacity(int chars, bool keep) {
    if (!keep || !m_buffer || chars <= 0) {
        Allocate(chars);
        return true;
    }
    char16_t* fresh = NewBuffer(chars);
    int kept = chars < m_capacity ? chars : m_capacity;
    // The old and the new buffer are the same one when both fit inside the object.
    std::memmove(fresh, m_buffer, sizeof(char16_t) * kept);
    // Terminated even when the new buffer is smaller than the text.
    fresh[kept < chars ? kept : chars - 1] = 0;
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
    if (!m_buffer)
        return;
    if (length < 0)
        length = 0;
    if (length > m_capacity - 1)
        length = m_capacity - 1;
    m_buffer[length] = 0;
}

int cqlmString::Length() const {
    int n = 0;
#if defined(__SSE2__)
    // Eight characters at a time within the capacity: most texts end in the first eight, so
    // the search costs one well-predicted step instead of a loop that ends at random.
    const __m128i zero = _mm_setzero_si128();
    for (; n + 8 <= m_capacity; n += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_buffer + n));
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
    return !m_buffer || m_buffer[0] == 0;
}

// ---------------------------------------------------------------- setting

void cqlmString::Set(const char16_t* text) {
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
    if (len + 1 > m_capacity)
        Allocate(len + 1);
    std::memcpy(m_buffer, other.c_str(), sizeof(char16_t) * len);
    m_buffer[len] = 0;
    m_tag = other.m_tag;
    return *this;
}

cqlmString& cqlmString::operator=(const char* text) {
    if (!text)
        return *this;
    int len = NarrowLength(text);
    if (len >= m_capacity)
        Allocate(len + 1);
    for (int i = 0; i < len; ++i)
        m_buffer[i] = WidenByte(text[i]);
    m_buffer[len] = 0;
    return *this;
}

void cqlmString::SetFromAnsi(const char* text) {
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
    wide.reserve(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < bytes && s[i]) {
        uint32_t c = s[i];
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0 && i + extra < bytes;
        for (int k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (ok && (cp < minimum[extra] || cp > 0x10FFFF || IsSurrogate(cp)))
            ok = false;
        if (!ok) {
            wide.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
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
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            c = 0xFFFD;
        }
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
    if (len + count >= m_capacity) {
        // The text may live in our own buffer (s += s): find it again after the move.
        auto at = reinterpret_cast<uintptr_t>(text);
        auto begin = reinterpret_cast<uintptr_t>(m_buffer);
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
    AppendCounted(other.c_str(), other.Length());
    return *this;
}

cqlmString& cqlmString::operator+=(const char* text) {
    if (!text)
        return *this;
    int len = NarrowLength(text);
    std::u16string wide(static_cast<size_t>(len), u'\0');
    for (int i = 0; i < len; ++i)
        wide[i] = WidenByte(text[i]);
    AppendCounted(wide.data(), len);
    return *this;
}

cqlmString cqlmString::operator+(const cqlmString& other) const {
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
    if (!text)
        return false;
    const char16_t* p = c_str();
    for (;; ++p, ++text) {
        if (*p != WidenByte(*text))
            return false;
        if (!*p)
            return true;
    }
}

int cqlmString::Find(int start, const char16_t* text) const {
    int len = Length();
    if (start < 0)
        start = 0;
    if (start >= len)
        return -1;
    if (!text)
        return start; // as an empty text
    int n = TextLength(text);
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
    if (position < 0 || position > Length())
        return false;
    if (!text)
        return true;
    const char16_t* p = c_str() + position;
    for (int i = 0; text[i]; ++i) {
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
    if (count < 0)
        count = 0;
    if (count < Length())
        m_buffer[count] = 0;
}

void cqlmString::Right(int count) {
    int len = Length();
    if (!m_buffer || count < 0 || count > len)
        return;
    std::memmove(m_buffer, m_buffer + len - count, sizeof(char16_t) * count);
    m_buffer[count] = 0;
}

void cqlmString::Mid(int start, int count) {
    int len = Length();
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
    char16_t c = ch ? ch[0] : 0;
    if (m_capacity < count + 1)
        Allocate(count + 1);
    for (int i = 0; i < count; ++i)
        m_buffer[i] = c;
    m_buffer[count] = 0;
}

void cqlmString::MakeWildcardPattern() {
    Trim();
    ToLower();
    if (IsEmpty() || HasWildcard())
        return;
    std::u16string wrapped = u"*";
    wrapped += c_str();
    wrapped += u"*";
    Set(wrapped.c_str());
}

// ---------------------------------------------------------------- parsing

int32_t cqlmString::ToInt() const {
    return ToLong(false);
}

int32_t cqlmString::ToLong(bool hex) const {
    ParsedInteger r = ParseInteger(c_str(), hex ? 16 : 10);
    if (r.negative)
        return r.magnitude > 0x80000000u ? INT32_MIN
                                         : static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
    return r.magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(r.magnitude);
}

// As the C library's unsigned conversion: a minus sign negates modulo 2^32.
uint32_t cqlmString::ToULong(bool hex) const {
    ParsedInteger r = ParseInteger(c_str(), hex ? 16 : 10);
    if (r.magnitude > 0xFFFFFFFFu)
        return UINT32_MAX;
    uint32_t v = static_cast<uint32_t>(r.magnitude);
    return r.negative ? 0u - v : v;
}

uint32_t cqlmString::HexToUInt() const {
    return ToULong(true);
}

double cqlmString::ToDouble() const {
    const char16_t* p = c_str();
    while (IsBlank(*p))
        ++p;
    std::string number;
    if (*p == u'+' || *p == u'-')
        number.push_back(static_cast<char>(*p++));
    auto digits = [&] {
        size_t n = 0;
        while (*p >= u'0' && *p <= u'9') {
            number.push_back(static_cast<char>(*p++));
            ++n;
        }
        return n;
    };
    size_t mantissa = digits();
    if (*p == u'.') {
        number.push_back('.');
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0.0;
    if ((*p == u'e' || *p == u'E')) {
        const char16_t* q = p + 1;
        if (*q == u'+' || *q == u'-')
            ++q;
        if (*q >= u'0' && *q <= u'9') {
            number.push_back('e');
            if (p[1] == u'-' || p[1] == u'+')
                number.push_back(static_cast<char>(p[1]));
            p = q;
            digits();
        }
    }
    return strtod_l(number.c_str(), nullptr, NumericLocale());
}

bool cqlmString::ToBool() const {
    const char16_t* p = c_str();
    if (p[0] == u'1')
        return true;
    char16_t lowered[16];
    int n = 0;
    for (; n < 15 && p[n]; ++n)
        lowered[n] = LowerChar(p[n]);
    lowered[n] = 0;
    return Compare(lowered, u"true") == 0;
}

// Whole-text match ignoring case: '*' matches any run, '?' any one character but '.'.
bool cqlmString::WildcardMatch(const cqlmString& pattern) const {
    cqlmString textCopy(*this), patternCopy(pattern);
    textCopy.ToLower();
    patternCopy.ToLower();
    const char16_t* T = textCopy.c_str();
    const char16_t* P = patternCopy.c_str();
    int t0 = 0, p0 = 0;
    bool starSeen = false;
    for (;;) {
        int t = t0, p = p0;
        bool restart = false;
        while (!restart) {
            if (!T[t]) {
                while (P[p] == u'*')
                    ++p;
                return P[p] == 0;
            }
            if (P[p] == u'*') {
                p0 = p + 1;
                t0 = t;
                starSeen = true;
                if (!P[p0])
                    return true;
                restart = true;
            } else if ((P[p] == u'?' && T[t] == u'.') || (P[p] != u'?' && P[p] != T[t])) {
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
    if (hasText)
        Set(text.c_str());
    return true;
}

// ---------------------------------------------------------------- formatting

// Set for a formatted number of `length` ASCII characters: Set's growth rule without the
// wide scratch copy.
void cqlmString::SetDigits(const char* text, int length) {
    if (length >= m_capacity)
        Allocate(length + m_growthStep + 1);
    for (int i = 0; i < length; ++i)
        m_buffer[i] = static_cast<unsigned char>(text[i]);
    m_buffer[length] = 0;
}

// Writes ASCII output into the buffer, cut at capacity - 1. zeroExtend widens bytes
// 0x80-0xFF to U+0080-U+00FF (used for the micro sign).
void cqlmString::WriteAscii(const char* text, bool zeroExtend) {
    if (!m_buffer)
        return;
    int i = 0;
    for (; text[i] && i < m_capacity - 1; ++i)
        m_buffer[i] = zeroExtend ? static_cast<unsigned char>(text[i]) : WidenByte(text[i]);
    m_buffer[i] = 0;
}

cqlmString& cqlmString::operator=(int value) {
    char out[16];
    SetDigits(out, FormatInt(out, value));
    return *this;
}

cqlmString& cqlmString::operator=(bool value) {
    Set(value ? u"1" : u"0");
    return *this;
}

cqlmString& cqlmString::operator=(double value) {
    FormatDouble(value, false, -1);
    return *this;
}

cqlmString& cqlmString::operator+=(int value) {
    char out[16];
    FormatInt(out, value);
    Append(Scratch(out).text);
    return *this;
}

cqlmString& cqlmString::operator+=(double value) {
    char out[40];
    FormatFloat(out, sizeof out, value, std::chars_format::general, 16);
    Append(Scratch(out).text);
    return *this;
}

void cqlmString::SetHex(uint32_t value) {
    char out[16];
    SetDigits(out, FormatUpperHex(out, value, 1));
}

void cqlmString::SetHex2(uint32_t value) {
    char out[16];
    SetDigits(out, FormatUpperHex(out, value, 2));
}

cqlmString& cqlmString::FormatHex(uint32_t value, int digits) {
    if (digits < 0 || digits > 8)
        return *this;
    char out[16];
    SetDigits(out, FormatUpperHex(out, value, digits));
    return *this;
}

void cqlmString::FormatDouble(double value, bool exponential, int decimals) {
    if (decimals < -1)
        decimals = -1;
    // Digits far beyond the buffer cannot show; the bound keeps the scratch small.
    if (decimals > 400)
        decimals = 400;
    int need = decimals < 0 ? 30 : 255;
    if (m_capacity < need)
        SetCapacity(need, false);
    // Room for every digit of the largest double with 400 decimals; the text is
    // then cut at the buffer as it is written in.
    char out[1024];
    if (decimals < 0)
        FormatFloat(out, sizeof out, value, std::chars_format::general, 16);
    else
        FormatFloat(out, sizeof out, value,
                    exponential ? std::chars_format::scientific : std::chars_format::fixed, decimals);
    WriteAscii(out, false);
}

void cqlmString::FormatDoubleLike(double value, const cqlmString& pattern) {
    const char16_t* p = pattern.c_str();
    int decimals = -1;
    int dot = pattern.Find(0, u".");
    if (dot >= 0) {
        decimals = 0;
        for (int i = dot + 1; p[i] == u'0'; ++i)
            ++decimals;
    } else if (p[0] == u'0') {
        decimals = 0;
    }
    bool exponential = pattern.Find(0, u"E+00") >= 0 || pattern.Find(0, u"e+00") >= 0;
    FormatDouble(value, exponential, decimals);
}

void cqlmString::FormatEngineering(double value, const cqlmString& pattern, const cqlmString& unit,
                                   bool longPrefixes) {
    if (value == 0) {
        FormatDoubleLike(0.0, pattern);
        Append(u" ");
        *this += unit;
        return;
    }
    bool negative = value < 0;
    double m = negative ? -value : value;
    const char16_t* prefix;
    const char16_t* symbol;
    // NaN fails every comparison and lands in the last row below one.
    if (m >= 1) {
        if (m < 1000) {
            prefix = symbol = u"";
        } else if (m < 1e6) {
            prefix = u"kilo", symbol = u"k", m *= 1e-3;
        } else if (m < 1e9) {
            prefix = u"mega", symbol = u"M", m *= 1e-6;
        } else if (m < 1e12) {
            prefix = u"giga", symbol = u"G", m *= 1e-9;
        } else if (m < 1e15) {
            prefix = u"tera", symbol = u"T", m *= 1e-12;
        } else if (m < 1e18) {
            prefix = u"peta", symbol = u"P", m *= 1e-15;
        } else {
            prefix = u"exa", symbol = u"E", m *= 1e-18;
        }
    } else if (m >= 0.001) {
        prefix = u"milli", symbol = u"m", m *= 1000;
    } else if (m >= 1e-6) {
        prefix = u"micro", symbol = u"\u00B5", m *= 1e6;
    } else if (m >= 1e-9) {
        prefix = u"nano", symbol = u"n", m *= 1e9;
    } else if (m >= 1e-12) {
        prefix = u"pico", symbol = u"p", m *= 1e12;
    } else if (m >= 1e-15) {
        prefix = u"femto", symbol = u"f", m *= 1e15;
    } else {
        prefix = u"atto", symbol = u"a", m *= 1e18;
    }
    FormatDoubleLike(negative ? -m : m, pattern);
    Append(u" ");
    Append(longPrefixes ? prefix : symbol);
    *this += unit;
}

void cqlmString::FormatDuration(double seconds) {
    if (m_capacity < 64)
        SetCapacity(64, false);
    char out[400];
    if (!std::isfinite(seconds)) {
        FormatC(out, sizeof out, "%.16g s", seconds);
        WriteAscii(out, true);
        return;
    }
    const char* sign = seconds < 0 ? "-" : "";
    double r = std::fabs(seconds);
    if (r >= 9.0e18) {
        // Beyond any integer type: whole hours only, as for every duration of an hour or more.
        double s = std::floor(r);
        FormatC(out, sizeof out, "%s%.0f:%.2d:%.2d", sign, std::floor(s / 3600),
                static_cast<int>(std::fmod(std::floor(s / 60), 60)), static_cast<int>(std::fmod(s, 60)));
        WriteAscii(out, true);
        return;
    }
    long long s = static_cast<long long>(r);
    long long micro = 0;
    if (s < 3600) {
        // The fraction in microseconds, rounded half up; a full second carries over.
        micro = static_cast<long long>(r * 1e6 - static_cast<double>(s) * 1e6 + 0.5);
        if (micro >= 1000000) {
            s += micro / 1000000;
            micro %= 1000000;
        }
    }
    if (s >= 3600)
        FormatC(out, sizeof out, "%s%lld:%.2lld:%.2lld", sign, s / 3600, (s / 60) % 60, s % 60);
    else if (s >= 60)
        FormatC(out, sizeof out, "%s%lld:%.2lld.%.6lld", sign, s / 60, s % 60, micro);
    else if (s >= 1)
        FormatC(out, sizeof out, "%s%lld.%.6lld s", sign, s, micro);
    else if (micro >= 1000)
        FormatC(out, sizeof out, "%s%lld.%.3lld ms", sign, micro / 1000, micro % 1000);
    else
        FormatC(out, sizeof out, "%s%lld \xB5s", sign, micro);
    WriteAscii(out, true);
}

void cqlmString::SetLocalTimeSource(LocalTimeSource source) {
    g_timeSource.store(source);
}

void cqlmString::FormatNow(unsigned style) {
    if (m_capacity < 50)
        SetCapacity(50, false);
    if (style > 5)
        return;
    std::tm now{};
    LocalTimeSource source = g_timeSource.load();
    (source ? source : SystemLocalTime)(now);
    int hour = now.tm_hour, minute = now.tm_min, second = now.tm_sec;
    int day = now.tm_mday, month = now.tm_mon + 1, year = now.tm_year + 1900;
    int hour12 = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
    const char* suffix = hour > 11 ? "pm" : "am";
    char out[128];
    switch (style) {
    case 0:
        FormatC(out, sizeof out, "%d:%.2d:%.2d %s", hour12, minute, second, suffix);
        break;
    case 1:
        FormatC(out, sizeof out, "%d/%.2d/%.4d", month, day, year);
        break;
    case 2:
        FormatC(out, sizeof out, "%d/%.2d/%.4d %d:%.2d:%.2d %s", month, day, year, hour12, minute, second,
                suffix);
        break;
    case 3:
        FormatC(out, sizeof out, "%d-%.2d-%.4d %d-%.2d-%.2d %s", month, day, year, hour12, minute, second,
                suffix);
        break;
    case 4:
        FormatC(out, sizeof out, "%.2d:%.2d:%.2d %.2d/%.2d/%.4d", hour12, minute, second, month, day, year);
        break;
    default:
        FormatC(out, sizeof out, "%.4d-%.2d-%.2d %.2d-%.2d-%.2d", year, month, day, hour, minute, second);
        break;
    }
    WriteAscii(out, true);
}
