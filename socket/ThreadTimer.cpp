/*
 * Drives a QTimer from three settings: a changed one is stored, then UpdateTimer stops the
 * countdown and starts it afresh only if all three allow it. Timeouts reach the handler through
 * Timer.
 */
#include "socket/ThreadTimer.h"

#include "platform/Exceptions.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <climits>
#include <exception>
#include <utility>

TThreadTimer::TThreadTimer(TComponent* AOwner)
    : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
    // A time-out must never end a wait early, so no coarse rounding of the interval.
    FTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        // An exception must not unwind through the event dispatch.
        RunGuarded([this] { Timer(); });
    });
}

TThreadTimer::~TThreadTimer() {
    FEnabled = false;
    FTimer->stop();
}

void TThreadTimer::SetEnabled(bool Value) {
    // An unchanged value leaves the running countdown alone; SetOnTimer has no such test and
    // restarts it.
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
    FTimer->stop();
    if (FInterval == 0 || !FEnabled || !FOnTimer) return;
    // The cast below needs a value that fits an int. When this throws, the timer is already
    // stopped but the new setting stays stored.
    if (FInterval > static_cast<uint32_t>(INT_MAX) ||
        QAbstractEventDispatcher::instance() == nullptr)
        throw Exception("No Timer");
    FTimer->start(static_cast<int>(FInterval));
    if (!FTimer->isActive()) throw Exception("No Timer");
}

void TThreadTimer::Timer() {
    if (FOnTimer) FOnTimer(this);
}
