// The program around the window: an exception that escapes the event loop, the signals that end
// a session (the settings must be written as at a normal close), and the installed program,
// which must capture from the simulated unit as the built one does.
#include <QDialog>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvApplication.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

std::string Text(const cqlmString& s) {
    return s.ToUtf8();
}

// What the settings file in the folder holds, read as the program reads it.
struct SavedSettings {
    std::string autoSavePath;
    bool serverAtStart = false;
};

SavedSettings ReadSettings() {
    cqlmzyvMorvaneApp app;
    return {Text(app.AutoSavePath), app.RunTCPIPServerAtStart};
}

} // namespace

class ProgramTest : public WindowTest {
protected:
    cqlmzyvApplication& App() {
        cqlmzyvApplication* app = cqlmzyvApplication::Instance();
        EXPECT_NE(app, nullptr);
        return *app;
    }

    // A settings file that starts the command server on a free port, and the
    // simulated unit set to trigger on channel A's CAN traffic.
    int WriteServerSettings() {
        cqlmzyvMorvaneApp app;
        app.RunTCPIPServerAtStart = true;
        app.TCPIPServerPort = tcptest::FreePort();
        app.Scope.SampleRateMicroSecondsPerSample = 0.1;
        app.Scope.TriggerVoltage = 2.0;
        app.Scope.TriggerTimeOutMs = 1000;
        return app.TCPIPServerPort;
    }

    // Starts the program on the offscreen platform with the test's settings folder.
    std::unique_ptr<QProcess> StartProgram(const std::string& program) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVANE_SETTINGS_DIR", QString::fromStdString(settings.Path()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QString::fromStdString(program), {});
        EXPECT_TRUE(process->waitForStarted(tcptest::kWaitMs)) << program;
        return process;
    }

    // A client of the program's command server, once it listens.
    std::unique_ptr<tcptest::Client> Connect(int port) {
        std::unique_ptr<tcptest::Client> client;
        [[maybe_unused]] const bool connected = QTest::qWaitFor(
            [&] {
                client = std::make_unique<tcptest::Client>(port);
                return client->Connected();
            },
            tcptest::kWaitMs);
        return client;
    }

    // Sends the signal and waits for the end: true for a normal exit with status 0.
    static bool EndsCleanlyOn(QProcess& process, int signal) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(tcptest::kWaitMs)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// Whatever escapes the window's event handlers or the window's construction
// is shown with its text, written to standard error, and ends with status 1.
TEST_F(ProgramTest, AnUncaughtExceptionIsShownAndTheExitStatusIsOne) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        bool fromHandler; // thrown by an event handler of the running window, else by the start
        std::string shown, written;
    };
    const std::vector<Case> cases = {
        {"handler, std exception", [] { throw std::runtime_error("the capture file vanished"); }, true,
         "the capture file vanished", "Morvane: the capture file vanished\n"},
        {"handler, other type", [] { throw 42; }, true, "", "Morvane: an exception of unknown type\n"},
        {"start, out of memory", [] { throw std::bad_alloc(); }, false, "std::bad_alloc",
         "Morvane: std::bad_alloc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.messages.clear();
        bool built = false;
        ::testing::internal::CaptureStderr();
        const int status = App().RunGuarded([&] {
            TfrmMorvaneMain w;
            built = true;
            if (!c.fromHandler)
                c.thrower();
            w.show();
            QTimer::singleShot(0, &w, c.thrower);
            return QApplication::exec();
        });
        const std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(built);
        EXPECT_EQ(status, 1);
        EXPECT_NE(written.find(c.written), std::string::npos) << written;
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_EQ(services.messages[0].text.toStdString(), c.shown);
        EXPECT_EQ(services.messages[0].caption, "Morvane");
        EXPECT_EQ(services.messages[0].icon, cqlmzyvUiServices::Icon::Error);
        App().ForgetUncaught();
    }

    // Without an exception the loop's own status comes back and nothing is shown.
    services.messages.clear();
    EXPECT_EQ(App().RunGuarded([] {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        return QApplication::exec();
    }),
              0);
    EXPECT_TRUE(services.messages.empty());
}

// In the test's own process: a SIGTERM closes the window, and the settings
// file holds a change made just before it.
TEST_F(ProgramTest, ASignalClosesTheWindowAndTheSettingsAreWritten) {
    TfrmMorvaneMain& w = Start();
    ASSERT_TRUE(App().CloseOnSignals(&w));
    w.App()->AutoSavePath = u"/data/runs/in-process";
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isHidden() && w.App() == nullptr; }, tcptest::kWaitMs));
    App().StopClosingOnSignals();
    EXPECT_EQ(ReadSettings().autoSavePath, "/data/runs/in-process");
}

// A dialog open when the signal comes is closed first (its own event loop
// returns to the code that opened it), then the window.
TEST_F(ProgramTest, ASignalDuringADialogClosesTheDialogThenTheWindow) {
    TfrmMorvaneMain& w = Start();
    ASSERT_TRUE(App().CloseOnSignals(&w));
    w.App()->AutoSavePath = u"/data/runs/dialog";
    QDialog dialog(&w);
    QTimer::singleShot(0, [] { ::raise(SIGINT); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isHidden() && w.App() == nullptr; }, tcptest::kWaitMs));
    App().StopClosingOnSignals();
    EXPECT_EQ(ReadSettings().autoSavePath, "/data/runs/dialog");
}

// The real program: a setting changed over the command server just before
// SIGTERM, SIGINT or SIGHUP is in the settings file, and the program ends
// with status 0.
TEST_F(ProgramTest, TheProgramWritesItsSettingsOnTermInterruptAndHangUp) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const int port = WriteServerSettings();
        auto program = StartProgram(MORVANE_PROGRAM);
        auto client = Connect(port);
        ASSERT_TRUE(client && client->Connected());
        const std::string path = "/data/runs/signal-" + std::to_string(signal);
        client->Send("autosavepath " + path + "\n");
        EXPECT_EQ(client->Reply(), "ok autosavepath");
        EXPECT_TRUE(EndsCleanlyOn(*program, signal));
        const SavedSettings saved = ReadSettings();
        EXPECT_EQ(saved.autoSavePath, path);
        EXPECT_TRUE(saved.serverAtStart);
    }
}

// `cmake --install` into a fresh prefix gives a program that captures from
// the simulated unit beside it and decodes the capture.
TEST_F(ProgramTest, TheInstalledProgramCapturesFromTheSimulatedUnit) {
    TempFolder prefix;
    const std::string command = std::string("'") + MORVANE_CMAKE_COMMAND + "' --install '" +
                                MORVANE_BINARY_DIR + "' --prefix '" + prefix.Path() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::filesystem::path bin = prefix / "bin";
    EXPECT_TRUE(std::filesystem::exists(bin / "libqlmpicosim.so"));
    EXPECT_TRUE(std::filesystem::exists(bin / "libmorvane_textimport.so"));

    const int port = WriteServerSettings();
    auto program = StartProgram((bin / "morvane").string());
    auto client = Connect(port);
    ASSERT_TRUE(client && client->Connected());
    client->Send("start\n");
    EXPECT_EQ(client->Reply(), "ok start");
    std::string frames;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            client->Send("hascaptureddata?\n");
            if (client->Reply() != "ok hascaptureddata 1")
                return false;
            client->Send("an(0).getscalar? FrameCount\n");
            frames = client->Reply();
            return true;
        },
        tcptest::kWaitMs));
    const std::string head = "ok getscalar ";
    ASSERT_EQ(frames.rfind(head, 0), 0u) << frames;
    EXPECT_GE(std::stoi(frames.substr(head.size())), 5) << frames;
    EXPECT_TRUE(EndsCleanlyOn(*program, SIGTERM));
}
