#pragma once
// The ledger of a send's entries: what each entry under way has been through (attempts,
// refusals in a row, whether it waits for a later round), the counts of the send, and the run of
// entries given up in a row. It applies every attempt's outcome by the table of outcomes and the
// rules beside it, and tells the driver what follows; it knows nothing of sockets, the log or
// the window.

#include "core/SendOutcome.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// When a deferred entry is given up: after MaxAttempts attempts, or LimitMs after its first.
struct TRetryLimits {
    int MaxAttempts = 5;
    int64_t LimitMs = 30 * 60 * 1000;
};

// What the ledger made of one attempt.
struct TLedgerVerdict {
    // The attempt as applied: a deferral past the limits reads GivenUp, and a refusal tried
    // again at once has Retried set (not yet the entry's last word).
    TSendAttempt Attempt;
    // How often the entry was deferred, this attempt included.
    int Attempts = 0;
    // The run of given-up entries has grown long enough to stop the send.
    bool StopForRefusals = false;
};

class SendLedger {
public:
    explicit SendLedger(TRetryLimits limits = {}) : FLimits(limits) {}

    // Applies attempt at nowMs. currentOfListPass: a list send's pass is at this entry (a
    // refusal of it may be tried again at once).
    TLedgerVerdict Apply(TSendAttempt attempt, bool currentOfListPass, int64_t nowMs);

    const TSendCounts& Counts() const { return FCounts; }
    int GivenUpInARow() const { return FGivenUpInARow; }
    // The entries waiting for a later round, in list order, with the failure that deferred each.
    std::vector<std::pair<int32_t, TFailure>> Waiting() const;
    // Those of them that have waited LimitMs or longer since their first attempt at nowMs.
    std::vector<std::pair<int32_t, TFailure>> Expired(int64_t nowMs) const;

    // How many given-up entries in a row stop the send.
    static constexpr int kGivenUpEntriesBeforeStop = 3;

private:
    // What the send knows of an entry under way: by position in the list.
    struct TEntryState {
        int Attempts = 0;           // attempts that ended deferred
        int PermanentRefusals = 0;  // permanent refusals in a row
        int64_t FirstAttemptMs = 0; // when it was first deferred
        bool Deferred = false;      // waiting for a later round
        TFailure Last;              // the latest failure that deferred it
    };
    // Moves the run of given-up entries; true when it has grown long enough to stop the send.
    bool MoveRun(TRunEffect effect);

    TRetryLimits FLimits;
    std::map<int32_t, TEntryState> FEntries;
    TSendCounts FCounts;
    int FGivenUpInARow = 0;
};
