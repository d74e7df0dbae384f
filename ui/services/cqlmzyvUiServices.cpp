/*
 * Supplies the Qt implementation of the UI services and the global lookup for them. Get returns
 * the installed services when Install has stored a non-null pointer, and otherwise a
 * function-local static QtUiServices. Install keeps the raw pointer without taking ownership, and
 * installing null brings back the Qt default. Dialogs are parented to the active window, and
 * GetText runs its prompt through ExecDialog, so an override of ExecDialog also drives that
 * prompt.
 */
#include "cqlmzyvUiServices.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

// The desktop's own dialogs.
class QtUiServices final : public cqlmzyvUiServices {
public:
    void ShowMessage(const QString& text, const QString& caption, Icon icon) override {
        QWidget* parent = QApplication::activeWindow();
        // An Icon value outside the three cases shows nothing.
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
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
    // Plays in the background: WAV through a sound effect, any other format
    // through a media player. A new sound replaces one still playing.
    void PlaySound(const QString& path) override {
        // Without an application object nothing is created or played.
        if (path.isEmpty() || qApp == nullptr)
            return;
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        // The test ignores letter case, so "BEEP.WAV" goes to the sound effect; every other path,
        // one with no extension included, goes to the media player.
        if (path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
            // Owned by the application object, so that they go before Qt does.
            if (!m_effect)
                m_effect = new QSoundEffect(qApp);
            // Stopping first restarts the effect instead of letting an earlier sound play on.
            m_effect->stop();
            m_effect->setSource(url);
            m_effect->play();
            return;
        }
        if (!m_player) {
            m_player = new QMediaPlayer(qApp);
            // The audio output is a child of the player, so it is deleted with it.
            m_player->setAudioOutput(new QAudioOutput(m_player));
        }
        m_player->stop();
        m_player->setSource(url);
        m_player->play();
    }

private:
    // A QPointer becomes null once its object is deleted, for example when qApp destroys its
    // children, and the next call then creates a fresh one.
    QPointer<QSoundEffect> m_effect;
    QPointer<QMediaPlayer> m_player;
};

cqlmzyvUiServices* g_installed = nullptr;

} // namespace

int cqlmzyvUiServices::ExecDialog(QDialog& dialog) {
    return dialog.exec();
}

bool cqlmzyvUiServices::GetText(const QString& caption, const QString& label, QString& text) {
    // A plain line: it holds what is typed, and the caller reads it as a whole.
    QInputDialog prompt(QApplication::activeWindow());
    // The object name lets an ExecDialog override find and fill in this prompt.
    prompt.setObjectName("dlgTextPrompt");
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setWindowTitle(caption);
    prompt.setLabelText(label);
    prompt.setTextValue(text);
    // When the dialog is not accepted, text keeps the value it had on entry.
    if (ExecDialog(prompt) != QDialog::Accepted)
        return false;
    text = prompt.textValue();
    return true;
}

cqlmzyvUiServices& cqlmzyvUiServices::Get() {
    static QtUiServices qt;
    return g_installed ? *g_installed : qt;
}

void cqlmzyvUiServices::Install(cqlmzyvUiServices* services) {
    g_installed = services;
}
