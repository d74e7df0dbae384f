#pragma once

#include <atomic>
#include <thread>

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
class cqlmServerMain {
public:
    // More connections than this are closed as soon as they are accepted.
    static constexpr int MaxClients = 64;

    cqlmCollectionTemplate<cqlmServerMainClient> Clients;
    std::thread ServerThread;        // joinable while a server thread exists
    cqlmCriticalSection ClientsLock; // guards the client collection
    int ListenSocket = -1;
    cqlmCriticalSection RunLock;     // guards KeepRunning
    std::atomic<int> Started{0};     // non-zero while the server runs
    std::atomic<int> KeepRunning{0}; // the server thread runs while it is non-zero
    cqlmzyvMorvaneApp* App = nullptr;
    cqlmString LastError; // why the last Start failed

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

    // Makes the server thread look at its descriptors again.
    void Wake();

private:
    void Run();
    bool ShouldRun();
    void AcceptClients();
    void RemoveClient(cqlmServerMainClient* client);

    int m_wakeFd = -1; // eventfd
    std::atomic<int> m_port{0};
};
