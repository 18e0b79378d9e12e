#pragma once
// Psock: the asynchronous TCP client on which the SMTP client is built (TPowersock), the
// transport's exceptions and the field cutter NthWord. Its time-out timer (TThreadTimer) and its
// error table (WinsockMessage) have files of their own and come with this header.
//
// Everything runs on the one GUI thread. A wait never spins and never sleeps: it handles what is
// pending and then blocks in the event loop until the next socket notification, timer tick or
// user event, so a Stop click that calls Abort wakes it at once.

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "socket/Reply.h"
#include "socket/ThreadTimer.h"
#include "socket/Tls.h"
#include "socket/WinsockErrors.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QObject;
class QSocketNotifier;
struct iovec;

// A transport failure: a fixed text, or a Windows Sockets error number, ":" and its text.
class ESockError : public Exception {
public:
    using Exception::Exception;
};

// A wait ended by Abort or by the time-out.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// A timed wait that ran out: an abort that nobody asked for (it keeps the abort's text).
class ETimeoutError : public EAbortError {
public:
    using EAbortError::EAbortError;
};

// The peer closed the connection (or it was closed under the wait).
class EConnectionClosed : public ESockError {
public:
    using ESockError::ESockError;
};

// The peer or the network reset the connection.
class EConnectionReset : public ESockError {
public:
    using ESockError::ESockError;
};

// The peer's reply is not a well-formed reply, or longer than a reply may be.
class EProtocolError : public ESockError {
public:
    using ESockError::ESockError;
};

// TLS could not be set up on the connection: the handshake failed, or the server does not offer
// what the chosen security needs. Retrying the same server would fail the same way.
class ETlsError : public ESockError {
public:
    using ESockError::ESockError;
};

// The server's certificate was refused. The message says why and shows the fingerprint, so that
// the user can decide to trust exactly this certificate.
class ECertificateError : public ETlsError {
public:
    ECertificateError(const std::string& message, std::string fingerprint)
        : ETlsError(message), Fingerprint(std::move(fingerprint)) {}
    std::string Fingerprint; // SHA-256, "AB:CD:…"
};

using TOnHostResolved = TNotifyEvent;
using TOnStatus = std::function<void(TObject* Sender, const std::string& Status)>;
using TOnErrorEvent =
    std::function<void(TObject* Sender, uint16_t Errno, const std::string& Errmsg)>;

// How much the client reports through OnStatus: a trace line goes out when its level is at most
// ReportLevel (0 reports nothing).
enum TTraceLevel : uint8_t {
    tlReplies = 1,   // every reply line read by Transaction
    tlTransfers = 4, // sends and closes
    tlCalls = 8,     // every call into the client
};

// The N-th field (from 1) of S cut at every Delimiter; empty when there is no such field.
std::string NthWord(const std::string& S, char Delimiter, int32_t N);

// The peer's IPv4 socket address, laid out as the socket calls take it.
struct TSocketAddress {
    uint16_t Family = 2;  // AF_INET
    uint16_t Port = 0;    // network byte order
    uint32_t Address = 0; // network byte order; 0 = not resolved
    uint8_t Zero[8] = {};
};

// The asynchronous TCP client: name resolution, connection, line and stream I/O, command/reply
// transactions, time-outs, cancelling, status and error reporting.
class TPowersock : public TComponent {
public:
    // Room for the biggest chunk that goes through TransferBuffer (which has one more byte for
    // a terminating NUL).
    static constexpr size_t TransferBufferSize = 65536;
    // SocketHandle when there is no socket: handles are kept in 16 bits, so a descriptor at or
    // above it cannot be used.
    static constexpr uint16_t NoSocket = 65535;

    // Raises ESockError "Initializaton of windows sockets failed" when the thread has no event
    // loop or no socket can be made.
    explicit TPowersock(TComponent* AOwner = nullptr);
    ~TPowersock() override;

    // Published properties.
    std::string Host;
    int32_t Port = 0;
    int32_t TimeOut = 0;     // milliseconds for each timed wait; 0 = no limit
    int32_t ReportLevel = 0; // the highest TTraceLevel reported through OnStatus
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;

    // Public members.
    bool Connected = false;
    int16_t ReplyNumber = 0;
    std::string LastReply;
    std::string LastStatus;
    TStringList WinsockInfo;
    int32_t BytesSent = 0;
    int32_t BytesTotal = 0;
    TOnErrorEvent OnError;
    THandlerEvent OnConnectionRequired;
    TNotifyEvent OnPacketSent;
    TNotifyEvent OnDataReady;
    TNotifyEvent OnAccept;

    // TLS. Empty CertPin: the certificate must be signed by an authority the system trusts
    // (TrustFile: a PEM file trusted instead, for in-house authorities and tests) and name Host
    // as typed. A CertPin (SHA-256 fingerprint) trusts exactly that certificate and no other.
    std::string CertPin;
    std::string TrustFile;

    // Connection.
    // Raises ESockError: "Already connected", "Null Remote Address", "Connection Failed", or a
    // socket error's text; ETimeoutError "Host Lookup Timed Out" or "Connection Timed out";
    // EAbortError "Host Lookup Canceled" or "Connection Canceled".
    virtual void Connect();
    // Raises ESockError with a socket error's text when the socket cannot be closed or replaced,
    // and passes on what OnDisconnect raises (the instance can connect again either way).
    virtual void Disconnect();
    // Raises Exception "Not Connected" unless connected (after OnConnectionRequired's remedy).
    virtual void CertifyConnect();
    void Cancel();
    virtual void Abort();

    // Sending and reading. A timed wait that runs out ends as Abort does.
    // Write, Writeln and SendBuffer raise EAbortError "Socket send aborted" on Abort or time-out,
    // and ESockError with a socket error's text when the send fails.
    void Write(const std::string& Text);
    void Writeln(const std::string& Text);
    // Length 0 sends up to the buffer's NUL; raises ERangeError when there is none within
    // TransferBufferSize bytes (and as Write does).
    void SendBuffer(const char* Buffer, uint16_t Length);
    // Raises as Write does (EAbortError on Abort, ESockError on a failed send).
    void SendStream(TStream& Stream);
    // One line with its LF; "" when the peer has closed. Raises EAbortError "Socket readln
    // aborted" on Abort (ETimeoutError on time-out), EProtocolError "Socket readln line too
    // long" for a line longer than TransferBufferSize, ESockError (EConnectionReset for a reset)
    // with a socket error's text when the receive fails.
    std::string ReadLn();
    // One whole reply under one time-out. Raises EConnectionClosed when the peer closes first,
    // EProtocolError for a malformed or overlong reply, and what ReadLn raises; each of these
    // closes the connection first, since its state is unknown.
    TReply ReadReply();
    // Count bytes (0: what is there); short or "" when the peer has closed. Raises EAbortError
    // "Socket send aborted" on Abort, ESockError with a socket error's text on a failed receive.
    std::string Read(uint16_t Count);
    // Writes the command and reads its whole reply: ReplyNumber its code, LastReply its first
    // line, Reply() all of it; returns the last line. A refusal is a reply like any other. Raises
    // as Writeln and ReadReply do, and closes the connection first.
    virtual std::string Transaction(const std::string& Command);
    // The reply read by the last Transaction.
    const TReply& Reply() const { return FReply; }
    bool DataAvailable();
    void ClearInput();

    // Puts TLS on the open connection: the handshake, then the certificate check; from then on
    // every read and write goes through TLS, and Disconnect sends the TLS close. Raises
    // EAbortError "Socket handshake aborted" on Abort (ETimeoutError on time-out),
    // ECertificateError when the certificate is refused, ETlsError when the handshake fails,
    // EConnectionClosed or EConnectionReset (or ESockError) when the connection breaks during the
    // handshake. Each of these closes the connection first.
    void StartTLS();
    // TLS is up and its certificate accepted: every byte goes through it.
    bool TlsActive() const { return FTlsState == TTlsState::Trusted; }
    // A handshake has begun on this connection but has not ended in a trusted session: nothing
    // may be said on it any more, not even QUIT.
    bool TlsUnfinished() const { return FTlsState == TTlsState::Handshaking; }

    // Errors.
    // Raises ESockError with the error's text when the pending error is a socket error other
    // than Ignore; otherwise returns "".
    std::string ErrorManager(uint16_t Ignore);
    std::string SocketErrorStr(uint16_t ErrorNo);
    // Passes on what OnError raises.
    void SetWSAError(uint16_t ErrorNo, const std::string& ErrorMsg);
    int32_t GetLastErrorNo();
    void SetLastErrorNo(int32_t Value);

    // Connection information.
    std::string GetRemoteIP();
    std::string GetLocalIP();
    std::string GetLocalAddress();
    std::string GetPortString();
    void Close(uint16_t Socket);

protected:
    void InitWinsock();
    void ResolveRemoteHost();
    void RequestCloseSocket();
    void StatusMessage(TTraceLevel Level, const std::string& Text);
    // Raises ERangeError for a negative TimeOut.
    void TimerOn();
    // Transaction, telling the caller whether the command went out before a failure.
    std::string Transaction(const std::string& Command, bool& written);
    // Commands that go out together (RFC 2920): writes them, each already ending in CR LF, in as
    // few sends as the socket takes. Raises as Writeln does, after closing the connection.
    void WriteCommands(const std::string& Commands);
    // Raises EProtocolError "Protocol error: reply without a command" when input waits that no
    // command asked for.
    void RefuseUnaskedInput();
    // Reads the whole reply of a command written before, as Transaction does after writing it.
    // Raises as ReadReply does.
    std::string TakeReply();
    // Makes reply the last one read, as if Transaction had just read it.
    void SetLastReply(TReply reply);
    // Sends the pieces one after another as one run of bytes, in as few sends as the socket
    // takes, with the progress SendStream reports; sent counts the bytes that went out, also when
    // it raises. Raises as SendStream does.
    void SendText(std::initializer_list<std::string_view> Pieces, size_t& sent);
    // Closes a connection whose state is unknown; never raises.
    void DropConnection();
    void TimerOff();
    // The armed time-out counts again from now (a wait that is making progress).
    void RestartTimeOut();
    void TimerFired();

    // What the socket's notifications and the lookup's answer do (read, accept, connect, close).
    void SocketEvent(int Event, uint16_t Error);

    uint16_t SocketHandle = NoSocket;
    TSocketAddress RemoteAddress;
    std::unique_ptr<char[]> TransferBuffer;
    std::unique_ptr<TThreadTimer> TimeoutTimer;
    bool CancelRequested = false;
    bool TimedOut = false;
    bool AsyncDone = false;
    bool LastEventOk = false;
    bool ShuttingDown = false;
    int32_t LastErrorNo = 0;
    // Living instances that have started the socket layer, in the whole process.
    static inline int WinsockUsers = 0;

private:
    // Where TLS stands on this connection.
    enum class TTlsState : uint8_t {
        None,        // plain text
        Handshaking, // a handshake has begun and has not ended in a trusted session
        Trusted,     // the session is up and its certificate accepted
    };

    // Disarms the time-out however a timed wait ends.
    class TimerGuard {
    public:
        explicit TimerGuard(TPowersock& owner) : FOwner(owner) {}
        ~TimerGuard() { FOwner.TimerOff(); }
        TimerGuard(const TimerGuard&) = delete;
        TimerGuard& operator=(const TimerGuard&) = delete;

    private:
        TPowersock& FOwner;
    };

    // Runs one blocking operation under the time-out: armed before it, disarmed however it ends.
    template <class Operation> decltype(auto) TimedWait(Operation operation) {
        TimerOn();
        TimerGuard guard(*this);
        return operation();
    }

    void FillWinsockInfo();
    // Makes a fresh non-blocking socket; false (with the error taken) when that fails.
    // resetOnClose: closing it resets the connection and drops unsent data.
    bool MakeSocket(bool resetOnClose);
    void WatchSocket();
    void UnwatchSocket();
    void ResolveWithRemedy();
    void StartConnect();
    void PostConnectResult(uint16_t error);
    void ConnectCompleted(uint16_t error);
    void StartLookup(const std::string& name);
    void AbandonLookup();
    void ReadNotified();
    void WriteNotified();
    // The socket calls: the Windows Sockets number of a failure becomes the pending error, and a
    // receive opens the read notification again (as Windows Sockets does).
    // These two are the only calls that move bytes.
    ptrdiff_t SendSocket(const iovec* parts, size_t count);
    ptrdiff_t RecvSocket(char* data, size_t length, int flags);
    // Sends all of data, waiting for room as needed, until done or cancelled; false when the
    // socket took nothing at all (nothing left to send). Each chunk taken is counted in
    // BytesSent and reported through OnPacketSent when countProgress is set.
    bool SendAll(const char* data, size_t length, bool countProgress);
    // SendAll of pieces that follow one another, in as few sends as the socket takes.
    // sent (when given) counts the bytes that went out.
    bool SendPieces(const std::string_view* pieces, size_t count, bool countProgress, size_t* sent = nullptr);
    // One timed send of all of data (Write's and SendBuffer's): raises EAbortError on Abort.
    void SendTimed(const std::string_view* pieces, size_t count);
    // The line reading of ReadLn without its status line and time-out.
    std::string TakeLine();
    // The failure of a reply that ended with the connection: a reset or a close.
    [[noreturn]] void RaiseLost();
    // Raises the end of a cancelled wait: ETimeoutError when the time-out ended it.
    [[noreturn]] void RaiseAborted(const char* text);
    // One blocking wait: until the socket can take more (or anything else happens).
    void WaitWritable();
    // Blocking wait until the condition holds; every pass reads the flags again.
    template <class Condition> void WaitUntil(Condition condition);

    // The read buffer: input is received in as big pieces as are there, and lines and bytes are
    // handed out from here.
    size_t Buffered() const { return FInputEnd - FInputBegin; }
    // Buffered input that counts as waiting to be read: none while a line is being assembled (its
    // first bytes are taken already, and a peer that closes now leaves nothing to read).
    size_t Pending() const { return FTakingLine ? 0 : Buffered(); }
    // One receive into the free room of the buffer (RecvSocket's result).
    ptrdiff_t ReceiveInput();
    // Hands out the first count buffered bytes.
    std::string TakeInput(size_t count);
    void DropInput();
    // Input that stays buffered after a receive is announced again through OnDataReady, as input
    // left in the socket would be.
    void AnnounceBufferedInput();

    TReply FReply;
    // The time-out: armed by a timed wait, due at the deadline (see TimerOn).
    bool FTimerArmed = false;
    std::chrono::steady_clock::time_point FTimerDeadline;
    bool FDestroying = false;
    bool FSocketConnected = false; // this socket has completed a connect
    bool FConnectPending = false;
    bool FCloseNotified = false; // the peer's close was reported; the socket stays readable
    bool FResetNotified = false; // the connection ended with a reset (kept after the close)
    bool FInputAnnounced = false; // input was announced and nothing received since
    bool FBufferAnnouncePosted = false;
    unsigned FSocketGeneration = 0;
    int FLookupId = -1;
    uint32_t FLookupAddress = 0;
    std::unique_ptr<QObject> FWindow; // receives the notifications and the lookup's answer
    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
    std::unique_ptr<char[]> FInput; // TransferBufferSize bytes
    size_t FInputBegin = 0;
    size_t FInputEnd = 0;
    bool FTakingLine = false;
    std::unique_ptr<TTlsSession> FTls; // from the start of a handshake until the socket closes
    TTlsState FTlsState = TTlsState::None;
    // The trust settings shared by the sessions of this client while TrustFile stays the same.
    std::shared_ptr<TTlsContext> FTlsContext;
    std::string FTlsPieces; // pieces of one send gathered for one TLS write

    ptrdiff_t TlsCall(ptrdiff_t result, TTlsWait wait);
    void Handshake();
    void WaitForTls(TTlsWait wait);
    // The session's context for the trust settings as they are now.
    std::shared_ptr<TTlsContext> TlsContext();
    // Ends the TLS session of a socket that closes (without the TLS close).
    void EndTls();
};
