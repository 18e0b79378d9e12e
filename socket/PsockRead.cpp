#include "socket/Psock.h"

#include "platform/Pump.h"
#include "socket/PsockPrivate.h"

#include <QObject>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>
#include <utility>

// TPowersock: reading lines, bytes and whole replies, and the command/reply transaction.
//
// Input is received into the client's own buffer, as much as is there at once, and lines are
// handed out from it: a reply of four lines that arrives in one piece costs one receive, not a
// look and a take per line. What comes after a line waits in the buffer for the next call; what
// comes after the reply that lets TLS begin is handed to the TLS session as its first input, so
// that no byte the server sent after that reply is taken as plain text.

using namespace psock;

// ---------------------------------------------------------------------------------------------
// The read buffer

ptrdiff_t TPowersock::ReceiveInput() {
    if (FInputBegin > 0) {
        std::memmove(FInput.get(), FInput.get() + FInputBegin, Buffered());
        FInputEnd -= FInputBegin;
        FInputBegin = 0;
    }
    const ptrdiff_t n = RecvSocket(FInput.get() + FInputEnd, TransferBufferSize - FInputEnd, 0);
    if (n > 0) FInputEnd += static_cast<size_t>(n);
    AnnounceBufferedInput();
    return n;
}

std::string TPowersock::TakeInput(size_t count) {
    std::string taken(FInput.get() + FInputBegin, count);
    FInputBegin += count;
    if (FInputBegin == FInputEnd) FInputBegin = FInputEnd = 0;
    AnnounceBufferedInput();
    return taken;
}

void TPowersock::DropInput() {
    FInputBegin = FInputEnd = 0;
}

// Only for a listener: the SMTP conversation does not listen, and a wake-up per reply would cost
// it more than the buffer saves.
void TPowersock::AnnounceBufferedInput() {
    if (!OnDataReady || FBufferAnnouncePosted || Pending() == 0) return;
    FBufferAnnouncePosted = true;
    const unsigned generation = FSocketGeneration;
    QMetaObject::invokeMethod(
        FWindow.get(),
        [this, generation] {
            FBufferAnnouncePosted = false;
            if (generation == FSocketGeneration && Pending() > 0) SocketEvent(FD_READ, 0);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Lines and bytes

// A line ends at its LF; whatever follows it stays buffered for the next call. Lines of up to
// TransferBufferSize bytes (LF included) are read whole. A longer line is not cut into pieces
// that would pass for lines of their own (a reply number read from the middle of a line, the rest
// taken for the next reply): it is read on to its LF and dropped, so the next ReadLn starts at
// the next line, and the call fails with ESockError "Socket readln line too long". Memory stays
// bounded by the buffer however long the line is; the time-out and Abort still end the wait.
std::string TPowersock::ReadLn() {
    StatusMessage(tlCalls, "ReadLn");
    return TimedWait([this] { return TakeLine(); });
}

std::string TPowersock::TakeLine() {
    // A line not handed out (the peer closed, the wait was aborted, the receive failed) is lost
    // with the bytes already taken of it, and the connection goes on from whatever comes next.
    struct TakingLine {
        TPowersock& owner;
        explicit TakingLine(TPowersock& o) : owner(o) { owner.FTakingLine = true; }
        ~TakingLine() {
            if (owner.FTakingLine) owner.DropInput();
            owner.FTakingLine = false;
        }
    } taking(*this);
    bool overlong = false;
    for (;;) {
        const char* start = FInput.get() + FInputBegin;
        if (const void* lf = std::memchr(start, '\n', Buffered())) {
            FTakingLine = false; // what follows the line waits to be read
            std::string line = TakeInput(static_cast<size_t>(static_cast<const char*>(lf) - start) + 1);
            if (overlong) throw EProtocolError("Socket readln line too long");
            return line;
        }
        if (Buffered() == TransferBufferSize) {
            overlong = true;
            DropInput();
        }
        const size_t before = Buffered();
        const ptrdiff_t n = ReceiveInput();
        if (n == 0) return std::string(); // the peer has closed
        bool progress = false;
        if (n < 0) {
            LastErrorNo = WSAGetLastError();
            if (LastErrorNo == WSAENOTCONN) {
                if (CancelRequested) break;
                return std::string(); // the socket was closed under us
            }
            ErrorManager(WSAEWOULDBLOCK);
        } else if (std::memchr(FInput.get() + before, '\n', static_cast<size_t>(n))) {
            continue; // the line is complete: hand it out before anything else is looked at
        } else {
            progress = true;
        }
        if (CancelRequested) break;
        // Block only when there was nothing to take; more input may already be waiting.
        if (progress)
            ProcessMessages();
        else
            WaitMessage();
        if (CancelRequested) break;
    }
    RaiseAborted("Socket readln aborted");
}

std::string TPowersock::Read(uint16_t Count) {
    StatusMessage(tlCalls, "Read( " + std::to_string(Count) + " )");
    if (Count == 0) {
        // What is there: what was read before and what one receive finds now.
        if (ReceiveInput() < 0 && Buffered() == 0) ErrorManager(WSAEWOULDBLOCK);
        return TakeInput(Buffered());
    }
    // Count is below the buffer's size: all of it fits.
    while (Buffered() < Count) {
        const ptrdiff_t n = ReceiveInput();
        if (n == 0) return std::string(); // the peer has closed first: the rest will never come
        if (n > 0) continue;
        ErrorManager(WSAEWOULDBLOCK);
        if (CancelRequested) break;
        WaitMessage();
        if (CancelRequested) break;
    }
    // What was received stays buffered when the wait is cancelled.
    if (CancelRequested) {
        CancelRequested = false;
        throw EAbortError("Socket send aborted");
    }
    return TakeInput(Count);
}

bool TPowersock::DataAvailable() {
    StatusMessage(tlCalls, "Data Available");
    if (Pending() > 0) return true;
    char byte = 0;
    return RecvSocket(&byte, 1, MSG_PEEK) >= 1;
}

void TPowersock::ClearInput() {
    StatusMessage(tlCalls, "Clearing Input");
    DropInput();
    ReceiveInput();
    DropInput();
}

// ---------------------------------------------------------------------------------------------
// Whole replies and transactions

TReply TPowersock::ReadReply() {
    StatusMessage(tlCalls, "ReadLn");
    // One time-out for the whole reply, however many lines it has.
    return TimedWait([this] {
        try {
            TReply reply;
            size_t bytes = 0;
            for (;;) {
                std::string line = TakeLine();
                if (line.empty()) RaiseLost();
                bytes += line.size();
                if (reply.Lines.size() == MaxReplyLines || bytes > MaxReplyBytes)
                    throw EProtocolError("Protocol error: reply too long");
                bool last = false;
                const int code = ReplyLineCode(line, last);
                if (code < 0) throw EProtocolError("Protocol error: malformed reply");
                if (!reply.Lines.empty() && code != reply.Code)
                    throw EProtocolError("Protocol error: reply lines with different codes");
                reply.Code = code;
                reply.Lines.push_back(std::move(line));
                if (last) return reply;
            }
        } catch (const ESockError&) {
            // Whatever the peer meant, its replies and our commands are out of step now.
            DropConnection();
            throw;
        }
    });
}

std::string TPowersock::Transaction(const std::string& Command) {
    bool written = false;
    return Transaction(Command, written);
}

std::string TPowersock::Transaction(const std::string& Command, bool& written) {
    StatusMessage(tlCalls, "Transaction");
    ReplyNumber = 0;
    try {
        RefuseUnaskedInput();
        Writeln(Command);
    } catch (const ESockError&) {
        DropConnection();
        throw;
    }
    written = true;
    return TakeReply();
}

std::string TPowersock::TakeReply() {
    ReplyNumber = 0;
    SetLastReply(ReadReply());
    for (const std::string& line : FReply.Lines) StatusMessage(tlReplies, line);
    return FReply.Lines.back();
}

void TPowersock::SetLastReply(TReply reply) {
    FReply = std::move(reply);
    LastReply = FReply.Lines.front();
    ReplyNumber = static_cast<int16_t>(FReply.Code);
}

void TPowersock::RefuseUnaskedInput() {
    // Every reply so far has been read whole, and commands go one at a time (or in a group whose
    // replies are all read): input that is already waiting, in the buffer or in the socket, was
    // sent unasked, and would be taken for the answer to the next command.
    // The socket's is counted without receiving, so that a reset waiting on the socket is left
    // for the next send or read to report as what it is.
    // Under TLS the socket may hold records that are not data (a session ticket): only what
    // the session decrypts counts there.
    if (!Connected) return;
    bool waiting = Buffered() > 0;
    if (!waiting && TlsActive()) {
        char byte = 0;
        waiting = RecvSocket(&byte, 1, MSG_PEEK) > 0;
    } else if (!waiting) {
        int pending = 0;
        waiting = ::ioctl(SocketHandle, FIONREAD, &pending) == 0 && pending > 0;
    }
    if (waiting) throw EProtocolError("Protocol error: reply without a command");
}

void TPowersock::WriteCommands(const std::string& Commands) {
    StatusMessage(tlCalls, "WriteCommands");
    try {
        RefuseUnaskedInput();
        StatusMessage(tlTransfers, "Sending Buffer");
        const std::string_view all = Commands;
        SendTimed(&all, 1);
    } catch (const ESockError&) {
        DropConnection();
        throw;
    }
}

void TPowersock::RaiseLost() {
    if (FResetNotified) throw EConnectionReset(SocketErrorStr(WSAECONNRESET));
    throw EConnectionClosed("Connection closed by server");
}

void TPowersock::DropConnection() {
    if (!Connected) return;
    try {
        RequestCloseSocket();
    } catch (...) {
        // Closed either way; the failure that led here is the one to report.
    }
}
