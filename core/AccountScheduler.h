#pragma once
// Which sender account the next message goes through: the enabled account that may send
// soonest within all its limits (per minute, hour and day from the quota store, and any rest a
// provider's brake imposed), keeping to the account in use while it may send at once so that
// its connection carries on. It says when an account's connection has carried its
// per-connection messages, when every account has reached its day's limit, and what the status
// bar shows of the accounts at work.

#include "core/AccountQuota.h"
#include "core/ProviderBrakes.h"
#include "core/SendClock.h"
#include "core/SenderAccount.h"

#include <QTimeZone>

#include <string>
#include <vector>

class TAccountScheduler {
public:
    // The accounts are the scheduler's; counts go to quota, time comes from clock.
    TAccountScheduler(std::vector<TSenderAccount> accounts, TQuotaStore& quota, const TSendClock& clock);

    const std::vector<TSenderAccount>& Accounts() const { return FAccounts; }
    const TSenderAccount& Account(int index) const { return FAccounts[static_cast<size_t>(index)]; }

    struct TChoice {
        // The account to send through now, or -1 when none may send yet.
        int Account = -1;
        // Without an account: when the first one may send (TWallTime::max() with no account
        // enabled at all).
        TWallTime At;
        // Every enabled account has reached its day's limit: At is when the first next day begins.
        bool DayIsOver = false;
        // The account's connection has carried its messages: the next goes on a new connection.
        bool NewConnection = false;
    };
    TChoice Next();
    // When the account may send next: a time not after now when it may at once.
    TWallTime MaySendAt(int account);

    // A message's whole text is about to reach the server through the account: it counts
    // against the provider's limits from now on, written before the server can take it, and stays
    // counted whatever the reply (a provider counts what it was offered). Raises EFCreateError
    // when the count cannot be saved; the message must not go then.
    void Offered(int account);
    // A message went out through the account on its present connection (delivered, or its
    // outcome unknown: either counts against the provider's limits). counted: Offered already
    // counted it.
    void Sent(int account, bool delivered = true, bool counted = false);
    // The account's connection was closed; its next message opens a new one.
    void ConnectionClosed(int account);
    // A provider's brake: the account rests, a little longer at each brake in a row, or until its
    // next day. Returns when it may send again.
    TWallTime Braked(int account, TBrake brake);
    // The account cannot be used for the rest of the send (its login or its certificate was
    // refused): no message goes through it any more.
    void SetAside(int account);
    // The accounts still in use: enabled and not set aside.
    int AccountsInUse() const;

    // "3 个账户发送中，1 个暂停至 14:20": the accounts that may send within the minute, and of the
    // others how many and until when the first of them rests. An account that waits less than a
    // minute for its per-minute window is at work.
    std::string StatusText();
    // A time as the status bar gives it, in DisplayZone: "14:20" today, "明天 00:00", "12-20 08:00".
    std::string WhenText(TWallTime at) const;
    // Where the times shown are read; the local zone unless a test says otherwise.
    QTimeZone DisplayZone = QTimeZone::systemTimeZone();

private:
    struct TState {
        int OnConnection = 0;  // messages on the present connection
        int BrakesInARow = 0;
        TWallTime RestUntil{}; // resting from a brake until then
        bool RestForTheDay = false;
    };
    bool DayIsOver(int account);
    // The choice of account to send through now.
    TChoice Chosen(int account, TWallTime now);

    std::vector<TSenderAccount> FAccounts;
    std::vector<TState> FStates;
    TQuotaStore& FQuota;
    const TSendClock& FClock;
    int FCurrent = -1;
};

// The line a send waits with when every account has reached its day's limit:
// "今日发送额度已用完：已发送 N 封，剩余 M 封将于 明天 00:00 继续".
std::string DayIsOverText(int sent, int remaining, const std::string& when);
