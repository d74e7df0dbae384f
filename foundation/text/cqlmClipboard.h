#pragma once

#include <string>

// The system clipboard as the core sees it. The user interface installs the real one at
// start-up; tests install a fake. Without an installed clipboard every operation fails.
class cqlmClipboard {
public:
    virtual ~cqlmClipboard() = default;

    // Replaces the clipboard's content with the text. False when the clipboard cannot be opened.
    virtual bool SetText(const std::u16string& text) = 0;
    // False when the clipboard cannot be opened. Otherwise true; hasText tells whether the
    // clipboard held Unicode text, which is then stored in text.
    virtual bool GetText(std::u16string& text, bool& hasText) = 0;

    // The clipboard in use, or null. The caller keeps ownership of what it installs.
    static cqlmClipboard* Installed();
    static void Install(cqlmClipboard* clipboard);
};
