#pragma once

#include <cstdint>

#include "cqlmString.h"

// Window colour value 0x00BBGGRR.
constexpr int cqlmzyvRgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// Chart label of a received byte or character: "B" + index + " 0x" + the value
// in at least two upper-case hex digits + " '" + the value as a character + "'".
// A zero value leaves nothing between the quotes. scratch is working space.
inline void cqlmzyvFormatByteLabel(cqlmString& label, cqlmString& scratch, int index, uint32_t value) {
    label = u"B";
    label += index;
    label += u" 0x";
    scratch.SetHex2(value);
    label += scratch;
    label += u" '";
    const char16_t ch[2] = {static_cast<char16_t>(value & 0xFFFF), 0};
    label += ch;
    label += u"'";
}
