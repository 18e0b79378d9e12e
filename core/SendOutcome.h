#pragma once
// How one attempt at an entry of a send ends, and what each ending means. The failure of an
// attempt is read into a TFailure and classified into a TSendOutcome here; the table of outcomes
// (OutcomeRow) then says, for every outcome, what the log, the counts, the list, the journal and
// the headless sender make of it. Whoever acts on an outcome reads its row instead of switching
// over the outcomes again.

#include "core/SendJournal.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// How one attempt at an entry ended. Each attempt ends in exactly one of these.
enum class TSendOutcome {
    Delivered,    // the server answered the final "." with 2xx
    Refused,      // a permanent refusal (5xx) before or after the text
    Deferred,     // a temporary failure before the final "." (4xx, time-out, lost connection):
                  // tried again after the pass
    Unknown,      // the final "." went out and no valid reply came: never sent again
    Skipped,      // the entry can never be sent (an address too long, CR, LF or NUL in it)
    GivenUp,      // deferred too often or for too long
    MessageFault, // the message itself cannot go (an attachment, the sender): the send ends
    Stopped,      // Stop was clicked during the attempt, before the final "."
    Suppressed,   // the address is on the suppression list: never mailed, and no failure
};

// What caused a failure, from the failure itself: its reply code (0 when there was no reply),
// its cause ("time-out", "connection reset", "closed by server", "protocol error", "refused",
// ...) and its detail (the reply's text, or the failure's message).
struct TFailure {
    int Code = 0;
    std::string Cause;
    std::string Detail;
    // The server refused every recipient itself (at RCPT): asking again gets the same answer.
    bool RecipientRefused = false;
};

// One attempt and how it ended, as the driver applies it (and OnOutcome receives it after).
struct TSendAttempt {
    TSendOutcome Outcome = TSendOutcome::Delivered;
    int32_t Index = -1;    // the entry's position in AddressList; -1 in single-address mode
    std::string Recipient; // the text of ToAddress (each entry followed by CR LF)
    TFailure Failure;      // empty for Delivered
    // A permanent refusal that the list pass tries again at once: not yet the entry's last word.
    bool Retried = false;
};

// What a send has done so far.
struct TSendCounts {
    int Delivered = 0;
    int Refused = 0;
    int Unknown = 0;
    int Skipped = 0;
    int GivenUp = 0;
    int Deferred = 0; // waiting for a later round now
    int Suppressed = 0; // on the suppression list: not mailed, neither delivered nor failed
    bool AllDelivered() const { return Refused + Unknown + Skipped + GivenUp + Deferred == 0; }
    // Every entry that ended without a delivery (the deferred ones are still waiting).
    int Failed() const;
    // These counts and other's together, other's deferred entries left out.
    TSendCounts Plus(const TSendCounts& other) const;
};

// What an outcome does to the run of entries given up in a row, which stops a send of
// refused addresses.
enum class TRunEffect {
    Leaves,  // the run stays as it is
    Resets,  // the run starts again from nothing
    Extends, // the entry is one more in the run
};

// How the log writes an outcome after the entry's address.
enum class TLogForm {
    Label,             // "<address> OK"
    LabelAndFailure,   // "<address>Send Failed,Reply Number is 554,refused: 554 no"
    LabelAndDetail,    // "<address>Skipped,address too long"
};

// One outcome's row: everything that depends on an outcome and on nothing else.
struct TOutcomeRow {
    TSendOutcome Outcome;
    // The log's label and how the rest of the entry follows it; "%d" in a label is the number
    // of attempts made.
    std::string_view LogLabel;
    TLogForm LogForm;
    // The count the outcome moves; nullptr where it moves none (a deferred entry is counted while
    // it waits, by the ledger).
    int TSendCounts::*Counter;
    // The entry has had its last word and leaves the send's list of entries under way.
    bool LeavesList;
    TRunEffect Run;
    // What the journal keeps of it, and the word its file holds for that; absent where the
    // outcome is not the entry's last word.
    std::optional<TJournalOutcome> Journal;
    std::string_view JournalWord;
    // The headless sender's word for the entry; empty where it is not the entry's last word.
    std::string_view FinalWord;
};

const TOutcomeRow& OutcomeRow(TSendOutcome outcome);
// The row whose journal outcome is outcome.
const TOutcomeRow& OutcomeRow(TJournalOutcome outcome);
// The journal outcome a journal's file names by word; absent for a word that names none.
std::optional<TJournalOutcome> JournalOutcomeOf(std::string_view word);

// The log entry of an attempt (without its time stamp); attempts: how often the entry was tried.
std::string OutcomeLogText(const TSendAttempt& attempt, int attempts);
// ",Reply Number is 554,refused: 554 no": the failure's own reply code, its cause and detail.
std::string FailureText(const TFailure& failure);

// What caused a failure, taken from the failure itself and never from a number left over by an
// earlier exchange.
TFailure DescribeFailure(const std::exception& e);

// Where the send stood when an attempt failed.
struct TFailureContext {
    // The final "." may have reached the server (the phase of the conversation says so).
    bool FinalDotSent = false;
    bool StopRequested = false;
    bool Connected = false;
    // A command of this message went out.
    bool SendStarted = false;
};

// The outcome of an attempt that failed with e (described as failure) in context.
TSendOutcome ClassifyFailure(const std::exception& e, const TFailure& failure, const TFailureContext& context);
// The outcome of an attempt that failed with something that is no std::exception.
TSendOutcome ClassifyUnknownFailure(const TFailureContext& context);

// ---- The rules outside the table ----------------------------------------------------------

// What becomes of an entry the server refused for good.
enum class TRefusalVerdict {
    TryAgain,        // tried again at once: not yet the entry's last word
    DoneResetsRun,   // refused, and the run of refusals starts again (the server says go on)
    DoneExtendsRun,  // refused, one more in the run of refusals
};

// Where a refused entry stands.
struct TRefusalContext {
    bool ListPass = false;           // a list send, and the entry is the pass's current one
    int PermanentRefusals = 0;       // refusals in a row before this one
    bool EverDeferred = false;       // the entry waited for a round or was deferred before
};

// A permanent refusal in the list pass is tried again at once a few times; then the entry is
// left, so one bad address cannot hold the list for ever. A refused recipient is final at once
// (asking again gets the same answer), and so is a 503: the server itself says to go on (no
// valid recipient), so it does not count toward a row of refusals.
TRefusalVerdict RefusalRule(const TFailure& failure, const TRefusalContext& context);
// How many times in a row one entry may be refused before the list moves on.
inline constexpr int kPermanentFailuresPerEntry = 3;

// A connection refused with 551 (the user not local) is taken as a word about the entry at hand:
// the pass moves past it.
bool ConnectFailureSkipsEntry(const TFailure& failure);
