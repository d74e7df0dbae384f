/*
 * Tests the core of cqlmString: buffer growth and capacity rules, short buffers held inside the
 * object against heap buffers, operations that read the string's own buffer, narrow and UTF-8
 * conversion, comparison, search, editing, number parsing, wildcard matching, and clipboard copy
 * and paste. FakeClipboard keeps the clipboard text in memory. The clipboard fixture installs it
 * before each test and removes it afterwards, so CopyToClipboard and PasteFromClipboard reach only
 * that object.
 */
#include "cqlmString.h"

#include "cqlmClipboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

std::u16string Text(const cqlmString& s) {
    return s.c_str();
}

// A default string has capacity 8. When Set needs more, the new capacity is length plus growth
// step plus one: 8 + 50 + 1 = 59 for eight characters.
TEST(cqlmStringGrowth, SetGrowsByStepAndDropsContent) {
    cqlmString s;
    EXPECT_EQ(s.Capacity(), 8);
    EXPECT_TRUE(s.IsEmpty());
    s.Set(u"abcdefg"); // 7 characters fit a capacity of 8
    EXPECT_EQ(s.Capacity(), 8);
    s.Set(u"abcdefgh");
    EXPECT_EQ(s.Capacity(), 8 + 50 + 1);
    EXPECT_EQ(Text(s), u"abcdefgh");
    s.Set(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Capacity(), 59); // never shrinks
}

TEST(cqlmStringGrowth, AppendKeepsContent) {
    cqlmString s;
    s.Set(u"abcde");
    s.Append(u"fgh");
    // Append grows the same way while keeping the text: 5 + 3 characters, a step of 50 and one for
    // the terminator give 59.
    EXPECT_EQ(s.Capacity(), 5 + 3 + 50 + 1);
    EXPECT_EQ(Text(s), u"abcdefgh");
    s.Append(nullptr);
    EXPECT_EQ(Text(s), u"abcdefgh");

    cqlmString custom(4, 2);
    custom += u"abcd";
    // Capacity 4 and growth step 2: four characters need 4 + 2 + 1 = 7.
    EXPECT_EQ(custom.Capacity(), 4 + 2 + 1);

    // A negative growth step counts as none: buffers still hold what is put in them.
    cqlmString tight(1, -100);
    EXPECT_EQ(tight.GrowthStep(), 0);
    tight.Set(u"abc");
    // With a step of 0, "abc" needs only 3 + 1 = 4.
    EXPECT_EQ(tight.Capacity(), 4);
    tight += u"de";
    EXPECT_EQ(tight.Capacity(), 6);
    EXPECT_EQ(Text(tight), u"abcde");
}

// Assignment and copying size the buffer to exactly length plus one (101 for 100 characters), not
// to a growth step, and they copy the tag.
TEST(cqlmStringGrowth, AssignmentGrowsExactlyAndCopiesTag) {
    cqlmString big;
    big.Fill(100, u"x");
    EXPECT_EQ(big.Capacity(), 101);
    big.SetTag(42);
    cqlmString s;
    s = big;
    EXPECT_EQ(s.Capacity(), 101);
    EXPECT_EQ(s.Tag(), 42);
    EXPECT_EQ(s.Length(), 100);

    cqlmString copy(big);
    EXPECT_EQ(copy.Capacity(), 101);
    EXPECT_EQ(copy.Tag(), 42);

    // Raw setters, appends and formatters leave the tag alone; operator+ takes the left one.
    s.Set(u"a");
    s += u"b";
    s = 5;
    EXPECT_EQ(s.Tag(), 42);
    cqlmString right(u"r");
    right.SetTag(7);
    EXPECT_EQ((s + right).Tag(), 42);
    EXPECT_EQ(Text(s + right), u"5r");
    EXPECT_EQ(Text(s + u"xy"), u"5xy");

    s = s; // self-assignment is harmless
    EXPECT_EQ(Text(s), u"5");
}

// Constructing from text reserves 64 characters, while copying reserves just the length plus one
// (6 for "hello"). Even a requested capacity of 0 gives 1, room for the terminator.
TEST(cqlmStringGrowth, ConstructorsCapacities) {
    EXPECT_EQ(cqlmString(u"ab").Capacity(), 64);
    EXPECT_EQ(cqlmString("ab").Capacity(), 64);
    EXPECT_EQ(cqlmString(0, 10).Capacity(), 1);
    EXPECT_EQ(cqlmString(255, 50).Capacity(), 255);
    cqlmString s(u"hello");
    EXPECT_EQ(cqlmString(s).Capacity(), 6);
    EXPECT_EQ(cqlmString(static_cast<const char16_t*>(nullptr)).Length(), 0);
    EXPECT_TRUE(cqlmString::Empty().IsEmpty());
}

// SetCapacity below the text length keeps capacity - 1 characters and the terminator. Truncate
// past the end changes nothing, and a negative length empties the string. After FreeBuffer the
// capacity is 0, but the string still behaves as empty text.
TEST(cqlmStringGrowth, CapacityAndTruncate) {
    cqlmString s(u"abcdef");
    s.SetCapacity(100, true);
    EXPECT_EQ(Text(s), u"abcdef");
    s.SetCapacity(4, true); // smaller than the text: still terminated
    EXPECT_EQ(s.Capacity(), 4);
    EXPECT_EQ(Text(s), u"abc");
    s.SetCapacity(10, false);
    EXPECT_TRUE(s.IsEmpty());

    cqlmString t(u"abcdef");
    t.Truncate(3);
    EXPECT_EQ(Text(t), u"abc");
    t.Truncate(10);
    EXPECT_EQ(Text(t), u"abc");
    t.Truncate(-1);
    EXPECT_TRUE(t.IsEmpty());

    t.FreeBuffer();
    EXPECT_EQ(t.Capacity(), 0);
    EXPECT_EQ(t.Length(), 0);
    EXPECT_TRUE(t.IsEmpty());
    t.Truncate(2);
    EXPECT_TRUE(t == u"");
    t += u"back"; // appending to a freed string allocates again
    EXPECT_EQ(Text(t), u"back");
}

// A string without a buffer is an empty text for every operation.
TEST(cqlmStringGrowth, EditingWithoutABuffer) {
    const struct {
        const char* what;
        void (*edit)(cqlmString&);
    } edits[] = {
        {"Right", [](cqlmString& s) { s.Right(0); }},
        {"Left", [](cqlmString& s) { s.Left(0); }},
        {"Mid", [](cqlmString& s) { s.Mid(0, 0); }},
        {"Trim", [](cqlmString& s) { s.Trim(); }},
        {"RemoveChar", [](cqlmString& s) { s.RemoveChar(u'a'); }},
        {"ToLower", [](cqlmString& s) { s.ToLower(); }},
        {"ToUpper", [](cqlmString& s) { s.ToUpper(); }},
        {"MakeWildcardPattern", [](cqlmString& s) { s.MakeWildcardPattern(); }},
    };
    // Find returns -1 whenever the start is at or past the length, even for an empty search text,
    // so it fails on a freed string.
    for (const auto& e : edits) {
        cqlmString s(u"abc");
        s.FreeBuffer();
        e.edit(s);
        EXPECT_TRUE(s.IsEmpty()) << e.what;
        EXPECT_EQ(s.Find(0, u""), -1) << e.what;
    }
    // A null search text is an empty one.
    cqlmString abc(u"abc");
    EXPECT_EQ(abc.Find(1, static_cast<const char16_t*>(nullptr)), 1);
    EXPECT_EQ(abc.Find(3, static_cast<const char16_t*>(nullptr)), -1);
}

// Short buffers are held inside the object and long ones on the heap; a text keeps its
// characters and its exact capacity whichever way it moves between the two.
TEST(cqlmStringGrowth, ShortAndLongBuffers) {
    // The sizes cross InlineCapacity in both directions, jump to the heap and back, and end at 1.
    const int sizes[] = {1,
                         2,
                         cqlmString::InlineCapacity - 1,
                         cqlmString::InlineCapacity,
                         cqlmString::InlineCapacity + 1,
                         40,
                         3,
                         200,
                         9,
                         1};
    // A growth step of 0 means Set never adds spare room, so the capacity stays at exactly n
    // throughout.
    cqlmString s(1, 0);
    std::u16string expect;
    for (int n : sizes) {
        s.SetCapacity(n, true);
        EXPECT_EQ(s.Capacity(), n);
        // SetCapacity(n, true) keeps the first n - 1 characters.
        expect = expect.substr(0, size_t(n - 1));
        EXPECT_EQ(Text(s), expect) << n;
        // Fill it up to the capacity, then copy it both ways.
        std::u16string full(size_t(n - 1), u'a');
        for (int i = 0; i < n - 1; ++i)
            full[size_t(i)] = char16_t(u'a' + (i + n) % 26);
        s.Set(full.c_str());
        EXPECT_EQ(s.Capacity(), n) << n;
        expect = full;
        cqlmString copy(s);
        EXPECT_EQ(copy.Capacity(), n);
        EXPECT_EQ(Text(copy), expect);
        cqlmString assigned(u"a text that is longer than any short buffer");
        assigned = copy;
        EXPECT_EQ(Text(assigned), expect);
        cqlmString small;
        small = copy;
        EXPECT_EQ(Text(small), expect);
        // Assigning into a default string keeps its capacity of 8 when the text fits and otherwise
        // grows to exactly length plus one, here n.
        EXPECT_EQ(small.Capacity(), n > 8 ? n : 8);
    }
    s.FreeBuffer();
    EXPECT_EQ(s.Capacity(), 0);
    s = u"again";
    EXPECT_EQ(Text(s), u"again");
}

// Ten characters doubled five times give 320, and finding "90123" at 9 shows that each join puts
// the old text right after itself.
TEST(cqlmStringSelf, AppendAndSetFromOwnBuffer) {
    cqlmString s(u"abc"); // capacity 64
    s.Set(u"0123456789");
    for (int i = 0; i < 5; ++i)
        s += s; // grows past the capacity several times
    EXPECT_EQ(s.Length(), 320);
    EXPECT_EQ(s.Find(0, u"90123"), 9);

    cqlmString small;
    small.Set(u"abcdef"); // capacity 8: appending itself must grow
    // The source points into the string's own buffer, which has to grow from 8 characters, so it
    // must still be read correctly while the buffer grows.
    small.Append(small.Buffer() + 2);
    EXPECT_EQ(Text(small), u"abcdefcdef");

    cqlmString t(u"abcdef");
    // The source overlaps the destination, starting two characters in.
    t.Set(t.Buffer() + 2);
    EXPECT_EQ(Text(t), u"cdef");
    t = t.c_str();
    EXPECT_EQ(Text(t), u"cdef");
}

// Bytes 1 to 255 are widened with sign extension, so 0xE9 becomes U+FFE9 while the low byte of
// each character still matches the byte. The buffer is exactly length plus one, and comparing with
// the char string uses the same widening.
TEST(cqlmStringNarrow, SignExtensionRoundTrip) {
    char bytes[256];
    for (int i = 1; i < 256; ++i)
        bytes[i - 1] = static_cast<char>(i);
    bytes[255] = 0;
    cqlmString s;
    s = bytes;
    ASSERT_EQ(s.Length(), 255);
    EXPECT_EQ(s.Capacity(), 256); // exactly length + 1
    EXPECT_EQ(s.Buffer()[0x41 - 1], u'A');
    EXPECT_EQ(s.Buffer()[0xE9 - 1], u'\uFFE9');
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(static_cast<unsigned char>(s.Buffer()[i - 1] & 0xFF), i);
    EXPECT_TRUE(s == bytes);

    cqlmString t(u"x");
    // A null narrow pointer leaves the text as it was.
    t = static_cast<const char*>(nullptr);
    EXPECT_EQ(Text(t), u"x");
    t += "\xE9!";
    EXPECT_EQ(Text(t), u"x\uFFE9!");
    EXPECT_TRUE(t == "x\xE9!");
    EXPECT_FALSE(t == "x\xE8!");
}

// SetFromAnsi decodes UTF-8, turning a four-byte sequence into a surrogate pair. An invalid byte
// and a sequence cut off at the end each become U+FFFD, and a lone surrogate is written out as the
// UTF-8 for U+FFFD.
TEST(cqlmStringNarrow, Utf8BothWays) {
    cqlmString s;
    s.SetFromAnsi("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(Text(s), u"caf\u00E9 \u20AC \U0001F600");
    EXPECT_EQ(s.ToUtf8(), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    s.SetFromUtf8("a\xFF"
                  "b\xC3");
    EXPECT_EQ(Text(s), u"a\uFFFDb\uFFFD");
    s.Set(u"x\xD800y");
    EXPECT_EQ(s.ToUtf8(), "x\xEF\xBF\xBDy");
    cqlmString keep(u"keep");
    keep.SetFromAnsi(nullptr);
    EXPECT_EQ(Text(keep), u"keep");
}

// Compare orders null before empty, compares by code unit so "B" sorts before "a", and puts a
// prefix before the longer text. Equality ignores the tag.
TEST(cqlmStringCompare, OrderAndEquality) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] = {
        {nullptr, nullptr, 0}, {nullptr, u"", -1}, {u"", nullptr, 1},   {u"abc", u"abc", 0},
        {u"ab", u"abc", -1},   {u"abc", u"ab", 1}, {u"B", u"a", -1},    {u"\uFFFF", u"a", 1},
        {u"a", u"A", 1},       {u"", u"", 0},      {u"abd", u"abc", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cqlmString::Compare(c.a, c.b), c.expected) << (c.a ? "a" : "null");

    cqlmString a(u"abc"), b(u"abc");
    b.SetTag(3);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == u"abc");
    EXPECT_TRUE(a != u"abd");
    EXPECT_TRUE(a == "abc");
}

// CompareAt's third argument true means case-sensitive; a position past the end, or text running
// past the end, gives false. StartsWith uses the same flag.
TEST(cqlmStringSearch, FindAndCompareAt) {
    cqlmString s(u"abcabc");
    EXPECT_EQ(s.Find(0, u"c"), 2);
    EXPECT_EQ(s.Find(3, u"c"), 5);
    EXPECT_EQ(s.Find(6, u"c"), -1);
    EXPECT_EQ(s.Find(0, u"cab"), 2);
    EXPECT_EQ(s.Find(0, u"abcd"), -1);
    EXPECT_EQ(s.Find(4, cqlmString(u"")), 4);
    cqlmString abc(u"abc");
    EXPECT_EQ(abc.Find(0, u""), 0);
    EXPECT_EQ(abc.Find(3, u"c"), -1);
    EXPECT_EQ(cqlmString().Find(0, u""), -1);

    cqlmString f(u"Frame Error");
    EXPECT_TRUE(f.CompareAt(u"Error", 6, true));
    EXPECT_FALSE(f.CompareAt(u"error", 6, true));
    EXPECT_TRUE(f.CompareAt(u"ERROR", 6, false));
    EXPECT_FALSE(f.CompareAt(u"Errors", 6, false));
    EXPECT_FALSE(f.CompareAt(u"x", 40, false));
    EXPECT_TRUE(f.StartsWith(u"frame", false));
    EXPECT_FALSE(f.StartsWith(u"frame", true));
    EXPECT_TRUE(cqlmString(u"a*b").HasWildcard());
    EXPECT_TRUE(cqlmString(u"a?").HasWildcard());
    EXPECT_FALSE(cqlmString(u"ab").HasWildcard());
}

// Out-of-range arguments are handled case by case. Right with a count past the length or a
// negative count keeps everything, while Left with a negative count empties the string. Mid clamps
// a count that runs past the end, but a start at or past the end, or a negative start or count,
// leaves the text unchanged.
TEST(cqlmStringEdit, LeftRightMid) {
    struct Case {
        const char16_t* text;
        char op;
        int a, b;
        const char16_t* expected;
    } cases[] = {
        {u"abc", 'R', 5, 0, u"abc"},  {u"abc", 'R', 2, 0, u"bc"},   {u"abc", 'R', -1, 0, u"abc"},
        {u"abc", 'R', 0, 0, u""},     {u"abc", 'L', -2, 0, u""},    {u"abc", 'L', 2, 0, u"ab"},
        {u"abc", 'L', 9, 0, u"abc"},  {u"abc", 'M', 1, 100, u"bc"}, {u"abc", 'M', 3, 1, u"abc"},
        {u"abc", 'M', -1, 1, u"abc"}, {u"abc", 'M', 1, -1, u"abc"}, {u"abcdef", 'M', 2, 2, u"cd"},
        {u"abc", 'M', 0, 0, u""},
    };
    for (const Case& c : cases) {
        cqlmString s(c.text);
        if (c.op == 'L')
            s.Left(c.a);
        else if (c.op == 'R')
            s.Right(c.a);
        else
            s.Mid(c.a, c.b);
        EXPECT_EQ(Text(s), c.expected) << c.op << c.a << "," << c.b;
    }
}

TEST(cqlmStringEdit, TrimRemoveFillCase) {
    cqlmString s(u"  a b  ");
    s.Trim();
    EXPECT_EQ(Text(s), u"a b");
    s.Set(u"\tx \n ");
    // Trim removes only spaces, so the tab and newline stay.
    s.Trim(); // only blanks go
    EXPECT_EQ(Text(s), u"\tx \n");
    s.Set(u"    ");
    s.Trim();
    EXPECT_TRUE(s.IsEmpty());

    s.Set(u"a,b,,c,");
    EXPECT_EQ(Text(s.RemoveChar(u',')), u"abc");

    cqlmString f;
    f.Fill(3, u"\t");
    EXPECT_EQ(Text(f), u"\t\t\t");
    // Fill repeats only the first character of its pattern; three characters fit the default 8,
    // and ten grow the buffer to exactly 11.
    EXPECT_EQ(f.Capacity(), 8);
    f.Fill(10, u"xy");
    EXPECT_EQ(Text(f), u"xxxxxxxxxx");
    EXPECT_EQ(f.Capacity(), 11);
    f.Fill(0, u"x");
    EXPECT_TRUE(f.IsEmpty());
    f.Fill(-4, nullptr);
    EXPECT_TRUE(f.IsEmpty());

    cqlmString c(u"Stra\u00DFe \u00E9t\u00C9 \u0416 Mix9");
    // ToUpper and ToLower map Latin-1 and Cyrillic letters one to one, and ß stays as it is in
    // upper case.
    EXPECT_EQ(Text(c.ToUpper()), u"STRA\u00DFE \u00C9T\u00C9 \u0416 MIX9");
    c.ToLower();
    EXPECT_EQ(Text(c), u"stra\u00DFe \u00E9t\u00E9 \u0436 mix9");
}

// Blanks are trimmed and the text is lowercased; it is wrapped in '*' unless it already holds a
// wildcard, and blank text ends up empty.
TEST(cqlmStringEdit, MakeWildcardPattern) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"  Frame ", u"*frame*"}, {u"fr?me", u"fr?me"}, {u"   ", u""}, {u"", u""},
        {u"ID*", u"id*"},          {u"0x1A", u"*0x1a*"},
    };
    for (const Case& c : cases) {
        cqlmString s(c.text);
        s.MakeWildcardPattern();
        EXPECT_EQ(Text(s), c.expected);
    }
}

// Parsing skips leading whitespace, takes an optional sign with no space after it, and stops at
// the first character that is not a digit. ToInt clamps to the int32 range. ToULong(false) wraps
// negatives modulo 2^32, so -2147483649 gives 2147483647, and clamps too-large values to
// UINT32_MAX. In hex mode a 0x prefix is accepted, ToLong clamps to INT32_MAX, and values over 32
// bits give UINT32_MAX. HexToUInt matches ToULong(true).
TEST(cqlmStringParse, Integers) {
    struct Case {
        const char16_t* text;
        int32_t toInt;
        int32_t hexLong;
        uint32_t toULong;
        uint32_t hexULong;
    } cases[] = {
        {u"  -42xyz", -42, -0x42, 0u - 42u, 0u - 0x42u},
        {u"abc", 0, 0xABC, 0, 0xABC},
        {u"", 0, 0, 0, 0},
        {u"+17", 17, 0x17, 17, 0x17},
        {u"\t \n5", 5, 5, 5, 5},
        {u"- 5", 0, 0, 0, 0},
        {u"12.7", 12, 0x12, 12, 0x12},
        {u"2147483647", INT32_MAX, INT32_MAX, 2147483647u, UINT32_MAX},
        {u"2147483648", INT32_MAX, INT32_MAX, 2147483648u, UINT32_MAX},
        {u"-2147483648", INT32_MIN, INT32_MIN, 2147483648u, UINT32_MAX},
        {u"-2147483649", INT32_MIN, INT32_MIN, 2147483647u, UINT32_MAX},
        {u"99999999999999999999999", INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX},
        {u"4294967295", INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX},
        {u"-1", -1, -1, UINT32_MAX, UINT32_MAX},
        {u"ff", 0, 255, 0, 255},
        {u"0x1F", 0, 0x1F, 0, 0x1F},
        {u"0xg", 0, 0, 0, 0},
        {u"7fffffff", 7, INT32_MAX, 7, 0x7FFFFFFF},
        {u"FFFFFFFF", 0, INT32_MAX, 0, 0xFFFFFFFF},
        {u"1FFFFFFFF", 1, INT32_MAX, 1, UINT32_MAX},
    };
    for (const Case& c : cases) {
        cqlmString s(c.text);
        EXPECT_EQ(s.ToInt(), c.toInt) << s.ToUtf8();
        EXPECT_EQ(s.ToLong(false), c.toInt) << s.ToUtf8();
        EXPECT_EQ(s.ToLong(true), c.hexLong) << s.ToUtf8();
        EXPECT_EQ(s.ToULong(false), c.toULong) << s.ToUtf8();
        EXPECT_EQ(s.ToULong(true), c.hexULong) << s.ToUtf8();
        EXPECT_EQ(s.HexToUInt(), c.hexULong) << s.ToUtf8();
    }
}

// Every character next to a digit range is none, as are digits of other scripts.
TEST(cqlmStringParse, HexDigitValues) {
    // Each character just outside a digit or letter range is tested, along with NUL and the
    // fullwidth zero.
    const struct {
        char16_t c;
        int value;
    } cases[] = {
        {u'0', 0},  {u'9', 9},  {u'a', 10}, {u'f', 15}, {u'A', 10}, {u'F', 15}, {u'/', -1},      {u':', -1},
        {u'@', -1}, {u'G', -1}, {u'`', -1}, {u'g', -1}, {u'x', -1}, {0, -1},    {u'\uFF10', -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cqlmString::HexDigitValue(c.c), c.value) << int(c.c);
}

TEST(cqlmStringParse, Doubles) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"3.5", 3.5},    {u"  -2.5e3V", -2500},
        {u".5", 0.5},     {u"5.", 5},
        {u"1e", 1},       {u"1e+", 1},
        {u"2E-2x", 0.02}, {u"abc", 0},
        {u"", 0},         {u"+.e1", 0},
        {u"1e400", inf},  {u"-1e400", -inf},
        {u"inf", 0},      {u"nan", 0},
        {u"0x10", 0},     {u"\t12,5", 12},
        {u"+7", 7},       {u"1e-400", 0},
        {u"0.1", 0.1},    {u"12345678901234567890", 1.2345678901234567e19},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cqlmString(c.text).ToDouble(), c.expected) << cqlmString(c.text).ToUtf8();
    EXPECT_TRUE(std::signbit(cqlmString(u"-0").ToDouble()));
}

// The cases show that true comes from the word true in any of the tested cases with nothing around
// it, or from any text starting with '1'.
TEST(cqlmStringParse, Booleans) {
    for (const char16_t* text : {u"True", u"TRUE", u"true", u"1", u"10", u"1abc", u"1.5"})
        EXPECT_TRUE(cqlmString(text).ToBool()) << cqlmString(text).ToUtf8();
    for (const char16_t* text :
         {u"yes", u"0", u" true", u"", u"truex", u"tru", u"false", u"true               x"})
        EXPECT_FALSE(cqlmString(text).ToBool()) << cqlmString(text).ToUtf8();
}

// The cases show whole-text matching without regard to case, including Ä and ä, with '*' matching
// any run of characters including none and '?' standing for one character.
TEST(cqlmStringWildcard, Match) {
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        bool expected;
    } cases[] = {
        {u"file.txt", u"*.txt", true},
        {u"file.txt", u"f*", true},
        {u"a.b", u"a?b", false},
        {u"can frame", u"*frame", true},
        {u"abc", u"*", true},
        {u"", u"", true},
        {u"Error", u"err*", true},
        {u"ab", u"ab**", true},
        {u"ab", u"ab***", true},
        {u"ab", u"ab*", true},
        {u"", u"*", true},
        {u"", u"**", true},
        {u"", u"?", false},
        {u"abc", u"a*c", true},
        {u"abc", u"a*b", false},
        {u"abcabd", u"*abd", true},
        {u"aXbXc", u"a*b*c", true},
        {u"abc", u"ABC", true},
        {u"a.b", u"a*b", true},
        {u"abc", u"a?c", true},
        {u"abc", u"ab?c", false},
        {u"abc", u"abc?", false},
        {u"mississippi", u"*sip*", true},
        {u"abc", u"", false},
        {u"abc", u"ab", false},
        {u"ab", u"abc", false},
        {u"\u00C4BC", u"\u00E4b?", true},
        {u"x", u"**x**", true},
        {u"aaa", u"a*a*a*a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cqlmString(c.text).WildcardMatch(cqlmString(c.pattern)), c.expected)
            << cqlmString(c.text).ToUtf8() << " ~ " << cqlmString(c.pattern).ToUtf8();
    }
}

// When opens is false, both methods fail. GetText reports whether text exists and leaves t
// untouched when there is none.
class FakeClipboard : public cqlmClipboard {
public:
    bool opens = true;
    bool hasText = false;
    std::u16string text;
    bool SetText(const std::u16string& t) override {
        if (!opens)
            return false;
        text = t;
        hasText = true;
        return true;
    }
    bool GetText(std::u16string& t, bool& has) override {
        if (!opens)
            return false;
        has = hasText;
        if (hasText)
            t = text;
        return true;
    }
};

class cqlmStringClipboard : public ::testing::Test {
protected:
    // A pointer to the fixture's own member is installed, and TearDown removes it before that
    // member is destroyed.
    void SetUp() override { cqlmClipboard::Install(&fake); }
    void TearDown() override { cqlmClipboard::Install(nullptr); }
    FakeClipboard fake;
};

TEST_F(cqlmStringClipboard, CopyAndPaste) {
    cqlmString s(u"frame \u00B5s");
    EXPECT_TRUE(s.CopyToClipboard());
    EXPECT_EQ(fake.text, u"frame \u00B5s");
    cqlmString t(u"old");
    EXPECT_TRUE(t.PasteFromClipboard());
    EXPECT_EQ(Text(t), u"frame \u00B5s");
}

// An empty clipboard is still a success, and the string keeps its text.
TEST_F(cqlmStringClipboard, NoTextLeavesTheStringAndSucceeds) {
    cqlmString t(u"old");
    EXPECT_TRUE(t.PasteFromClipboard());
    EXPECT_EQ(Text(t), u"old");
}

TEST_F(cqlmStringClipboard, ClosedClipboardReportsFailure) {
    fake.opens = false;
    cqlmString t(u"old");
    EXPECT_FALSE(t.CopyToClipboard());
    EXPECT_FALSE(t.PasteFromClipboard());
    EXPECT_EQ(Text(t), u"old");
    cqlmClipboard::Install(nullptr); // none installed at all
    EXPECT_FALSE(t.CopyToClipboard());
    EXPECT_FALSE(t.PasteFromClipboard());
}

} // namespace
