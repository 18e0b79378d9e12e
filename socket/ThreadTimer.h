#pragma once
// TThreadTimer: the repeating timer that bounds the transport's waits.

#include "platform/Component.h"

#include <cstdint>
#include <memory>

class QTimer;

// A repeating timer that raises OnTimer every Interval milliseconds while Enabled. It runs on the
// thread's event loop, so it fires only while that thread pumps (as every wait does).
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* AOwner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    // Raises Exception "No Timer" when the timer should run but cannot (no event loop, or an
    // interval beyond INT_MAX ms).
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    // Raises Exception "No Timer" as SetEnabled does.
    void SetInterval(uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    // Raises Exception "No Timer" as SetEnabled does.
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
