#include "cqlmString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Expected texts of the printf-style formats were produced with Python's % operator.

namespace {

// Converts to std::u16string so gtest can compare and print both sides.
std::u16string Text(const cqlmString& s) {
    return s.c_str();
}

TEST(cqlmStringFormat, IntegersAndDoubles) {
    cqlmString s;
    s = 0;
    EXPECT_EQ(Text(s), u"0");
    // INT32_MIN is written this way because the literal 2147483648 does not fit an int.
    s = -2147483647 - 1;
    EXPECT_EQ(Text(s), u"-2147483648");
    s = true;
    EXPECT_EQ(Text(s), u"1");
    s = false;
    EXPECT_EQ(Text(s), u"0");
    s = 12;
    s += 34;
    s += -5;
    EXPECT_EQ(Text(s), u"1234-5");
    s = 0.1;
    EXPECT_EQ(Text(s), u"0.1");
    // Assigning a double reserves at least 30 characters, even for the short "0.1".
    EXPECT_GE(s.Capacity(), 30);
    s = 1.0 / 3;
    // Sixteen significant digits, the same as %.16g.
    EXPECT_EQ(Text(s), u"0.3333333333333333");
    s = 1e300;
    EXPECT_EQ(Text(s), u"1e+300");
    s.Set(u"x=");
    s += 2.5;
    EXPECT_EQ(Text(s), u"x=2.5");
}

// The number formatters against the C library's printf in the "C" locale, over values that
// probe rounding, the extremes, signed zero, infinities and NaNs.
TEST(cqlmStringFormat, AgreesWithPrintf) {
    // newlocale and uselocale switch only this thread's locale, so the reference printf output
    // uses a dot whatever the process locale is; the previous locale is put back at the end.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(c, static_cast<locale_t>(0));
    locale_t previous = uselocale(c);
    auto printf16 = [](const char* format, auto... args) {
        // 2048 bytes hold the longest reference text: 1.7e308 with 30 decimals is 309 integer
        // digits, a dot and 30 decimals, about 340 characters.
        char out[2048];
        std::snprintf(out, sizeof out, format, args...);
        return std::u16string(out, out + std::strlen(out));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double doubles[] = {0.0,   -0.0,   0.5,         1.5,     2.5,     -2.5,   0.125,
                              1e-7,  0.1,    1.0 / 3,     2.0 / 3, 123.456, -9.995, 0.0005,
                              1e15,  1e16,   1e17,        1e21,    1e-300,  5e-324, 1.7e308,
                              -1e-5, 99.995, 1e100,       inf,     -inf,    nan,    -nan,
                              4.35,  0.045,  1234567.891, 2.675,   1e-10,   3.0e-5, 65535.99999999};
    cqlmString s;
    for (double v : doubles) {
        s = v;
        EXPECT_EQ(Text(s), printf16("%.16g", v)) << v;
        // Emptying the string and then appending has to give the same text as plain assignment.
        s.Set(u"");
        s += v;
        EXPECT_EQ(Text(s), printf16("%.16g", v)) << v;
        for (int decimals : {0, 1, 2, 3, 6, 17, 30}) {
            s.FormatDouble(v, false, decimals);
            // FormatDouble keeps at most Capacity() - 1 characters, so the reference is cut to the
            // same length; for 1.7e308 with 30 decimals, a capacity of 255 keeps 254 characters.
            EXPECT_EQ(Text(s), printf16("%.*f", decimals, v).substr(0, size_t(s.Capacity() - 1)))
                << v << " " << decimals;
            s.FormatDouble(v, true, decimals);
            EXPECT_EQ(Text(s), printf16("%.*e", decimals, v)) << v << " " << decimals;
        }
    }
    const int ints[] = {0, 1, -1, 9, 10, -10, 99999, 2147483647, -2147483647 - 1};
    for (int v : ints) {
        s = v;
        EXPECT_EQ(Text(s), printf16("%d", v));
        s.Set(u"");
        s += v;
        EXPECT_EQ(Text(s), printf16("%d", v));
    }
    const uint32_t hexes[] = {0, 1, 15, 16, 0xAB, 0xFFF, 0x12345678, 0xFFFFFFFF};
    for (uint32_t v : hexes) {
        s.SetHex(v);
        EXPECT_EQ(Text(s), printf16("%X", v));
        s.SetHex2(v);
        // SetHex2 pads to at least two digits and never cuts longer values.
        EXPECT_EQ(Text(s), printf16("%02X", v));
        for (int digits = 0; digits <= 8; ++digits) {
            s.FormatHex(v, digits);
            // Widths 0 to 8 pad with zeros exactly as %0*X does.
            EXPECT_EQ(Text(s), printf16("%0*X", digits, v)) << v << " " << digits;
        }
    }
    uselocale(previous);
    freelocale(c);
}

TEST(cqlmStringFormat, Hex) {
    cqlmString s;
    struct Case {
        uint32_t value;
        const char16_t* hex;
        const char16_t* hex2;
    } cases[] = {
        {0, u"0", u"00"},
        {5, u"5", u"05"},
        {10, u"A", u"0A"},
        {255, u"FF", u"FF"},
        {256, u"100", u"100"},
        {0xABCDEF12, u"ABCDEF12", u"ABCDEF12"},
        {0xFFFFFFFF, u"FFFFFFFF", u"FFFFFFFF"},
    };
    for (const Case& c : cases) {
        s.SetHex(c.value);
        EXPECT_EQ(Text(s), c.hex);
        s.SetHex2(c.value);
        EXPECT_EQ(Text(s), c.hex2);
    }
    EXPECT_EQ(Text(s.FormatHex(0x1A, 4)), u"001A");
    // This width keeps "001A" from the width-4 call before it.
    EXPECT_EQ(Text(s.FormatHex(0x1A, 9)), u"001A"); // width above 8: unchanged
    // A negative width also leaves the previous text, so the result is still "001A" from two calls
    // earlier.
    EXPECT_EQ(Text(s.FormatHex(0x1A, -1)), u"001A");
    EXPECT_EQ(Text(s.FormatHex(0x1A, 0)), u"1A");
    // A width smaller than the number of digits does not cut the value.
    EXPECT_EQ(Text(s.FormatHex(0x12345678, 2)), u"12345678");
    EXPECT_EQ(Text(s.FormatHex(0xBEEF, 8)), u"0000BEEF");
}

// A decimals count of -1 selects %.16g output. -2.5 with zero decimals gives "-2", and 2.5e-310, a
// subnormal, shows its lost precision in the sixteenth digit.
TEST(cqlmStringFormat, FormatDouble) {
    struct Case {
        double value;
        const char16_t* g16; // %.16g
        const char16_t* f3;  // %.3f
        const char16_t* e2;  // %.2e
        const char16_t* f0;  // %.0f
    } cases[] = {
        {0.0, u"0", u"0.000", u"0.00e+00", u"0"},
        {-0.0, u"-0", u"-0.000", u"-0.00e+00", u"-0"},
        {3.14159, u"3.14159", u"3.142", u"3.14e+00", u"3"},
        {-2.5, u"-2.5", u"-2.500", u"-2.50e+00", u"-2"},
        {1e-7, u"1e-07", u"0.000", u"1.00e-07", u"0"},
        {123456789.125, u"123456789.125", u"123456789.125", u"1.23e+08", u"123456789"},
        {1e22, u"1e+22", u"10000000000000000000000.000", u"1.00e+22", u"10000000000000000000000"},
        {2.5e-310, u"2.500000000000017e-310", u"0.000", u"2.50e-310", u"0"},
        {0.1 + 0.2, u"0.3", u"0.300", u"3.00e-01", u"0"},
    };
    cqlmString s;
    for (const Case& c : cases) {
        s.FormatDouble(c.value, false, -1);
        EXPECT_EQ(Text(s), c.g16);
        s.FormatDouble(c.value, true, -1); // exponential is ignored without decimals
        EXPECT_EQ(Text(s), c.g16);
        s.FormatDouble(c.value, false, 3);
        EXPECT_EQ(Text(s), c.f3);
        s.FormatDouble(c.value, true, 2);
        EXPECT_EQ(Text(s), c.e2);
        s.FormatDouble(c.value, false, 0);
        EXPECT_EQ(Text(s), c.f0);
    }
    // FormatDouble works in a buffer of 255 characters, which the string keeps afterwards.
    EXPECT_EQ(s.Capacity(), 255);
}

TEST(cqlmStringFormat, FormatDoubleCutsAtTheBuffer) {
    cqlmString s;
    s.FormatDouble(1e300, false, 2); // 304 characters into a buffer of 255
    EXPECT_EQ(s.Capacity(), 255);
    ASSERT_EQ(s.Length(), 254);
    // The leading digits are those of the binary value nearest 1e300, as printf writes them.
    EXPECT_EQ(Text(s).substr(0, 20), u"10000000000000000525");

    // Capacity 400 and growth step 50; the capacity is large enough for the full text.
    cqlmString big(400, 50);
    big.FormatDouble(1e300, false, 2);
    // 301 integer digits, a dot and two decimals make 304 characters, all of which fit in 400.
    EXPECT_EQ(big.Length(), 304);
    EXPECT_EQ(Text(big).substr(301), u".00");
}

// The cases show that the number of decimals is the run of '0' right after the dot, which stops at
// any other character ("0.0#0" gives one decimal). 'E' or 'e' in the pattern selects exponential
// output with a lowercase e, and an empty pattern or one without a dot or zero gives the shortest
// %.16g form.
TEST(cqlmStringFormat, FormatDoubleLike) {
    struct Case {
        double value;
        const char16_t* pattern;
        const char16_t* expected;
    } cases[] = {
        {3.14159, u"0.00", u"3.14"},
        {3.14159, u"0", u"3"},
        {3.14159, u"", u"3.14159"},
        {3.14159, u"#", u"3.14159"},
        {3.14159, u"0.0E+00", u"3.1e+00"},
        {3.14159, u"0.000", u"3.142"},
        {3.14159, u"0.", u"3"},
        {3.14159, u"0.0#0", u"3.1"},
        {1234.5, u"0.00e+00", u"1.23e+03"},
        {2.5, u"#.0", u"2.5"},
        {0.5, u"00.000", u"0.500"},
    };
    cqlmString s;
    for (const Case& c : cases) {
        s.FormatDoubleLike(c.value, cqlmString(c.pattern));
        EXPECT_EQ(Text(s), c.expected) << std::string(cqlmString(c.pattern).ToUtf8());
    }
}

// The value is scaled by a power of 1000, and the prefix goes between the number and the unit,
// short or long as chosen. The prefix is picked before rounding, so 999.9999 stays at "1000.0 V".
// Atto and exa are the outer prefixes, so 1e-16 gives 100.0 aF and 1e20 gives 100.0 EB. Negative
// zero loses its sign, and NaN ends up with the atto prefix.
TEST(cqlmStringFormat, FormatEngineering) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        const char16_t* pattern;
        const char16_t* unit;
        bool longPrefixes;
        const char16_t* expected;
    } cases[] = {
        {0.0125, u"0.000", u"V", false, u"12.500 mV"}, {0.0125, u"0.000", u"V", true, u"12.500 milliV"},
        {0.0, u"0.000", u"V", false, u"0.000 V"},      {-0.0, u"0.000", u"V", false, u"0.000 V"},
        {-2500, u"0.000", u"V", false, u"-2.500 kV"},  {5, u"0.000", u"V", false, u"5.000 V"},
        {500000, u"0", u"bps", false, u"500 kbps"},    {0.001, u"0.000", u"V", false, u"1.000 mV"},
        {999.9999, u"0.0", u"V", false, u"1000.0 V"},  {1000, u"0.0", u"V", true, u"1.0 kiloV"},
        {1500, u"", u"Hz", false, u"1.5 kHz"},         {2.5e-6, u"0.0", u"s", false, u"2.5 \u00B5s"},
        {2.5e-6, u"0.0", u"s", true, u"2.5 micros"},   {3e-9, u"0.0", u"s", false, u"3.0 ns"},
        {4e-12, u"0.0", u"F", false, u"4.0 pF"},       {5e-15, u"0.0", u"F", true, u"5.0 femtoF"},
        {1e-16, u"0.0", u"F", false, u"100.0 aF"},     {7e6, u"0.0", u"Hz", true, u"7.0 megaHz"},
        {8e9, u"0.0", u"Hz", false, u"8.0 GHz"},       {1e12, u"0.000", u"Hz", false, u"1.000 THz"},
        {9e15, u"0", u"B", true, u"9 petaB"},          {1e20, u"0.0", u"B", false, u"100.0 EB"},
        {nan, u"0.0", u"V", false, u"nan aV"},
    };
    cqlmString s;
    for (const Case& c : cases) {
        s.FormatEngineering(c.value, cqlmString(c.pattern), cqlmString(c.unit), c.longPrefixes);
        EXPECT_EQ(Text(s), c.expected) << c.value;
    }
}

// At least an hour gives h:mm:ss, at least a minute gives m:ss with six decimals, then seconds
// with six decimals, milliseconds with three, and whole microseconds. The unit is chosen after
// rounding, so 0.0009996 becomes "1.000 ms" and not "1000 µs". For example, 3725 is 1 hour, 2
// minutes and 5 seconds, and 3e9 seconds is 833333 hours plus 1200 seconds, which gives "20:00".
TEST(cqlmStringFormat, FormatDuration) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char16_t* expected;
    } cases[] = {
        {3725, u"1:02:05"},
        {-3725, u"-1:02:05"},
        {75.25, u"1:15.250000"},
        {-75.25, u"-1:15.250000"},
        {2.5, u"2.500000 s"},
        {0.0125, u"12.500 ms"},
        {0.00025, u"250 \u00B5s"},
        {-0.5, u"-500.000 ms"},
        {0.0009994, u"999 \u00B5s"},
        {0.0009996, u"1.000 ms"},
        {0, u"0 \u00B5s"},
        // A fraction that rounds to a whole second carries into the seconds.
        {59.9999996, u"1:00.000000"},
        {-59.9999996, u"-1:00.000000"},
        {3599.9999996, u"1:00:00"},
        {0.9999996, u"1.000000 s"},
        {9.9999996, u"10.000000 s"},
        // Beyond the 32-bit range.
        {3e9, u"833333:20:00"},
        {1e12, u"277777777:46:40"},
        {-1e12, u"-277777777:46:40"},
        {1e20, u"27777777777777776:12:40"},
        {inf, u"inf s"},
        {-inf, u"-inf s"},
    };
    cqlmString s;
    for (const Case& c : cases) {
        s.FormatDuration(c.seconds);
        EXPECT_EQ(Text(s), c.expected) << c.seconds;
    }
    // FormatDuration leaves a capacity of 64.
    EXPECT_EQ(s.Capacity(), 64);
    s.FormatDuration(std::nan(""));
    EXPECT_EQ(Text(s), u"nan s");
}

// Shared state: ClockGuard writes it, and FixedClock hands it to cqlmString as the current local
// time.
std::tm g_clock{};
void FixedClock(std::tm& out) {
    out = g_clock;
}

struct ClockGuard {
    ClockGuard(int hour, int minute, int second) {
        g_clock = std::tm{};
        g_clock.tm_year = 2024 - 1900;
        // tm_mon counts from zero, so 2 is the third month, which the expected texts show as "3"
        // or "03".
        g_clock.tm_mon = 2;
        g_clock.tm_mday = 7;
        g_clock.tm_hour = hour;
        g_clock.tm_min = minute;
        g_clock.tm_sec = second;
        cqlmString::SetLocalTimeSource(FixedClock);
    }
    // Passing nullptr returns to the default source, which FormatNowReadsTheSystemClock depends
    // on.
    ~ClockGuard() { cqlmString::SetLocalTimeSource(nullptr); }
};

// Styles 0 to 4 use a 12-hour clock in which hour 0 shows as 12 am, and style 5 uses a 24-hour
// clock with '-' between the time fields. Every known style leaves a capacity of 50.
TEST(cqlmStringFormat, FormatNow) {
    struct Case {
        int hour, minute, second;
        unsigned style;
        const char16_t* expected;
    } cases[] = {
        {0, 5, 9, 0, u"12:05:09 am"},
        {12, 30, 0, 0, u"12:30:00 pm"},
        {11, 59, 59, 0, u"11:59:59 am"},
        {23, 1, 2, 0, u"11:01:02 pm"},
        {0, 5, 9, 1, u"3/07/2024"},
        {0, 5, 9, 2, u"3/07/2024 12:05:09 am"},
        {13, 5, 9, 3, u"3-07-2024 1-05-09 pm"},
        {13, 5, 9, 4, u"01:05:09 03/07/2024"},
        {13, 0, 0, 5, u"2024-03-07 13-00-00"},
        {0, 5, 9, 5, u"2024-03-07 00-05-09"},
    };
    for (const Case& c : cases) {
        ClockGuard clock(c.hour, c.minute, c.second);
        cqlmString s;
        s.FormatNow(c.style);
        EXPECT_EQ(Text(s), c.expected) << c.style;
        EXPECT_EQ(s.Capacity(), 50);
    }
    ClockGuard clock(1, 2, 3);
    cqlmString kept(60, 50);
    kept.Set(u"as it was");
    // Style 6 leaves the text and a capacity of 60 as they were; the "grown" string's 64 already
    // comes from its constructor.
    kept.FormatNow(6);
    EXPECT_EQ(Text(kept), u"as it was");
    cqlmString grown(u"short");
    grown.FormatNow(6);
    EXPECT_EQ(grown.Capacity(), 64);
    EXPECT_EQ(Text(grown), u"short");
    cqlmString small;
    small.Set(u"abc");
    // Style 7 empties the string and raises its capacity from 8 to 50.
    small.FormatNow(7);
    EXPECT_EQ(small.Capacity(), 50);
    EXPECT_TRUE(small.IsEmpty());
}

TEST(cqlmStringFormat, FormatNowReadsTheSystemClock) {
    cqlmString s;
    s.FormatNow(5);
    // Style 5 is always 19 characters, four-digit year first, so only its separators are checked
    // against the changing time.
    ASSERT_EQ(s.Length(), 19);
    EXPECT_EQ(s.Buffer()[4], u'-');
    EXPECT_EQ(s.Buffer()[10], u' ');
}

// The C library keeps a small allocation for good when a locale is loaded from LOCPATH.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    // Leak detection is paused only while a locale is loaded from LOCPATH, for the allocation
    // described above.
    LeakCheckPause() {
        __lsan_disable();
    }
    ~LeakCheckPause() {
        __lsan_enable();
    }
#endif
};

// A comma-decimal locale for the current thread and the process, or null when none can be
// found or built.
locale_t CommaLocale() {
    // Locales already installed on the system are tried first.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
        if (locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0)))
            return l;
    }
    // Build one beside the tests when the system has the locale sources.
    std::filesystem::path dir = std::filesystem::path(MORVANE_BINARY_DIR) / "test-locales";
    // A locale built by an earlier run is reused, so localedef is not run again.
    if (!std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC")) {
        std::filesystem::create_directories(dir);
        std::string command =
            "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // localedef can exit nonzero after only warnings while still writing the files, so the
        // presence of LC_NUMERIC decides.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC"))
            return static_cast<locale_t>(0);
    }
    [[maybe_unused]] LeakCheckPause pause;
    // LOCPATH is set only around newlocale, which reads the locale files during that call;
    // removing it afterwards keeps later lookups on the system paths.
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    unsetenv("LOCPATH");
    return l;
}

TEST(cqlmStringFormat, IndependentOfTheLocale) {
    locale_t comma = CommaLocale();
    if (!comma)
        GTEST_SKIP() << "no comma-decimal locale available";
    char probe[16];
    locale_t previous = uselocale(comma);
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5"); // the locale really is in effect

    cqlmString s;
    s = 2.5;
    EXPECT_EQ(Text(s), u"2.5");
    s += 0.25;
    // += appends the formatted 0.25 to "2.5", so the two texts simply join.
    EXPECT_EQ(Text(s), u"2.50.25");
    s.FormatDouble(1234.5, false, 2);
    EXPECT_EQ(Text(s), u"1234.50");
    s.FormatDouble(1234.5, true, 1);
    EXPECT_EQ(Text(s), u"1.2e+03");
    s.FormatEngineering(0.0125, cqlmString(u"0.000"), cqlmString(u"V"), false);
    EXPECT_EQ(Text(s), u"12.500 mV");
    s.FormatDuration(75.25);
    EXPECT_EQ(Text(s), u"1:15.250000");
    s.FormatDuration(0.0125);
    EXPECT_EQ(Text(s), u"12.500 ms");
    EXPECT_DOUBLE_EQ(cqlmString(u"2.5").ToDouble(), 2.5);
    EXPECT_DOUBLE_EQ(cqlmString(u"2,5").ToDouble(), 2.0);
    uselocale(previous);

    // The same with the process-wide locale.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    bool global;
    {
        [[maybe_unused]] LeakCheckPause pause;
        // The process-wide locale may only be loadable from the folder CommaLocale builds, so
        // LOCPATH points there for this lookup.
        setenv("LOCPATH", (std::filesystem::path(MORVANE_BINARY_DIR) / "test-locales").c_str(), 1);
        global = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
        unsetenv("LOCPATH");
    }
    // When neither locale loads, the process-wide checks are skipped and the locale never changes,
    // so nothing needs restoring.
    if (global) {
        s.FormatDouble(0.5, false, 3);
        EXPECT_EQ(Text(s), u"0.500");
        EXPECT_DOUBLE_EQ(cqlmString(u"0.75").ToDouble(), 0.75);
        char probe2[16];
        std::snprintf(probe2, sizeof probe2, "%.1f", 2.5);
        EXPECT_STREQ(probe2, "2,5");
        std::setlocale(LC_ALL, saved.c_str());
    }
    freelocale(comma);
}

} // namespace
