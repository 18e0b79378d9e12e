#include "socket/Psock.h"

#include "platform/Pump.h"
#include "socket/PsockPrivate.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>
#include <string_view>
#include <utility>

// TPowersock: reading lines, bytes and whole replies, and the command/reply transaction.

using namespace psock;

// ---------------------------------------------------------------------------------------------
// Lines and bytes

// A line is taken from the socket up to its LF; whatever follows stays in the socket. Lines of up
// to TransferBufferSize bytes (LF included) are read whole. A longer line is not cut into pieces
// that would pass for lines of their own (a reply number read from the middle of a line, the rest
// taken for the next reply): it is read on to its LF and dropped, so the next ReadLn starts at
// the next line, and the call fails with ESockError "Socket readln line too long". Memory stays
// bounded by the buffer however long the line is; the time-out and Abort still end the wait.
std::string TPowersock::ReadLn() {
    StatusMessage(tlCalls, "ReadLn");
    return TimedWait([this] { return TakeLine(); });
}

std::string TPowersock::TakeLine() {
    std::string result;
    size_t taken = 0;
    bool overlong = false;
    do {
        if (taken == TransferBufferSize) {
            overlong = true;
            taken = 0;
            result.clear();
        }
        char* room = TransferBuffer.get() + taken;
        const ptrdiff_t n = RecvSocket(room, TransferBufferSize - taken, MSG_PEEK);
        if (n == 0) return std::string(); // the peer has closed
        bool progress = false;
        if (n < 0) {
            LastErrorNo = WSAGetLastError();
            if (LastErrorNo == WSAENOTCONN) {
                if (CancelRequested) break;
                return std::string(); // the socket was closed under us
            }
            ErrorManager(WSAEWOULDBLOCK);
        } else if (const void* lf = std::memchr(room, '\n', static_cast<size_t>(n))) {
            const auto length = static_cast<size_t>(static_cast<const char*>(lf) - room) + 1;
            RecvSocket(room, length, 0);
            if (overlong) throw EProtocolError("Socket readln line too long");
            result.append(room, length);
            return result;
        } else {
            RecvSocket(room, static_cast<size_t>(n), 0);
            if (!overlong) result.append(room, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            progress = true;
        }
        if (CancelRequested) break;
        // Block only when there was nothing to take; more input may already be waiting.
        if (progress)
            ProcessMessages();
        else
            WaitMessage();
    } while (!CancelRequested);
    RaiseAborted("Socket readln aborted");
}

std::string TPowersock::Read(uint16_t Count) {
    StatusMessage(tlCalls, "Read( " + std::to_string(Count) + " )");
    char* buffer = TransferBuffer.get();
    size_t count = Count;
    if (count == 0) {
        const ptrdiff_t n = RecvSocket(buffer, TransferBufferSize, MSG_PEEK);
        if (n < 0) {
            ErrorManager(WSAEWOULDBLOCK);
            return std::string();
        }
        count = static_cast<size_t>(n);
    } else if (TlsActive()) {
        // Decrypted input comes a record at a time, and a peek sees one record only: the bytes
        // are taken as they come (so an abort loses what was taken of them).
        size_t received = 0;
        while (received < count) {
            const ptrdiff_t n = RecvSocket(buffer + received, count - received, 0);
            if (n == 0) return std::string();
            if (n > 0) {
                received += static_cast<size_t>(n);
                continue;
            }
            ErrorManager(WSAEWOULDBLOCK);
            if (CancelRequested) break;
            WaitMessage();
            if (CancelRequested) break;
        }
        if (!CancelRequested) return std::string(buffer, received);
    } else {
        // Readiness only when Count bytes are there (or the peer has closed), so that input that
        // is pending but not yet enough does not wake the wait again and again.
        int lowWater = static_cast<int>(count);
        ::setsockopt(SocketHandle, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
        struct Restore {
            int fd;
            ~Restore() {
                const int one = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
            }
        } restore{SocketHandle};
        for (;;) {
            const ptrdiff_t n = RecvSocket(buffer, count, MSG_PEEK);
            if (n == 0) return std::string();
            if (n < 0)
                ErrorManager(WSAEWOULDBLOCK);
            else if (static_cast<size_t>(n) >= count)
                break;
            else if (PeerHasClosed())
                return std::string(); // the rest will never come
            if (CancelRequested) break;
            WaitMessage();
            if (CancelRequested) break;
        }
    }
    if (CancelRequested) {
        CancelRequested = false;
        throw EAbortError("Socket send aborted");
    }
    size_t received = 0;
    while (received < count) {
        const ptrdiff_t n = RecvSocket(buffer + received, count - received, 0);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    return std::string(buffer, received);
}

bool TPowersock::DataAvailable() {
    StatusMessage(tlCalls, "Data Available");
    char byte = 0;
    return RecvSocket(&byte, 1, MSG_PEEK) >= 1;
}

void TPowersock::ClearInput() {
    StatusMessage(tlCalls, "Clearing Input");
    std::vector<char> scratch(TransferBufferSize);
    RecvSocket(scratch.data(), scratch.size(), 0);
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
    // replies are all read): input that is already waiting was sent unasked, and would be taken
    // for the answer to the next command.
    // Counted without receiving, so that a reset waiting on the socket is left
    // for the next send or read to report as what it is.
    // Under TLS the socket may hold records that are not data (a session ticket): only what
    // the session decrypts counts there.
    if (!Connected) return;
    bool waiting = false;
    if (TlsActive()) {
        char byte = 0;
        waiting = RecvSocket(&byte, 1, MSG_PEEK) > 0;
    } else {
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
