#include "core/SendLedger.h"

// The rules below are deliberate:
// - Unknown is never sent again: the server may have the message, and a second copy to the same
//   recipient is worse than a message logged as unconfirmed.
// - A temporary failure defers the entry to rounds after the pass, with an end: RetryLimits.
// - An entry that can never be sent is skipped once, not failed on every pass.
TLedgerVerdict SendLedger::Apply(TSendAttempt attempt, bool currentOfListPass, int64_t nowMs) {
    TLedgerVerdict verdict;
    TEntryState& state = FEntries[attempt.Index];
    if (attempt.Outcome == TSendOutcome::Deferred) {
        if (state.Attempts == 0) state.FirstAttemptMs = nowMs;
        ++state.Attempts;
        state.Last = attempt.Failure;
        if (state.Attempts >= FLimits.MaxAttempts || nowMs - state.FirstAttemptMs >= FLimits.LimitMs)
            attempt.Outcome = TSendOutcome::GivenUp;
    }
    verdict.Attempts = state.Attempts;
    const bool wasDeferred = state.Deferred;
    state.Deferred = attempt.Outcome == TSendOutcome::Deferred;
    FCounts.Deferred += (state.Deferred ? 1 : 0) - (wasDeferred ? 1 : 0);

    const TOutcomeRow& row = OutcomeRow(attempt.Outcome);
    TRunEffect run = row.Run;
    if (attempt.Outcome == TSendOutcome::Refused) {
        if (currentOfListPass) ++state.PermanentRefusals;
        const TRefusalContext context{currentOfListPass, state.PermanentRefusals - (currentOfListPass ? 1 : 0),
                                      state.Attempts > 0};
        switch (RefusalRule(attempt.Failure, context)) {
        case TRefusalVerdict::TryAgain:
            attempt.Retried = true;
            verdict.Attempt = std::move(attempt);
            return verdict;
        case TRefusalVerdict::DoneResetsRun: run = TRunEffect::Resets; break;
        case TRefusalVerdict::DoneExtendsRun: run = TRunEffect::Extends; break;
        }
    }
    if (row.Counter) ++(FCounts.*row.Counter);
    if (row.LeavesList) FEntries.erase(attempt.Index);
    verdict.StopForRefusals = MoveRun(run);
    verdict.Attempt = std::move(attempt);
    return verdict;
}

bool SendLedger::MoveRun(TRunEffect effect) {
    switch (effect) {
    case TRunEffect::Leaves: return false;
    case TRunEffect::Resets: FGivenUpInARow = 0; return false;
    case TRunEffect::Extends: return ++FGivenUpInARow >= kGivenUpEntriesBeforeStop;
    }
    return false;
}

std::vector<std::pair<int32_t, TFailure>> SendLedger::Waiting() const {
    std::vector<std::pair<int32_t, TFailure>> waiting;
    for (const auto& [index, state] : FEntries)
        if (state.Deferred) waiting.emplace_back(index, state.Last);
    return waiting;
}

std::vector<std::pair<int32_t, TFailure>> SendLedger::Expired(int64_t nowMs) const {
    std::vector<std::pair<int32_t, TFailure>> expired;
    for (const auto& [index, state] : FEntries)
        if (state.Deferred && nowMs - state.FirstAttemptMs >= FLimits.LimitMs) expired.emplace_back(index, state.Last);
    return expired;
}
