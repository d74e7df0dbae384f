#pragma once

#include <cstdint>

#include "cqlmString.h"
#include "cqlmzyvWaveformDataBase.h"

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

// Chart label naming a frame from the message-name database: the row's node
// + ": " + its message name. False when index names no row.
inline bool cqlmzyvFormatNameLabel(cqlmString& label, const cqlmzyvWaveformDataBase* database, int index) {
    if (database == nullptr || index < 0 || index >= database->GetCount())
        return false;
    const cqlmzyvMorvaneBasicDBItem& item = database->Rows.data[index];
    label = item.Node;
    label += u": ";
    label += item.Name;
    return true;
}
