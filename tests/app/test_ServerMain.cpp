#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // Sends what the socket takes within the wait: the bytes sent, -1 when the connection failed.
    ssize_t TrySend(const char* bytes, size_t count, int waitMs) {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return 0;
        const ssize_t n = send(m_fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return n;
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
    // Receives until the end of the stream, for at most limit: whether the stream ended.
    bool ReceiveToEnd(std::string& into, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (!Receive(into, 10))
                return true;
        }
        return false;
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
    EXPECT_TRUE(client.ReceiveToEnd(got, std::chrono::seconds(5)));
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

namespace {

// Replies in the text: every reply line ends with LF CR.
size_t ReplyLines(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\n\r"); at != std::string::npos; at = text.find("\n\r", at + 2))
        ++n;
    return n;
}

// A client that sends the same text again and again, as fast as the server
// takes it, and never reads a reply.
class Flooder {
public:
    Flooder(int port, std::string text) : m_client(port), m_text(std::move(text)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~Flooder() { Stop(); }
    bool Connected() const { return m_client.Connected(); }
    size_t BytesSent() const { return m_sent.load(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_client.Close();
    }

private:
    void Run() {
        size_t at = 0;
        while (!m_stop) {
            const ssize_t n = m_client.TrySend(m_text.data() + at, m_text.size() - at, 10);
            if (n < 0)
                return;
            at = (at + static_cast<size_t>(n)) % m_text.size();
            m_sent += static_cast<size_t>(n);
        }
    }

    Client m_client;
    std::string m_text;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

struct FloodCase {
    const char* name;
    std::string line; // sent over and over
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerFloodTest : public ServerTest, public ::testing::WithParamInterface<FloodCase> {};

} // namespace

// A client flooding the server with lines and never reading its replies
// leaves every other client served while it is connected, and the server
// serves on once it has gone.
TEST_P(ServerFloodTest, OtherClientsAreAnsweredDuringTheFlood) {
    std::string text;
    while (text.size() < 65536)
        text += GetParam().line;
    Flooder flooder(port, text);
    ASSERT_TRUE(flooder.Connected());
    // The flood is under way before the other client comes.
    const auto started = Clock::now() + std::chrono::seconds(60);
    while (flooder.BytesSent() < 1024 * 1024 && Clock::now() < started) {
        app->PollServerClients();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(flooder.BytesSent(), 1024u * 1024u);
    for (int round = 0; round < 3; ++round) {
        Client other(port);
        other.Send("decoderchd?\n");
        // A hang guard only; the worst wait is measured by the benchmark.
        EXPECT_EQ(PollFor(other, 17, 30000), "ok decoderchd 0\n\r") << "round " << round;
        EXPECT_EQ(ClientCount(), 2) << "the flooder is still connected";
    }
    flooder.Stop();
    ASSERT_TRUE(WaitForClients(0, 30000));
    Client after(port);
    after.Send("decoderchd?\n");
    EXPECT_EQ(PollFor(after, 17, 30000), "ok decoderchd 0\n\r");
}

INSTANTIATE_TEST_SUITE_P(ServerFloods, ServerFloodTest,
                         ::testing::Values(FloodCase{"Commands", "isrunning?\n"},
                                           FloodCase{"EmptyLines", "\n"},
                                           FloodCase{"SettingsChanges", "decodercha 0\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One poll runs a bounded number of a client's lines, and another client's
// line runs within the next poll while the first still has lines waiting.
TEST_F(ServerTest, APollRunsABoundedShareOfEachQueue) {
    constexpr size_t lines = 3000;
    Client busy(port), other(port);
    ASSERT_TRUE(WaitForClients(2));
    std::string requests;
    for (size_t i = 0; i < lines; ++i)
        requests += "isrunning?\n";
    busy.Send(requests);
    other.Send("decoderchd?\n");
    const auto end = Clock::now() + std::chrono::seconds(30);
    size_t queued = 0;
    while (queued < lines + 1 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        queued = 0;
        app->Server.ClientsLock.Enter();
        for (int i = 0; i < app->Server.Clients.Count(); ++i) {
            cqlmServerMainClient* c = app->Server.Clients.Item(i);
            c->QueueLock.Enter();
            queued += c->CommandQueue.size();
            c->QueueLock.Leave();
        }
        app->Server.ClientsLock.Leave();
    }
    ASSERT_EQ(queued, lines + 1);
    std::string got, answer;
    app->PollServerClients();
    app->PollServerClients();
    // What the two polls sent, up to a quiet moment.
    size_t before = 0;
    do
        before = got.size();
    while (busy.Receive(got, 200) && got.size() != before);
    EXPECT_TRUE(other.Receive(answer, 2000));
    EXPECT_EQ(answer, "ok decoderchd 0\n\r");
    EXPECT_GT(ReplyLines(got), 0u);
    EXPECT_LE(ReplyLines(got), 2u * cqlmServerMain::MaxLinesPerPoll);
    EXPECT_LT(ReplyLines(got), lines);
    // The rest follows at later polls.
    EXPECT_EQ(ReplyLines(PollFor(busy, 16 * lines - got.size(), 30000)) + ReplyLines(got), lines);
}

// Idle connections never lock a new client out: with the table full, the
// client idle longest gives way to the new one.
TEST_F(ServerTest, ANewClientIsServedBesideIdleOnes) {
    for (const int idle : {cqlmServerMain::MaxClients, 2000}) {
        SCOPED_TRACE(idle);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < idle; ++i) {
            clients.push_back(std::make_unique<Client>(port));
            ASSERT_TRUE(clients.back()->Connected()) << i;
            // Accepted in order, so the first is the one idle longest.
            if (i < cqlmServerMain::MaxClients) {
                ASSERT_TRUE(WaitForClients(i + 1)) << i;
            }
        }
        Client fresh(port);
        fresh.Send("decoderchd?\n");
        EXPECT_EQ(PollFor(fresh, 17, 30000), "ok decoderchd 0\n\r");
        app->Server.ClientsLock.Enter();
        EXPECT_EQ(app->Server.Clients.Count(), cqlmServerMain::MaxClients);
        app->Server.ClientsLock.Leave();
        std::string rest;
        EXPECT_FALSE(clients.front()->Receive(rest, 30000)); // closed by the server
        EXPECT_TRUE(clients.back()->Receive(rest, 0));       // still open
        clients.clear();
        ASSERT_TRUE(WaitForClients(1, 30000));
    }
}

// A client silent for the idle time-out is closed; the time-out is a setting
// kept in the settings file.
TEST_F(ServerTest, AnIdleClientIsClosedAfterTheTimeOut) {
    EXPECT_EQ(Run("tcpipserveridletimeoutseconds?"),
              "ok tcpipserveridletimeoutseconds " +
                  std::to_string(cqlmServerMain::DefaultIdleTimeOutSeconds));
    for (const char* refused : {"tcpipserveridletimeoutseconds 0", "tcpipserveridletimeoutseconds 86401"})
        EXPECT_EQ(Run(refused), "er command not found:tcpipserveridletimeoutseconds") << refused;
    Client idle(port);
    ASSERT_TRUE(WaitForClients(1));
    Client setter(port);
    setter.Send("tcpipserveridletimeoutseconds 1\n");
    EXPECT_EQ(PollFor(setter, 36), "ok tcpipserveridletimeoutseconds\n\r");
    EXPECT_EQ(app->TCPIPServerIdleTimeOutSeconds, 1);
    std::string rest;
    EXPECT_TRUE(idle.ReceiveToEnd(rest, std::chrono::seconds(30)));
    EXPECT_EQ(rest, "");
    ASSERT_TRUE(WaitForClients(0, 30000)); // the setter falls silent as well

    app.reset();
    EXPECT_NE(TempFolder::ReadBytes(SettingsPath())
                  .find("<TCPIPServerIdleTimeOutSeconds>1</TCPIPServerIdleTimeOutSeconds>"),
              std::string::npos);
    app = std::make_unique<cqlmzyvMorvaneApp>();
    EXPECT_EQ(app->TCPIPServerIdleTimeOutSeconds, 1);
    EXPECT_EQ(app->Server.IdleTimeOutSeconds.load(), 1);
}
