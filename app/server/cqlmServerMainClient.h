#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "cqlmCriticalSection.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

class cqlmzyvMorvaneApp;
class cqlmServerMain;

// One connected command-server client.
//
// The server thread receives the client's bytes, splits them into lines and
// appends each line to CommandQueue under QueueLock. The GUI thread takes the
// queue under QueueLock (try-lock only), runs every line through the
// application's dispatcher and answers with SendLine.
//
// Replies never block: SendLine hands the bytes to the socket as far as it
// takes them at once and keeps the rest, which the server thread sends when
// the socket can take more. A client that stops reading while more than
// MaxPendingOutput bytes wait is dropped.
class cqlmServerMainClient {
public:
    static constexpr int SendBufferSize = 16396;
    // Longest line accepted, without its line end; a longer one ends the connection.
    static constexpr int MaxLineBytes = 16384;
    static constexpr size_t MaxPendingOutput = 4u * 1024u * 1024u;

    cqlmString Key;
    std::atomic<bool> Connected{false}; // set while the connection is open
    // The other end has finished sending: the lines already queued are still
    // run and answered, then the client goes.
    std::atomic<bool> InputEnded{false};
    cqlmDynamicArrayTemplate<unsigned char> ReceiveBuffer; // bytes of the line being received
    unsigned char SendBuffer[SendBufferSize];              // one piece of a reply, as bytes
    cqlmString PeerAddress;                                // "address:port" of the other end
    cqlmString LineText;                                   // scratch: a received line, widened
    int Socket = -1;                                       // owned; closed by the destructor
    cqlmzyvMorvaneApp* App = nullptr;
    cqlmServerMain* Server = nullptr; // woken when output waits; may be none
    cqlmCriticalSection SendLock;     // guards the output waiting to be sent
    cqlmStringArray CommandQueue;     // received lines, oldest first, without line ends
    cqlmCriticalSection QueueLock;    // whoever holds it may read or change CommandQueue

    cqlmServerMainClient(int socket, cqlmzyvMorvaneApp* app);
    ~cqlmServerMainClient();
    cqlmServerMainClient(const cqlmServerMainClient&) = delete;
    cqlmServerMainClient& operator=(const cqlmServerMainClient&) = delete;

    // Runs and empties the queue; the caller holds QueueLock.
    void ProcessQueue();
    // Sends one reply line: the low byte of each character, then LF and CR.
    // Always true.
    bool SendLine(const cqlmString& text);

    // ---- the server thread's side
    // Splits received bytes into lines (LF, CR LF, LF CR or a lone CR end a
    // line) and queues each one. False when a line grows beyond MaxLineBytes.
    bool ReceiveBytes(const unsigned char* data, size_t count);
    bool HasPendingOutput();
    bool QueueEmpty();
    // Sends what the socket takes now; false when the connection failed.
    bool FlushOutput();
    // Set when the client must be dropped (its output overflowed or failed).
    bool DropRequested() const { return m_dropRequested.load(std::memory_order_acquire); }

private:
    // Both with SendLock held.
    void QueueOutput(const unsigned char* bytes, size_t count);
    bool SendPending();
    void QueueLine();

    int m_lineLength = 0;        // bytes of ReceiveBuffer in use
    unsigned char m_lineEnd = 0; // CR or LF that ended the last line, until its partner is seen
    std::string m_pendingOutput; // bytes not yet taken by the socket, from m_outputSent on
    size_t m_outputSent = 0;
    std::atomic<bool> m_dropRequested{false};
};
