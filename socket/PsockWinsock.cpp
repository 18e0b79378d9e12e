#include "socket/Psock.h"

#include "socket/PsockPrivate.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The socket layer's own words on this system: its pending error and error texts, its
// description, the socket calls that move bytes, and the connection's addresses as it gives them.

namespace psock {

namespace {

int PendingError = 0;

} // namespace

int WSAGetLastError() {
    return PendingError;
}

void WSASetLastError(int error) {
    PendingError = error;
}

void TakeErrno() {
    WSASetLastError(WinsockErrorOf(errno));
}

} // namespace psock

using namespace psock;

namespace {

// The biggest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr int MaxUdpPayload = 65535 - 20 - 8;

sockaddr_in LocalName(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return local;
}

} // namespace

std::string NthWord(const std::string& S, char Delimiter, int32_t N) {
    std::string result;
    int32_t count = 0;
    for (char c : S) {
        if (c == Delimiter) {
            if (++count == N) break;
        } else if (count == N - 1) {
            result += c;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The socket layer's description and errors

void TPowersock::FillWinsockInfo() {
    rlimit files{};
    rlim_t maxSockets = NoSocket; // as many handles as fit in 16 bits
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < maxSockets)
        maxSockets = files.rlim_cur;
    WinsockInfo.Add("Version= 1.1");
    WinsockInfo.Add("High Version= 1.1");
    WinsockInfo.Add(std::string("Description= POSIX TCP sockets on the Qt ") + qVersion() +
                    " event loop");
    WinsockInfo.Add("System= Running");
    WinsockInfo.Add("Max Sockets= " + std::to_string(maxSockets));
    WinsockInfo.Add("Max Udp pack size= " + std::to_string(MaxUdpPayload));
}

std::string TPowersock::ErrorManager(uint16_t Ignore) {
    LastErrorNo = WSAGetLastError();
    std::string text;
    if (LastErrorNo != Ignore && LastErrorNo > WSABASEERR) {
        const auto number = static_cast<uint16_t>(LastErrorNo);
        text = SocketErrorStr(number);
        if (OnError) OnError(this, number, text);
        switch (number) {
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
            throw EConnectionReset(text);
        case WSAESHUTDOWN:
            throw EConnectionClosed(text);
        default:
            throw ESockError(text);
        }
    }
    return text;
}

std::string TPowersock::SocketErrorStr(uint16_t ErrorNo) {
    StatusMessage(tlCalls, "Looking Up Error Message");
    if (ErrorNo == 0) return std::string();
    for (const TWinsockMessage& row : WinsockMessage)
        if (row.Code == ErrorNo) return std::to_string(ErrorNo) + ":" + row.Text;
    return "Unknown Error No. " + std::to_string(ErrorNo);
}

void TPowersock::SetWSAError(uint16_t ErrorNo, const std::string& ErrorMsg) {
    StatusMessage(tlCalls, "Setting Winsock Error");
    LastErrorNo = ErrorNo;
    WSASetLastError(ErrorNo);
    if (OnError) OnError(this, ErrorNo, ErrorMsg.empty() ? SocketErrorStr(ErrorNo) : ErrorMsg);
}

int32_t TPowersock::GetLastErrorNo() {
    StatusMessage(tlCalls, "Getting LastError Number");
    return LastErrorNo;
}

void TPowersock::SetLastErrorNo(int32_t Value) {
    StatusMessage(tlCalls, "Setting LastError Number");
    LastErrorNo = Value;
}

// ---------------------------------------------------------------------------------------------
// Socket calls

ptrdiff_t TPowersock::SendSocket(const iovec* parts, size_t count) {
    if (TlsActive()) {
        if (count == 0) return 0;
        // At most one record a write: a write that finished one record and then had to wait for
        // the next would not count the first, and the caller must know exactly which bytes (the
        // final "." above all) are out.
        constexpr size_t kRecord = 16384;
        // The pieces of one send go as one TLS write: one record for them, not one each.
        const char* data = static_cast<const char*>(parts[0].iov_base);
        size_t length = std::min(parts[0].iov_len, kRecord);
        if (count > 1 && length < kRecord) {
            FTlsPieces.clear();
            for (size_t i = 0; i < count && FTlsPieces.size() < kRecord; ++i)
                FTlsPieces.append(static_cast<const char*>(parts[i].iov_base),
                                  std::min(parts[i].iov_len, kRecord - FTlsPieces.size()));
            data = FTlsPieces.data();
            length = FTlsPieces.size();
        }
        TTlsWait wait = TTlsWait::None;
        const ptrdiff_t n = FTls->Send(data, length, wait);
        // A session the peer has ended takes nothing more: that is a failed send, not a done one.
        if (n < 0 && wait == TTlsWait::Closed) {
            WSASetLastError(WSAECONNRESET);
            return -1;
        }
        return TlsCall(n, wait);
    }
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    // MSG_NOSIGNAL: a peer that has gone must give an error, not end the process.
    const ssize_t n = ::sendmsg(SocketHandle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        // Sending on a socket that never connected is "not connected", as Windows Sockets says.
        if (errno == EPIPE && !FSocketConnected)
            WSASetLastError(WSAENOTCONN);
        else
            TakeErrno();
    }
    return n;
}

ptrdiff_t TPowersock::RecvSocket(char* data, size_t length, int flags) {
    ptrdiff_t n = 0;
    if (TlsActive()) {
        TTlsWait wait = TTlsWait::None;
        n = TlsCall(FTls->Receive(data, length, (flags & MSG_PEEK) != 0, wait), wait);
    } else {
        n = ::recv(SocketHandle, data, length, flags | MSG_DONTWAIT);
        if (n < 0) TakeErrno();
    }
    FInputAnnounced = false;
    if (FSocketConnected && !FCloseNotified) FReadNotifier->setEnabled(true);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Connection information

std::string TPowersock::GetRemoteIP() {
    StatusMessage(tlCalls, "Getting Remote IP");
    in_addr address{};
    address.s_addr = RemoteAddress.Address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string TPowersock::GetLocalIP() {
    StatusMessage(tlCalls, "Getting Local IP");
    char name[200] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::string(); // the local name does not resolve
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    std::string text = Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    ::freeaddrinfo(found);
    return text;
}

std::string TPowersock::GetLocalAddress() {
    const sockaddr_in local = LocalName(SocketHandle);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string TPowersock::GetPortString() {
    const uint16_t port = ntohs(LocalName(SocketHandle).sin_port);
    return Format(",%d,%d", port >> 8, port & 0xFF);
}
