#pragma once

#include <QComboBox>

// Makes a list editable so that its line holds exactly what the user types:
// no inline completion with the first item that begins with the typed text
// (Tab would accept it), and no item added when Enter is pressed. The items
// stay in the drop-down as choices.
inline void MakeTypedList(QComboBox& list) {
    list.setEditable(true);
    list.setInsertPolicy(QComboBox::NoInsert);
    list.setCompleter(nullptr);
}
