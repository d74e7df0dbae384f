#include "cqlmServerMainClient.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "cqlmServerMain.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

// Tag of a queued line that held a NUL byte. Its text would end at the NUL,
// and a path cut there names another file, so it is answered with an error
// and not run.
constexpr int TagHeldNul = 1;

} // namespace

cqlmServerMainClient::cqlmServerMainClient(int socket, cqlmzyvMorvaneApp* app) : Socket(socket), App(app) {
    ReceiveBuffer.SetSize(MaxLineBytes, false);
}

cqlmServerMainClient::~cqlmServerMainClient() {
    if (Socket >= 0)
        close(Socket);
}

void cqlmServerMainClient::ProcessQueue() {
    cqlmString reply;
    for (int i = 0; i < CommandQueue.Count(); ++i) {
        const cqlmString& line = *CommandQueue.Get(i);
        if (line.Tag() == TagHeldNul)
            reply = u"er cmd holds a NUL byte";
        else if (App != nullptr)
            App->ProcessCommandLine(line, reply);
        SendLine(reply);
    }
    CommandQueue.Clear();
    // A client whose input has ended goes once its lines are answered.
    if (InputEnded.load(std::memory_order_acquire) && Server != nullptr)
        Server->Wake();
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

bool cqlmServerMainClient::QueueEmpty() {
    QueueLock.Enter();
    const bool empty = CommandQueue.Count() == 0;
    QueueLock.Leave();
    return empty;
}

bool cqlmServerMainClient::FlushOutput() {
    SendLock.Enter();
    SendPending();
    SendLock.Leave();
    return !DropRequested();
}

void cqlmServerMainClient::QueueLine() {
    // Bytes are widened with sign extension, so every byte survives the trip.
    LineText.SetCapacity(m_lineLength + 1, false);
    char16_t* out = LineText.Buffer();
    for (int i = 0; i < m_lineLength; ++i)
        out[i] = cqlmString::WidenByte(static_cast<char>(ReceiveBuffer.data[i]));
    out[m_lineLength] = 0;
    const bool heldNul = std::memchr(ReceiveBuffer.data, 0, static_cast<size_t>(m_lineLength)) != nullptr;
    LineText.SetTag(heldNul ? TagHeldNul : 0);
    m_lineLength = 0;
    QueueLock.Enter();
    CommandQueue.Add(LineText);
    QueueLock.Leave();
}

bool cqlmServerMainClient::ReceiveBytes(const unsigned char* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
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
            return false;
        ReceiveBuffer.data[m_lineLength++] = b;
    }
    return true;
}
