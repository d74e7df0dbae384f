#pragma once

#include <charconv>
#include <cstdint>

#include "cqlmHexDigits.h"

// A chart label put together in place, for the labels a decoder makes for every field of every
// frame: texts, decimal numbers and upper-case hexadecimal numbers written as the string class
// writes them, without a string of its own. Text beyond its room is dropped.
class stRegionLabel {
public:
    stRegionLabel() { m_text[0] = 0; }
    explicit stRegionLabel(const char16_t* text) : stRegionLabel() { Add(text); }

    stRegionLabel& Add(const char16_t* text) {
        while (*text != 0 && m_length < kRoom)
            m_text[m_length++] = *text++;
        m_text[m_length] = 0;
        return *this;
    }
    // As cqlmString's assignment of an int, by the same std::to_chars, here in line: labels are
    // made for every field.
    stRegionLabel& Decimal(int value) {
        char digits[16];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        for (const char* d = digits; d < end && m_length < kRoom; ++d)
            m_text[m_length++] = static_cast<char16_t>(*d);
        m_text[m_length] = 0;
        return *this;
    }
    // As cqlmString::SetHex (minDigits 1) and SetHex2 (2): at least minDigits digits.
    stRegionLabel& Hex(uint32_t value, int minDigits = 1) {
        char16_t digits[9];
        *cqlmHexDigits::Write(digits, value, minDigits) = 0;
        return Add(digits);
    }
    const char16_t* Text() const { return m_text; }

private:
    static constexpr int kRoom = 63;
    char16_t m_text[kRoom + 1];
    int m_length = 0;
};
