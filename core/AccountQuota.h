#pragma once
// How many messages each sender account has sent today and in the last hour and minute, kept in
// the state folder so that a provider's limits hold across runs, crashes and resumes. The day
// turns at midnight in the account's time zone (the provider's, or the local one).
//
// One small file per account in $XDG_STATE_HOME/orvane/quota/ (else ~/.local/state/orvane/quota/),
// named after a hash of the mailbox (TSenderAccount::QuotaKey), replaced whole and atomically on
// every change: a line naming the format, "day <date> <count>", then the times (milliseconds
// since 1970) of the latest messages, as many as the per-hour and per-minute limits need to
// know when the next one may go. An account without limits keeps no times, and its file is
// written at most once a minute and when the send ends: its counts only inform, and a write
// that waits for the disk at every message would slow a fast list down.
//
// Several processes may send through one account at once (the window and an orvane-send in a
// script): the file is their shared count. A change is made under an advisory lock on a sibling
// "<name>.lock" (never held while talking to a server), adding to what the file holds at that
// moment rather than to what this process last saw, and every question first looks (one stat)
// whether another process has replaced the file since, reading it again if so.

#include "core/SendClock.h"
#include "core/SenderAccount.h"

#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <sys/stat.h>

class TQuotaStore {
public:
    // folder: where the files go; empty: DefaultFolder(), made when first written.
    explicit TQuotaStore(const TSendClock& clock, std::string folder = {});
    ~TQuotaStore();
    TQuotaStore(const TQuotaStore&) = delete;
    TQuotaStore& operator=(const TQuotaStore&) = delete;

    static std::string DefaultFolder();
    std::string PathFor(const TSenderAccount& account) const;

    // Messages the account sent on the current day of its time zone.
    int SentToday(const TSenderAccount& account);
    // Messages the account sent in the last window (up to an hour), as far as its limits keep
    // count: an account without a per-hour limit knows only its last minute, one without any
    // limit nothing.
    int SentWithin(const TSenderAccount& account, std::chrono::seconds window);
    // The earliest time at which the account's per-minute, per-hour and per-day limits let one
    // more message go; a time before any reading of the clock (the epoch) when they let it go
    // at once.
    TWallTime MaySendAt(const TSenderAccount& account);
    // The account has reached its day's limit.
    bool DayIsFull(const TSenderAccount& account);
    // Where the account's next day begins.
    TWallTime NextDayBegins(const TSenderAccount& account);
    // One message went out through the account now. Raises EFCreateError when its count cannot
    // be saved (so limits could not hold after a restart); it stays counted in this store all
    // the same, and goes into the file with the next write that succeeds.
    void Record(const TSenderAccount& account);
    // Writes what was counted and not yet written.
    void Flush();

    // The zone the account's day turns in: its own, else the local one.
    static QTimeZone ZoneOf(const TSenderAccount& account);

    // The shortest time between two writes of an account without limits.
    static constexpr std::chrono::milliseconds kUnlimitedSaveInterval{60 * 1000};

private:
    // The file as last read or written. Its descriptor is held open so that the file's inode
    // cannot be freed and handed to a newer file: the same device and inode then mean the same
    // file, and a replacement is seen even within one tick of the file system's clock.
    struct TSeen {
        int Fd = -1;
        dev_t Dev = 0;
        ino_t Ino = 0;
        off_t Size = -1;
        timespec Mtime{};
    };
    struct TCounts {
        TCounts() = default;
        TCounts(const TCounts&) = delete;
        TCounts& operator=(const TCounts&) = delete;
        ~TCounts();
        std::string Path;
        std::string ZoneName; // as the account gives it, to see when it changes
        QTimeZone Zone;
        // The day the count belongs to, as [DayStart, NextDay) and its date text.
        std::string Day;
        TWallTime DayStart, NextDay;
        // The file's count with what this store counted and has not yet written.
        int Today = 0;
        // The times of the latest messages, oldest first, the file's and the unwritten ones.
        std::deque<int64_t> Recent;
        // Counted here and not yet in the file: messages on PendingDay, and their times.
        std::string PendingDay;
        int Pending = 0;
        std::deque<int64_t> PendingTimes;
        size_t Kept = 0; // times the account's limits need
        TSeen Seen;
        int LockFd = -1;
        TWallTime SavedAt;
    };
    // The account's counts, read again first where another process replaced the file (fresh);
    // not fresh: as last read, where the caller writes under the lock anyway.
    TCounts& CountsOf(const TSenderAccount& account, bool fresh = true);
    // Moves the counts to the day of now, where that is another day.
    void TurnDay(TCounts& counts, TWallTime now) const;
    // Reads the file as it is now, and puts the unwritten counts on top.
    void Load(TCounts& counts) const;
    // Another process replaced the file since it was last read or written here.
    static bool Changed(const TCounts& counts);
    // Under the account's lock: reads the file, adds the unwritten counts and writes it back.
    void Save(TCounts& counts);
    // How many times of latest messages the limits need.
    static size_t TimesKept(const TAccountLimits& limits);

    const TSendClock& FClock;
    std::string FFolder;
    std::map<std::string, TCounts> FCounts;
};
