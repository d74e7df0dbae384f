// A command-line client of the command server on the loopback address, for
// the window tests.
#pragma once

#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tcptest {

inline constexpr int kWaitMs = 30000;

// A port nobody listens on now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A command-line client on the loopback address. Reading never blocks: the
// test's event loop must keep running the poll meanwhile.
class Client {
public:
    explicit Client(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Client() { close(m_fd); }
    bool Connected() const { return m_connected; }

    void Send(const std::string& lines) {
        size_t sent = 0;
        while (sent < lines.size()) {
            const ssize_t n = send(m_fd, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
    // Bytes have arrived that no Reply has read yet; never waits.
    bool HasInput() {
        char byte = 0;
        return !m_input.empty() || recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // The next reply line (replies end with LF CR), waiting with the event loop running.
    std::string Reply() {
        std::string line;
        const bool got = QTest::qWaitFor(
            [&] {
                char buffer[4096];
                ssize_t n;
                while ((n = recv(m_fd, buffer, sizeof buffer, 0)) > 0)
                    m_input.append(buffer, size_t(n));
                const size_t end = m_input.find("\n\r");
                if (end == std::string::npos)
                    return false;
                line = m_input.substr(0, end);
                m_input.erase(0, end + 2);
                return true;
            },
            kWaitMs);
        return got ? line : "(no reply)";
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_input;
};

} // namespace tcptest
