#include "cqlmString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Text(const cqlmString& s) {
    return s.c_str();
}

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
    EXPECT_EQ(s.Capacity(), 5 + 3 + 50 + 1);
    EXPECT_EQ(Text(s), u"abcdefgh");
    s.Append(nullptr);
    EXPECT_EQ(Text(s), u"abcdefgh");

    cqlmString custom(4, 2);
    custom += u"abcd";
    EXPECT_EQ(custom.Capacity(), 4 + 2 + 1);
}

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

TEST(cqlmStringSelf, AppendAndSetFromOwnBuffer) {
    cqlmString s(u"abc"); // capacity 64
    s.Set(u"0123456789");
    for (int i = 0; i < 5; ++i)
        s += s; // grows past the capacity several times
    EXPECT_EQ(s.Length(), 320);
    EXPECT_EQ(s.Find(0, u"90123"), 9);

    cqlmString small;
    small.Set(u"abcdef"); // capacity 8: appending itself must grow
    small.Append(small.Buffer() + 2);
    EXPECT_EQ(Text(small), u"abcdefcdef");

    cqlmString t(u"abcdef");
    t.Set(t.Buffer() + 2);
    EXPECT_EQ(Text(t), u"cdef");
    t = t.c_str();
    EXPECT_EQ(Text(t), u"cdef");
}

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
    t = static_cast<const char*>(nullptr);
    EXPECT_EQ(Text(t), u"x");
    t += "\xE9!";
    EXPECT_EQ(Text(t), u"x\uFFE9!");
    EXPECT_TRUE(t == "x\xE9!");
    EXPECT_FALSE(t == "x\xE8!");
}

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

} // namespace
