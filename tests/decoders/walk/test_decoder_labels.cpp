// Labels put together in place must read exactly as the string class writes the same parts.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cqlmString.h"
#include "stRegionLabel.h"

namespace {

// Reads the string up to its first null, so both sides of each comparison are plain UTF-16 text.
std::u16string Of(const cqlmString& s) {
    return std::u16string(s.c_str());
}

TEST(RegionLabel, NumbersReadAsTheStringClassWritesThem) {
    // Zero, signs, and both ends of int; INT_MIN cannot be negated within int.
    const int decimals[] = {0, 7, -7, 10, 255, 1000000, INT_MAX, INT_MIN};
    for (int v : decimals) {
        cqlmString expected;
        expected = v;
        EXPECT_EQ(std::u16string(stRegionLabel().Decimal(v).Text()), Of(expected)) << v;
    }
    const uint32_t hex[] = {0, 5, 0xF, 0x10, 0xAB, 0x7FF, 0x11223344, 0xFFFFFFFF};
    for (uint32_t v : hex) {
        cqlmString one, two;
        one.SetHex(v);
        two.SetHex2(v);
        EXPECT_EQ(std::u16string(stRegionLabel().Hex(v).Text()), Of(one)) << v;
        // The two-argument Hex must match SetHex2, e.g. 0x0A reads "0A" in the next test.
        EXPECT_EQ(std::u16string(stRegionLabel().Hex(v, 2).Text()), Of(two)) << v;
    }
}

TEST(RegionLabel, PartsFollowOneAnotherAndALongTextIsCut) {
    EXPECT_EQ(std::u16string(stRegionLabel(u"Byte").Decimal(3).Add(u": ").Hex(0x0A, 2).Text()), u"Byte3: 0A");
    std::u16string longText(100, u'x');
    // 100 x's and a "y" come out as 63 x's: the label keeps at most 63 characters, so nothing
    // added after that limit appears.
    EXPECT_EQ(std::u16string(stRegionLabel(longText.c_str()).Add(u"y").Text()), std::u16string(63, u'x'));
}

} // namespace
