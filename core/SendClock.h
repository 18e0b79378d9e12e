#pragma once
// The wall clock a send reads to count its accounts' messages by minute, hour and day. Tests
// give it a clock they move by hand, so that a day can turn in the middle of a send without
// anybody waiting for midnight.

#include <chrono>

using TWallTime = std::chrono::system_clock::time_point;

class TSendClock {
public:
    virtual ~TSendClock() = default;
    virtual TWallTime Now() const { return std::chrono::system_clock::now(); }
};

// A clock that stands still until it is moved.
class TManualClock : public TSendClock {
public:
    explicit TManualClock(TWallTime start = TWallTime{}) : FNow(start) {}
    TWallTime Now() const override { return FNow; }
    void Set(TWallTime now) { FNow = now; }
    void Advance(std::chrono::milliseconds by) { FNow += by; }

private:
    TWallTime FNow;
};
