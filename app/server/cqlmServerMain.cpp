/*
 * Runs a TCP command server on its own thread while the GUI thread runs the received lines. Start
 * opens a non-blocking listening socket and an eventfd, then launches Run, which loops: it builds
 * a poll set of the eventfd, the listening socket and then one entry per client in m_polled order,
 * polls, serves the ready clients, closes failed, finished or idle ones and accepts new
 * connections. Stop clears KeepRunning under RunLock, writes the eventfd so poll returns, joins
 * the thread and only then closes the descriptors. Wake is how either thread interrupts a poll,
 * and RunQueuedLines is the GUI thread's try-lock, round-robin pass over the clients' queues.
 */
#include "cqlmServerMain.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The longest the server thread waits in poll() with no client near its time-out.
constexpr int LongestWaitMs = 1000;

// The message reads "what: " followed by the system's text for code.
void SetError(cqlmString& error, const char* what, int code) {
    std::string text = what;
    text += ": ";
    text += strerror(code);
    error.SetFromUtf8(text.c_str());
}

} // namespace

cqlmServerMain::~cqlmServerMain() {
    Stop();
}

bool cqlmServerMain::Start(int port, bool allowRemote) {
    // A second Start keeps the running server and its port and leaves LastError as it was.
    if (ServerThread.joinable())
        return true;
    LastError.Set(u"");
    if (port < 0 || port > 65535) {
        LastError.Set(u"The port number must lie between 1 and 65535.");
        return false;
    }
    // Non-blocking, so AcceptClients can loop until accept4 reports no waiting connection instead
    // of hanging.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SetError(LastError, "Could not create the listening socket", errno);
        return false;
    }
    const int one = 1;
    // Lets a restarted server bind the port while old connections of the previous one linger.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(allowRemote ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SetError(LastError, ("Could not listen on port " + std::to_string(port)).c_str(), errno);
        close(s);
        return false;
    }
    if (listen(s, 128) != 0) {
        SetError(LastError, ("Could not listen on port " + std::to_string(port)).c_str(), errno);
        close(s);
        return false;
    }
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose: Start(0, false) listens on some free port, which
    // ListeningPort then returns.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    // Becomes poll entry 0 of every round; any write to it by Wake makes poll return.
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        SetError(LastError, "Could not create the server's wake-up descriptor", errno);
        close(s);
        return false;
    }
    ListenSocket = s;
    m_wakeFd = wake;
    m_port.store(ntohs(address.sin_port), std::memory_order_release);
    // Written under RunLock because ShouldRun reads it under the same lock.
    RunLock.Enter();
    KeepRunning.store(1, std::memory_order_release);
    RunLock.Leave();
    Started.store(1, std::memory_order_release);
    // The thread starts last, so Run sees the descriptors and the flag already set.
    ServerThread = std::thread(&cqlmServerMain::Run, this);
    return true;
}

bool cqlmServerMain::Stop() {
    if (!ServerThread.joinable())
        return true;
    RunLock.Enter();
    KeepRunning.store(0, std::memory_order_release);
    RunLock.Leave();
    // Without the wake-up the thread could sit in poll for up to LongestWaitMs before seeing the
    // cleared flag.
    Wake();
    ServerThread.join();
    // Closed only now that no thread polls them.
    close(ListenSocket);
    ListenSocket = -1;
    close(m_wakeFd);
    m_wakeFd = -1;
    m_port.store(0, std::memory_order_release);
    Started.store(0, std::memory_order_release);
    return true;
}

void cqlmServerMain::Wake() {
    const int fd = m_wakeFd;
    // No descriptor when no server runs; writing then is skipped.
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can go wrong here.
    [[maybe_unused]] ssize_t ignored = write(fd, &one, sizeof one);
}

bool cqlmServerMain::CountConnectedClients(int& count) {
    // Never waits, so the status display is not held up by the server thread.
    if (!ClientsLock.TryEnter())
        return false;
    int n = 0;
    for (int i = 0; i < Clients.Count(); ++i) {
        if (Clients.Item(i)->Connected.load(std::memory_order_acquire))
            ++n;
    }
    ClientsLock.Leave();
    count = n;
    return true;
}

bool cqlmServerMain::ShouldRun() {
    RunLock.Enter();
    const bool run = KeepRunning.load(std::memory_order_acquire) != 0;
    RunLock.Leave();
    return run;
}

void cqlmServerMain::RunQueuedLines() {
    // Never waits: a busy collection or queue is served at the next poll.
    if (!ClientsLock.TryEnter())
        return;
    const int count = Clients.Count();
    if (count > 0) {
        const Clock::time_point deadline = Clock::now() + PollBudget;
        // The count may have shrunk since m_nextPolled was stored, hence the modulo.
        const int first = m_nextPolled % count;
        int next = first + 1;
        // Example with 3 clients and m_nextPolled 4: first is 1, the order is 1, 2, 0; with no
        // deadline hit the next poll starts at 2, and if the deadline passes at client 0 it starts
        // at 1.
        for (int k = 0; k < count; ++k) {
            const int i = (first + k) % count;
            Clients.Item(i)->ProcessQueue(MaxLinesPerPoll, deadline);
            if (Clock::now() >= deadline) {
                // The clients after this one go first at the next poll.
                next = i + 1;
                break;
            }
        }
        m_nextPolled = next % count;
    }
    ClientsLock.Leave();
}

void cqlmServerMain::AcceptClients() {
    // The listening socket is level-triggered, so every waiting connection is taken now until
    // accept4 would block.
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int s =
            accept4(ListenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors the connection stays waiting, and the
            // listening socket ready: look again a little later, not at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptResumes = Clock::now() + std::chrono::milliseconds(100);
            return;
        }
        // Read without ClientsLock, since only this thread changes the collection.
        if (Clients.Count() >= MaxClients) {
            // The client idle longest gives way to the new one.
            cqlmServerMainClient* idlest = Clients.Item(0);
            for (int i = 1; i < Clients.Count(); ++i) {
                if (Clients.Item(i)->LastActivity() < idlest->LastActivity())
                    idlest = Clients.Item(i);
            }
            // Deletes the client, closing its socket.
            RemoveClient(idlest);
        }
        auto* client = new cqlmServerMainClient(s, App);
        client->Server = this;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::string address = text;
        address += ':';
        address += std::to_string(ntohs(peer.sin_port));
        client->PeerAddress.SetFromUtf8(address.c_str());
        // The client is complete before it is added under the lock, so a GUI poll never meets a
        // half-made one.
        client->Connected.store(true, std::memory_order_release);
        ClientsLock.Enter();
        Clients.AddItem(client);
        ClientsLock.Leave();
    }
}

void cqlmServerMain::RemoveClient(cqlmServerMainClient* client) {
    // Lock order is ClientsLock, then QueueLock; while ClientsLock is held no GUI poll is working
    // on this client.
    ClientsLock.Enter();
    client->QueueLock.Enter();
    client->Connected.store(false, std::memory_order_release);
    client->QueueLock.Leave();
    for (int i = 0; i < Clients.Count(); ++i) {
        if (Clients.Item(i) == client) {
            Clients.Detach(i);
            break;
        }
    }
    ClientsLock.Leave();
    // Out of the collection, so the GUI thread can no longer reach it.
    delete client;
}

// Reads one buffer from the client; false when the connection must close.
bool cqlmServerMain::ReceiveFrom(cqlmServerMainClient* c) {
    unsigned char received[16384];
    for (;;) {
        const ssize_t n = recv(c->Socket, received, sizeof received, 0);
        // ReceiveBytes returns false when a line exceeds its limit, which closes the connection.
        if (n > 0)
            return c->ReceiveBytes(received, static_cast<size_t>(n));
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more to read right now, which is not an error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // Any other recv error ends the connection.
        if (n < 0)
            return false;
        // A line the other end did not finish is dropped.
        c->Connected.store(false, std::memory_order_release);
        c->InputEnded.store(true, std::memory_order_release);
        return true;
    }
}

void cqlmServerMain::ServeClients(const std::vector<pollfd>& fds,
                                  std::vector<cqlmServerMainClient*>& closing) {
    for (size_t k = 0; k < m_polled.size(); ++k) {
        cqlmServerMainClient* c = m_polled[k];
        // Entries 0 and 1 are the eventfd and the listening socket, so client k sits at k + 2, as
        // Run pushed them.
        const pollfd& p = fds[k + 2];
        const short revents = p.revents;
        bool open = !c->DropRequested() && !(revents & (POLLERR | POLLNVAL));
        const bool reading = (p.events & POLLIN) != 0;
        // Both directions gone: nothing more can be received or delivered.
        if ((revents & POLLHUP) && !reading)
            open = false;
        // A hang-up while reading still goes through recv, so the bytes left and the final
        // zero-length read are taken.
        if (open && reading && (revents & (POLLIN | POLLHUP)))
            open = ReceiveFrom(c);
        if (open && (revents & POLLOUT))
            open = c->FlushOutput();
        // Clients whose input ended go once every queued line is answered.
        const bool done =
            c->InputEnded.load(std::memory_order_acquire) && c->QueueEmpty() && !c->HasPendingOutput();
        if (!open || c->DropRequested() || done)
            closing.push_back(c);
    }
}

// Adds the clients idle for longer than the time-out to closing; the milliseconds
// until the next one would be, at most LongestWaitMs.
int cqlmServerMain::AddIdleClients(std::vector<cqlmServerMainClient*>& closing) {
    int waitMs = LongestWaitMs;
    // The floor of one second keeps a setting of 0 or below from closing every client at once.
    const auto limit = std::chrono::seconds(std::max(1, IdleTimeOutSeconds.load(std::memory_order_relaxed)));
    const Clock::time_point now = Clock::now();
    for (cqlmServerMainClient* c : m_polled) {
        // With a limit of 600 s and the last activity 599.2 s ago, left is 0.8 s; ceil gives 800
        // ms, so poll wakes in time to close the client.
        const Clock::duration left = c->LastActivity() + limit - now;
        if (left <= Clock::duration::zero()) {
            // Skipped if already listed, since RemoveClient deletes and a second entry would
            // delete it twice.
            if (std::find(closing.begin(), closing.end(), c) == closing.end())
                closing.push_back(c);
            continue;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        waitMs = static_cast<int>(std::min<int64_t>(waitMs, ms));
    }
    return waitMs;
}

void cqlmServerMain::Run() {
    std::vector<pollfd> fds;
    std::vector<cqlmServerMainClient*> closing;
    int waitMs = LongestWaitMs;
    while (ShouldRun()) {
        fds.clear();
        m_polled.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        // False during the pause after a descriptor shortage.
        const bool accepting = Clock::now() >= m_acceptResumes;
        // A negative descriptor is passed over by poll().
        fds.push_back({accepting ? ListenSocket : -1, POLLIN, 0});
        // Only this thread changes the collection, so it may read it unlocked.
        for (int i = 0; i < Clients.Count(); ++i) {
            cqlmServerMainClient* c = Clients.Item(i);
            const bool reading = !c->InputEnded.load(std::memory_order_relaxed) && !c->ReadPaused();
            short events = reading ? POLLIN : 0;
            if (c->HasPendingOutput())
                events |= POLLOUT;
            fds.push_back({c->Socket, events, 0});
            m_polled.push_back(c);
        }
        // While not accepting, the wait is capped at 100 ms so the listening socket rejoins the
        // poll set soon after the pause ends.
        const int ready = poll(fds.data(), fds.size(), accepting ? waitMs : std::min(waitMs, 100));
        // A real poll failure ends the loop; the clients are removed below.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading resets the eventfd counter, so the next poll blocks again.
            [[maybe_unused]] ssize_t ignored = read(m_wakeFd, &count, sizeof count);
        }
        // Checked again so Stop takes effect without serving another round.
        if (!ShouldRun())
            break;
        closing.clear();
        ServeClients(fds, closing);
        waitMs = AddIdleClients(closing);
        // Clients are closed before accepting, so their slots count as free when MaxClients is
        // checked.
        for (cqlmServerMainClient* c : closing)
            RemoveClient(c);
        // Accepted last, after the fds and m_polled entries for this round are no longer used; new
        // clients join the poll set next round.
        if (fds[1].revents & POLLIN)
            AcceptClients();
    }
    // On exit every remaining client is removed, which closes its socket.
    while (Clients.Count() > 0)
        RemoveClient(Clients.Item(Clients.Count() - 1));
}
