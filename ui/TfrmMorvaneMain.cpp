/*
 * Sets up the main window and runs the program. RunProgram makes the QApplication before the
 * window, because Qt needs it to exist before any widget, then shows the window and returns the
 * event loop's exit code.
 */
#include "TfrmMorvaneMain.h"

#include <QApplication>

TfrmMorvaneMain::TfrmMorvaneMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmMorvaneMain");
    setWindowTitle("Morvane");
}

TfrmMorvaneMain::~TfrmMorvaneMain() = default;

int TfrmMorvaneMain::RunProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Morvane");
    TfrmMorvaneMain window;
    window.show();
    return QApplication::exec();
}
