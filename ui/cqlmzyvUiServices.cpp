/*
 * Routes the program's message boxes, yes/no questions, file choosers, number prompts, link
 * opening and modal dialog runs through one replaceable service object. Get hands back whatever
 * Install last set or, while that is null, a function-local static that uses Qt's own dialogs
 * parented on the active window. Passing null to Install goes back to the Qt dialogs.
 */
#include "cqlmzyvUiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

// The desktop's own dialogs.
class QtUiServices final : public cqlmzyvUiServices {
public:
    void ShowMessage(const QString& text, const QString& caption, Icon icon) override {
        QWidget* parent = QApplication::activeWindow();
        switch (icon) {
        case Icon::Information:
            QMessageBox::information(parent, caption, text);
            break;
        case Icon::Warning:
            QMessageBox::warning(parent, caption, text);
            break;
        case Icon::Error:
            QMessageBox::critical(parent, caption, text);
            break;
        }
    }
    bool AskYesNo(const QString& text, const QString& caption) override {
        return QMessageBox::question(QApplication::activeWindow(), caption, text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    QString GetOpenFileName(const QString& caption, const QString& filter, const QString& folder) override {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, folder, filter);
    }
    QString GetSaveFileName(const QString& caption, const QString& filter, const QString& folder) override {
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, folder, filter);
    }
    // The prompt starts at the caller's value and accepts -1e12 to 1e12 with six decimals; value
    // is written only when the user confirms, so on cancel it keeps what it held and false is
    // returned.
    bool GetNumber(const QString& caption, const QString& label, double& value) override {
        bool ok = false;
        const double v =
            QInputDialog::getDouble(QApplication::activeWindow(), caption, label, value, -1e12, 1e12, 6, &ok);
        if (ok)
            value = v;
        return ok;
    }
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
    void PlaySound(const QString&) override {}
};

// Null until Install is given a service; Get reads it at every call, and nothing here deletes it,
// so it must outlive its use.
cqlmzyvUiServices* g_installed = nullptr;

} // namespace

int cqlmzyvUiServices::ExecDialog(QDialog& dialog) {
    return dialog.exec();
}

// The static Qt services are built on the first call and serve whenever nothing is installed.
cqlmzyvUiServices& cqlmzyvUiServices::Get() {
    static QtUiServices qt;
    return g_installed ? *g_installed : qt;
}

void cqlmzyvUiServices::Install(cqlmzyvUiServices* services) {
    g_installed = services;
}
