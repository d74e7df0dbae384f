#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <functional>

class QSocketNotifier;

// The program's application object. An exception that escapes an event
// handler is caught where Qt hands the event over (Qt cannot carry an
// exception through its event loop): its text is kept and the event loops
// end with status 1. RunGuarded then shows the text in a message box and on
// standard error.
//
// SIGTERM, SIGINT and SIGHUP are turned into a close of the main window, so
// the settings are written exactly as at a normal close: the handler only
// writes the signal's number into a pipe, which a socket notifier reads on
// the GUI thread.
class cqlmzyvApplication : public QApplication {
    Q_OBJECT
public:
    cqlmzyvApplication(int& argc, char** argv);
    ~cqlmzyvApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The running instance, or null when the application object is another.
    static cqlmzyvApplication* Instance();

    // Runs body (which builds the window and runs the event loop) and returns
    // its status; when an exception escaped body or an event handler, shows
    // its text and returns 1.
    int RunGuarded(const std::function<int()>& body);

    // Whether an exception escaped an event handler since the last
    // RunGuarded began, and its text.
    bool HasUncaught() const { return m_uncaught; }
    const QString& UncaughtText() const { return m_uncaughtText; }
    void ForgetUncaught() {
        m_uncaught = false;
        m_uncaughtText.clear();
    }

    // From now on the three signals close window (and every modal dialog
    // before it); false when the pipe or the handlers cannot be set up.
    bool CloseOnSignals(QWidget* window);
    // Back to the signals' default actions.
    void StopClosingOnSignals();

private:
    // Keeps the first text and writes it to standard error.
    void Caught(const QString& text);
    void SignalArrived();
    void CloseWindow();

    bool m_uncaught = false;
    QString m_uncaughtText;
    QPointer<QWidget> m_closeTarget;
    QSocketNotifier* m_signalNotifier = nullptr;
};
