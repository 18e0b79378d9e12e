#include "socket/Psock.h"

#include "platform/CodePage.h"
#include "platform/Pump.h"

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace {

// The notification codes of the socket.
constexpr int FD_READ = 1;
constexpr int FD_ACCEPT = 8;
constexpr int FD_CONNECT = 16;
constexpr int FD_CLOSE = 32;

// The pending error of the socket layer. There is one thread, so one value serves.
int PendingError = 0;

int WSAGetLastError() {
    return PendingError;
}

void WSASetLastError(int error) {
    PendingError = error;
}

void TakeErrno() {
    WSASetLastError(WinsockErrorOf(errno));
}

// connect() failures that Windows Sockets reports later through the connect notification; here
// the kernel may already know them when connect() returns (a refusal on loopback, for one).
bool IsConnectOutcome(int posixError) {
    switch (posixError) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ECONNRESET:
        return true;
    default:
        return false;
    }
}

// The biggest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr int MaxUdpPayload = 65535 - 20 - 8;

// A command goes out as soon as it is written. With Nagle's rule the short line after a message
// body (".") would wait for the server's delayed acknowledgement, some 40 ms per message.
void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The error number of a lookup's answer (0 = resolved) and its first IPv4 address.
uint16_t LookupOutcome(const QHostInfo& info, uint32_t& address) {
    if (info.error() == QHostInfo::HostNotFound) return WSAHOST_NOT_FOUND;
    if (info.error() != QHostInfo::NoError) return WSATRY_AGAIN;
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            address = htonl(a.toIPv4Address());
            return 0;
        }
    return WSANO_DATA; // a name with no IPv4 address
}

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
// TPowersock: construction and destruction

TPowersock::TPowersock(TComponent* AOwner) : TComponent(AOwner) {
    StatusMessage(tlCalls, "Create");
    FWindow = std::make_unique<QObject>();
    FReadNotifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    FWriteNotifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Write);
    QObject::connect(FReadNotifier.get(), &QSocketNotifier::activated, FWindow.get(),
                     [this] { ReadNotified(); });
    QObject::connect(FWriteNotifier.get(), &QSocketNotifier::activated, FWindow.get(),
                     [this] { WriteNotified(); });
    TransferBuffer = std::make_unique<char[]>(TransferBufferSize + 1);
    TimeoutTimer = std::make_unique<TThreadTimer>(this);
    TimeoutTimer->SetEnabled(false);
    TimeoutTimer->SetOnTimer([this](TObject*) { TimerFired(); });
    TimeOut = 0;
    CancelRequested = false;
    ShuttingDown = false;
    Connected = false;
    InitWinsock();
}

TPowersock::~TPowersock() {
    FDestroying = true;
    try {
        StatusMessage(tlCalls, "Destroy");
        TPowersock::Abort();
        Cancel();
        AbandonLookup();
        TimeoutTimer.reset();
        ShuttingDown = true;
        RequestCloseSocket();
    } catch (...) {
        // Nothing may leave a destructor; the socket is gone either way.
    }
    --WinsockUsers;
}

void TPowersock::InitWinsock() {
    StatusMessage(tlCalls, "Initializing Winsock");
    ++WinsockUsers;
    // The socket layer runs on the thread's event loop; without one nothing could ever be
    // notified, which is this platform's way of failing to start.
    const bool started = QAbstractEventDispatcher::instance() != nullptr;
    if (WinsockUsers == 1 && started) FillWinsockInfo();
    // Closing the first socket of an instance resets the connection and drops unsent data; the
    // sockets that replace it close gracefully.
    if (started && MakeSocket(true)) return;
    --WinsockUsers;
    throw ESockError("Initializaton of windows sockets failed");
}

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

bool TPowersock::MakeSocket(bool resetOnClose) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        TakeErrno();
        return false;
    }
    if (fd >= NoSocket) {
        ::close(fd);
        WSASetLastError(WSAEMFILE);
        return false;
    }
    if (resetOnClose) {
        const linger hard{1, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard) != 0) {
            TakeErrno();
            ::close(fd);
            return false;
        }
    }
    NoDelay(fd);
    SocketHandle = static_cast<uint16_t>(fd);
    WatchSocket();
    return true;
}

// The notifiers follow the socket: nothing is watched until a connect is under way, and reading
// only once connected (an unconnected socket counts as hung up and would notify without end).
void TPowersock::WatchSocket() {
    ++FSocketGeneration;
    FSocketConnected = false;
    FConnectPending = false;
    FCloseNotified = false;
    FInputAnnounced = false;
    FReadNotifier->setSocket(SocketHandle);
    FWriteNotifier->setSocket(SocketHandle);
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
}

// Before a socket is closed: its number comes back at once for the next socket or file, whose
// readiness must not reach this instance.
void TPowersock::UnwatchSocket() {
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    ++FSocketGeneration;
    FSocketConnected = false;
    FConnectPending = false;
}

// ---------------------------------------------------------------------------------------------
// Notifications

void TPowersock::ReadNotified() {
    // Input is announced once, and then not again until the next receive, as Windows Sockets
    // does: input nobody reads yet must not wake the event loop again and again. Switching the
    // notifier off at once and on again at the next receive would cost the event loop a wake-up
    // each time, twice for every reply; so it stays on, and only a second notification with no
    // receive in between (input that nobody reads) switches it off.
    if (FInputAnnounced) {
        FReadNotifier->setEnabled(false);
        return;
    }
    FInputAnnounced = true;
    const int fd = SocketHandle;
    const unsigned generation = FSocketGeneration;
    pollfd state{fd, POLLIN | POLLRDHUP, 0};
    ::poll(&state, 1, 0);
    int pending = 0;
    ::ioctl(fd, FIONREAD, &pending);
    const bool reset = (state.revents & POLLERR) != 0;
    const bool closed = reset || (state.revents & (POLLRDHUP | POLLHUP)) != 0;
    if (closed) {
        FCloseNotified = true; // a closed socket stays readable for good
        FReadNotifier->setEnabled(false);
    }
    if (reset) FResetNotified = true;
    if (pending > 0) SocketEvent(FD_READ, 0);
    if (closed && generation == FSocketGeneration) SocketEvent(FD_CLOSE, reset ? WSAECONNRESET : 0);
}

void TPowersock::WriteNotified() {
    FWriteNotifier->setEnabled(false);
    if (!FConnectPending) return; // a send that waited for room: it tries again by itself
    FConnectPending = false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(SocketHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    ConnectCompleted(error == 0 ? 0 : WinsockErrorOf(error));
}

void TPowersock::PostConnectResult(uint16_t error) {
    const unsigned generation = FSocketGeneration;
    QMetaObject::invokeMethod(
        FWindow.get(),
        [this, generation, error] {
            if (generation == FSocketGeneration) ConnectCompleted(error);
        },
        Qt::QueuedConnection);
}

void TPowersock::ConnectCompleted(uint16_t error) {
    if (error == 0) {
        FSocketConnected = true;
        FReadNotifier->setEnabled(true);
    } else {
        // A socket whose connect failed takes the next connect, as Windows Sockets allows; here
        // it would refuse one more with "connection aborted" unless it is dissolved first.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(SocketHandle, &unspecified, sizeof unspecified);
    }
    SocketEvent(FD_CONNECT, error);
}

void TPowersock::SocketEvent(int Event, uint16_t Error) {
    // Nothing raised while handling a notification may unwind through the event dispatch.
    try {
        LastEventOk = Error == 0;
        switch (Event) {
        case FD_READ:
            if (OnDataReady) OnDataReady(this);
            break;
        case FD_ACCEPT:
            Connected = true;
            if (OnAccept) OnAccept(this);
            break;
        case FD_CONNECT:
            if (LastEventOk) {
                Connected = true;
                if (OnConnect) OnConnect(this);
            }
            break;
        case FD_CLOSE:
            // With input still pending the connection stays open until it has been read.
            if (!DataAvailable()) RequestCloseSocket();
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

template <class Condition> void TPowersock::WaitUntil(Condition condition) {
    while (!condition())
        WaitMessage();
}

void TPowersock::WaitWritable() {
    FWriteNotifier->setEnabled(true);
    WaitMessage();
}

// ---------------------------------------------------------------------------------------------
// Status, errors, time-out and cancel

void TPowersock::StatusMessage(TTraceLevel Level, const std::string& Text) {
    try {
        if (Level > ReportLevel) return;
        LastStatus = Text;
        if (!FDestroying && OnStatus) OnStatus(this, LastStatus);
    } catch (...) {
        // A trace line never fails an operation.
    }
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

// Every send and every read is timed, a dozen waits for one message: restarting a timer for
// each would cost more than the wait itself. So a wait only moves the deadline on, and the
// timer, once running, keeps running. Its next tick is never later than the deadline (its
// interval is at most TimeOut); a tick before the deadline sets it for the time that is left,
// and a tick with no wait under way stops it, so an idle connection does not wake the program.
void TPowersock::TimerOn() {
    StatusMessage(tlCalls, "Timer On");
    TimedOut = false;
    if (TimeOut < 0) throw ERangeError();
    FTimerArmed = TimeOut > 0;
    if (!FTimerArmed) return;
    FTimerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOut);
    if (TimeoutTimer->Enabled() && TimeoutTimer->Interval() <= static_cast<uint32_t>(TimeOut)) return;
    TimeoutTimer->SetInterval(static_cast<uint32_t>(TimeOut));
    TimeoutTimer->SetEnabled(true);
}

void TPowersock::RestartTimeOut() {
    if (FTimerArmed) FTimerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOut);
}

void TPowersock::TimerOff() {
    StatusMessage(tlCalls, "Timer Off");
    FTimerArmed = false;
}

void TPowersock::TimerFired() {
    if (!FTimerArmed) {
        TimeoutTimer->SetEnabled(false);
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(FTimerDeadline - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        TimeoutTimer->SetInterval(static_cast<uint32_t>(left.count()));
        return;
    }
    StatusMessage(tlCalls, "Timer Triggered");
    TimeoutTimer->SetEnabled(false);
    FTimerArmed = false;
    TimedOut = true;
    AsyncDone = true;
    Abort();
}

void TPowersock::Cancel() {
    StatusMessage(tlCalls, "Canceling");
    CancelRequested = true;
}

void TPowersock::Abort() {
    StatusMessage(tlCalls, "Abort");
    Cancel();
}

// ---------------------------------------------------------------------------------------------
// Name resolution and connection

void TPowersock::ResolveRemoteHost() {
    StatusMessage(tlCalls, "Resolve Host");
    const size_t length = std::min(Host.size(), TransferBufferSize);
    std::memcpy(TransferBuffer.get(), Host.data(), length);
    TransferBuffer[length] = '\0';
    const in_addr_t dotted = ::inet_addr(TransferBuffer.get());
    if (dotted != INADDR_NONE) {
        RemoteAddress.Address = dotted;
        return;
    }
    RemoteAddress.Address = 0;
    TimerOn();
    AsyncDone = false;
    StartLookup(TransferBuffer.get());
    try {
        WaitUntil([this] { return AsyncDone || TimedOut || CancelRequested; });
    } catch (...) {
        AbandonLookup();
        TimerOff();
        throw;
    }
    AbandonLookup();
    TimerOff();
    if (TimedOut) throw ETimeoutError("Host Lookup Timed Out");
    if (CancelRequested) throw EAbortError("Host Lookup Canceled");
    if (!LastEventOk) throw ESockError("Host Lookup Failed");
    RemoteAddress.Address = FLookupAddress;
    if (OnHostResolved) OnHostResolved(this);
}

void TPowersock::StartLookup(const std::string& name) {
    FLookupAddress = 0;
    auto answered = [this](const QHostInfo& info) {
        // An answer that comes after its wait gave up is dropped.
        if (info.lookupId() != FLookupId) return;
        FLookupId = -1;
        LastEventOk = LookupOutcome(info, FLookupAddress) == 0;
        AsyncDone = true;
    };
    FLookupId = QHostInfo::lookupHost(CodePage::ToQString(name), FWindow.get(), answered);
}

// The lookup itself runs on; its answer, when it comes, no longer matches and is dropped.
void TPowersock::AbandonLookup() {
    FLookupId = -1;
}

void TPowersock::ResolveWithRemedy() {
    int retries = 0;
    for (;;) {
        try {
            ResolveRemoteHost();
        } catch (const EAbortError&) {
            throw; // timed out or cancelled: no remedy asked for
        } catch (const ESockError&) {
            // A failed lookup leaves the address 0, which is judged below.
        }
        if (RemoteAddress.Address != 0) return;
        if (retries > 0 || !OnInvalidHost) throw ESockError("Null Remote Address");
        bool handled = false;
        OnInvalidHost(handled);
        if (!handled) throw ESockError("Null Remote Address");
        ++retries;
    }
}

void TPowersock::Connect() {
    StatusMessage(tlCalls, "Connecting");
    CancelRequested = false;
    FResetNotified = false;
    if (Connected) throw ESockError("Already connected");
    ResolveWithRemedy();
    RemoteAddress.Family = AF_INET;
    RemoteAddress.Port = htons(static_cast<uint16_t>(Port & 0xFFFF));
    AsyncDone = false;
    LastEventOk = true;
    StartConnect();
    TimerOn();
    {
        TimerGuard guard(*this);
        WaitUntil([this] { return Connected || TimedOut || CancelRequested || !LastEventOk; });
    }
    if (!TimedOut && !CancelRequested && LastEventOk) return;
    if (OnConnectionFailed) OnConnectionFailed(this);
    if (TimedOut) throw ETimeoutError("Connection Timed out");
    if (CancelRequested) throw EAbortError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TPowersock::StartConnect() {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = RemoteAddress.Port;
    peer.sin_addr.s_addr = RemoteAddress.Address;
    if (::connect(SocketHandle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        PostConnectResult(0);
        return;
    }
    const int error = errno;
    if (error == EINPROGRESS || error == EINTR) {
        // Under way: the socket becomes writable when the connect has completed or failed.
        FConnectPending = true;
        FWriteNotifier->setEnabled(true);
        WSASetLastError(WSAEWOULDBLOCK);
    } else if (IsConnectOutcome(error)) {
        PostConnectResult(WinsockErrorOf(error));
        return;
    } else {
        WSASetLastError(WinsockErrorOf(error));
    }
    ErrorManager(WSAEWOULDBLOCK);
}

// ---------------------------------------------------------------------------------------------
// Closing and requiring a connection

void TPowersock::Disconnect() {
    StatusMessage(tlCalls, "Disconnecting");
    RequestCloseSocket();
}

void TPowersock::RequestCloseSocket() {
    StatusMessage(tlTransfers, "Request Close Socket");
    Connected = false;
    if (SocketHandle == NoSocket) return;
    // The TLS close goes out before the socket closes; a peer that has gone just misses it.
    if (TlsActive()) FTls->Close();
    FTls.reset();
    FTlsTrusted = false;
    UnwatchSocket();
    if (::close(SocketHandle) != 0 && errno != EINTR) {
        TakeErrno();
        ErrorManager(WSAEWOULDBLOCK);
        return;
    }
    SocketHandle = NoSocket;
    // The instance must be able to connect again even when the handler fails.
    std::exception_ptr failure;
    if (OnDisconnect && !FDestroying) {
        try {
            OnDisconnect(this);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!ShuttingDown && !MakeSocket(false)) ErrorManager(WSAEWOULDBLOCK);
    if (failure) std::rethrow_exception(failure);
}

void TPowersock::Close(uint16_t Socket) {
    StatusMessage(tlCalls, "Closing Socket");
    if (Socket == SocketHandle && Socket != NoSocket) {
        // The number may come back for another file at once: stop watching it and forget it.
        FTls.reset();
        FTlsTrusted = false;
        UnwatchSocket();
        SocketHandle = NoSocket;
    }
    ::close(Socket);
}

void TPowersock::CertifyConnect() {
    StatusMessage(tlCalls, "Checking Connection");
    int tries = 0;
    while (!Connected) {
        if (tries > 0 || !OnConnectionRequired) throw Exception("Not Connected");
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled) throw Exception("Not Connected");
        ++tries;
    }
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

// A session call as a socket call: bytes moved, 0 when the peer has ended, or -1 with the
// pending error (would-block while TLS waits for the socket).
ptrdiff_t TPowersock::TlsCall(ptrdiff_t result, TTlsWait wait) {
    if (result >= 0) return result;
    switch (wait) {
    case TTlsWait::Closed:
        return 0;
    case TTlsWait::Writable:
        // TLS may have to write while reading (a key update): room wakes the wait as well.
        FWriteNotifier->setEnabled(true);
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    case TTlsWait::Failed:
        // A broken record is as fatal as a reset: nothing after it can be trusted.
        WSASetLastError(FTls->SocketErrno() != 0 ? WinsockErrorOf(FTls->SocketErrno()) : WSAECONNABORTED);
        StatusMessage(tlTransfers, "TLS: " + FTls->FailureText());
        return -1;
    default:
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// TLS

void TPowersock::WaitForTls(TTlsWait wait) {
    if (wait == TTlsWait::Writable)
        FWriteNotifier->setEnabled(true);
    else if (FSocketConnected && !FCloseNotified)
        FReadNotifier->setEnabled(true);
    WaitMessage();
}

void TPowersock::StartTLS() {
    StatusMessage(tlCalls, "Start TLS");
    if (!Connected) throw Exception("Not Connected");
    try {
        Handshake();
    } catch (...) {
        // Whatever failed, the connection is of no further use.
        DropConnection();
        throw;
    }
    StatusMessage(tlTransfers, "TLS established");
}

void TPowersock::Handshake() {
    FTls = std::make_unique<TTlsSession>(SocketHandle, Host, CertPin, TrustFile);
    FTlsTrusted = false;
    const unsigned generation = FSocketGeneration;
    TimerOn();
    {
        TimerGuard guard(*this);
        while (!CancelRequested) {
            const TTlsWait wait = FTls->Handshake();
            if (wait == TTlsWait::None) break;
            if (wait == TTlsWait::Closed) throw EConnectionClosed("Connection closed during TLS handshake");
            if (wait == TTlsWait::Failed) {
                if (FTls->SocketErrno() != 0) {
                    WSASetLastError(WinsockErrorOf(FTls->SocketErrno()));
                    ErrorManager(WSAEWOULDBLOCK);
                }
                throw ETlsError("TLS 握手失败：" + FTls->FailureText());
            }
            if (CancelRequested) break;
            WaitForTls(wait);
            // A handler that ran in the wait may have closed the connection (Stop does): that is
            // this side ending the handshake, not the server.
            if (generation != FSocketGeneration || !FTls) throw EAbortError("Socket handshake aborted");
        }
    }
    if (CancelRequested) RaiseAborted("Socket handshake aborted");
    const TCertificateVerdict verdict = FTls->Verdict();
    if (!verdict.Accepted)
        throw ECertificateError("服务器证书未通过检查：" + verdict.Reason + "。证书的 SHA-256 指纹：" +
                                    (verdict.Fingerprint.empty() ? std::string("（无）") : verdict.Fingerprint),
                                verdict.Fingerprint);
    FTlsTrusted = true;
}

bool TPowersock::PeerHasClosed() const {
    pollfd state{SocketHandle, POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TPowersock::SendAll(const char* data, size_t length, bool countProgress) {
    const std::string_view all(data, length);
    return SendPieces(&all, 1, countProgress);
}

bool TPowersock::SendPieces(const std::string_view* pieces, size_t count, bool countProgress, size_t* sent) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size();
    // One send takes as many of the pieces as the socket has room for, up to TransferBufferSize
    // bytes: a long text still goes in chunks, with the event loop handled in between (a Stop
    // click may come).
    constexpr size_t maxParts = 16;
    size_t done = 0;
    do {
        iovec parts[maxParts];
        size_t used = 0;
        size_t skip = done;
        size_t room = TransferBufferSize;
        for (size_t i = 0; i < count && used < maxParts && room > 0; ++i) {
            if (skip >= pieces[i].size()) {
                skip -= pieces[i].size();
                continue;
            }
            const size_t take = std::min(pieces[i].size() - skip, room);
            parts[used++] = {const_cast<char*>(pieces[i].data() + skip), take};
            room -= take;
            skip = 0;
        }
        const ptrdiff_t n = SendSocket(parts, used);
        if (n == 0) return false;
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (sent) *sent = done;
            // The time-out bounds a send that stalls, not one that is merely long: it starts
            // again whenever the peer takes bytes.
            if (done != total) RestartTimeOut();
            if (countProgress) {
                BytesSent += static_cast<int32_t>(n);
                if (OnPacketSent) OnPacketSent(this);
                ProcessMessages(); // a Stop click may come in between the chunks
            }
        } else {
            ErrorManager(WSAEWOULDBLOCK);
            WaitWritable();
        }
    } while (done != total && !CancelRequested);
    return true;
}

void TPowersock::SendTimed(const std::string_view* pieces, size_t count) {
    TimerOn();
    TimerGuard guard(*this);
    if (!CancelRequested) SendPieces(pieces, count, false);
    if (CancelRequested) RaiseAborted("Socket send aborted");
}

void TPowersock::SendBuffer(const char* Buffer, uint16_t Length) {
    StatusMessage(tlTransfers, "Sending Buffer");
    size_t length = Length;
    if (length == 0) {
        length = strnlen(Buffer, TransferBufferSize);
        if (length >= TransferBufferSize) throw ERangeError();
    }
    const std::string_view all(Buffer, length);
    SendTimed(&all, 1);
}

void TPowersock::SendText(std::initializer_list<std::string_view> Pieces, size_t& sent) {
    StatusMessage(tlCalls, "SendText");
    sent = 0;
    TimerOn();
    TimerGuard guard(*this);
    if (!CancelRequested) {
        BytesSent = 0;
        size_t total = 0;
        for (const std::string_view piece : Pieces) total += piece.size();
        BytesTotal = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
        SendPieces(Pieces.begin(), Pieces.size(), true, &sent);
    }
    if (CancelRequested) RaiseAborted("Socket send aborted");
}

void TPowersock::RaiseAborted(const char* text) {
    CancelRequested = false;
    if (TimedOut) throw ETimeoutError(text);
    throw EAbortError(text);
}

void TPowersock::Write(const std::string& Text) {
    StatusMessage(tlCalls, "Write");
    size_t length = std::min(Text.size(), TransferBufferSize);
    if (const void* nul = std::memchr(Text.data(), '\0', length))
        length = static_cast<size_t>(static_cast<const char*>(nul) - Text.data());
    std::memcpy(TransferBuffer.get(), Text.data(), length);
    TransferBuffer[length] = '\0';
    SendBuffer(TransferBuffer.get(), 0);
}

void TPowersock::Writeln(const std::string& Text) {
    StatusMessage(tlCalls, "Writeln");
    Write(Text + "\r\n");
}

void TPowersock::SendStream(TStream& Stream) {
    StatusMessage(tlCalls, "SendStream");
    // A peer that stops reading must not hold the send for ever.
    TimerOn();
    TimerGuard guard(*this);
    Stream.SetPosition(0);
    if (!CancelRequested) {
        BytesSent = 0;
        const int64_t size = Stream.Size();
        BytesTotal = static_cast<int32_t>(size);
        char* chunk = TransferBuffer.get();
        do {
            const int64_t want = std::min<int64_t>(size - Stream.Position(), TransferBufferSize);
            const int64_t got = Stream.Read(chunk, want);
            // Nothing taken means nothing left to send (an empty or short stream).
            if (!SendAll(chunk, got > 0 ? static_cast<size_t>(got) : 0, true)) return;
        } while (Stream.Position() != size && !CancelRequested);
    }
    if (CancelRequested) RaiseAborted("Socket send aborted");
}

// ---------------------------------------------------------------------------------------------
// Reading

// A line is taken from the socket up to its LF; whatever follows stays in the socket. Lines of up
// to TransferBufferSize bytes (LF included) are read whole. A longer line is not cut into pieces
// that would pass for lines of their own (a reply number read from the middle of a line, the rest
// taken for the next reply): it is read on to its LF and dropped, so the next ReadLn starts at
// the next line, and the call fails with ESockError "Socket readln line too long". Memory stays
// bounded by the buffer however long the line is; the time-out and Abort still end the wait.
std::string TPowersock::ReadLn() {
    StatusMessage(tlCalls, "ReadLn");
    TimerOn();
    TimerGuard guard(*this);
    return TakeLine();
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
