// Numbers, durations and the time of day written into a string's text, and numbers read from it,
// in the "C" locale whatever locale the process or the thread has set.

#include "cqlmString.h"

#include "cqlmHexDigits.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <string>

namespace {

// The "C" locale for number output and input, made once and kept for the process.
locale_t NumericLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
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

// "%d", written by std::to_chars without the locale and the format parsing (numbers are
// formatted by the million while decoding).
int FormatInt(char (&out)[16], int value) {
    char* end = std::to_chars(out, out + sizeof out - 1, value).ptr;
    *end = 0;
    return int(end - out);
}

// "%X" zero-padded to at least minDigits digits ("%0*X"; SetHex2's "0%X" below 16).
int FormatUpperHex(char (&out)[16], uint32_t value, int minDigits) {
    const int k = int(cqlmHexDigits::Write(out, value, minDigits) - out);
    out[k] = 0;
    return k;
}

// "%.*f", "%.*e" and "%.*g" of printf in the "C" locale (digits, rounding, "inf" and "nan" with
// their signs), written by std::to_chars.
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

// ---------------------------------------------------------------- numbers read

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

// ---------------------------------------------------------------- numbers written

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
