#pragma once
// Everything one send knows of itself, from the Send click to the end: a send begins with a fresh
// TSendRun, so nothing of the last send can leak into the next. What a caller reads after the
// send (how it ended, the counts) stays until the next begins.

#include "core/HtmlMessage.h"
#include "core/SendJournal.h"
#include "core/SendLedger.h"
#include "core/SendOutcome.h"
#include "core/SuppressionList.h"
#include "core/Unsubscribe.h"

#include <chrono>
#include <memory>
#include <string>

struct TSendRun {
    explicit TSendRun(TRetryLimits limits = {}) : Ledger(limits) {}

    // The entries under way, the counts and the run of given-up entries.
    SendLedger Ledger;
    // A list send (the To field names a list), not a single address.
    bool ListMode = false;
    // The entries the send is to deliver: the address list's lines that are not blank, or the one
    // address of a single-address send.
    int EntriesToSend = 0;
    // What the earlier send that this one resumed settled, over the entries this one leaves out.
    TSendCounts Earlier;
    // What an earlier, unfinished send of the same list and message had done, when this send
    // resumes it, and whether its unknown entries go again.
    TJournalState Resumed;
    bool ResendUnknown = false;

    // The HTML form of the message, made ready once for the whole send; none for plain text.
    std::shared_ptr<const THtmlMessage> Html;

    // The unsubscribe headers every list mail carries (empty: none), and the addresses never
    // to be mailed.
    TUnsubscribe Unsubscribe;
    TSuppressionList Suppression;
    // Why the unsubscribe headers of the entry at hand cannot be made (a field's value too long).
    std::string HeaderProblem;

    // ---- How it ends ----
    bool StopRequested = false;
    bool StoppedByUser = false;
    std::string StopText;
    // A failure of the message itself (attachment unreadable, header incomplete): retrying
    // cannot help, so the send ends with this text in a message box.
    std::string MessageFault;
    // The login was refused: no reconnect can help, so the send ends.
    bool LoginRefused = false;
    // An account was just set aside after its login or certificate was refused: the next
    // connection goes through another account, without a wait.
    bool AccountSetAside = false;
    // The server reported a failed authentication through its own event.
    bool AuthenticationFailed = false;
    // The first connection of the send could not be made.
    bool ServerUnreachable = false;
    // The send ended on a refused certificate, or on a server without the protection chosen.
    bool TlsRefused = false;
    // The server stayed unreachable too long, and the send gave up on it.
    bool GaveUp = false;
    // An entry of the log could not be written; said once at the end of the send.
    bool LogFailed = false;

    // ---- Failures ----
    // The latest failure of an entry, for the end text of a send that ends early.
    TFailure LastFailure;
    // The failure of the last connection attempt that failed.
    TFailure LastConnectFailure;
    // While a lost connection is being tried again: its failed attempts are not logged one by one.
    bool QuietConnectErrors = false;
    // The failure the third panel shows; the close of the connection that follows leaves it.
    bool FailureShown = false;
    std::string FailureText;

    // ---- The attempt under way ----
    // The entry at the pass's position is a blank line.
    bool PassBlank = false;
    // The attempt began talking to the server.
    bool SendStarted = false;
    // The attempt has been marked in the journal as going.
    bool MarkedSending = false;
    // The attempt's message was counted against its account's limits before its final ".".
    bool CountedAhead = false;
    // The list pass without pacing: each message takes the next one's envelope with it.
    bool LookAhead = false;

    // ---- Pacing ----
    // The shortest time from one message to the next, from the rate and interval settings.
    int SpacingMs = 0;
    bool Paced = false;
    std::chrono::steady_clock::time_point LastMessageAt;
};
