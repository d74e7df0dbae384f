/*
 * Puts text on the Qt application clipboard and reads it back, converting between UTF-16 standard
 * strings and QString. InstallForProgram hands one function-local static instance to
 * cqlmClipboard, so that instance lives until the program exits.
 */
#include "cqlmzyvQtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

bool cqlmzyvQtClipboard::SetText(const std::u16string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return false;
    clipboard->setText(QString::fromStdU16String(text));
    return true;
}

bool cqlmzyvQtClipboard::GetText(std::u16string& text, bool& hasText) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return false;
    const QString content = clipboard->text();
    // hasText is false only for a null QString; a non-null empty string still counts as text, and
    // text is then set to empty.
    hasText = !content.isNull();
    if (hasText)
        text = content.toStdU16String();
    return true;
}

void cqlmzyvQtClipboard::InstallForProgram() {
    static cqlmzyvQtClipboard clipboard;
    cqlmClipboard::Install(&clipboard);
}
