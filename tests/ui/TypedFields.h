#pragma once
// Number fields typed as a user types them: the editor of a field (an edit, or
// the edit of an editable list), and a text put in with keys and finished.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace typedfields {

// The edit that takes the keys of a field, or null when it has none.
inline QLineEdit* EditorOf(QWidget* field) {
    if (auto* list = qobject_cast<QComboBox*>(field))
        return list->lineEdit();
    return qobject_cast<QLineEdit*>(field);
}

// Replaces the editor's text with keys (an empty text clears it), then
// finishes it with Tab or Enter.
inline void TypeAndFinish(QLineEdit* line, const QString& keys, bool tab) {
    line->setFocus();
    line->selectAll();
    if (keys.isEmpty())
        QTest::keyClick(line, Qt::Key_Backspace);
    else
        QTest::keyClicks(line, keys);
    QTest::keyClick(line, tab ? Qt::Key_Tab : Qt::Key_Return);
    QApplication::processEvents();
}

} // namespace typedfields
