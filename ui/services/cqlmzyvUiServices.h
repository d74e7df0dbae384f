#pragma once

#include <QString>

class QDialog;

// What the window asks of the desktop: message boxes, file dialogs, a text
// typed in, the browser and sounds. The program installs the Qt one at
// start-up; tests install a fake, so nothing ever waits on a dialog.
class cqlmzyvUiServices {
public:
    enum class Icon { Information, Warning, Error };

    virtual ~cqlmzyvUiServices() = default;

    virtual void ShowMessage(const QString& text, const QString& caption, Icon icon) = 0;
    // True for Yes.
    virtual bool AskYesNo(const QString& text, const QString& caption) = 0;
    // Qt filter strings ("Waveform File (*.mrvx)"); an empty result is a cancel.
    virtual QString GetOpenFileName(const QString& caption, const QString& filter, const QString& folder) = 0;
    virtual QString GetSaveFileName(const QString& caption, const QString& filter, const QString& folder) = 0;
    // A line of text typed by the user into a prompt shown through
    // ExecDialog; false when cancelled. text holds the proposed text on entry.
    virtual bool GetText(const QString& caption, const QString& label, QString& text);
    // Hands an address or a local file to the desktop (browser, viewer).
    virtual bool OpenUrl(const QString& url) = 0;
    // Starts playing a sound file and returns at once.
    virtual void PlaySound(const QString& path) = 0;
    // Shows a dialog modally and returns its result (QDialog::Accepted or
    // Rejected). Tests fill in and close the dialog instead of waiting on it.
    virtual int ExecDialog(QDialog& dialog);

    // The services in use; never null (a Qt implementation stands in until
    // another is installed). The caller keeps ownership of what it installs.
    static cqlmzyvUiServices& Get();
    static void Install(cqlmzyvUiServices* services);
};
