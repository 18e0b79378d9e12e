#include "socket/Psock.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <chrono>

// TPowersock is divided by what it does: this file makes and ends the client and holds what
// every operation shares (the trace, the time-out, cancelling); PsockConnection.cpp connects
// and closes, PsockSend.cpp sends, PsockRead.cpp reads lines, bytes and replies, PsockTls.cpp
// puts TLS on the connection, and PsockWinsock.cpp keeps the socket layer's own words (its error
// numbers and texts, the socket calls, the connection's addresses).

// ---------------------------------------------------------------------------------------------
// Construction and destruction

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
    FInput = std::make_unique<char[]>(TransferBufferSize);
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

// ---------------------------------------------------------------------------------------------
// Status, time-out and cancel

void TPowersock::StatusMessage(TTraceLevel Level, const std::string& Text) {
    try {
        if (Level > ReportLevel) return;
        LastStatus = Text;
        if (!FDestroying && OnStatus) OnStatus(this, LastStatus);
    } catch (...) {
        // A trace line never fails an operation.
    }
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

