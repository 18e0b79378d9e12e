#include "socket/Psock.h"

#include "platform/Pump.h"
#include "socket/PsockPrivate.h"

#include <QSocketNotifier>

#include <memory>
#include <string>
#include <utility>

// TPowersock: TLS on the open connection. The session reads and writes the same non-blocking
// socket and waits the same way as every other operation, so the time-out and Abort end a
// handshake as they end any other wait.

using namespace psock;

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

std::shared_ptr<TTlsContext> TPowersock::TlsContext() {
    if (FTlsContext && FTlsContext->Serves(TrustFile)) return FTlsContext;
    auto context = std::make_shared<TTlsContext>(TrustFile);
    // One that failed is not kept: a trust file put right is read at the next connection.
    if (context->SetupFailure().empty())
        FTlsContext = context;
    else
        FTlsContext.reset();
    return context;
}

void TPowersock::EndTls() {
    FTls.reset();
    FTlsState = TTlsState::None;
}

void TPowersock::Handshake() {
    FTls = std::make_unique<TTlsSession>(SocketHandle, TlsContext(), Host, CertPin);
    FTlsState = TTlsState::Handshaking;
    // Whatever came after the reply that let TLS begin was read with it; it is the server's first
    // TLS input (or a forgery, which the handshake then refuses), never plain text.
    FTls->FirstInput(TakeInput(Buffered()));
    const unsigned generation = FSocketGeneration;
    TimedWait([this, generation] {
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
    });
    if (CancelRequested) RaiseAborted("Socket handshake aborted");
    const TCertificateVerdict verdict = FTls->Verdict();
    if (!verdict.Accepted)
        throw ECertificateError("服务器证书未通过检查：" + verdict.Reason + "。证书的 SHA-256 指纹：" +
                                    (verdict.Fingerprint.empty() ? std::string("（无）") : verdict.Fingerprint),
                                verdict.Fingerprint);
    FTlsState = TTlsState::Trusted;
}
