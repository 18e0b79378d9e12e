#include "socket/Psock.h"

#include "platform/CodePage.h"
#include "platform/Pump.h"
#include "socket/PsockPrivate.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

// TPowersock: making the socket and watching it, connecting, closing.

using namespace psock;

namespace {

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

} // namespace

// ---------------------------------------------------------------------------------------------
// The socket and its notifiers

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
    DropInput(); // what was read belongs to the connection that ends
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
    TimedWait([this] {
        AsyncDone = false;
        StartLookup(TransferBuffer.get());
        try {
            WaitUntil([this] { return AsyncDone || TimedOut || CancelRequested; });
        } catch (...) {
            AbandonLookup();
            throw;
        }
        AbandonLookup();
    });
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
    TimedWait([this] { WaitUntil([this] { return Connected || TimedOut || CancelRequested || !LastEventOk; }); });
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
    EndTls();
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
        EndTls();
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

