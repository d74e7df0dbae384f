#include "cqlmServerMainClient.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "cqlmServerMain.h"
#include "cqlmzyvMorvaneApp.h"

cqlmServerMainClient::cqlmServerMainClient(int socket, cqlmzyvMorvaneApp* app) : Socket(socket), App(app) {
    ReceiveBuffer.SetSize(MaxLineBytes, false);
    NoteActivity();
}

cqlmServerMainClient::~cqlmServerMainClient() {
    if (Socket >= 0)
        close(Socket);
}

int cqlmServerMainClient::ProcessQueue(int maxLines, Clock::time_point deadline) {
    if (m_taken.empty()) {
        if (!QueueLock.TryEnter())
            return 0;
        m_taken.swap(CommandQueue);
        QueueLock.Leave();
    }
    int run = 0;
    while (!m_taken.empty() && run < maxLines) {
        const std::string bytes = std::move(m_taken.front());
        m_taken.pop_front();
        RunLine(bytes);
        m_waitingBytes.fetch_sub(bytes.size());
        m_waitingLines.fetch_sub(1);
        ++run;
        if (Clock::now() >= deadline)
            break;
    }
    // A client that was not read, or whose input has ended, may now be read or go.
    if (run > 0 && Server != nullptr && (m_readPaused.load() || InputEnded.load(std::memory_order_acquire)))
        Server->Wake();
    return run;
}

void cqlmServerMainClient::RunLine(const std::string& bytes) {
    cqlmString reply;
    // Its text would end at the NUL, and a path cut there names another file,
    // so such a line is answered with an error and not run.
    if (bytes.find('\0') != std::string::npos) {
        reply = u"er cmd holds a NUL byte";
    } else if (App != nullptr) {
        // Bytes are widened with sign extension, so every byte survives the trip.
        const int length = static_cast<int>(bytes.size());
        LineText.SetCapacity(length + 1, false);
        char16_t* out = LineText.Buffer();
        for (int i = 0; i < length; ++i)
            out[i] = cqlmString::WidenByte(bytes[static_cast<size_t>(i)]);
        out[length] = 0;
        App->ProcessCommandLine(LineText, reply);
    }
    SendLine(reply);
}

bool cqlmServerMainClient::SendLine(const cqlmString& text) {
    // Assembled in pieces of the send buffer, so a reply of any length goes out whole.
    const char16_t* p = text.c_str();
    SendLock.Enter();
    int used = 0;
    for (; *p != 0; ++p) {
        SendBuffer[used++] = static_cast<unsigned char>(*p & 0xFF);
        if (used == SendBufferSize) {
            QueueOutput(SendBuffer, used);
            used = 0;
        }
    }
    if (used + 2 > SendBufferSize) {
        QueueOutput(SendBuffer, used);
        used = 0;
    }
    SendBuffer[used++] = 10;
    SendBuffer[used++] = 13;
    QueueOutput(SendBuffer, used);
    const bool waiting = SendPending();
    SendLock.Leave();
    if ((waiting || DropRequested()) && Server != nullptr)
        Server->Wake();
    return true;
}

void cqlmServerMainClient::QueueOutput(const unsigned char* bytes, size_t count) {
    if (m_dropRequested.load(std::memory_order_relaxed))
        return;
    if (m_pendingOutput.size() - m_outputSent + count > MaxPendingOutput) {
        // The other end has stopped reading; give up on it.
        m_pendingOutput.clear();
        m_outputSent = 0;
        m_dropRequested.store(true, std::memory_order_release);
        return;
    }
    m_pendingOutput.append(reinterpret_cast<const char*>(bytes), count);
}

// True when bytes are still waiting for the socket.
bool cqlmServerMainClient::SendPending() {
    while (m_outputSent < m_pendingOutput.size()) {
        const ssize_t n = send(Socket, m_pendingOutput.data() + m_outputSent,
                               m_pendingOutput.size() - m_outputSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outputSent += static_cast<size_t>(n);
            NoteActivity();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The connection failed; what waits can never be delivered.
        m_pendingOutput.clear();
        m_outputSent = 0;
        m_dropRequested.store(true, std::memory_order_release);
        return false;
    }
    if (m_outputSent == m_pendingOutput.size()) {
        m_pendingOutput.clear();
        m_outputSent = 0;
        return false;
    }
    // Drop what has gone once it is the larger part, so the buffer does not creep.
    if (m_outputSent > 65536 && m_outputSent * 2 > m_pendingOutput.size()) {
        m_pendingOutput.erase(0, m_outputSent);
        m_outputSent = 0;
    }
    return true;
}

bool cqlmServerMainClient::HasPendingOutput() {
    SendLock.Enter();
    const bool pending = m_outputSent < m_pendingOutput.size();
    SendLock.Leave();
    return pending;
}

bool cqlmServerMainClient::ReadPaused() {
    // Raised before the counts are read, so that a GUI thread lowering them
    // either is seen here or sees the flag and wakes the server.
    m_readPaused.store(true);
    SendLock.Enter();
    const size_t unsent = m_pendingOutput.size() - m_outputSent;
    SendLock.Leave();
    const bool paused = m_waitingLines.load() >= MaxWaitingLines ||
                        m_waitingBytes.load() >= MaxWaitingBytes || unsent >= MaxUnsentWhileReading;
    if (!paused)
        m_readPaused.store(false);
    return paused;
}

bool cqlmServerMainClient::FlushOutput() {
    SendLock.Enter();
    SendPending();
    SendLock.Leave();
    return !DropRequested();
}

void cqlmServerMainClient::QueueLine() {
    m_received.emplace_back(reinterpret_cast<const char*>(ReceiveBuffer.data),
                            static_cast<size_t>(m_lineLength));
    m_waitingBytes.fetch_add(static_cast<size_t>(m_lineLength));
    m_waitingLines.fetch_add(1);
    m_lineLength = 0;
}

// Moves the received lines to the queue; only pointers change hands under the lock.
void cqlmServerMainClient::HandOverLines() {
    if (m_received.empty())
        return;
    QueueLock.Enter();
    if (CommandQueue.empty()) {
        CommandQueue.swap(m_received);
    } else {
        for (std::string& line : m_received)
            CommandQueue.push_back(std::move(line));
    }
    QueueLock.Leave();
    m_received.clear();
}

bool cqlmServerMainClient::ReceiveBytes(const unsigned char* data, size_t count) {
    if (count > 0)
        NoteActivity();
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
        const unsigned char b = data[i];
        if (b == 10 || b == 13) {
            // The partner of the byte that ended the previous line belongs to that line end.
            if (m_lineEnd != 0 && m_lineEnd != b && m_lineLength == 0) {
                m_lineEnd = 0;
                continue;
            }
            m_lineEnd = b;
            QueueLine();
            continue;
        }
        m_lineEnd = 0;
        if (m_lineLength >= MaxLineBytes)
            fits = false;
        else
            ReceiveBuffer.data[m_lineLength++] = b;
    }
    HandOverLines();
    return fits;
}
