#pragma once
// The bulk send driver: one composed message to a single address or to every entry of an
// address list, each with its heading section, over the window's SMTP client. It logs in (AUTH
// PLAIN or LOGIN, as the server offers), retries and reconnects, stops on request, reports
// progress in the status panels and writes every outcome to the log file. No widgets: the window
// comes in through ISendWindow.

#include "core/AddressTable.h"
#include "core/MergeFields.h"
#include "core/SendJournal.h"
#include "core/SendPreview.h"
#include "core/SendWindow.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "smtp/NMsmtp.h"
#include "socket/Reply.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How one attempt at an entry ended. Each attempt ends in exactly one of these, and
// SendDriver::ApplyOutcome is the one place that acts on it.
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

// One attempt and how it ended, as ApplyOutcome receives it (and OnOutcome after it).
struct TSendAttempt {
    TSendOutcome Outcome = TSendOutcome::Delivered;
    int32_t Index = -1;    // the entry's position in AddressList; -1 in single-address mode
    std::string Recipient; // the text of ToAddress (each entry followed by CR LF)
    TFailure Failure;      // empty for Delivered
    // A permanent refusal that the list pass tries again at once: not yet the entry's last word.
    bool Retried = false;
};

// What a send has done so far; counted by ApplyOutcome.
struct TSendCounts {
    int Delivered = 0;
    int Refused = 0;
    int Unknown = 0;
    int Skipped = 0;
    int GivenUp = 0;
    int Deferred = 0; // waiting for a later round now
    bool AllDelivered() const { return Refused + Unknown + Skipped + GivenUp + Deferred == 0; }
};

class SendDriver {
public:
    explicit SendDriver(ISendWindow& window);
    ~SendDriver();
    SendDriver(const SendDriver&) = delete;
    SendDriver& operator=(const SendDriver&) = delete;

    // The window's SMTP client, configured once here and owned for the driver's whole life.
    std::unique_ptr<TNMSMTP> Smtp1;
    // Position in AddressList of the entry being sent; -1 before the first.
    int32_t RecipientIndex = -1;
    // The loaded address list and heading file: absent until first loaded, then reused.
    std::unique_ptr<TStringList> AddressList;
    std::unique_ptr<TStringList> HeadingList;
    TStringList& EnsureAddressList();
    TStringList& EnsureHeadingList();
    // The list read as a table (a .csv or .xlsx file, a .txt file with a header row): AddressList
    // then holds its addresses, one line per row, so the pass, the journal and the counts treat it
    // as any list; the rows give each message its To name and its merge fields. Absent for a
    // plain list.
    std::unique_ptr<TAddressTable> AddressTable;
    // Loads the list file at path (bytes) into AddressList, as a table where the file is one.
    // Returns what was read of a table, for the user ("收件人列：邮箱；字段：…"); empty for a plain
    // list. Raises Exception when the file cannot be read, the list then empty.
    std::string LoadAddressList(const std::string& path);
    // For a list send from a table: the message for the first field used in the subject, body,
    // heading file, CC or BCC that has no column in the table; empty when every field has one
    // (and always without a table).
    std::string MissingField() const;
    // For a list send from a table: how many rows have an empty cell for a field the message
    // uses ("字段为空的行：{{公司}} 3 行"); empty when none has.
    std::string EmptyFieldsNote() const;

    // The Send and Stop clicks. A Send click while a send runs does nothing. A time-out or port
    // text that is not a number raises EConvertError out of cb_sendClick, Send enabled again.
    void cb_sendClick();
    void cb_stopClick();
    bool Sending() const { return FSending; }

    // Handlers of Smtp1's events.
    void Smtp1Connect();
    void Smtp1Disconnect();
    void Smtp1HostResolved();
    void Smtp1InvalidHost(bool& Handled);
    void Smtp1ConnectionFailed();
    void Smtp1ConnectionRequired(bool& Handled);
    void Smtp1AuthenticationFailed(bool& Handled);
    void Smtp1SendStart();
    void Smtp1RecipientNotFound(const std::string& Recipient);
    void Smtp1Success();
    void Smtp1Failure();
    // Marks the entry in the journal before its final ".", so that an answer that never comes
    // (the program killed while it waited) reads back as unknown, not as still to send. Raises
    // when the mark cannot be written (the send then stops), so that the "." does not go.
    void Smtp1FinalDot();

    // Appends one entry to the log file: the time stamp, CR LF, text, CR LF.
    void WriteLog(const std::string& text);
    // Standard base64 of the whole value, however long.
    static std::string EncodeBase64(std::string_view data);
    // The heading of section n of HeadingList: each line preceded by CR LF.
    std::string HeadingSection(int n);
    static bool IsBlank(std::string_view text);

    // Writes the messages that Send would deliver into folder (made when missing), one file per
    // recipient named by position and address, without connecting: the first limit of them, or
    // every one when limit is 0. Nothing while a send runs.
    TPreviewResult WritePreview(const std::string& folder, int limit = kPreviewLimit);

    bool NextRecipient();
    bool EnsureConnected();
    // One attempt at the current entry, its outcome applied; true when it was delivered.
    bool SendCurrent();
    // Applies the outcome of one attempt to the position, the counters, the deferred entries
    // and the log, then tells OnOutcome. Every outcome of every attempt passes through here.
    void ApplyOutcome(const TSendAttempt& attempt);
    // Called by ApplyOutcome after it has applied an outcome (a journal hooks in here).
    std::function<void(const TSendAttempt&)> OnOutcome;
    const TSendCounts& Counts() const { return FCounts; }
    // The messages of this list delivered so far, by this send and by the earlier one it resumed,
    // and the entries of the whole send: what the counts panel shows.
    int DeliveredSoFar() const;
    int EntriesToSend() const { return FEntriesToSend; }
    // The journal of an earlier send of the list and message now in the window, read back; one
    // that does not exist when the window holds no list.
    TJournalState EarlierSend() const;
    // The entries of the loaded address list that are not blank.
    int ListEntries() const;
    // The failure the third panel shows since the last connection attempt of this send; empty
    // when it shows none.
    std::string ShownFailure() const { return FFailureShown ? FFailureText : std::string(); }
    // How the last send ended, for callers without a window to read: the first connection
    // could not be made, or the server refused the login.
    bool ServerUnreachable() const { return FServerUnreachable; }
    bool LoginRefused() const { return FLoginRefused || FAuthenticationFailed; }

    // ---- What a caller without a window reads (the headless sender) ----
    // The send ended on a refused certificate, or on a server without the protection chosen.
    bool TlsRefused() const { return FTlsRefused; }
    // The server stayed unreachable longer than GiveUpAfterMs, and the send gave up.
    bool GaveUp() const { return FGaveUp; }
    // Why the message itself could not go (an attachment, its size, the journal); empty when it could.
    const std::string& MessageFault() const { return FMessageFault; }
    // Why the send stopped before its end, where it was not Stop; empty when it was not stopped.
    std::string EarlyStop() const { return FStoppedByUser ? std::string() : FStopText; }
    // Whether this send sends again the entries whose outcome an earlier run left unknown.
    bool ResendingUnknown() const { return FResendUnknown; }
    // An outage began: the first connection attempt after the loss failed for cause, and attempt
    // retry follows in waitMs. Told once per outage.
    std::function<void(const std::string& cause, int waitMs, int retry)> OnOutage;
    // The connection is back after retries attempts.
    std::function<void(int retries)> OnOutageOver;
    // How long the server may stay unreachable in the middle of a send before the send gives up
    // (the entries waiting for it given up with it); 0: it is tried until Stop.
    int64_t GiveUpAfterMs = 0;

    // List sends keep a journal of every entry's last word, so that a send ended by Stop or a
    // crash goes on where it left off; benchmarks compare with it off.
    bool Journaling = true;
    // What an earlier, unfinished send of the same list and message had done, when this send
    // resumes it; empty otherwise.
    const TJournalState& Resumed() const { return FResumed; }

    // How many times in a row one entry may be refused with a permanent reply before the list
    // moves on, and how many given-up entries in a row stop the send.
    static constexpr int kPermanentFailuresPerEntry = 3;
    static constexpr int kGivenUpEntriesBeforeStop = 3;
    // The longest command line a server must take (CR LF included) and the longest header line:
    // an entry whose RCPT command or To line would be longer can never be sent.
    static constexpr size_t kMaxCommandLine = 512;
    static constexpr size_t kMaxHeaderLine = 998;
    // How much of an address a log entry shows.
    static constexpr size_t kLoggedAddressBytes = 200;

    // Deferred entries are tried again in rounds after the pass: RetryFirstWaitMs before the
    // first round, twice as long before each further one, never more than RetryMaxWaitMs; an
    // entry is given up after RetryMaxAttempts attempts or RetryLimitMs after its first. Tests
    // shorten the waits.
    int RetryFirstWaitMs = 1000;
    int RetryMaxWaitMs = 600 * 1000;
    int RetryMaxAttempts = 5;
    int64_t RetryLimitMs = 30 * 60 * 1000;
    // A lost connection is tried again after ReconnectFirstWaitMs, then after twice as long each
    // time, never more than ReconnectMaxWaitMs, until it is back or the send is stopped. Tests
    // shorten the waits.
    int ReconnectFirstWaitMs = 1000;
    int ReconnectMaxWaitMs = 60 * 1000;

private:
    // What a connection was opened with. The password is kept only as a digest, enough to see
    // that it changed.
    struct TConnectionSettings {
        std::string Host;
        int32_t Port = 0;
        std::string User;
        std::string PasswordDigest;
        int Security = 0;
        std::string CertPin;
        bool operator==(const TConnectionSettings&) const = default;
    };
    TConnectionSettings ConnectionSettings() const;
    // A connection left open under other settings is closed, so the send connects afresh.
    void DropStaleConnection();

    std::string Text(TSendEdit edit) const { return FWindow.EditText(edit); }
    std::string ToAddressText() const;
    void Configure();
    void FillMessage();
    bool FillServer();
    void RunListLoop();
    // The texts of the message that may hold merge fields: subject, body, heading file, CC, BCC
    // and the attachments' paths.
    std::vector<std::string> MergeSources() const;
    // Whether the entries take their texts from the table's rows.
    bool Merging() const { return FListMode && AddressTable != nullptr; }
    // The body of the list entry at index: its heading section, a blank line and the memo, both
    // merged with the entry's row when the list is a table.
    std::string EntryBody(int32_t index, const std::string& memo);
    // The To entry of a table's row: "Name <address>" where the row has a name, else the address.
    std::string ToEntry(int32_t index) const;
    // A text merged with the row at index, in place; parsed texts are kept for the next entry.
    std::string Merged(const std::string& text, int32_t index, TMergePlace place);
    std::map<std::string, TMergeText> FMergeTexts;
    // Why the row at index cannot have its attachments (a file of a per-row path missing, a
    // value that is no part of a file name); empty when it can.
    std::string RowAttachmentProblem(int32_t index);
    // The attachment entries as the window lists them, before any merge.
    std::vector<std::string> FAttachmentTexts;
    // The subject, CC and BCC as the Send click found them, before any merge.
    std::string FSubjectText, FCcText, FBccText;
    void RunDeferredRounds();
    void PrepareEntry(int32_t index);
    // Why the entry at RecipientIndex can never be sent; empty when it can.
    std::string Unsendable(const std::string& line) const;
    TSendAttempt Attempt();
    TSendOutcome OutcomeOf(const std::exception& e, const TFailure& failure) const;
    void Defer(const TSendAttempt& attempt);
    // False when the entry is tried again at once.
    bool ApplyRefusal(const TSendAttempt& attempt);
    void LogFailure(const TSendAttempt& attempt, const std::string& what);
    // Shows the end text and returns it.
    std::string ShowFinalStatus();
    std::string FinalText() const;
    // The counts panel and the progress: messages accepted, entries to go, failures.
    void ShowProgress();
    std::string ProgressText() const;
    static int Failed(const TSendCounts& counts);
    // This send's counts with those of the earlier send it resumed.
    TSendCounts WholeCounts() const;
    // What the earlier send that this one resumed settled, over the entries this one leaves out.
    TSendCounts FEarlier;
    void CountEarlier();
    // The log entry that opens a send: subject, list or address, entries, account and server.
    void LogStart();
    // A failure in the third panel; the close of the connection that follows leaves it standing.
    void ShowFailure(const std::string& text);
    bool FFailureShown = false;
    std::string FFailureText;
    // Counts the seconds down to the next connection attempt in the status bar.
    void CountDown(int ms, int retry);
    void EnableSendWhenIdle();
    bool LogFileWritable() const;
    void ReconnectWait();
    void PauseFor(int ms);
    void Finish();
    void StopSending(const std::string& why);
    // The outage has lasted GiveUpAfterMs: the send ends, and every entry waiting is given up.
    void GiveUpOutage(const TFailure& last, int64_t outageMs);
    void GiveUpWaitingEntries();
    // Three refused entries in a row end the send: said in the status bar and in the log.
    void StopAfterRefusals();
    bool FTlsRefused = false;
    bool FGaveUp = false;
    // The failure of the last connection attempt that failed.
    TFailure FLastConnectFailure;
    bool FStoppedByUser = false;
    // While a lost connection is being tried again: its failed attempts are not logged one by one.
    bool FQuietConnectErrors = false;
    // The entries the send is to deliver: the address list's lines that are not blank, or the one
    // address of a single-address send.
    int FEntriesToSend = 0;
    // The latest failure of an entry, for the end text of a send that ends early.
    TFailure FLastFailure;
    // The log's time stamp of this second.
    const std::string& LogStamp();
    // Logs the connection in through the SMTP client, which chooses the mechanism ("auth login"
    // where the server names none, else PLAIN or LOGIN as it offers them). Raises ELoginRefused
    // for a refusal, EReplyRefused for a login put off (4xx), having closed the connection.
    void LogIn();
    // Ends the send at once with text in the status bar, a message box and the log.
    void EndWith(const std::string& text);
    // Finds the journal of this list and message, asks whether to resume an unfinished one, and
    // opens it. False when the send must not start.
    bool OpenJournal();
    std::string JournalPath() const;
    std::string ResumeQuestion(const TJournalState& earlier) const;
    static std::string FinishedQuestion(const TJournalState& earlier, const std::string& path);
    void Journal(const TSendAttempt& attempt);
    // The attempt under way has been marked in the journal as going.
    bool FMarkedSending = false;
    void JournalFailed(const std::exception& e);
    // Whether an earlier send settled the entry at index, so this one leaves it out.
    bool SettledBefore(int32_t index) const;
    // The envelope of the list entry at index as Smtp1 will send it.
    TNMSMTP::TNextEnvelope EnvelopeOf(int32_t index);
    // What the memo's lines are, for the memo last seen.
    std::string FMemoSeen;
    TTextEncoding FMemoEncoding = TTextEncoding::SevenBit;
    bool FMemoEncodingValid = false;
    // The envelope of the entry the list pass will send after the one at index, if any.
    std::optional<TNMSMTP::TNextEnvelope> EnvelopeAfter(int32_t index);
    // The list pass without pacing: each message takes the next one's envelope with it.
    bool FLookAhead = false;
    // Handles the event loop when it was last handled kPumpIntervalMs or more ago.
    void PumpNowAndThen();
    static constexpr int kPumpIntervalMs = 5;
    std::chrono::steady_clock::time_point FLastPump;
    // Waits, in the event loop, as long as the rate and interval settings ask before the next
    // message. False when Stop ended the wait.
    bool PaceNextMessage();
    int ReadCount(TSendEdit edit) const;

    ISendWindow& FWindow;
    TConnectionSettings FConnectedWith;
    bool FSending = false;
    bool FStopRequested = false;
    std::string FStopText;
    // Set by Smtp1SendStart: the send that failed had begun talking to the server.
    bool FSendStarted = false;
    // A failure of the message itself (attachment unreadable, header incomplete): retrying
    // cannot help, so the send ends with this text in a message box.
    std::string FMessageFault;
    bool FPassBlank = false;
    bool FListMode = false;
    // The login was refused: no reconnect can help, so the send ends.
    bool FLoginRefused = false;
    // The server reported a failed authentication through its own event.
    bool FAuthenticationFailed = false;
    // The first connection of the send could not be made.
    bool FServerUnreachable = false;
    // An entry of the log could not be written; said once at the end of the send.
    bool FLogFailed = false;
    // The log file, open from the first entry of a send to its end.
    int FLogFd = -1;
    std::string FLogPath;
    void CloseLog();
    int FGivenUpInARow = 0;
    TSendCounts FCounts;
    // What the send knows of each entry that has failed: by position in AddressList.
    struct TEntryState {
        int Attempts = 0;           // attempts that ended deferred
        int PermanentRefusals = 0;  // permanent refusals in a row
        int64_t FirstAttemptMs = 0; // when it was first deferred
        bool Deferred = false;      // waiting for a later round
        TFailure Last;              // the latest failure that deferred it
    };
    std::map<int32_t, TEntryState> FEntries;
    // Heading sections as [first, last) line ranges, cut once per send.
    std::vector<std::pair<int, int>> FSections;
    bool FSectionsValid = false;
    std::string FStampText;
    std::time_t FStampSecond = -1;
    SendJournal FJournal;
    TJournalState FResumed;
    bool FResendUnknown = false;
    // The shortest time from one message to the next, from the rate and interval settings.
    int FSpacingMs = 0;
    bool FPaced = false;
    std::chrono::steady_clock::time_point FLastMessageAt;
};
