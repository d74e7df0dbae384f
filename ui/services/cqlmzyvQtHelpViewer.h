#pragma once

#include <QString>

#include "cqlmzyvHelpViewer.h"

// Shows a help page in the desktop's browser (through cqlmzyvUiServices::OpenUrl).
// The application object asks for the page beside the executable; when it is
// not there, the page of the same name in the bundled "help" folder is shown.
// A page found nowhere shows nothing.
class cqlmzyvQtHelpViewer : public cqlmzyvHelpViewer {
public:
    bool OpenPage(const cqlmString& path) override;

    // The local file that OpenPage would show for path; empty when there is none.
    static QString FindPage(const QString& path);
    // Installs one viewer for the life of the program.
    static void InstallForProgram();
};
