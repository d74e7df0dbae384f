#include "cqlmzyvApplication.h"

#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include "cqlmzyvUiServices.h"

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the signal handler to the GUI thread: read end, write end.
int g_signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write, errno kept.
void OnCloseSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_signalPipe[1] >= 0) {
        // A full pipe already holds a close request.
        const ssize_t written = write(g_signalPipe[1], &number, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

void SetSignalAction(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kCloseSignals)
        sigaction(s, &action, nullptr);
}

} // namespace

cqlmzyvApplication::cqlmzyvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

cqlmzyvApplication::~cqlmzyvApplication() {
    StopClosingOnSignals();
}

cqlmzyvApplication* cqlmzyvApplication::Instance() {
    return qobject_cast<cqlmzyvApplication*>(QCoreApplication::instance());
}

bool cqlmzyvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Caught(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Caught(QString());
    }
    // The handler was cut off half way: nothing more is run on its state.
    QCoreApplication::exit(1);
    return false;
}

void cqlmzyvApplication::Caught(const QString& text) {
    std::fprintf(stderr, "Morvane: %s\n",
                 text.isEmpty() ? "an exception of unknown type" : text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!m_uncaught) {
        m_uncaught = true;
        m_uncaughtText = text;
    }
}

int cqlmzyvApplication::RunGuarded(const std::function<int()>& body) {
    ForgetUncaught();
    int status = 0;
    try {
        status = body();
    } catch (const std::exception& e) {
        Caught(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Caught(QString());
    }
    if (!m_uncaught)
        return status;
    cqlmzyvUiServices::Get().ShowMessage(m_uncaughtText, QStringLiteral("Morvane"),
                                         cqlmzyvUiServices::Icon::Error);
    return 1;
}

bool cqlmzyvApplication::CloseOnSignals(QWidget* window) {
    m_closeTarget = window;
    if (m_signalNotifier != nullptr)
        return true;
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return false;
    }
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] { SignalArrived(); });
    SetSignalAction(OnCloseSignal);
    return true;
}

void cqlmzyvApplication::StopClosingOnSignals() {
    if (m_signalNotifier == nullptr)
        return;
    SetSignalAction(SIG_DFL);
    delete m_signalNotifier;
    m_signalNotifier = nullptr;
    for (int& fd : g_signalPipe) {
        close(fd);
        fd = -1;
    }
    m_closeTarget = nullptr;
}

void cqlmzyvApplication::SignalArrived() {
    unsigned char numbers[64];
    while (read(g_signalPipe[0], numbers, sizeof numbers) > 0) {
    }
    CloseWindow();
}

void cqlmzyvApplication::CloseWindow() {
    if (m_closeTarget == nullptr)
        return;
    // A dialog's own event loop runs the code that opened it when it ends:
    // the dialogs go first, and the window once none is left.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(50, this, [this] { CloseWindow(); });
        return;
    }
    m_closeTarget->close();
}
