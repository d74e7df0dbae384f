#pragma once

#include <QMainWindow>

// The main window: traces, decoded events, measurements and every command of
// the program.
class TfrmMorvaneMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMorvaneMain(QWidget* parent = nullptr);
    ~TfrmMorvaneMain() override;

    // The program: the Qt application, the window and the message loop.
    static int RunProgram(int argc, char** argv);
};
