#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "cqlmCriticalSection.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"

class cqlmzyvMorvaneApp;
class cqlmServerMain;

// One connected command-server client.
//
// The server thread receives the client's bytes, splits them into lines and
// hands them over to CommandQueue under QueueLock. The GUI thread takes the
// queue under QueueLock (try-lock only), runs the lines through the
// application's dispatcher, a bounded number per poll, and answers with
// SendLine. Lines are moved, never copied, while the lock is held, so neither
// thread keeps the other waiting for long.
//
// A client whose lines or unsent replies pile up is not read until they have
// gone down again (see ReadPaused), so one client costs a bounded amount of
// memory and work however fast it sends.
//
// Replies never block: SendLine hands the bytes to the socket as far as it
// takes them at once and keeps the rest, which the server thread sends when
// the socket can take more. A client that stops reading while more than
// MaxPendingOutput bytes wait is dropped.
class cqlmServerMainClient {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int SendBufferSize = 16396;
    // Longest line accepted, without its line end; a longer one ends the connection.
    static constexpr int MaxLineBytes = 16384;
    static constexpr size_t MaxPendingOutput = 4u * 1024u * 1024u;
    // The client is not read while this many lines, or bytes of lines, wait
    // to be run, or while this many bytes of replies wait for the socket.
    static constexpr size_t MaxWaitingLines = 4096;
    static constexpr size_t MaxWaitingBytes = 256u * 1024u;
    static constexpr size_t MaxUnsentWhileReading = 256u * 1024u;

    cqlmString Key;
    std::atomic<bool> Connected{false}; // set while the connection is open
    // The other end has finished sending: the lines already queued are still
    // run and answered, then the client goes.
    std::atomic<bool> InputEnded{false};
    cqlmDynamicArrayTemplate<unsigned char> ReceiveBuffer; // bytes of the line being received
    unsigned char SendBuffer[SendBufferSize];              // one piece of a reply, as bytes
    cqlmString PeerAddress;                                // "address:port" of the other end
    cqlmString LineText;                                   // scratch of the GUI thread: a line, widened
    int Socket = -1;                                       // owned; closed by the destructor
    cqlmzyvMorvaneApp* App = nullptr;
    cqlmServerMain* Server = nullptr; // woken when output waits; may be none
    cqlmCriticalSection SendLock;     // guards the output waiting to be sent
    // Received lines as bytes, oldest first, without line ends.
    std::deque<std::string> CommandQueue;
    cqlmCriticalSection QueueLock; // whoever holds it may read or change CommandQueue

    cqlmServerMainClient(int socket, cqlmzyvMorvaneApp* app);
    ~cqlmServerMainClient();
    cqlmServerMainClient(const cqlmServerMainClient&) = delete;
    cqlmServerMainClient& operator=(const cqlmServerMainClient&) = delete;

    // ---- the GUI thread's side
    // Takes the queued lines when QueueLock is free (never waits for it) and
    // runs at most maxLines of what it has taken, stopping early once the
    // deadline has passed; the rest wait for the next call. The lines run.
    int ProcessQueue(int maxLines, Clock::time_point deadline);
    // Sends one reply line: the low byte of each character, then LF and CR.
    // Always true.
    bool SendLine(const cqlmString& text);

    // ---- the server thread's side
    // Splits received bytes into lines (LF, CR LF, LF CR or a lone CR end a
    // line) and queues each one. False when a line grows beyond MaxLineBytes.
    bool ReceiveBytes(const unsigned char* data, size_t count);
    bool HasPendingOutput();
    // No line waits to be run, neither queued nor taken by the GUI thread.
    bool QueueEmpty() const { return m_waitingLines.load(std::memory_order_acquire) == 0; }
    // Too much waits to read more from the client; the GUI thread wakes the
    // server once it has run some of the client's lines.
    bool ReadPaused();
    // Sends what the socket takes now; false when the connection failed.
    bool FlushOutput();
    // Set when the client must be dropped (its output overflowed or failed).
    bool DropRequested() const { return m_dropRequested.load(std::memory_order_acquire); }
    // When the client last sent a byte or took one of its replies.
    Clock::time_point LastActivity() const {
        return Clock::time_point(Clock::duration(m_lastActivity.load(std::memory_order_acquire)));
    }
    void NoteActivity() {
        m_lastActivity.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }

private:
    // Both with SendLock held.
    void QueueOutput(const unsigned char* bytes, size_t count);
    bool SendPending();
    void QueueLine();
    void HandOverLines();
    void RunLine(const std::string& bytes);

    int m_lineLength = 0;               // bytes of ReceiveBuffer in use
    unsigned char m_lineEnd = 0;        // CR or LF that ended the last line, until its partner is seen
    std::deque<std::string> m_received; // server thread: lines not yet handed to CommandQueue
    std::deque<std::string> m_taken;    // GUI thread: lines taken from CommandQueue, not yet run
    // Lines and their bytes received and not yet run, wherever they wait.
    std::atomic<size_t> m_waitingLines{0};
    std::atomic<size_t> m_waitingBytes{0};
    std::atomic<bool> m_readPaused{false};
    std::string m_pendingOutput; // bytes not yet taken by the socket, from m_outputSent on
    size_t m_outputSent = 0;
    std::atomic<bool> m_dropRequested{false};
    std::atomic<Clock::rep> m_lastActivity{0};
};
