#pragma once

#include "cqlmString.h"

#include <string>

// A string from UTF-8 text, for tests that build paths and values.
inline cqlmString Utf16(const std::string& utf8) {
    cqlmString s;
    s.SetFromUtf8(utf8.c_str());
    return s;
}
