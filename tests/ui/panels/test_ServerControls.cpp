// The command server's controls and the remote-request poll, with real TCP
// clients on the loopback address and captures from the simulated unit.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PanelTestHost.h"
#include "TcpTestClient.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvServerControls.h"

namespace {

using tcptest::Client;
using tcptest::FreePort;
using tcptest::kWaitMs;

class ServerControlsTest : public PanelTest {
protected:
    // The unit samples every 0.1 microseconds and triggers at 2 V with a 1000 ms timeout, so a
    // started capture ends by itself. The capture panel is built first because the server panel
    // takes a reference to it. fillControls sends the host's settings fill to both panels.
    // settingsFills is reset to zero so each test counts only the fills it causes.
    void SetUp() override {
        PanelTest::SetUp();
        App().Scope.SampleRateMicroSecondsPerSample = 0.1;
        App().Scope.TriggerVoltage = 2.0;
        App().Scope.TriggerTimeOutMs = 1000;
        App().TCPIPServerPort = FreePort();
        ASSERT_NE(App().TCPIPServerPort, 0);
        capture = std::make_unique<cqlmzyvCaptureControls>(*host);
        host->capture = capture.get();
        server = std::make_unique<cqlmzyvServerControls>(*host, *capture);
        host->fillControls = [this] {
            capture->LoadSettingsIntoControls();
            server->LoadSettingsIntoControls();
        };
        host->LoadSettingsIntoControls();
        host->settingsFills = 0;
    }
    // The host's pointers are cleared before the panels are destroyed, so the host cannot call
    // into a freed panel. The server panel goes first because it refers to the capture panel.
    void TearDown() override {
        host->capture = nullptr;
        host->fillControls = nullptr;
        server.reset();
        capture.reset();
        PanelTest::TearDown();
    }

    // Looks up a child of the server panel by object name and puts that name in the failure
    // message when no child matches.
    template <class W> W* Find(const char* name) {
        W* w = server->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* CaptureButton() {
        return capture->CaptureRow()->findChild<QPushButton*>("cmdCaptureWaveForm");
    }
    // FormShow opens the simulated unit, and the capture button turns on only once it is ready, so
    // this waits up to kWaitMs for it.
    void OpenScope() {
        capture->FormShow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture->CaptureButtonEnabled(); }, kWaitMs));
    }
    // Starts the server with `start`; another test process may have taken the
    // port meanwhile, so a few free ports are tried.
    void Listen(const std::function<void()>& start) {
        // Makes at most five attempts and stops as soon as Started is non-zero. The first attempt
        // uses the port chosen in SetUp and each later one takes a fresh free port. A failure
        // prints the server's LastError.
        for (int attempt = 0; attempt < 5 && App().Server.Started.load() == 0; ++attempt) {
            if (attempt > 0)
                App().TCPIPServerPort = FreePort();
            start();
        }
        ASSERT_NE(App().Server.Started.load(), 0) << Utf8(App().Server.LastError);
        EXPECT_EQ(App().Server.ListeningPort(), App().TCPIPServerPort);
    }
    void StartServer() {
        Listen([&] { Find<QPushButton>("cmdStartServer")->click(); });
    }
    // Idle needs both conditions: the button turns on and the running flag clears at different
    // moments.
    bool Idle() { return capture->CaptureButtonEnabled() && !App().isrunning; }
    // A capture that waits for a trigger that never comes, until stopped.
    void NeverTrigger() {
        // A 100 V trigger with no timeout keeps the capture waiting, so the tests decide when it
        // ends. The new values reach the capture panel only through this fill.
        App().Scope.TriggerVoltage = 100;
        App().Scope.TriggerTimeOutMs = 0;
        capture->LoadSettingsIntoControls();
    }

    std::unique_ptr<cqlmzyvCaptureControls> capture;
    std::unique_ptr<cqlmzyvServerControls> server;
};

} // namespace

// Every reply echoes its command after "ok". The test waits for exactly one load and then for the
// idle state, so the decoded results are complete before they are read.
TEST_F(ServerControlsTest, AScriptOverTcpRunsACaptureAndReadsItsResults) {
    OpenScope();
    StartServer();
    Client client(App().TCPIPServerPort);
    ASSERT_TRUE(client.Connected());
    client.Send("decodercha 2\n");
    EXPECT_EQ(client.Reply(), "ok decodercha");
    client.Send("start\n");
    EXPECT_EQ(client.Reply(), "ok start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->loads.size() == 1 && Idle(); }, kWaitMs));
    EXPECT_TRUE(host->loads[0].fromCapture);
    const auto frames = host->Frames(0);
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(host->ErrorCount(0), 0);
    client.Send("an(0).getscalar? FrameCount\n");
    // The count is read from the first channel's decoder, so the reply must match what the
    // application itself holds.
    const int counted = App().ChannelDecoders.Item(0)->FrameCount;
    EXPECT_GE(counted, 5);
    EXPECT_EQ(client.Reply(), "ok getscalar " + std::to_string(counted));
    client.Send("isrunning?\n");
    EXPECT_EQ(client.Reply(), "ok isrunning 0");
}

// The capture is started by a click and never triggers, so the remote start arrives while it runs
// and must be kept for later.
TEST_F(ServerControlsTest, AStartWhileACaptureRunsIsCarriedOutWhenItEnds) {
    NeverTrigger();
    OpenScope();
    StartServer();
    Client client(App().TCPIPServerPort);
    CaptureButton()->click();
    ASSERT_TRUE(App().isrunning);
    client.Send("start\n");
    EXPECT_EQ(client.Reply(), "ok start");
    // Waits while the capture button is disabled; the poll goes on meanwhile.
    client.Send("framecnt?\n");
    // This reply comes back while the start is still pending, which shows the timer keeps serving
    // clients during the wait.
    EXPECT_EQ(client.Reply(), "ok framecnt 0");
    EXPECT_TRUE(App().StartRequest);
    capture->cmdStopCaptureClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !App().StartRequest; }, kWaitMs));
    // The remote start armed a new capture once the first had ended.
    EXPECT_TRUE(App().isrunning);
    EXPECT_TRUE(capture->StopButtonEnabled());
    // The stopped capture loaded nothing, and the capture armed by the remote start has not
    // triggered yet, so no load is recorded.
    EXPECT_TRUE(host->loads.empty());
    client.Send("stop\n");
    EXPECT_EQ(client.Reply(), "ok stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWaitMs));
}

// The poll timer is stopped so the test can tick it by hand. Requests are queued straight through
// ProcessCommandLine, without TCP. The refresh is queued first, but the first tick carries out the
// start and leaves settingsFills at 0.
TEST_F(ServerControlsTest, OneRequestIsCarriedOutPerTickStartBeforeStopBeforeRefresh) {
    NeverTrigger();
    OpenScope();
    server->findChild<QTimer*>("Timer1")->stop();
    cqlmString reply;
    App().ProcessCommandLine(cqlmString("refreshgui"), reply);
    App().ProcessCommandLine(cqlmString("start"), reply);
    server->Timer1Timer();
    EXPECT_TRUE(App().isrunning);
    EXPECT_TRUE(App().RefreshRequest);
    EXPECT_EQ(host->settingsFills, 0);
    App().ProcessCommandLine(cqlmString("stop"), reply);
    server->Timer1Timer(); // the stop goes first
    EXPECT_FALSE(App().StopRequest);
    EXPECT_TRUE(host->stop);
    EXPECT_TRUE(App().RefreshRequest);
    // Only on the third tick, with start and stop handled, does the refresh run: it clears its
    // flag and fills the controls once.
    server->Timer1Timer();
    EXPECT_FALSE(App().RefreshRequest);
    EXPECT_EQ(host->settingsFills, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWaitMs));
}

TEST_F(ServerControlsTest, TheStatusLineCountsTheConnectedClients) {
    server->ShowServerStatus();
    EXPECT_EQ(Find<QLabel>("lblServerStatus")->text().toStdString(),
              "Server Not Running: No clients connected.");
    StartServer();
    EXPECT_EQ(Find<QLabel>("lblServerStatus")->text().toStdString(), "Server Running: No clients connected.");
    Client one(App().TCPIPServerPort), two(App().TCPIPServerPort);
    ASSERT_TRUE(one.Connected() && two.Connected());
    // The status waits because clients are counted after they connect, not at the moment they
    // connect.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Find<QLabel>("lblServerStatus")->text() == "Server Running: 2 clients"; }, kWaitMs));
    Find<QPushButton>("cmdStopServer")->click();
    EXPECT_EQ(App().Server.Started.load(), 0);
    EXPECT_EQ(Find<QLabel>("lblServerStatus")->text().toStdString(),
              "Server Not Running: No clients connected.");
}

TEST_F(ServerControlsTest, ThePortKeepsItsTextButStoresOnlyPortsASocketCanUse) {
    struct Case {
        const char* text;
        int stored;
        bool invalid;
    };
    // "stored" carries the last valid port forward. For example, "12x" follows "2400" and leaves
    // 2400 in place, and "65536" leaves 65535. "  80" is accepted with its leading spaces.
    const Case cases[] = {
        {"2400", 2400, false},   {"12x", 2400, true},    {"", 2400, true},     {"0", 2400, true},
        {"65535", 65535, false}, {"65536", 65535, true}, {"-80", 65535, true}, {"  80", 80, false},
    };
    auto* port = Find<QLineEdit>("txtPortNumber");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case is one edit, finished: an invalid text keeps the port from before it.
        port->setText(QString::fromLatin1(c.text));
        // setText does not emit textEdited, so the test emits it, and then editingFinished, as a
        // finished user edit would.
        emit port->textEdited(port->text());
        emit port->editingFinished();
        EXPECT_EQ(App().TCPIPServerPort, c.stored);
        EXPECT_EQ(port->text().toStdString(), c.text);
        EXPECT_EQ(!Find<QLabel>("lblPortInvalid")->isHidden(), c.invalid);
    }
    // Filling from the settings shows the stored port and writes nothing.
    host->LoadSettingsIntoControls();
    EXPECT_EQ(port->text().toStdString(), "80");
    EXPECT_TRUE(Find<QLabel>("lblPortInvalid")->isHidden());
    Find<QCheckBox>("chkServerRunAtStartup")->click();
    EXPECT_TRUE(App().RunTCPIPServerAtStart);
}

// The first call returns without starting anything because the setting is off.
TEST_F(ServerControlsTest, RunAtStartStartsTheServerOnceAtStartUp) {
    server->StartAtStartup(); // not asked for
    EXPECT_EQ(App().Server.Started.load(), 0);
    App().RunTCPIPServerAtStart = true;
    std::vector<std::unique_ptr<cqlmzyvServerControls>> started;
    // Each attempt builds a new panel, because a panel starts the server at most once. The vector
    // keeps every panel alive.
    Listen([&] {
        started.push_back(std::make_unique<cqlmzyvServerControls>(*host, *capture));
        started.back()->StartAtStartup();
    });
    App().Server.Stop();
    // Once the server is stopped, a second call on the same panel does not start it again.
    started.back()->StartAtStartup();
    EXPECT_EQ(App().Server.Started.load(), 0);
}

// Port 0 is refused when the server starts, and the failure produces exactly one message carrying
// LastError's text.
TEST_F(ServerControlsTest, AStartThatFailsIsReported) {
    App().TCPIPServerPort = 0; // a stored 0 from an old settings file
    Find<QPushButton>("cmdStartServer")->click();
    EXPECT_EQ(App().Server.Started.load(), 0);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text.toStdString(), Utf8(App().Server.LastError));
}

TEST_F(ServerControlsTest, HelpOpensTheAutomationPage) {
    Find<QPushButton>("cmdHelpTCP")->click();
    ASSERT_EQ(help.pages.size(), 1u);
    EXPECT_NE(help.pages[0].find("/help/automate.html"), std::string::npos) << help.pages[0];
}

// With the application gone, every entry point is called. None may fill the controls or show a
// message.
TEST_F(ServerControlsTest, NothingActsOnceTheApplicationObjectIsGone) {
    host->app.reset();
    server->Timer1Timer();
    server->Timer2Timer();
    server->ShowServerStatus();
    server->StartAtStartup();
    server->LoadSettingsIntoControls();
    Find<QPushButton>("cmdStartServer")->click();
    Find<QPushButton>("cmdStopServer")->click();
    auto* port = Find<QLineEdit>("txtPortNumber");
    emit port->textEdited(port->text());
    Find<QCheckBox>("chkServerRunAtStartup")->click();
    EXPECT_EQ(host->settingsFills, 0);
    EXPECT_TRUE(services.messages.empty());
}
