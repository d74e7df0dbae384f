#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "AppFixture.h"
#include "cqlmDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A command-line client on the loopback address.
class Client {
public:
    explicit Client(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }
    bool Connected() const { return m_connected; }
    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    void ShutdownWrite() { shutdown(m_fd, SHUT_WR); }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    // Bytes available within the wait; false at the end of the stream.
    bool Receive(std::string& into, int waitMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

class ServerTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(app->Server.Start(0, false)) << Utf8(app->Server.LastError);
        port = app->Server.ListeningPort();
        ASSERT_GT(port, 0);
    }

    // Polls as the GUI timer does until `bytes` reply bytes have arrived.
    std::string PollFor(Client& client, size_t bytes, int timeoutMs = 5000) {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < bytes && Clock::now() < end) {
            app->PollServerClients();
            if (!client.Receive(got, 5))
                break;
        }
        return got;
    }

    int ClientCount() {
        int n = -1;
        while (!app->Server.CountConnectedClients(n))
            std::this_thread::yield();
        return n;
    }

    // Waits until the server holds `count` clients (connected or not).
    bool WaitForClients(int count, int timeoutMs = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            app->PollServerClients();
            app->Server.ClientsLock.Enter();
            const int n = app->Server.Clients.Count();
            app->Server.ClientsLock.Leave();
            if (n == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    int port = 0;
};

} // namespace

TEST_F(ServerTest, ThreeLinesGiveThreeRepliesInOrder) {
    Client client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("TCPIPServerPort?\nde(0).description?\r\ntcpipserverport 2400\n\r");
    const std::string expected = "ok tcpipserverport 2301\n\rok description DWCAN\n\rok tcpipserverport\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
    EXPECT_EQ(app->TCPIPServerPort, 2400);
    EXPECT_EQ(ClientCount(), 1);

    // Lines split anywhere, empty lines and unknown words.
    client.Send("tcpip");
    client.Send("serverport?\r");
    client.Send("\n\nnothing\r\r");
    const std::string more =
        "ok tcpipserverport 2400\n\rer cmd not long enough\n\rer command not found:nothing\n\r"
        "er cmd not long enough\n\r";
    EXPECT_EQ(PollFor(client, more.size()), more);
}

TEST_F(ServerTest, LongRepliesArriveWhole) {
    std::u16string value(20000, u'x');
    value[0] = u'\x00B5';
    value[19999] = u'y';
    app->WaveFilePath = value.c_str();
    Client client(port);
    client.Send("wavefilepath?\n");
    std::string expected = "ok wavefilepath \xB5" + std::string(19998, 'x') + "y\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
}

TEST_F(ServerTest, BytesSurviveTheRoundTrip) {
    Client client(port);
    client.Send("wavefilepath /s\xB5nd\xFF.wav\nwavefilepath?\n");
    const std::string expected = "ok wavefilepath\n\rok wavefilepath /s\xB5nd\xFF.wav\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
    EXPECT_EQ(app->WaveFilePath, cqlmString(u"/s\xFFB5nd\xFFFF.wav"));
}

TEST_F(ServerTest, ClientThatLeavesMidLineChangesNothing) {
    {
        Client client(port);
        client.Send("tcpipserverport 2400");
        ASSERT_TRUE(WaitForClients(1));
    }
    ASSERT_TRUE(WaitForClients(0));
    EXPECT_EQ(app->TCPIPServerPort, 2301);

    // Lines sent before the other end stops sending are still run and answered.
    Client second(port);
    second.Send("stop\nisrunning?\n");
    second.ShutdownWrite();
    const std::string expected = "ok stop\n\rok isrunning 0\n\r";
    EXPECT_EQ(PollFor(second, expected.size()), expected);
    EXPECT_TRUE(app->StopRequest);
    ASSERT_TRUE(WaitForClients(0));
    std::string rest;
    EXPECT_FALSE(second.Receive(rest, 1000)); // the server closed its side
    EXPECT_EQ(rest, "");
}

TEST_F(ServerTest, OverlongLineEndsTheConnection) {
    Client client(port);
    client.Send("wavefilepath " + std::string(cqlmServerMainClient::MaxLineBytes, 'a'));
    std::string got;
    const auto end = Clock::now() + std::chrono::seconds(5);
    bool open = true;
    while (open && Clock::now() < end)
        open = client.Receive(got, 10);
    EXPECT_FALSE(open);
    EXPECT_EQ(got, "");
    ASSERT_TRUE(WaitForClients(0));
    EXPECT_EQ(app->WaveFilePath, cqlmString("c:\\ding.wav"));
}

TEST_F(ServerTest, BusyQueueIsSkippedWithoutWaiting) {
    Client client(port);
    ASSERT_TRUE(WaitForClients(1));
    cqlmServerMainClient* server_side = app->Server.Clients.Item(0);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        server_side->QueueLock.Enter();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_side->QueueLock.Leave();
    });
    while (!held)
        std::this_thread::yield();
    client.Send("decodercha 3\ndecodercha?\n");
    // The lines wait for the lock, and the poll does not.
    for (int i = 0; i < 20; ++i) {
        const auto before = Clock::now();
        app->PollServerClients();
        // A hang guard with room for a loaded machine: a poll that waited would wait for ever.
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app->DecoderChA, 0);
    release = true;
    holder.join();
    const std::string expected = "ok decodercha\n\rok decodercha 3\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);

    // A busy collection is skipped as well.
    std::thread lister([&] {
        app->Server.ClientsLock.Enter();
        held = false;
        while (release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app->Server.ClientsLock.Leave();
    });
    while (held)
        std::this_thread::yield();
    int count = 42;
    EXPECT_FALSE(app->Server.CountConnectedClients(count));
    EXPECT_EQ(count, 42);
    client.Send("decodercha 4\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app->PollServerClients();
    EXPECT_EQ(app->DecoderChA, 3);
    release = false;
    lister.join();
    EXPECT_EQ(PollFor(client, 15), "ok decodercha\n\r");
    EXPECT_EQ(app->DecoderChA, 4);
}

TEST_F(ServerTest, ClientThatStopsReadingIsDroppedWithoutFreezing) {
    app->WaveFilePath = std::u16string(16000, u'z').c_str();
    Client client(port);
    std::string requests;
    for (int i = 0; i < 1200; ++i)
        requests += "wavefilepath?\n";
    client.Send(requests);
    const auto end = Clock::now() + std::chrono::seconds(20);
    bool gone = false;
    while (!gone && Clock::now() < end) {
        const auto before = Clock::now();
        app->PollServerClients();
        // A send that blocked on the silent peer would never return; the bound is
        // generous because formatting the replies is slow under the sanitizers.
        ASSERT_LT(Clock::now() - before, std::chrono::seconds(10));
        app->Server.ClientsLock.Enter();
        gone = app->Server.Clients.Count() == 0;
        app->Server.ClientsLock.Leave();
    }
    EXPECT_TRUE(gone);
    // Others are still served.
    Client other(port);
    other.Send("decoderchd?\n");
    EXPECT_EQ(PollFor(other, 17, 20000), "ok decoderchd 0\n\r");
}

TEST_F(ServerTest, StopWithClientsConnectedReturnsPromptly) {
    Client a(port), b(port);
    ASSERT_TRUE(WaitForClients(2));
    EXPECT_EQ(ClientCount(), 2);
    EXPECT_EQ(app->Server.Started.load(), 1);
    const auto before = Clock::now();
    EXPECT_TRUE(app->Server.Stop());
    // Hang guards: a stop that waited for its clients would wait for ever.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(app->Server.Started.load(), 0);
    EXPECT_EQ(app->Server.Clients.Count(), 0);
    EXPECT_EQ(ClientCount(), 0);
    std::string rest;
    EXPECT_FALSE(a.Receive(rest, 1000));
    EXPECT_TRUE(app->Server.Stop());

    // It starts again, and the destructor stops it with a client connected.
    ASSERT_TRUE(app->Server.Start(0, false));
    Client c(app->Server.ListeningPort());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(WaitForClients(1));
    const auto destroying = Clock::now();
    app.reset();
    EXPECT_LT(Clock::now() - destroying, std::chrono::seconds(5));
}

TEST(ServerMainTest, StopWithoutServerAndPortsInUse) {
    cqlmServerMain server;
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.Started.load(), 0);
    ASSERT_TRUE(server.Start(0, false));
    cqlmServerMain second;
    EXPECT_FALSE(second.Start(server.ListeningPort(), false));
    EXPECT_FALSE(second.LastError.IsEmpty());
    EXPECT_EQ(second.Started.load(), 0);
    EXPECT_FALSE(second.Start(70000, false));
    EXPECT_TRUE(server.Start(0, false)); // already running
    EXPECT_TRUE(server.Stop());
}

TEST_F(AppTest, StartServerChecksThePortSetting) {
    app->TCPIPServerPort = 0;
    EXPECT_FALSE(app->StartServer());
    EXPECT_EQ(app->Server.Started.load(), 0);
}

// A client that loads a settings file, which loads another, changes what the
// files say except how the server is reached: neither the switch that lets
// other hosts in, nor the port, nor the start-up flag, now or after a restart.
TEST_F(ServerTest, LoadedFilesLeaveTheServersExposureAsItIs) {
    const std::string inner = folder / "inner.xml", outer = folder / "outer.xml";
    auto exposing = [](const std::string& more) {
        return std::string("<?xml version=\"1.0\"?>\r\n<Morvane>\r\n") +
               "<TCPIPServerAllowRemote>True</TCPIPServerAllowRemote>\r\n"
               "<TCPIPServerPort>2999</TCPIPServerPort>\r\n"
               "<RunTCPIPServerAtStart>True</RunTCPIPServerAtStart>\r\n" +
               more + "</Morvane>\r\n";
    };
    TempFolder::WriteBytes(inner, exposing("<AutoSavePath>/runs/inner</AutoSavePath>\r\n"));
    TempFolder::WriteBytes(outer, exposing("<loadconfig>" + inner + "</loadconfig>\r\n"));
    Client client(port);
    client.Send("loadconfig " + outer +
                "\ntcpipserverallowremote?\ntcpipserverport?\nruntcpipserveratstart?\nautosavepath?\n");
    const std::string expected = "ok loadconfig\n\rok tcpipserverallowremote 0\n\rok tcpipserverport 2301\n\r"
                                 "ok runtcpipserveratstart 0\n\rok autosavepath /runs/inner\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
    app.reset();
    const std::string saved = TempFolder::ReadBytes(SettingsPath());
    EXPECT_NE(saved.find("/runs/inner"), std::string::npos);
    EXPECT_EQ(saved.find("TCPIPServer"), std::string::npos) << saved;
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_FALSE(app->TCPIPServerAllowRemote);
    EXPECT_FALSE(app->RunTCPIPServerAtStart);
}

// A driver library is code the program loads. A client names none: not by
// the word, not through a file it loads (which loads another), and neither
// does a template. After a restart the library is not loaded; named by the
// settings file of the start, it is.
TEST_F(ServerTest, OnlyTheStartUpFileNamesTheDriverLibrary) {
    cqlmString programFolder;
    ASSERT_TRUE(cqlmDir::GetApplicationFolder(programFolder));
    const std::string library = Utf8(programFolder) + "fixtures/libmarkdriver.so";
    ASSERT_TRUE(std::filesystem::exists(library));
    const std::string mark = folder / "library-loaded";
    setenv("MORVANE_TEST_LOAD_MARK", mark.c_str(), 1);
    auto naming = [&](const std::string& more) {
        return "<?xml version=\"1.0\"?>\r\n<Morvane>\r\n<MorvaneScope>\r\n<ScopeDriverLibrary>" + library +
               "</ScopeDriverLibrary>\r\n</MorvaneScope>\r\n" + more + "</Morvane>\r\n";
    };
    const std::string inner = folder / "inner.xml", outer = folder / "outer.xml";
    const std::string preset = folder / "Scope 1.xml";
    TempFolder::WriteBytes(inner, naming(""));
    TempFolder::WriteBytes(outer, naming("<loadconfig>" + inner + "</loadconfig>\r\n"));
    TempFolder::WriteBytes(preset, naming(""));
    Client client(port);
    client.Send("sc.scopedriverlibrary " + library + "\nloadconfig " + outer + "\nsc.ScopeDriverLibrary?\n");
    const std::string expected =
        "er command not found:scopedriverlibrary\n\rok loadconfig\n\rok scopedriverlibrary libps5000.so\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
    EXPECT_TRUE(app->LoadAutoSetupTemplate(cqlmString(preset.c_str())));
    EXPECT_EQ(Utf8(app->Scope.ScopeDriverLibrary), "libps5000.so");

    app.reset(); // saves the settings, which the next start reads
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_TRUE(app->LoadScopeDriver()); // the simulated unit
    EXPECT_FALSE(std::filesystem::exists(mark));

    app.reset();
    TempFolder::WriteBytes(SettingsPath(), naming(""));
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_EQ(Utf8(app->Scope.ScopeDriverLibrary), library);
    app->LoadScopeDriver();
    EXPECT_TRUE(std::filesystem::exists(mark));
    unsetenv("MORVANE_TEST_LOAD_MARK");
}

// A line holding a NUL byte is refused as a whole: cut at the NUL, a path
// would name another file. The lines around it are run as usual.
TEST_F(ServerTest, LinesHoldingANulByteAreRefused) {
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    a.StorageMode = cqlmzyvWaveForm::ModeSamples;
    a.TimeStep = 0.008;
    a.VoltsPerCount = 0.001;
    ASSERT_TRUE(a.ResizeSamples(16));
    app->ChannelCount = 1;
    const std::string wave = folder / "nul.csv";
    const std::string nul(1, '\0');
    Client client(port);
    client.Send("saveentirerawwaveform " + wave + nul + ".mrvs\nwavefilepath /sounds/a" + nul +
                "b.wav\nwavefilepath?\n");
    const std::string expected =
        "er cmd holds a NUL byte\n\rer cmd holds a NUL byte\n\rok wavefilepath c:\\ding.wav\n\r";
    EXPECT_EQ(PollFor(client, expected.size()), expected);
    EXPECT_EQ(folder.Listing(), "");
    client.Send("saveentirerawwaveform " + wave + "\n");
    const std::string saved = "ok saveentirerawwaveform\n\r";
    EXPECT_EQ(PollFor(client, saved.size()), saved);
    EXPECT_TRUE(std::filesystem::exists(wave));
}
