#pragma once

#include <QString>

#include "cqlmString.h"

// Text between the core's strings and Qt's: both hold UTF-16.
inline QString ToQString(const cqlmString& text) {
    return QString::fromUtf16(text.c_str());
}

inline cqlmString FromQString(const QString& text) {
    return cqlmString(reinterpret_cast<const char16_t*>(text.utf16()));
}
