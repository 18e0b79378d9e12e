#include "socket/Reply.h"

#include "socket/Psock.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <utility>

namespace {

std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

} // namespace

std::string TReply::Text() const {
    std::string text;
    for (const std::string& line : Lines) {
        if (!text.empty()) text += ' ';
        text += WithoutLineEnd(line);
    }
    return text;
}

int ReplyLineCode(const std::string& line, bool& last) {
    const std::string s = WithoutLineEnd(line);
    auto digit = [&s](size_t i, char low) { return s[i] >= low && s[i] <= '9'; };
    if (s.size() < 3 || s[0] < '2' || s[0] > '5' || !digit(1, '0') || !digit(2, '0')) return -1;
    if (s.size() > 3 && s[3] != ' ' && s[3] != '-') return -1;
    last = s.size() == 3 || s[3] == ' ';
    return (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
}

EReplyRefused::EReplyRefused(TReply reply)
    : Exception(reply.Lines.empty() ? std::string() : reply.Lines.back()), Reply(std::move(reply)) {}

EReplyRefused::EReplyRefused(const std::string& message, TReply reply)
    : Exception(message), Reply(std::move(reply)) {}

// ---------------------------------------------------------------------------------------------
// The reply reader of TPowersock

TReply TPowersock::ReadReply() {
    StatusMessage(tlCalls, "ReadLn");
    // One time-out for the whole reply, however many lines it has.
    TimerOn();
    TimerGuard guard(*this);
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
    // Counted without receiving, so that a reset waiting on the socket is left for the next
    // send or read to report as what it is.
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
