#pragma once
// The bulk send driver: one composed message to a single address or to every entry of an
// address list, each with its heading section, over the window's SMTP client. It logs in (AUTH
// PLAIN or LOGIN, as the server offers), retries and reconnects, stops on request, reports
// progress in the status panels and writes every outcome to the log file. No widgets: the window
// comes in through ISendWindow.

#include "core/AccountScheduler.h"
#include "core/AddressTable.h"
#include "core/MergeFields.h"
#include "core/SendJournal.h"
#include "core/SendPreview.h"
#include "core/SendOutcome.h"
#include "core/SendRun.h"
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
    // Sends the message the first entry of the list would get (merged with its row; the message
    // of a single address as it stands) to address, or to the sender's own address when it is
    // blank, and to nobody else (no copies). Not counted, not journaled, no entry in the log; the
    // status panel says where it went or why it did not. Nothing while a send runs.
    // True when the server took it.
    bool SendTestMail(const std::string& address);

    bool NextRecipient();
    bool EnsureConnected();
    // One attempt at the current entry, its outcome applied and returned as applied (Retried:
    // the pass tries this entry again at once).
    TSendAttempt SendCurrent();
    // Applies the outcome of one attempt to the ledger (the counters, the deferred entries), the
    // log, the progress and the journal, then tells OnOutcome, and returns it as applied. Every
    // outcome of every attempt passes through here.
    TSendAttempt ApplyOutcome(const TSendAttempt& attempt);
    // Called by ApplyOutcome after it has applied an outcome (a journal hooks in here).
    std::function<void(const TSendAttempt&)> OnOutcome;
    const TSendCounts& Counts() const { return FRun.Ledger.Counts(); }
    // The messages of this list delivered so far, by this send and by the earlier one it resumed,
    // and the entries of the whole send: what the counts panel shows.
    int DeliveredSoFar() const;
    int EntriesToSend() const { return FRun.EntriesToSend; }
    // The journal of an earlier send of the list and message now in the window, read back; one
    // that does not exist when the window holds no list.
    TJournalState EarlierSend() const;
    // The entries of the loaded address list that are not blank.
    int ListEntries() const;
    // The failure the third panel shows since the last connection attempt of this send; empty
    // when it shows none.
    std::string ShownFailure() const { return FRun.FailureShown ? FRun.FailureText : std::string(); }
    // How the last send ended, for callers without a window to read: the first connection
    // could not be made, or the server refused the login.
    bool ServerUnreachable() const { return FRun.ServerUnreachable; }
    bool LoginRefused() const { return FRun.LoginRefused || FRun.AuthenticationFailed; }

    // ---- What a caller without a window reads (the headless sender) ----
    // The send ended on a refused certificate, or on a server without the protection chosen.
    bool TlsRefused() const { return FRun.TlsRefused; }
    // The server stayed unreachable longer than GiveUpAfterMs, and the send gave up.
    bool GaveUp() const { return FRun.GaveUp; }
    // Why the message itself could not go (an attachment, its size, the journal); empty when it could.
    const std::string& MessageFault() const { return FRun.MessageFault; }
    // Why the send stopped before its end, where it was not Stop; empty when it was not stopped.
    std::string EarlyStop() const { return FRun.StoppedByUser ? std::string() : FRun.StopText; }
    // Whether this send sends again the entries whose outcome an earlier run left unknown.
    bool ResendingUnknown() const { return FRun.ResendUnknown; }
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
    const TJournalState& Resumed() const { return FRun.Resumed; }

    // How many times in a row one entry may be refused with a permanent reply before the list
    // moves on, and how many given-up entries in a row stop the send.
    static constexpr int kPermanentFailuresPerEntry = ::kPermanentFailuresPerEntry;
    static constexpr int kGivenUpEntriesBeforeStop = SendLedger::kGivenUpEntriesBeforeStop;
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

    // ---- Several sender accounts ----
    // The accounts a send goes out through, each message through the one that may send soonest
    // within its limits; empty: the one server of the settings, as it always was.
    std::vector<TSenderAccount> Accounts;
    // The clock the accounts' limits are counted by (null: the system's), and the folder of their
    // counts (empty: the state folder). Tests give a clock they move by hand.
    const TSendClock* AccountClock = nullptr;
    std::string QuotaFolder;
    // Where a send waits for an account to be free; unset, it waits in the event loop. Tests move
    // their clock here instead of waiting.
    std::function<void(TWallTime until)> OnAccountWait;
    // Every account has reached its day's limit: the line the send waits with until the next day.
    std::function<void(const std::string& line)> OnDayIsOver;
    // The name of the account the send goes through now; empty without accounts.
    std::string AccountInUse() const;
    // What the status bar says of the accounts at work; empty without accounts.
    std::string AccountsStatus();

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

    std::string Text(TSendEdit edit) const { return FAccount >= 0 ? AccountText(edit) : FWindow.EditText(edit); }

    // ---- Several sender accounts (SendDriverAccounts.cpp) ----
    // The account's value where the edit is one of an account's, else the edit's.
    std::string AccountText(TSendEdit edit) const;
    // Before the inputs are read: the accounts' counts and scheduler, and the first account.
    void StartAccounts();
    void EndAccounts();
    // The message, the client and the connection go over to account index.
    void UseAccount(int index);
    // Before an attempt: the account that may send soonest, waiting for one where none may yet,
    // and a new connection where the account's has carried its messages. False when the wait
    // was ended by Stop.
    bool ChooseAccount();
    // A refused login or certificate with other accounts in use sets this account aside for
    // the rest of the send instead of ending it; false where the send ends as with one server.
    bool SetAccountAside(const std::exception& e);
    // After an attempt: a provider's brake rests the account (true: the entry goes again through
    // another account); a message that went counts against it, where it was not counted already.
    bool AccountBraked(const TSendAttempt& attempt);
    void CountAccountMessage(const TSendAttempt& attempt);
    // Just before a message's final ".": the message counts against the account in use, on
    // disk before the server can take it. Raises (the dot must not go) when it cannot be saved.
    void CountAccountOffer();
    // Waits until then, in the event loop or through OnAccountWait; false when Stop ended it.
    bool WaitForAccount(TWallTime until);
    std::unique_ptr<TQuotaStore> FQuota;
    std::unique_ptr<TAccountScheduler> FScheduler;
    int FAccount = -1;
    TSendClock FSystemClock;
    bool FDayIsOverSaid = false;
    // The account the journal last named, and the accounts' status last shown.
    int FJournalAccount = -1;
    std::string FAccountsStatusShown;
    // Whether an envelope may go ahead of its message (see FRun.LookAhead) with these accounts.
    bool AccountsAllowLookAhead() const;
    // "[qq-1] " before an outcome's log entry; empty without accounts.
    std::string AccountLogPrefix() const;
    std::string ToAddressText() const;
    void Configure();
    void FillMessage();
    // Makes the HTML form of the message ready for the send when the body is HTML (reading its
    // pictures), and puts it into the record of a single address's message. False, said to the
    // user, when a picture cannot go.
    bool PrepareHtml();
    // The heading section of entry index as an HTML message puts it on top: merged, without the
    // line breaks before it.
    std::string HtmlHeading(int32_t index);
    void FillServer();
    void RunListLoop();
    // The texts of the message that may hold merge fields: subject, body, heading file, CC, BCC
    // and the attachments' paths.
    std::vector<std::string> MergeSources() const;
    // Whether the entries take their texts from the table's rows.
    bool Merging() const { return FRun.ListMode && AddressTable != nullptr; }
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
    bool ReadBulkSettings();
    // The attachment entries as the window lists them, before any merge.
    std::vector<std::string> FAttachmentTexts;
    // The subject, CC and BCC as the Send click found them, before any merge.
    std::string FSubjectText, FCcText, FBccText;
    void RunDeferredRounds();
    void PrepareEntry(int32_t index);
    // Why the entry at RecipientIndex can never be sent; empty when it can.
    std::string Unsendable(const std::string& line) const;
    TSendAttempt Attempt();
    // Where the attempt under way stands, for classifying its failure.
    TFailureContext FailureContext() const;
    // Shows the end text and returns it.
    std::string ShowFinalStatus();
    std::string FinalText() const;
    // The counts panel and the progress: messages accepted, entries to go, failures.
    void ShowProgress();
    std::string ProgressText() const;
    // This send's counts with those of the earlier send it resumed.
    TSendCounts WholeCounts() const;
    void CountEarlier();
    // The log entry that opens a send: subject, list or address, entries, account and server.
    void LogStart();
    // A failure in the third panel; the close of the connection that follows leaves it standing.
    void ShowFailure(const std::string& text);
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
    // A send or a test mail under way: it starts with a fresh run from the list's first entry,
    // the accounts and Send disabled; however it ends, the accounts' counts are written, the log
    // is closed and Send is enabled.
    class TRunScope {
    public:
        explicit TRunScope(SendDriver& driver);
        ~TRunScope();
        TRunScope(const TRunScope&) = delete;
        TRunScope& operator=(const TRunScope&) = delete;

    private:
        SendDriver& FDriver;
    };
    // Everything of the send under way (or of the last one, once it has ended); a Send click
    // begins a fresh one.
    TSendRun FRun;
    // The log file, open from the first entry of a send to its end.
    int FLogFd = -1;
    std::string FLogPath;
    void CloseLog();
    // Heading sections as [first, last) line ranges, cut once per send.
    std::vector<std::pair<int, int>> FSections;
    bool FSectionsValid = false;
    std::string FStampText;
    std::time_t FStampSecond = -1;
    SendJournal FJournal;
};
