/*
 * Picks the sender account for each message by joining two kinds of waiting: the sending limits,
 * asked of the quota store, and the rests after a provider's brake, kept here for each account.
 * Next makes the choice and remembers it; Offered, Sent, ConnectionClosed, Braked and SetAside
 * report what then happened, and so shape later choices. Accounts and their states are parallel
 * vectors under one index, so the -1 of a choice without an account must not be passed back in.
 */
#include "core/AccountScheduler.h"

#include "core/TableText.h"
#include <QDateTime>

#include <algorithm>

namespace {

// An account whose wait is exactly this long still counts as at work.
constexpr auto kAtWork = std::chrono::minutes(1);

} // namespace

// FStates takes its size from FAccounts after the move, which relies on FAccounts being declared
// first. The quota store and the clock are held by reference and must outlive the scheduler.
TAccountScheduler::TAccountScheduler(std::vector<TSenderAccount> accounts, TQuotaStore& quota, const TSendClock& clock)
    : FAccounts(std::move(accounts)), FStates(FAccounts.size()), FQuota(quota), FClock(clock) {}

TWallTime TAccountScheduler::MaySendAt(int account) {
    TState& state = FStates[static_cast<size_t>(account)];
    const TWallTime quotaAt = FQuota.MaySendAt(FAccounts[static_cast<size_t>(account)]);
    // Left set after its rest ran out, the flag would make the next short brake look like the end
    // of the day.
    if (state.RestUntil <= FClock.Now()) state.RestForTheDay = false;
    return std::max(quotaAt, state.RestUntil);
}

bool TAccountScheduler::DayIsOver(int account) {
    const TState& state = FStates[static_cast<size_t>(account)];
    return (state.RestForTheDay && state.RestUntil > FClock.Now()) ||
           FQuota.DayIsFull(FAccounts[static_cast<size_t>(account)]);
}

TAccountScheduler::TChoice TAccountScheduler::Next() {
    const TWallTime now = FClock.Now();
    // The account in use keeps sending while it may, so its connection carries on; nothing
    // about the others needs asking then.
    if (FCurrent >= 0 && FAccounts[static_cast<size_t>(FCurrent)].Enabled && MaySendAt(FCurrent) <= now)
        return Chosen(FCurrent, now);
    TChoice choice;
    // The latest time there is, so that any account's time replaces it; it stays when no account
    // is enabled.
    choice.At = TWallTime::max();
    bool anyEnabled = false;
    bool allDaysOver = true;
    int best = -1;
    int bestToday = 0;
    for (int i = 0; i < static_cast<int>(FAccounts.size()); ++i) {
        if (!FAccounts[static_cast<size_t>(i)].Enabled) continue;
        anyEnabled = true;
        const TWallTime at = MaySendAt(i);
        if (at > now) {
            choice.At = std::min(choice.At, at);
            // One account waiting only for its hour or minute is enough to keep this false.
            allDaysOver = allDaysOver && DayIsOver(i);
            continue;
        }
        allDaysOver = false;
        // Of the others, the one that has sent least today, so the day's load spreads.
        const int today = FQuota.SentToday(FAccounts[static_cast<size_t>(i)]);
        // On a tie the earlier account in the list wins.
        if (best < 0 || today < bestToday) {
            best = i;
            bestToday = today;
        }
    }
    if (best >= 0) return Chosen(best, now);
    // With no account enabled allDaysOver is still true from its start, hence the second
    // condition.
    choice.DayIsOver = anyEnabled && allDaysOver;
    return choice;
}

TAccountScheduler::TChoice TAccountScheduler::Chosen(int account, TWallTime now) {
    FCurrent = account;
    TChoice choice;
    choice.Account = account;
    choice.At = now;
    const int perConnection = FAccounts[static_cast<size_t>(account)].Limits.PerConnection;
    // With a limit of 20, the choice after the 20th Sent asks for a new connection, and so does
    // each later one until ConnectionClosed sets the count back to 0. A limit of 0 never asks.
    choice.NewConnection = perConnection > 0 && FStates[static_cast<size_t>(account)].OnConnection >= perConnection;
    return choice;
}

void TAccountScheduler::Offered(int account) { FQuota.Record(FAccounts[static_cast<size_t>(account)]); }

// After Offered, counted must be true, or the message would be recorded twice.
void TAccountScheduler::Sent(int account, bool delivered, bool counted) {
    TState& state = FStates[static_cast<size_t>(account)];
    ++state.OnConnection;
    // A message not known to be delivered leaves the row of brakes standing, so the next rest
    // still grows from it.
    if (delivered) state.BrakesInARow = 0;
    if (!counted) FQuota.Record(FAccounts[static_cast<size_t>(account)]);
}

void TAccountScheduler::ConnectionClosed(int account) { FStates[static_cast<size_t>(account)].OnConnection = 0; }

TWallTime TAccountScheduler::Braked(int account, TBrake brake) {
    TState& state = FStates[static_cast<size_t>(account)];
    const TWallTime now = FClock.Now();
    if (brake == TBrake::None) return now;
    if (brake == TBrake::RestForTheDay) {
        state.RestForTheDay = true;
        // A brake only ever lengthens a rest: the later of the two ends holds.
        state.RestUntil = std::max(state.RestUntil, FQuota.NextDayBegins(FAccounts[static_cast<size_t>(account)]));
    } else {
        // Raised before it is used: a first brake asks BrakeRest for 1, a second with no delivery
        // between for 2.
        ++state.BrakesInARow;
        state.RestUntil = std::max(state.RestUntil, now + BrakeRest(state.BrakesInARow));
    }
    // Forgotten as the account in use, so that it gets no preference over the others once its rest
    // ends.
    if (FCurrent == account) FCurrent = -1;
    return state.RestUntil;
}

void TAccountScheduler::SetAside(int account) {
    // The entry stays in the list, switched off, so the indexes of the other accounts do not
    // shift.
    FAccounts[static_cast<size_t>(account)].Enabled = false;
    if (FCurrent == account) FCurrent = -1;
}

int TAccountScheduler::AccountsInUse() const {
    return static_cast<int>(std::count_if(FAccounts.begin(), FAccounts.end(), [](const TSenderAccount& a) { return a.Enabled; }));
}

std::string TAccountScheduler::WhenText(TWallTime at) const {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(FClock.Now().time_since_epoch()).count();
    // Both dates are read in DisplayZone, not the account's zone: a day turning at midnight UTC
    // shows as 08:00 in a zone eight hours ahead.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, DisplayZone);
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, DisplayZone).date();
    const std::string time = when.toString("HH:mm").toStdString();
    if (when.date() == today) return time;
    if (when.date() == today.addDays(1)) return CodePageText("明天 ") + time;
    return when.toString("MM-dd HH:mm").toStdString();
}

std::string TAccountScheduler::StatusText() {
    const TWallTime now = FClock.Now();
    int atWork = 0, resting = 0;
    TWallTime firstBack = TWallTime::max();
    for (int i = 0; i < static_cast<int>(FAccounts.size()); ++i) {
        if (!FAccounts[static_cast<size_t>(i)].Enabled) continue;
        const TWallTime at = MaySendAt(i);
        if (at <= now + kAtWork) {
            ++atWork;
        } else {
            ++resting;
            firstBack = std::min(firstBack, at);
        }
    }
    // Returns before firstBack is used, which is still TWallTime::max() when nobody rests.
    if (resting == 0) return std::to_string(atWork) + CodePageText(" 个账户发送中");
    const std::string paused = CodePageText("个暂停至 ") + WhenText(firstBack);
    if (atWork == 0) return std::to_string(resting) + CodePageText(" 个账户全部暂停至 ") + WhenText(firstBack);
    return std::to_string(atWork) + CodePageText(" 个账户发送中，") + std::to_string(resting) + " " + paused;
}

std::string DayIsOverText(int sent, int remaining, const std::string& when) {
    return CodePageText("今日发送额度已用完：已发送 ") + std::to_string(sent) + CodePageText(" 封，剩余 ") + std::to_string(remaining) + CodePageText(" 封将于 ") +
           when + CodePageText(" 继续");
}
