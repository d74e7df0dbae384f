#pragma once

#include <QGroupBox>

class IMorvaneWindow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;
class cqlmzyvCaptureControls;
class cqlmzyvMorvaneApp;

// The group "TCP Server ": the port and run-at-start settings, the start and
// stop buttons and the status line, with the window's two server timers.
// Timer1 (30 ms) runs the clients' queued command lines and then carries out
// at most one start, stop or refresh request that they raised; Timer2
// (1000 ms) shows the server's status.
class cqlmzyvServerControls : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 30;
    static constexpr int kStatusIntervalMs = 1000;

    // capture: the controls whose buttons the start and stop requests press.
    cqlmzyvServerControls(IMorvaneWindow& host, cqlmzyvCaptureControls& capture, QWidget* parent = nullptr);
    ~cqlmzyvServerControls() override;

    // Copies the two server settings into the controls (the window's fill).
    void LoadSettingsIntoControls();
    // Starts the listening side when the settings ask for it; only the first call acts.
    void StartAtStartup();

    void Timer1Timer();
    void Timer2Timer();
    void ShowServerStatus();
    void cmdStartServerClick();
    void cmdStopServerClick();

private:
    IMorvaneWindow& m_host;
    cqlmzyvCaptureControls& m_capture;
    QTimer* m_timer1 = nullptr;
    QTimer* m_timer2 = nullptr;
    QLabel* m_lblServerStatus = nullptr;
    QLineEdit* m_txtPortNumber = nullptr;
    QLabel* m_lblPortInvalid = nullptr;
    QCheckBox* m_chkServerRunAtStartup = nullptr;
    bool m_startupDone = false;
    // The port stored when the typing in the port field began, kept while the field holds no valid port.
    bool m_editingPort = false;
    int m_portBeforeEdit = 0;

    cqlmzyvMorvaneApp* App() const;
    void txtPortNumberChange();
    // The port the field shows, when a socket can listen on it.
    bool ShownPort(int& port) const;
    void chkServerRunAtStartupClick();
};
