#include "cqlmString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Text(const cqlmString& s) {
    return s.c_str();
}

TEST(cqlmStringFormat, IntegersAndDoubles) {
    cqlmString s;
    s = 0;
    EXPECT_EQ(Text(s), u"0");
    s = -2147483647 - 1;
    EXPECT_EQ(Text(s), u"-2147483648");
    s = true;
    EXPECT_EQ(Text(s), u"1");
    s = false;
    EXPECT_EQ(Text(s), u"0");
    s = 12;
    s += 34;
    EXPECT_EQ(Text(s), u"1234");
    s = 0.1;
    EXPECT_EQ(Text(s), u"0.1");
    EXPECT_GE(s.Capacity(), 30);
    s = 1.0 / 3;
    EXPECT_EQ(Text(s), u"0.3333333333333333");
    s = 1e300;
    EXPECT_EQ(Text(s), u"1e+300");
    s.Set(u"x=");
    s += 2.5;
    EXPECT_EQ(Text(s), u"x=2.5");
}

} // namespace
