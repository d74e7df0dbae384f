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
    if (ServerThread.joinable())
        return true;
    LastError.Set(u"");
    if (port < 0 || port > 65535) {
        LastError.Set(u"The port number must lie between 1 and 65535.");
        return false;
    }
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SetError(LastError, "Could not create the listening socket", errno);
        return false;
    }
    const int one = 1;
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
    if (listen(s, 16) != 0) {
        SetError(LastError, ("Could not listen on port " + std::to_string(port)).c_str(), errno);
        close(s);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        SetError(LastError, "Could not create the server's wake-up descriptor", errno);
        close(s);
        return false;
    }
    ListenSocket = s;
    m_wakeFd = wake;
    m_port.store(ntohs(address.sin_port), std::memory_order_release);
    RunLock.Enter();
    KeepRunning.store(1, std::memory_order_release);
    RunLock.Leave();
    Started.store(1, std::memory_order_release);
    ServerThread = std::thread(&cqlmServerMain::Run, this);
    return true;
}

bool cqlmServerMain::Stop() {
    if (!ServerThread.joinable())
        return true;
    RunLock.Enter();
    KeepRunning.store(0, std::memory_order_release);
    RunLock.Leave();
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
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can go wrong here.
    [[maybe_unused]] ssize_t ignored = write(fd, &one, sizeof one);
}

bool cqlmServerMain::CountConnectedClients(int& count) {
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

void cqlmServerMain::AcceptClients() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int s =
            accept4(ListenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // nothing more waiting (or a passing shortage of descriptors)
        }
        if (Clients.Count() >= MaxClients) {
            close(s);
            continue;
        }
        auto* client = new cqlmServerMainClient(s, App);
        client->Server = this;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::string address = text;
        address += ':';
        address += std::to_string(ntohs(peer.sin_port));
        client->PeerAddress.SetFromUtf8(address.c_str());
        client->Connected.store(true, std::memory_order_release);
        ClientsLock.Enter();
        Clients.AddItem(client);
        ClientsLock.Leave();
    }
}

void cqlmServerMain::RemoveClient(cqlmServerMainClient* client) {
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

void cqlmServerMain::Run() {
    std::vector<pollfd> fds;
    std::vector<cqlmServerMainClient*> polled;
    std::vector<cqlmServerMainClient*> closing;
    unsigned char received[16384];
    while (ShouldRun()) {
        fds.clear();
        polled.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        fds.push_back({ListenSocket, POLLIN, 0});
        // Only this thread changes the collection, so it may read it unlocked.
        for (int i = 0; i < Clients.Count(); ++i) {
            cqlmServerMainClient* c = Clients.Item(i);
            short events = c->InputEnded.load(std::memory_order_relaxed) ? 0 : POLLIN;
            if (c->HasPendingOutput())
                events |= POLLOUT;
            fds.push_back({c->Socket, events, 0});
            polled.push_back(c);
        }
        const int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = read(m_wakeFd, &count, sizeof count);
        }
        if (!ShouldRun())
            break;
        closing.clear();
        for (size_t k = 0; ready > 0 && k < polled.size(); ++k) {
            cqlmServerMainClient* c = polled[k];
            const short revents = fds[k + 2].revents;
            bool open = !c->DropRequested() && !(revents & (POLLERR | POLLNVAL));
            // Both directions gone: nothing more can be received or delivered.
            if ((revents & POLLHUP) && c->InputEnded.load(std::memory_order_relaxed))
                open = false;
            if (open && (revents & (POLLIN | POLLHUP)) && !c->InputEnded.load(std::memory_order_relaxed)) {
                for (;;) {
                    const ssize_t n = recv(c->Socket, received, sizeof received, 0);
                    if (n > 0) {
                        if (!c->ReceiveBytes(received, static_cast<size_t>(n))) {
                            open = false;
                            break;
                        }
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (n == 0) {
                        // A line the other end did not finish is dropped.
                        c->Connected.store(false, std::memory_order_release);
                        c->InputEnded.store(true, std::memory_order_release);
                    } else {
                        open = false;
                    }
                    break;
                }
            }
            if (open && (revents & POLLOUT))
                open = c->FlushOutput();
            if (!open || c->DropRequested())
                closing.push_back(c);
        }
        // Clients whose input ended go once every queued line is answered.
        for (cqlmServerMainClient* c : polled) {
            if (c->InputEnded.load(std::memory_order_acquire) && c->QueueEmpty() && !c->HasPendingOutput() &&
                std::find(closing.begin(), closing.end(), c) == closing.end())
                closing.push_back(c);
        }
        for (cqlmServerMainClient* c : closing)
            RemoveClient(c);
        if (fds[1].revents & POLLIN)
            AcceptClients();
    }
    while (Clients.Count() > 0)
        RemoveClient(Clients.Item(Clients.Count() - 1));
}
