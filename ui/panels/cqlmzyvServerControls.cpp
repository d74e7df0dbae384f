/*
 * Builds the TCP server group and runs its two timers. Timer1 runs the clients' queued lines and
 * serves their start, stop or refresh requests by pressing the capture controls' buttons or
 * reloading the window. Timer2 refreshes the status line. The port field writes the application's
 * port on each key and falls back to the port from before the edit while the text is no valid
 * port. Settings are loaded with the window's filling flag set, during which the check box and
 * port handlers write nothing.
 */
#include "cqlmzyvServerControls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "IMorvaneWindow.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvHelpButtons.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

namespace {

constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The same range checks the typed port and words the refusal label, so the label and the check
// always agree.
constexpr cqlmzyvNumberText::Range kPort{.name = "port", .min = kMinPort, .max = kMaxPort, .whole = true};

} // namespace

cqlmzyvServerControls::cqlmzyvServerControls(IMorvaneWindow& host, cqlmzyvCaptureControls& capture,
                                             QWidget* parent)
    : QGroupBox(QStringLiteral("TCP Server "), parent), m_host(host), m_capture(capture) {
    setObjectName("groupTCPServer");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Port Number"), this), 0, 0);
    m_txtPortNumber = new QLineEdit(this);
    m_txtPortNumber->setObjectName("txtPortNumber");
    m_txtPortNumber->setToolTip(QStringLiteral("%1 to %2").arg(kMinPort).arg(kMaxPort));
    grid->addWidget(m_txtPortNumber, 0, 1);
    m_lblPortInvalid = new QLabel(cqlmzyvNumberText::Refusal(kPort), this);
    m_lblPortInvalid->setObjectName("lblPortInvalid");
    m_lblPortInvalid->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    // The label stays hidden until a typed text is refused; its text is also the warning
    // cmdStartServerClick shows for an invalid port.
    m_lblPortInvalid->hide();
    grid->addWidget(m_lblPortInvalid, 0, 2);
    m_chkServerRunAtStartup = new QCheckBox(QStringLiteral("Run at Start"), this);
    m_chkServerRunAtStartup->setObjectName("chkServerRunAtStartup");
    grid->addWidget(m_chkServerRunAtStartup, 1, 1);
    auto* start = new QPushButton(QStringLiteral("Start Server"), this);
    start->setObjectName("cmdStartServer");
    auto* stop = new QPushButton(QStringLiteral("Stop Server"), this);
    stop->setObjectName("cmdStopServer");
    grid->addWidget(start, 2, 0);
    grid->addWidget(stop, 2, 1);
    grid->addWidget(cqlmzyvHelpButtons::Make(host, QStringLiteral("cmdHelpTCP"), this), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Server Stats"), this), 3, 0);
    m_lblServerStatus = new QLabel(QStringLiteral("Not Running"), this);
    m_lblServerStatus->setObjectName("lblServerStatus");
    grid->addWidget(m_lblServerStatus, 3, 1, 1, 2);
    // The room to the right stays empty rather than stretching the port and the buttons.
    grid->setColumnStretch(3, 1);

    connect(m_txtPortNumber, &QLineEdit::textEdited, this, [this] { txtPortNumberChange(); });
    // Ending the edit clears the saved fallback, so the next keystroke saves whatever port is
    // stored at that moment.
    connect(m_txtPortNumber, &QLineEdit::editingFinished, this, [this] { m_editingPort = false; });
    connect(m_chkServerRunAtStartup, &QCheckBox::clicked, this, [this] { chkServerRunAtStartupClick(); });
    connect(start, &QPushButton::clicked, this, [this] { cmdStartServerClick(); });
    connect(stop, &QPushButton::clicked, this, [this] { cmdStopServerClick(); });

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName("Timer1");
    m_timer1->setInterval(kPollIntervalMs);
    connect(m_timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // Both timers start here, whether or not the server runs, and tick for the life of the group.
    m_timer1->start();
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName("Timer2");
    m_timer2->setInterval(kStatusIntervalMs);
    connect(m_timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    m_timer2->start();
}

cqlmzyvServerControls::~cqlmzyvServerControls() = default;

cqlmzyvMorvaneApp* cqlmzyvServerControls::App() const {
    return m_host.App();
}

void cqlmzyvServerControls::LoadSettingsIntoControls() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    // The guard restores the flag's earlier value on return, so a fill that calls this one is
    // still a fill afterwards.
    const cqlmzyvFillingGuard guard(m_host.FillingFlag());
    m_chkServerRunAtStartup->setChecked(app->RunTCPIPServerAtStart);
    m_txtPortNumber->setText(QString::number(app->TCPIPServerPort));
    m_lblPortInvalid->hide();
    // A load ends any edit in progress; the next keystroke saves the loaded port as its fallback.
    m_editingPort = false;
}

void cqlmzyvServerControls::StartAtStartup() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr || m_startupDone)
        return;
    // The flag is set before the start is tried, so a failed start is not retried by a later call;
    // its error only goes into the status label's tooltip.
    m_startupDone = true;
    if (app->RunTCPIPServerAtStart && !app->StartServer())
        m_lblServerStatus->setToolTip(ToQString(app->Server.LastError));
}

void cqlmzyvServerControls::Timer1Timer() {
    cqlmzyvMorvaneApp* app = App();
    // During the window's long work the clients' lines wait in their queues
    // and are answered at the first tick after it.
    if (app == nullptr || m_host.Busy())
        return;
    app->PollServerClients();
    // One request per tick, start before stop before refresh; a request whose
    // button is disabled waits for a tick at which it is enabled.
    if (app->StartRequest && m_capture.CaptureButtonEnabled()) {
        app->StartRequest = false;
        // The request goes through the button's own click handler, so it takes the same path as a
        // user's press.
        m_capture.cmdCaptureWaveFormClick();
        return;
    }
    if (app->StopRequest && m_capture.StopButtonEnabled()) {
        app->StopRequest = false;
        m_capture.cmdStopCaptureClick();
        return;
    }
    if (app->RefreshRequest) {
        app->RefreshRequest = false;
        // A refresh reloads every control of the window through the host, not just this group.
        m_host.LoadSettingsIntoControls();
    }
}

void cqlmzyvServerControls::Timer2Timer() {
    if (App() != nullptr)
        ShowServerStatus();
}

void cqlmzyvServerControls::ShowServerStatus() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    // With three clients this shows "Server Running: 3 clients"; with none, "Server Running: No
    // clients connected."
    int n = 0;
    if (!app->Server.CountConnectedClients(n))
        return; // the server thread holds the clients: shown at the next tick
    QString text = app->Server.Started.load() != 0 ? QStringLiteral("Server Running: ")
                                                   : QStringLiteral("Server Not Running: ");
    if (n > 0)
        text += QString::number(n) + QStringLiteral(" clients");
    else
        text += QStringLiteral("No clients connected.");
    m_lblServerStatus->setText(text);
}

void cqlmzyvServerControls::cmdStartServerClick() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    int port = 0;
    // The check reads the field's text, not the stored port, so a refused text blocks the start
    // even while the stored port is still the earlier valid one.
    if (!ShownPort(port)) {
        cqlmzyvUiServices::Get().ShowMessage(m_lblPortInvalid->text(), QStringLiteral("Morvane"),
                                             cqlmzyvUiServices::Icon::Warning);
        return;
    }
    if (!app->StartServer())
        cqlmzyvUiServices::Get().ShowMessage(ToQString(app->Server.LastError), QStringLiteral("Morvane"),
                                             cqlmzyvUiServices::Icon::Warning);
    // The status is shown at once, rather than up to a second later at Timer2's next tick.
    ShowServerStatus();
}

void cqlmzyvServerControls::cmdStopServerClick() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    app->Server.Stop();
    ShowServerStatus();
}

void cqlmzyvServerControls::chkServerRunAtStartupClick() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr || m_host.FillingFlag())
        return;
    app->RunTCPIPServerAtStart = m_chkServerRunAtStartup->isChecked();
}

void cqlmzyvServerControls::txtPortNumberChange() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr || m_host.FillingFlag())
        return;
    if (!m_editingPort) {
        m_editingPort = true;
        // Only the first keystroke of an edit saves the stored port; later keys reuse it until
        // editingFinished or a load clears m_editingPort.
        m_portBeforeEdit = app->TCPIPServerPort;
    }
    // The text stays as typed; only a port a socket can listen on is kept.
    // While there is none, the port from before the typing stands, not the
    // one its first keys made ("9999" of "99999").
    int port = 0;
    const bool valid = ShownPort(port);
    // With 2301 stored, clearing the field stores 2301 and shows the label; typing "8" then "80"
    // stores 8, then 80, and hides the label again.
    app->TCPIPServerPort = valid ? port : m_portBeforeEdit;
    m_lblPortInvalid->setVisible(!valid);
}

bool cqlmzyvServerControls::ShownPort(int& port) const {
    // The whole text is the port: "2301x" is no port, not 2301.
    double value = 0;
    if (!cqlmzyvNumberText::Take(m_txtPortNumber->text(), kPort, value))
        return false;
    // The range takes only whole values from 1 to 65535, so the cast loses nothing.
    port = static_cast<int>(value);
    return true;
}
