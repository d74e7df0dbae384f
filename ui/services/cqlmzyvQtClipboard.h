#pragma once

#include "cqlmClipboard.h"

// The desktop's clipboard for the core's text copies.
class cqlmzyvQtClipboard final : public cqlmClipboard {
public:
    bool SetText(const std::u16string& text) override;
    bool GetText(std::u16string& text, bool& hasText) override;

    // Installs one for the life of the program.
    static void InstallForProgram();
};
