#pragma once

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <vector>

#include "cqlmCollectionTemplate.h"
#include "cqlmCriticalSection.h"
#include "cqlmServerMainClient.h"
#include "cqlmString.h"

class cqlmzyvMorvaneApp;

// The command server: one thread that accepts TCP connections, receives the
// clients' command lines into their queues and sends the replies that could
// not go out at once. The GUI thread runs the queues (see
// cqlmzyvMorvaneApp::PollServerClients).
//
// Locking: the server thread adds and removes clients only while it holds
// ClientsLock (removal also takes the client's QueueLock), and nobody else
// changes the collection. The GUI thread walks the clients only while it holds
// ClientsLock, taken with TryEnter, so it never waits for the network and
// never meets a deleted client.
//
// A client that neither sends nor takes a reply for IdleTimeOutSeconds is
// closed, and when MaxClients are connected the one idle longest gives way
// to a new connection, so a new client is always served.
class cqlmServerMain {
public:
    using Clock = cqlmServerMainClient::Clock;

    // Connections held at most.
    static constexpr int MaxClients = 64;
    // What one GUI poll runs: at most this many lines of each client in turn,
    // and no new line once the poll has taken this long.
    static constexpr int MaxLinesPerPoll = 1024;
    static constexpr std::chrono::milliseconds PollBudget{15};
    static constexpr int DefaultIdleTimeOutSeconds = 600;

    cqlmCollectionTemplate<cqlmServerMainClient> Clients;
    std::thread ServerThread;        // joinable while a server thread exists
    cqlmCriticalSection ClientsLock; // guards the client collection
    int ListenSocket = -1;
    cqlmCriticalSection RunLock;     // guards KeepRunning
    std::atomic<int> Started{0};     // non-zero while the server runs
    std::atomic<int> KeepRunning{0}; // the server thread runs while it is non-zero
    cqlmzyvMorvaneApp* App = nullptr;
    cqlmString LastError; // why the last Start failed
    // Seconds without traffic after which a client is closed; at least 1.
    std::atomic<int> IdleTimeOutSeconds{DefaultIdleTimeOutSeconds};

    cqlmServerMain() = default;
    // Stops a running server first, so no thread outlives the object.
    ~cqlmServerMain();
    cqlmServerMain(const cqlmServerMain&) = delete;
    cqlmServerMain& operator=(const cqlmServerMain&) = delete;

    // Listens on the port (0: any free port, see ListeningPort) of the
    // loopback address, or of every address when allowRemote is set, and
    // starts the server thread. True when it runs afterwards (also when it was
    // already running); false with LastError set otherwise.
    bool Start(int port, bool allowRemote);
    // Ends the server thread and every connection, and waits for the thread.
    // True; nothing to do when no server runs.
    bool Stop();
    // The port listened on while the server runs, else 0.
    int ListeningPort() const { return m_port.load(std::memory_order_acquire); }

    // Counts the clients marked connected, for the status display. False, with
    // count unchanged, when the collection is busy (try again later).
    bool CountConnectedClients(int& count);

    // The GUI thread's poll: runs the clients' queued lines in turn, within
    // the bounds above, starting each poll with the client after the one
    // that started (or stopped) the last. Never waits for the server thread.
    void RunQueuedLines();

    // Makes the server thread look at its descriptors again.
    void Wake();

private:
    void Run();
    bool ShouldRun();
    // One pass over the descriptors poll() found ready; the clients to close go to closing.
    void ServeClients(const std::vector<pollfd>& fds, std::vector<cqlmServerMainClient*>& closing);
    bool ReceiveFrom(cqlmServerMainClient* client);
    int AddIdleClients(std::vector<cqlmServerMainClient*>& closing);
    void AcceptClients();
    void RemoveClient(cqlmServerMainClient* client);

    int m_wakeFd = -1; // eventfd
    std::atomic<int> m_port{0};
    std::vector<cqlmServerMainClient*> m_polled; // server thread: the clients of the last poll
    Clock::time_point m_acceptResumes{}; // server thread: no accept before, after a descriptor shortage
    int m_nextPolled = 0;                // GUI thread: where the next poll starts
};
