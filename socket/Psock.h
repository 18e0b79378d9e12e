#pragma once
// Psock: the asynchronous TCP client on which the SMTP client is built (TPowersock), its time-out
// timer (TThreadTimer), the transport's exceptions and the field cutter NthWord.
//
// Everything runs on the one GUI thread. A wait never spins and never sleeps: it handles what is
// pending and then blocks in the event loop until the next socket notification, timer tick or
// user event, so a Stop click that calls Abort wakes it at once.

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;
class QTimer;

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

using TOnHostResolved = TNotifyEvent;
using TOnStatus = std::function<void(TObject* Sender, const std::string& Status)>;
using TOnErrorEvent =
    std::function<void(TObject* Sender, uint16_t Errno, const std::string& Errmsg)>;

// The Windows Sockets error numbers that the transport itself tests for.
constexpr uint16_t WSAECONNRESET = 10054;
constexpr uint16_t WSAEWOULDBLOCK = 10035;
constexpr uint16_t WSAENOTCONN = 10057;

// One row of the error table: a Windows Sockets error number and its text.
struct TWinsockMessage {
    int32_t Code;
    const char* Text;
};
// The 50 error numbers and texts, and a closing (0, "Unrecognized error code") row.
extern const TWinsockMessage WinsockMessage[51];

// The Windows Sockets number of a POSIX error, so that messages read the same on every platform
// ('10061:Connection refused'). Numbers with no counterpart become 20000 + the POSIX number,
// which no row of the table matches ("Unknown Error No. 20005").
uint16_t WinsockErrorOf(int posixError);

// The N-th field (from 1) of S cut at every Delimiter; empty when there is no such field.
std::string NthWord(const std::string& S, char Delimiter, int32_t N);

// A repeating timer that raises OnTimer every Interval milliseconds while Enabled.
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* AOwner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

protected:
    // Restarts the countdown from now, or stops it when the timer cannot run.
    void UpdateTimer();
    virtual void Timer();

private:
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    std::unique_ptr<QTimer> FTimer;
};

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
    // SocketHandle when there is no socket.
    static constexpr uint16_t NoSocket = 65535;

    explicit TPowersock(TComponent* AOwner = nullptr);
    ~TPowersock() override;

    // Published properties.
    std::string Host;
    int32_t Port = 0;
    int32_t TimeOut = 0; // milliseconds for each timed wait; 0 = no limit
    int32_t ReportLevel = 0;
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

    // Connection.
    virtual void Connect();
    virtual void Disconnect();
    virtual void CertifyConnect();
    void Cancel();
    virtual void Abort();

    // Sending and reading.
    void Write(const std::string& Text);
    void Writeln(const std::string& Text);
    void SendBuffer(const char* Buffer, uint16_t Length);
    void SendStream(TStream& Stream);
    std::string ReadLn();
    std::string Read(uint16_t Count);
    virtual std::string Transaction(const std::string& Command);
    bool DataAvailable();
    void ClearInput();

    // Errors.
    std::string ErrorManager(uint16_t Ignore);
    std::string SocketErrorStr(uint16_t ErrorNo);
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
    void StatusMessage(uint8_t Level, const std::string& Text);
    void TimerOn();
    void TimerOff();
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
    class TimerGuard;

    void FillWinsockInfo();
    // Makes a fresh non-blocking socket; false (with the error taken) when that fails.
    bool MakeSocket(bool resetOnClose);
    void MakeReplacementSocket();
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
    ptrdiff_t SendSocket(const char* data, size_t length);
    ptrdiff_t RecvSocket(char* data, size_t length, int flags);
    bool PeerHasClosed() const;
    // One blocking wait: until the socket can take more (or anything else happens).
    void WaitWritable();
    // Blocking wait until the condition holds; every pass reads the flags again.
    template <class Condition> void WaitUntil(Condition condition);

    bool FDestroying = false;
    bool FSocketConnected = false; // this socket has completed a connect
    bool FConnectPending = false;
    bool FCloseNotified = false; // the peer's close was reported; the socket stays readable
    unsigned FSocketGeneration = 0;
    int FLookupId = -1;
    uint32_t FLookupAddress = 0;
    std::unique_ptr<QObject> FWindow; // receives the notifications and the lookup's answer
    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
};
