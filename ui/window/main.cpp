/*
 * Hands the arguments to TfrmMorvaneMain::RunProgram and returns its status.
 */
#include <QApplication>

#include "TfrmMorvaneMain.h"

int main(int argc, char** argv) {
    return TfrmMorvaneMain::RunProgram(argc, argv);
}
