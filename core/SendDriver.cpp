#include "core/SendDriver.h"

#include "core/LineRules.h"
#include "core/SendInputs.h"
#include "core/TableText.h"
#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "platform/DateTimeText.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "smtp/Base64.h"
#include "smtp/NMsmtp.h"

#include <QTimer>

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An address for the log: at most max bytes, with CR, LF and NUL made visible, so that the entry
// stays one readable entry.
std::string LoggedAddress(const std::string& line, size_t max) {
    std::string out;
    for (char c : line.substr(0, max)) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// A one-way digest of a secret, to compare it without keeping it.
std::string Digest(const std::string& secret) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

SendDriver::SendDriver(ISendWindow& window) : Smtp1(std::make_unique<TNMSMTP>()), FWindow(window) {
    Configure();
}

SendDriver::~SendDriver() { CloseLog(); }

void SendDriver::Configure() {
    TNMSMTP& s = *Smtp1;
    s.Port = 25;
    s.ReportLevel = 0;
    s.EncodeType = uuMime;
    s.ClearParams = false;
    s.SubType = mtPlain;
    // The message text is in the system code page, so that is the charset it is labelled with.
    s.Charset = CodePage::MimeName();
    s.OnConnect = [this](TObject*) { Smtp1Connect(); };
    s.OnDisconnect = [this](TObject*) { Smtp1Disconnect(); };
    s.OnHostResolved = [this](TObject*) { Smtp1HostResolved(); };
    s.OnInvalidHost = [this](bool& handled) { Smtp1InvalidHost(handled); };
    s.OnConnectionFailed = [this](TObject*) { Smtp1ConnectionFailed(); };
    s.OnConnectionRequired = [this](bool& handled) { Smtp1ConnectionRequired(handled); };
    s.OnAuthenticationFailed = [this](bool& handled) { Smtp1AuthenticationFailed(handled); };
    s.OnSendStart = [this](TObject*) { Smtp1SendStart(); };
    s.OnRecipientNotFound = [this](const std::string& recipient) { Smtp1RecipientNotFound(recipient); };
    s.OnSuccess = [this](TObject*) { Smtp1Success(); };
    s.OnFinalDot = [this](TObject*) { Smtp1FinalDot(); };
    s.OnFailure = [this](TObject*) { Smtp1Failure(); };
}

TStringList& SendDriver::EnsureAddressList() {
    if (!AddressList) AddressList = std::make_unique<TStringList>();
    return *AddressList;
}

TStringList& SendDriver::EnsureHeadingList() {
    if (!HeadingList) HeadingList = std::make_unique<TStringList>();
    FSectionsValid = false;
    return *HeadingList;
}

std::string SendDriver::LoadAddressList(const std::string& path) {
    TStringList& list = EnsureAddressList();
    list.Clear();
    AddressTable.reset();
    FMergeTexts.clear();
    if (!IsAddressTableFile(path)) {
        list.LoadFromFile(path);
        return {};
    }
    auto table = std::make_unique<TAddressTable>(ReadAddressTable(path));
    for (size_t row = 0; row < table->Rows.size(); ++row) list.Add(table->Address(row));
    AddressTable = std::move(table);
    return AddressTable->Summary();
}

std::vector<std::string> SendDriver::MergeSources() const {
    // The body in use: the HTML and its own plain part, or the memo.
    const bool html = Text(TSendEdit::cmb_bodyformat) == "1";
    std::vector<std::string> sources{Text(TSendEdit::sle_subject), Text(html ? TSendEdit::mle_html : TSendEdit::mle_body),
                                     HeadingList ? HeadingList->Text() : std::string(), Text(TSendEdit::sle_cc),
                                     Text(TSendEdit::sle_bcc)};
    if (html) sources.push_back(Text(TSendEdit::mle_plain));
    for (const auto& item : FWindow.AttachmentItems()) sources.push_back(item);
    return sources;
}

std::string SendDriver::MissingField() const {
    if (!AddressTable || !IsListSend(Text(TSendEdit::sle_to))) return {};
    const std::vector<std::string> sources = MergeSources();
    return MissingFieldMessage(std::vector<std::string_view>(sources.begin(), sources.end()), *AddressTable);
}

std::string SendDriver::EmptyFieldsNote() const {
    if (!AddressTable || !IsListSend(Text(TSendEdit::sle_to))) return {};
    const std::vector<std::string> sources = MergeSources();
    return EmptyFieldsText(CountEmptyFields(std::vector<std::string_view>(sources.begin(), sources.end()), *AddressTable));
}

std::string SendDriver::Merged(const std::string& text, int32_t index, TMergePlace place) {
    auto it = FMergeTexts.find(text);
    if (it == FMergeTexts.end()) {
        // The memo may change during a send: only the texts of the latest few are kept.
        if (FMergeTexts.size() > 16) FMergeTexts.clear();
        it = FMergeTexts.emplace(text, TMergeText(text)).first;
    }
    if (!it->second.HasFields()) return text;
    return it->second.Merge(*AddressTable, static_cast<size_t>(index), place);
}

std::string SendDriver::ToEntry(int32_t index) const {
    const size_t row = static_cast<size_t>(index);
    const std::string& address = AddressTable->Address(row);
    // The name is one display name whatever a cell holds: no line breaks, nothing that would end
    // it or open an address of its own; quoted where a comma or the like would split it.
    std::string name;
    for (char c : MergeValue(AddressTable->Name(row), TMergePlace::Header))
        if (c != '"' && c != '\\' && c != '<' && c != '>') name += c;
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.empty()) return address;
    if (name.find_first_of(",;:@()[]") != std::string::npos) name = '"' + name + '"';
    return name + " <" + address + ">";
}

std::string SendDriver::RowAttachmentProblem(int32_t index) {
    if (!Merging()) return {};
    const std::string row =
        "（第 " + IntToStr(AddressTable->RowNumbers.empty() ? index + 1 : AddressTable->RowNumbers[static_cast<size_t>(index)]) +
        " 行）";
    for (const std::string& item : FAttachmentTexts) {
        std::string path;
        try {
            path = Merged(item, index, TMergePlace::Path);
        } catch (const std::exception& e) {
            return e.what() + row;
        }
        if (path == item) continue; // the same file for every row: checked when it is encoded
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
            return "附件不存在：" + path + row;
    }
    return {};
}

std::string SendDriver::EntryBody(int32_t index, const std::string& memo) {
    std::string body = HeadingSection(index);
    if (Merging()) body = Merged(body, index, TMergePlace::Body);
    body += "\r\n\r\n";
    body += Merging() ? Merged(memo, index, TMergePlace::Body) : memo;
    return body;
}

bool SendDriver::IsBlank(std::string_view text) { return ::IsBlank(text); }

std::string SendDriver::EncodeBase64(std::string_view data) { return Base64Encode(data); }

// A table's entry is named by its address alone, as a plain list's is, in the log and the
// outcomes; the display name is only for the To header.
std::string SendDriver::ToAddressText() const {
    if (Merging() && RecipientIndex >= 0 && RecipientIndex < AddressList->Count())
        return AddressList->Strings(RecipientIndex) + "\r\n";
    return Smtp1->PostMessage->ToAddress().Text();
}

// ---- The Send click ----------------------------------------------------------------------

void SendDriver::FillMessage() {
    TPostMessage& m = *Smtp1->PostMessage;
    m.ToAddress().Clear();
    m.ToAddress().Add(Text(TSendEdit::sle_to));
    m.ToCarbonCopy().Clear();
    if (const std::string cc = Text(TSendEdit::sle_cc); !IsBlank(cc)) m.ToCarbonCopy().Add(cc);
    m.ToBlindCarbonCopy().Clear();
    if (const std::string bcc = Text(TSendEdit::sle_bcc); !IsBlank(bcc)) m.ToBlindCarbonCopy().Add(bcc);
    const std::string subject = Text(TSendEdit::sle_subject);
    m.Subject = IsBlank(subject) ? std::string() : subject;
    FSubjectText = m.Subject;
    FCcText = Text(TSendEdit::sle_cc);
    FBccText = Text(TSendEdit::sle_bcc);
    FMergeTexts.clear();
    m.ExtraHeaders.clear();
    m.Body().Clear();
    if (const std::string body = Text(TSendEdit::mle_body); !IsBlank(body)) m.Body().Add(body);
    const double timeOut = StrToFloat(Text(TSendEdit::sle_timeout));
    // Cut toward zero; a value beyond the 32-bit range is held at its end, not wrapped.
    Smtp1->TimeOut = timeOut >= 2147483647.0 ? INT32_MAX : timeOut <= -2147483648.0 ? INT32_MIN
                                                                                     : static_cast<int32_t>(std::trunc(timeOut));
}

void SendDriver::FillServer() {
    Smtp1->Host = Text(TSendEdit::sle_server);
    TStringList& attachments = Smtp1->PostMessage->Attachments();
    attachments.Clear();
    FAttachmentTexts = FWindow.AttachmentItems();
    for (const auto& item : FAttachmentTexts) attachments.Add(item);
    Smtp1->Port = StrToInt(Text(TSendEdit::sle_port));
    // Commands go out together where the server offers it, unless the user has turned that off.
    Smtp1->Pipelining = Text(TSendEdit::chk_pipelining) != "0";
    const std::string security = Text(TSendEdit::cmb_security);
    Smtp1->Security = security == "1" ? secStartTls : security == "2" ? secImplicitTls : secNone;
    Smtp1->CertPin = Text(TSendEdit::sle_certpin);
    // At most RatePerMinute messages a minute, and IntervalMs between two: the longer spacing.
    const int rate = ReadCount(TSendEdit::sle_rate);
    FRun.SpacingMs = std::max(ReadCount(TSendEdit::sle_interval), rate > 0 ? (60000 + rate - 1) / rate : 0);
    FRun.Paced = false;
}

int SendDriver::ReadCount(TSendEdit edit) const {
    const std::string text = Text(edit);
    return IsBlank(text) ? 0 : std::max(0, StrToInt(text));
}

SendDriver::TRunScope::TRunScope(SendDriver& driver) : FDriver(driver) {
    FDriver.FSending = true;
    FDriver.FRun = TSendRun(TRetryLimits{FDriver.RetryMaxAttempts, FDriver.RetryLimitMs});
    FDriver.FSectionsValid = false;
    // A list goes from its first entry, whatever a test mail or a preview looked at last.
    FDriver.RecipientIndex = -1;
    FDriver.StartAccounts();
    FDriver.FWindow.SetSendEnabled(false);
}

SendDriver::TRunScope::~TRunScope() {
    FDriver.EndAccounts();
    FDriver.FSending = false;
    FDriver.CloseLog();
    FDriver.FWindow.SetSendEnabled(true);
}

void SendDriver::cb_sendClick() {
    // Handlers enable Send while a list may still be reconnecting; a click then must not start a
    // second send inside the first.
    if (FSending) return;
    const TRunScope running(*this);
    // Nothing of the last send stays beside this one, not even when this one fails at once.
    FWindow.SetStatusText(1, "");
    FWindow.SetProgress(0, 0);
    try {
        TPostMessage& m = *Smtp1->PostMessage;
        m.FromAddress = Text(TSendEdit::sle_from);
        m.FromName = Text(TSendEdit::sle_name);
        auto refuse = [this](const TSendInputProblem& problem) {
            FWindow.ShowMessage(problem.Message);
            FWindow.FocusEdit(problem.Edit);
            FWindow.SetSendEnabled(true);
        };
        // A missing recipient is said before the numbers of the message are read, a missing
        // server after them.
        const auto problem = CheckSendInputs([this](TSendEdit edit) { return Text(edit); }, TSendUse::Send);
        if (problem && problem->Edit == TSendEdit::sle_to) return refuse(*problem);
        FillMessage();
        if (problem) return refuse(*problem);
        FillServer();
        if (!PrepareHtml()) return;
        // Every outcome goes into the log: a log that cannot be written is said before anything
        // is sent, not found missing afterwards.
        // A field without a column would send every recipient a gap: caught before anything goes.
        if (const std::string missing = MissingField(); !missing.empty()) {
            FWindow.ShowMessage(missing);
            FWindow.SetSendEnabled(true);
            return;
        }
        if (!ReadBulkSettings()) {
            FWindow.SetSendEnabled(true);
            return;
        }
        if (!LogFileWritable()) {
            FWindow.ShowMessage("日志文件无法写入：" + Text(TSendEdit::sle_logfile));
            FWindow.FocusEdit(TSendEdit::sle_logfile);
            FWindow.SetSendEnabled(true);
            return;
        }
    } catch (...) {
        FWindow.SetSendEnabled(true);
        throw;
    }

    DropStaleConnection();
    // Whatever way the send ends, its journal is closed; a finished one is marked done first.
    struct JournalScope {
        SendJournal& journal;
        ~JournalScope() { journal.Close(); }
    } journalScope{FJournal};
    if (IsListSend(Text(TSendEdit::sle_to)) && !OpenJournal()) {
        FWindow.SetSendEnabled(true);
        return;
    }

    FRun.ListMode = IsListSend(Text(TSendEdit::sle_to));
    FRun.EntriesToSend = FRun.ListMode ? ListEntries() : 1;
    CountEarlier();
    LogStart();
    bool connected = EnsureConnected();
    // An account whose login was refused hands the first connection to the next one.
    while (!connected && std::exchange(FRun.AccountSetAside, false) && ChooseAccount()) connected = EnsureConnected();
    if (!connected) {
        if (!FRun.StopRequested) {
            FRun.ServerUnreachable = true;
            const std::string text = "连接服务器：" + Text(TSendEdit::sle_server) + " 失败，请稍后重试！";
            FWindow.ShowMessage(text);
            FWindow.SetSendEnabled(true);
            WriteLog("发送结束：" + text);
            return;
        }
        Finish();
        return;
    }

    FWindow.SetProgress(0, FRun.ListMode ? FRun.EntriesToSend : 0);
    ShowProgress();
    if (FRun.ListMode)
        RunListLoop();
    else if (PaceNextMessage())
        SendCurrent();
    RunDeferredRounds();
    if (FRun.GaveUp) GiveUpWaitingEntries();
    if (FRun.ListMode && !FRun.StopRequested && FRun.MessageFault.empty() && FRun.Ledger.Counts().Deferred == 0) {
        try {
            FJournal.MarkDone();
        } catch (const std::exception& e) {
            JournalFailed(e);
        }
    }

    if (!FRun.MessageFault.empty()) FWindow.ShowMessage("邮件无法发送：" + FRun.MessageFault);
    Finish();
}

void SendDriver::Finish() {
    std::string failure;
    if (Smtp1->Connected) {
        try {
            Smtp1->Disconnect();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // The encoded attachments served the messages of this send; idle, they would only hold memory.
    Smtp1->ForgetEncodedAttachments();
    FWindow.SetSendEnabled(true);
    RecipientIndex = -1;
    const std::string end = ShowFinalStatus();
    WriteLog("发送结束：" + end + "\r\n" + ProgressText());
    if (!failure.empty()) FWindow.ShowMessage(failure);
    if (FRun.LogFailed) FWindow.ShowMessage("日志文件写入失败：" + Text(TSendEdit::sle_logfile));
}

// The end of a send says what happened: all delivered only when every entry was; otherwise the
// counts, and the reason when the send ended before every entry had its outcome.
std::string SendDriver::ShowFinalStatus() {
    const std::string text = FinalText();
    FWindow.SetStatusText(2, text);
    return text;
}

// The counts of a resumed send take in what the earlier send settled, so that they tell the whole
// list.
std::string SendDriver::FinalText() const {
    if (FRun.StoppedByUser) return FRun.StopText;
    if (!FRun.MessageFault.empty()) return "邮件无法发送：" + FRun.MessageFault;
    const TSendCounts whole = WholeCounts();
    if (whole.AllDelivered() && !FRun.StopRequested) return "邮件全部发送完毕!";
    // Entries still deferred when the send ends have failed too.
    const int failed = whole.Failed() + whole.Deferred;
    std::string text = "发送结束：成功 " + IntToStr(whole.Delivered) + " 封，失败 " + IntToStr(failed) + " 封";
    if (whole.Unknown > 0 || whole.Skipped > 0)
        text += "（其中结果未知 " + IntToStr(whole.Unknown) + " 封，跳过 " + IntToStr(whole.Skipped) + " 封）";
    if (FRun.StopRequested) {
        text += "。" + FRun.StopText;
        if (!FRun.LastFailure.Detail.empty()) text += "最后一次失败：" + FRun.LastFailure.Detail;
    }
    return text;
}

TSendCounts SendDriver::WholeCounts() const {
    return FRun.Ledger.Counts().Plus(FRun.Earlier);
}

int SendDriver::DeliveredSoFar() const { return FRun.Earlier.Delivered + FRun.Ledger.Counts().Delivered; }

std::string SendDriver::ProgressText() const {
    const TSendCounts whole = WholeCounts();
    return "已发送：" + IntToStr(whole.Delivered) + " / " + IntToStr(FRun.EntriesToSend) + " 失败：" + IntToStr(whole.Failed());
}

void SendDriver::ShowProgress() {
    const TSendCounts whole = WholeCounts();
    FWindow.SetStatusText(1, ProgressText());
    if (FRun.ListMode) FWindow.SetProgress(whole.Delivered + whole.Suppressed + whole.Failed(), FRun.EntriesToSend);
}

void SendDriver::RunListLoop() {
    struct LookAheadScope {
        bool& flag;
        ~LookAheadScope() { flag = false; }
    } lookAhead{FRun.LookAhead};
    FRun.LookAhead = FRun.SpacingMs == 0 && AccountsAllowLookAhead();
    // The entry at RecipientIndex goes again, not the next: it had no attempt (the connection
    // was down) or a refusal of it is tried again at once.
    bool again = false;
    for (;;) {
        // Stop must be reachable even when every pass fails at once. A few milliseconds between
        // looks at the event loop are enough for that; a look at every entry was a good part of
        // a fast send's cost.
        PumpNowAndThen();
        if (FRun.StopRequested) break;
        if (again)
            PrepareEntry(RecipientIndex);
        else if (!NextRecipient())
            break;
        again = false;
        if (FRun.PassBlank || SettledBefore(RecipientIndex)) continue;
        if (const std::string why = Unsendable(AddressList->Strings(RecipientIndex)); !why.empty()) {
            const std::string shown = LoggedAddress(AddressList->Strings(RecipientIndex), kLoggedAddressBytes);
            ApplyOutcome({TSendOutcome::Skipped, RecipientIndex, shown + "\r\n", {0, "", why}});
            continue;
        }
        // Whoever unsubscribed is never mailed again, and is no failure of the send.
        if (FRun.Suppression.Contains(AddressList->Strings(RecipientIndex))) {
            ApplyOutcome({TSendOutcome::Suppressed, RecipientIndex, ToAddressText(), {}});
            continue;
        }
        // A row whose own attachment is missing fails alone; the rest of the list goes on.
        if (const std::string why = RowAttachmentProblem(RecipientIndex); !why.empty()) {
            ApplyOutcome({TSendOutcome::Skipped, RecipientIndex, ToAddressText(), {0, "", why}});
            continue;
        }
        if (!FRun.HeaderProblem.empty()) {
            ApplyOutcome({TSendOutcome::Skipped, RecipientIndex, ToAddressText(), {0, "", FRun.HeaderProblem}});
            continue;
        }
        if (!ChooseAccount()) break;
        // An envelope that went ahead for another entry (this one is tried again at once, or
        // the memo changed) leaves the server waiting for another message: the connection goes,
        // and comes back for this one.
        if (Smtp1->EnvelopeAhead() && !Smtp1->EnvelopeAheadIs(EnvelopeOf(RecipientIndex))) Smtp1->ForgetEnvelopeAhead();
        if (!Smtp1->Connected) {
            // No attempt was made: the same entry once the connection is back.
            again = true;
            ReconnectWait();
            continue;
        }
        if (!PaceNextMessage()) break;
        again = SendCurrent().Retried;
        if (!FRun.MessageFault.empty() || FRun.StopRequested) break;
        if (!Smtp1->Connected) ReconnectWait();
    }
}

void SendDriver::RunDeferredRounds() {
    // The waits of the rounds would keep a server inside DATA of a message that is not coming.
    if (FRun.Ledger.Counts().Deferred > 0) Smtp1->ForgetEnvelopeAhead();
    int wait = RetryFirstWaitMs;
    while (FRun.Ledger.Counts().Deferred > 0 && !FRun.StopRequested && FRun.MessageFault.empty()) {
        FWindow.SetStatusText(2, "有 " + IntToStr(FRun.Ledger.Counts().Deferred) + " 封邮件暂缓发送，" +
                                     IntToStr((wait + 999) / 1000) + " 秒后重试");
        PauseFor(wait);
        if (FRun.StopRequested) break;
        wait = std::min(wait * 2, RetryMaxWaitMs);
        for (const auto& [index, last] : FRun.Ledger.Waiting()) {
            FWindow.ProcessMessages();
            if (FRun.StopRequested || !FRun.MessageFault.empty()) break;
            if (!ChooseAccount()) break;
            if (!Smtp1->Connected) ReconnectWait();
            if (!Smtp1->Connected) break; // this round is over; the entries wait for the next
            PrepareEntry(index);
            if (!PaceNextMessage()) break;
            SendCurrent();
        }
        // An entry that could not even be tried is still held to its time limit.
        for (const auto& [index, last] : FRun.Ledger.Expired(NowMs())) {
            PrepareEntry(index);
            ApplyOutcome({TSendOutcome::GivenUp, index, ToAddressText(), last});
        }
    }
}

void SendDriver::PauseFor(int ms) {
    if (ms <= 0) return;
    bool elapsed = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end a wait up to 5 % early
    QObject::connect(&timer, &QTimer::timeout, [&elapsed] { elapsed = true; });
    timer.start(ms);
    while (!elapsed && !FRun.StopRequested) WaitMessage();
}

// The first failed attempt of an outage is logged; then the attempts follow with growing waits,
// counted down in the status bar, and the log says once when the connection is back.
void SendDriver::ReconnectWait() {
    const int64_t outageStart = NowMs();
    if (EnsureConnected() || FRun.StopRequested) return;
    // Another account takes over at once: nothing to wait for.
    if (std::exchange(FRun.AccountSetAside, false)) return;
    FRun.QuietConnectErrors = true;
    int wait = ReconnectFirstWaitMs;
    for (int retry = 1; !FRun.StopRequested; ++retry) {
        // The last wait ends when the time allowed for the outage does, not after it.
        const int64_t left = GiveUpAfterMs > 0 ? outageStart + GiveUpAfterMs - NowMs() : INT64_MAX;
        if (left <= 0) {
            GiveUpOutage(FRun.LastConnectFailure, NowMs() - outageStart);
            break;
        }
        const int thisWait = static_cast<int>(std::min<int64_t>(wait, left));
        if (retry == 1 && OnOutage) OnOutage(FRun.LastConnectFailure.Detail, thisWait, retry);
        CountDown(thisWait, retry);
        if (FRun.StopRequested) break;
        if (EnsureConnected()) {
            WriteLog("服务器：" + Text(TSendEdit::sle_server) + " 经过 " + IntToStr(retry) + " 次重试后恢复连接");
            if (OnOutageOver) OnOutageOver(retry);
            break;
        }
        wait = std::min(wait * 2, ReconnectMaxWaitMs);
    }
    FRun.QuietConnectErrors = false;
}

void SendDriver::GiveUpOutage(const TFailure& last, int64_t outageMs) {
    FRun.GaveUp = true;
    std::string text = "服务器：" + Text(TSendEdit::sle_server) + " 已有 " + IntToStr(static_cast<int>(outageMs / 1000)) +
                       " 秒无法连接，发送已放弃";
    if (!last.Detail.empty()) text += "（" + last.Detail + "）";
    EndWith(text);
}

// Entries that waited for the server are not left hanging when the send gives up on it: each gets
// its last word (given up, with the failure that deferred it), in the log, the journal and the
// window alike. A resume sends them again.
void SendDriver::GiveUpWaitingEntries() {
    for (const auto& [index, last] : FRun.Ledger.Waiting()) {
        PrepareEntry(index);
        ApplyOutcome({TSendOutcome::GivenUp, index, ToAddressText(), last});
    }
}

void SendDriver::CountDown(int ms, int retry) {
    const int64_t end = NowMs() + ms;
    for (int64_t left = ms; left > 0 && !FRun.StopRequested; left = end - NowMs()) {
        FWindow.SetStatusText(2, "服务器无法连接，" + IntToStr(static_cast<int>((left + 999) / 1000)) + " 秒后第 " +
                                     IntToStr(retry) + " 次重试");
        // To the next whole second, so the number shown is always the seconds still to wait.
        PauseFor(static_cast<int>((left - 1) % 1000 + 1));
    }
}

void SendDriver::StopSending(const std::string& why) {
    FRun.StopRequested = true;
    FRun.StopText = why;
}

SendDriver::TConnectionSettings SendDriver::ConnectionSettings() const {
    std::string password = Text(TSendEdit::sle_passwd);
    // Another protection or another trusted certificate is another connection too: a connection
    // made in plain text is never used for a send that asks for TLS.
    TConnectionSettings settings{Smtp1->Host,     Smtp1->Port,    Text(TSendEdit::sle_user), Digest(password),
                                 Smtp1->Security, Smtp1->CertPin};
    Wipe(password);
    return settings;
}

void SendDriver::DropStaleConnection() {
    if (!Smtp1->Connected || ConnectionSettings() == FConnectedWith) return;
    try {
        Smtp1->Disconnect();
    } catch (const std::exception&) {
        // Closed all the same; what the old server said to QUIT no longer matters.
    }
}

void SendDriver::PumpNowAndThen() {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastPump < std::chrono::milliseconds(kPumpIntervalMs)) return;
    FLastPump = now;
    FWindow.ProcessMessages();
}

bool SendDriver::PaceNextMessage() {
    using namespace std::chrono;
    if (FRun.SpacingMs > 0 && FRun.Paced) {
        const auto since = duration_cast<milliseconds>(steady_clock::now() - FRun.LastMessageAt).count();
        if (since < FRun.SpacingMs) {
            const int wait = FRun.SpacingMs - static_cast<int>(since);
            FWindow.SetStatusText(2, "按发送速度限制暂停 " + IntToStr(wait) + " 毫秒。。。");
            PauseFor(wait);
        }
    }
    FRun.Paced = true;
    FRun.LastMessageAt = steady_clock::now();
    return !FRun.StopRequested;
}

// ---- The journal ---------------------------------------------------------------------------

std::string SendDriver::JournalPath() const {
    // The message's body is the HTML (with its own plain part) where the body is HTML.
    const std::string body = Text(TSendEdit::cmb_bodyformat) == "1"
                                 ? "html\n" + Text(TSendEdit::mle_html) + '\0' + Text(TSendEdit::mle_plain)
                                 : Text(TSendEdit::mle_body);
    const TSendIdentity identity{Text(TSendEdit::sle_to), AddressList.get(), Text(TSendEdit::sle_subject),
                                 body, Text(TSendEdit::sle_header), HeadingList.get(),
                                 FWindow.AttachmentItems(),  AddressTable.get()};
    return SendJournal::PathFor(identity);
}

TJournalState SendDriver::EarlierSend() const {
    if (!Journaling || !AddressList || AddressList->Count() == 0) return {};
    if (!IsListSend(Text(TSendEdit::sle_to))) return {};
    return SendJournal::Read(JournalPath());
}

int SendDriver::ListEntries() const {
    if (!AddressList) return 0;
    const auto& lines = AddressList->Items();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return !IsBlank(line); }));
}

bool SendDriver::OpenJournal() {
    if (!Journaling || !AddressList || AddressList->Count() == 0) return true;
    const std::string path = JournalPath();
    TJournalState earlier = SendJournal::Read(path);
    bool resume = false;
    // A list that went out whole goes out again only when the user says so: Enter says no.
    if (earlier.Exists && earlier.Done && !FWindow.AskSendQuestion(TSendQuestion::ResendFinished, FinishedQuestion(earlier, path)))
        return false;
    if (earlier.Exists && !earlier.Done && !earlier.Outcomes.empty()) {
        resume = FWindow.AskSendQuestion(TSendQuestion::Resume, ResumeQuestion(earlier));
        const size_t unknown = earlier.Unknown().size();
        if (resume && unknown > 0)
            FRun.ResendUnknown = FWindow.AskSendQuestion(TSendQuestion::ResendUnknown,
                                                     "是否重新发送这 " + IntToStr(static_cast<int>(unknown)) +
                                                         " 个结果不明的收件人？服务器若已收下，他们会收到两封。");
    }
    try {
        FJournal.Open(path, !resume);
    } catch (const std::exception& e) {
        FWindow.ShowMessage(std::string("发送记录无法打开，发送没有开始：") + e.what());
        return false;
    }
    if (resume) FRun.Resumed = std::move(earlier);
    return true;
}

// The journal was last written when its "done" went in: that is when the list went out.
std::string SendDriver::FinishedQuestion(const TJournalState& earlier, const std::string& path) {
    struct stat st {};
    std::string when = "此前";
    if (::stat(path.c_str(), &st) == 0) {
        std::tm local {};
        const std::time_t at = st.st_mtime;
        if (::localtime_r(&at, &local)) {
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
            when = "于 " + IntToStr(local.tm_mon + 1) + "月" + IntToStr(local.tm_mday) + "日 " + clock;
        }
    }
    return "这个列表和邮件已" + when + " 全部发送（" + IntToStr(earlier.Delivered()) + " 封），确定要再发一遍吗？";
}

// What the earlier send settled and this one leaves out counts as done from the start.
void SendDriver::CountEarlier() {
    FRun.Earlier = {};
    if (!FRun.ListMode || !FRun.Resumed.Exists || !AddressList) return;
    for (int i = 0; i < AddressList->Count(); ++i) {
        if (IsBlank(AddressList->Strings(i)) || !SettledBefore(i)) continue;
        if (const TOutcomeRow& row = OutcomeRow(FRun.Resumed.Outcomes.at(i)); row.Counter) ++(FRun.Earlier.*row.Counter);
    }
}

void SendDriver::LogStart() {
    const std::string user = Text(TSendEdit::sle_user);
    WriteLog("开始发送：标题“" + Text(TSendEdit::sle_subject) + "”，" + (FRun.ListMode ? "地址列表 " : "收件人 ") +
             Text(TSendEdit::sle_to) + "，共 " + IntToStr(FRun.EntriesToSend) + " 个收件人，帐号 " +
             (IsBlank(user) ? std::string("（不登录）") : user) + "，服务器 " + Text(TSendEdit::sle_server) + ":" +
             Text(TSendEdit::sle_port));
    if (const std::string empty = EmptyFieldsNote(); !empty.empty()) WriteLog(empty);
}

std::string SendDriver::ResumeQuestion(const TJournalState& earlier) const {
    int next = AddressList->Count();
    for (int i = 0; i < AddressList->Count(); ++i)
        if (!IsBlank(AddressList->Strings(i)) && !earlier.Settled(i, false)) {
            next = i + 1;
            break;
        }
    std::string text = "上次发送在第 " + IntToStr(next) + " 个收件人处中断（已发送 " + IntToStr(earlier.Delivered()) +
                       " 封），是否从中断处继续？";
    const std::vector<int> unknown = earlier.Unknown();
    if (unknown.empty()) return text;
    text += "\n\n以下 " + IntToStr(static_cast<int>(unknown.size())) +
            " 个收件人的邮件已发出，但没有收到服务器的确认，继续时不再发送：";
    constexpr size_t kListed = 10;
    for (size_t k = 0; k < unknown.size() && k < kListed; ++k) {
        const int position = unknown[k];
        text += "\n第 " + IntToStr(position + 1) + " 个：";
        if (position < AddressList->Count()) text += LoggedAddress(AddressList->Strings(position), kLoggedAddressBytes);
    }
    if (unknown.size() > kListed) text += "\n……";
    return text;
}

bool SendDriver::SettledBefore(int32_t index) const { return FRun.Resumed.Settled(index, FRun.ResendUnknown); }

void SendDriver::Journal(const TSendAttempt& attempt) {
    const bool marked = FRun.MarkedSending;
    FRun.MarkedSending = false;
    if (!FJournal.IsOpen() || attempt.Index < 0) return;
    // Only an entry's last word goes in as its outcome.
    const std::optional<TJournalOutcome> outcome = attempt.Retried ? std::nullopt : OutcomeRow(attempt.Outcome).Journal;
    try {
        if (outcome)
            FJournal.Record(attempt.Index, *outcome);
        else if (marked)
            // The server answered with a refusal or never had the whole text: the entry marked
            // as going is still to send, for a resume too.
            FJournal.MarkNotSent(attempt.Index);
    } catch (const std::exception& e) {
        JournalFailed(e);
    }
}

void SendDriver::Smtp1FinalDot() {
    CountAccountOffer();
    if (!FJournal.IsOpen() || !FRun.ListMode || RecipientIndex < 0) return;
    try {
        FJournal.MarkSending(RecipientIndex);
        FRun.MarkedSending = true;
    } catch (const std::exception& e) {
        JournalFailed(e);
        // Unmarked, the message must not reach the server: its outcome could not be kept either,
        // and a resume would send it again.
        throw;
    }
}

void SendDriver::JournalFailed(const std::exception& e) {
    // Without the journal a later resume could mail somebody twice: better to stop here.
    FRun.MessageFault = std::string("发送记录无法写入，发送已停止：") + e.what();
    StopSending(FRun.MessageFault);
}

// ---- One pass ------------------------------------------------------------------------------

// The settings of a list send to many: the unsubscribe headers its mails carry and the addresses it
// never mails. A setting that cannot be used refuses the send before anything goes out.
bool SendDriver::ReadBulkSettings() {
    FRun.Unsubscribe = {};
    FRun.Suppression = {};
    if (!IsListSend(Text(TSendEdit::sle_to))) return true;
    auto refuse = [this](const std::string& text, TSendEdit edit) {
        FWindow.ShowMessage(text);
        FWindow.FocusEdit(edit);
        return false;
    };
    const std::string unsubscribe = Text(TSendEdit::sle_unsubscribe);
    TUnsubscribe u;
    if (const std::string problem = ReadUnsubscribe(unsubscribe, u); !problem.empty())
        return refuse(problem, TSendEdit::sle_unsubscribe);
    if (const std::string problem = UnsubscribeProblem(u, AddressTable.get()); !problem.empty())
        return refuse(problem, TSendEdit::sle_unsubscribe);
    const std::string suppress = Text(TSendEdit::sle_suppress);
    if (!IsBlank(suppress)) {
        try {
            FRun.Suppression = TSuppressionList::FromFile(std::string(TrimBlanks(suppress)));
        } catch (const std::exception& e) {
            return refuse(CodePageText("退订名单无法读取：") + suppress + CodePageText("（") + e.what() + CodePageText("）"),
                          TSendEdit::sle_suppress);
        }
    }
    FRun.Unsubscribe = std::move(u);
    return true;
}

bool SendDriver::NextRecipient() {
    // Without a list there is nothing to send to: the send ends rather than repeat a message.
    if (!AddressList || AddressList->Count() == 0) return false;
    if (RecipientIndex + 1 >= AddressList->Count()) return false;
    PrepareEntry(RecipientIndex + 1);
    return true;
}

void SendDriver::PrepareEntry(int32_t index) {
    RecipientIndex = index;
    if (!FRun.ListMode || !AddressList || index < 0 || index >= AddressList->Count()) return;
    // The memo is read at every pass, so that a change made during a send counts from the next.
    const std::string memo = Text(TSendEdit::mle_body);
    const std::string& line = AddressList->Strings(index);
    FRun.PassBlank = IsBlank(line);
    TPostMessage& m = *Smtp1->PostMessage;
    if (!FRun.PassBlank) {
        m.ToAddress().Clear();
        m.ToAddress().Add(AddressTable ? ToEntry(index) : line);
    }
    if (Merging()) {
        m.Subject = Merged(FSubjectText, index, TMergePlace::Header);
        m.ToCarbonCopy().Clear();
        if (const std::string cc = Merged(FCcText, index, TMergePlace::Header); !IsBlank(cc)) m.ToCarbonCopy().Add(cc);
        m.ToBlindCarbonCopy().Clear();
        if (const std::string bcc = Merged(FBccText, index, TMergePlace::Header); !IsBlank(bcc))
            m.ToBlindCarbonCopy().Add(bcc);
        // A path with fields is another file for each row; a path without is the same file, and
        // its encoding is kept from message to message.
        m.Attachments().Clear();
        for (const std::string& item : FAttachmentTexts) {
            try {
                m.Attachments().Add(Merged(item, index, TMergePlace::Path));
            } catch (const std::exception&) {
                m.Attachments().Add(item); // RowAttachmentProblem keeps such a row from going out
            }
        }
    }
    m.ExtraHeaders.clear();
    FRun.HeaderProblem.clear();
    if (!FRun.Unsubscribe.Empty() && !FRun.PassBlank) {
        try {
            m.ExtraHeaders = UnsubscribeHeaders(FRun.Unsubscribe, TNMSMTP::ExtractAddress(line),
                                                Merging() ? AddressTable.get() : nullptr, static_cast<size_t>(index));
        } catch (const std::exception& e) {
            FRun.HeaderProblem = e.what();
        }
    }
    if (FRun.Html) {
        FRun.Html->Fill(m, HtmlHeading(index), Merging() ? AddressTable.get() : nullptr, static_cast<size_t>(index));
        return;
    }
    std::string body = EntryBody(index, memo);
    m.Body().Clear();
    if (!IsBlank(body)) m.Body().Add(std::move(body));
}

// ---- HTML bodies and the test mail ---------------------------------------------------------

bool SendDriver::PrepareHtml() {
    TPostMessage& m = *Smtp1->PostMessage;
    FRun.Html.reset();
    ClearHtml(m);
    if (Text(TSendEdit::cmb_bodyformat) != "1") return true;
    try {
        FRun.Html = std::make_shared<const THtmlMessage>(Text(TSendEdit::mle_html), Text(TSendEdit::sle_htmlfolder),
                                                         Text(TSendEdit::mle_plain), m.FromAddress);
    } catch (const std::exception& e) {
        // A picture that cannot go would leave a hole in every message: nothing goes.
        FWindow.ShowMessage(e.what());
        FWindow.SetSendEnabled(true);
        return false;
    }
    FRun.Html->Fill(m, {}, nullptr, 0);
    return true;
}

std::string SendDriver::HtmlHeading(int32_t index) {
    std::string heading = HeadingSection(index);
    if (Merging()) heading = Merged(heading, index, TMergePlace::Body);
    const size_t start = heading.find_first_not_of("\r\n");
    return start == std::string::npos ? std::string() : heading.substr(start);
}

bool SendDriver::SendTestMail(const std::string& address) {
    if (FSending) return false;
    // With accounts, the test mail goes where the list's first message would: through the account
    // that may send first, and counted against its limits, as the provider counts it.
    const TRunScope running(*this);
    TPostMessage& m = *Smtp1->PostMessage;
    m.FromAddress = Text(TSendEdit::sle_from);
    m.FromName = Text(TSendEdit::sle_name);
    const std::string to(TrimBlanks(IsBlank(address) ? m.FromAddress : address));
    if (to.empty()) {
        FWindow.ShowMessage("请输入测试邮件的收件人地址，或在参数设置中填写发件人地址!");
        FWindow.FocusEdit(TSendEdit::sle_from);
        return false;
    }
    if (IsBlank(Text(TSendEdit::sle_server))) {
        FWindow.ShowMessage("请输入邮件服务器!");
        FWindow.FocusEdit(TSendEdit::sle_server);
        return false;
    }
    FillMessage();
    FillServer();
    if (!PrepareHtml()) return false;
    const bool list = IsListSend(Text(TSendEdit::sle_to)) && AddressList && ListEntries() > 0;
    if (list) {
        if (const std::string missing = MissingField(); !missing.empty()) {
            FWindow.ShowMessage(missing);
            return false;
        }
        // The first entry that a send would mail, with its row, heading section and files.
        FRun.ListMode = true;
        int32_t first = 0;
        while (first < AddressList->Count() && IsBlank(AddressList->Strings(first))) ++first;
        PrepareEntry(first);
        if (const std::string problem = RowAttachmentProblem(first); !problem.empty()) {
            FWindow.ShowMessage(problem);
            return false;
        }
    }
    // The test address alone: the copies of the real message are not mailed a test.
    m.ToAddress().Clear();
    m.ToAddress().Add(to);
    m.ToCarbonCopy().Clear();
    m.ToBlindCarbonCopy().Clear();
    DropStaleConnection();
    FRun.QuietConnectErrors = true;
    FWindow.SetStatusText(2, "正在发送测试邮件到 " + to + "。。。");
    std::string failure;
    if (!EnsureConnected()) {
        failure = FRun.LastConnectFailure.Detail;
    } else {
        m.Date = MailDateText();
        Smtp1->NextEnvelope.reset();
        try {
            Smtp1->SendMail();
        } catch (const std::exception& e) {
            failure = DescribeFailure(e).Detail;
        }
        try {
            Smtp1->Disconnect();
        } catch (const std::exception&) {
            // Closed all the same; the test mail's answer is what counts.
        }
    }
    if (!failure.empty()) {
        const std::string text = "测试邮件没有发出：" + failure;
        FWindow.SetStatusText(2, text);
        FWindow.ShowMessage(text);
        return false;
    }
    FWindow.SetStatusText(2, "测试邮件已发送到 " + to);
    return true;
}

TNMSMTP::TNextEnvelope SendDriver::EnvelopeOf(int32_t index) {
    const TPostMessage& m = *Smtp1->PostMessage;
    TNMSMTP::TNextEnvelope envelope;
    envelope.FromAddress = m.FromAddress;
    envelope.Recipients.push_back(AddressList->Strings(index));
    if (Merging()) {
        // Each row has its own copies and its own body.
        for (const std::string* text : {&FCcText, &FBccText})
            if (const std::string merged = Merged(*text, index, TMergePlace::Header); !IsBlank(merged))
                envelope.Recipients.push_back(merged);
    } else {
        for (const TStringList* list : {&m.ToCarbonCopy(), &m.ToBlindCarbonCopy()})
            envelope.Recipients.insert(envelope.Recipients.end(), list->Items().begin(), list->Items().end());
    }
    if (FRun.Html) {
        envelope.EightBitBody = FRun.Html->EightBitBody(HtmlHeading(index), Merging() ? AddressTable.get() : nullptr,
                                                        static_cast<size_t>(index));
        return envelope;
    }
    if (Merging()) {
        envelope.EightBitBody = TextEncodingOf({EntryBody(index, Text(TSendEdit::mle_body))}) == TTextEncoding::EightBit;
        return envelope;
    }
    // The body is the heading section, a blank line and the memo (PrepareEntry): its lines are
    // the lines of both, so it is 8-bit text when neither has a line too long for the wire and
    // one of them has 8-bit bytes. The memo's part is worked out once for each memo.
    const std::string memo = Text(TSendEdit::mle_body);
    if (!FMemoEncodingValid || memo != FMemoSeen) {
        FMemoEncoding = TextEncodingOf({memo});
        FMemoSeen = memo;
        FMemoEncodingValid = true;
    }
    const TTextEncoding heading = TextEncodingOf({HeadingSection(index)});
    envelope.EightBitBody = heading != TTextEncoding::QuotedPrintable &&
                            FMemoEncoding != TTextEncoding::QuotedPrintable &&
                            (heading == TTextEncoding::EightBit || FMemoEncoding == TTextEncoding::EightBit);
    return envelope;
}

std::optional<TNMSMTP::TNextEnvelope> SendDriver::EnvelopeAfter(int32_t index) {
    if (!FRun.ListMode || !AddressList || index < 0) return std::nullopt;
    // The entries the pass leaves out without a word to the server are left out here too.
    for (int32_t next = index + 1; next < AddressList->Count(); ++next) {
        const std::string& line = AddressList->Strings(next);
        if (IsBlank(line) || SettledBefore(next) || !Unsendable(line).empty() || FRun.Suppression.Contains(line) ||
            !RowAttachmentProblem(next).empty())
            continue;
        return EnvelopeOf(next);
    }
    return std::nullopt;
}

std::string SendDriver::Unsendable(const std::string& line) const {
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return "CR, LF or NUL in the address";
    const std::string address = TNMSMTP::ExtractAddress(line);
    if (std::string("RCPT TO:<>\r\n").size() + address.size() > kMaxCommandLine ||
        std::string("To: ").size() + line.size() > kMaxHeaderLine)
        return "address too long";
    return {};
}

std::string SendDriver::HeadingSection(int n) {
    if (!HeadingList || HeadingList->Count() == 0) return {};
    if (!FSectionsValid) {
        // One scan: a section takes its first line whatever it holds, then every line up to the
        // next separator line; the section after it begins on the line after the separator.
        FSections.clear();
        const int count = HeadingList->Count();
        int i = 0;
        while (i < count) {
            const int first = i++;
            while (i < count && !IsSeparatorLine(HeadingList->Strings(i))) ++i;
            FSections.emplace_back(first, i);
            ++i;
        }
        FSectionsValid = true;
    }
    if (n < 0 || n >= static_cast<int>(FSections.size())) return {};
    std::string heading;
    for (int i = FSections[static_cast<size_t>(n)].first; i < FSections[static_cast<size_t>(n)].second; ++i) {
        heading += "\r\n";
        heading += HeadingList->Strings(i);
    }
    return heading;
}

bool SendDriver::EnsureConnected() {
    if (Smtp1->Connected) return true;
    if (FRun.LoginRefused) return false;
    try {
        Smtp1->Connect();
        return true;
    } catch (const std::exception& e) {
        const TFailure failure = DescribeFailure(e);
        FRun.LastConnectFailure = failure;
        if (!FRun.QuietConnectErrors) WriteLog("Connect Error" + FailureText(failure));
        // The connection that failed is closed by now; the panel says why it failed, not that it
        // closed.
        if (FRun.FailureShown)
            FWindow.SetStatusText(2, FRun.FailureText);
        else
            ShowFailure("连接服务器：" + Text(TSendEdit::sle_server) + " 失败：" + failure.Detail);
        if (ConnectFailureSkipsEntry(failure)) ++RecipientIndex;
        // A refused login fails every reconnect the same way, and so do a refused certificate
        // and a server without the protection the user chose: the send ends, saying why.
        if (dynamic_cast<const ETlsError*>(&e)) FRun.TlsRefused = true;
        // With other accounts to send through, only this account is done with.
        if (SetAccountAside(e)) return false;
        if (dynamic_cast<const ELoginRefused*>(&e) || dynamic_cast<const ETlsError*>(&e)) EndWith(e.what());
        return false;
    }
}

void SendDriver::EndWith(const std::string& text) {
    ShowFailure(text);
    FWindow.ShowMessage(text);
    WriteLog(text);
    StopSending(text);
}

TSendAttempt SendDriver::SendCurrent() {
    if (!Smtp1->Connected) return {TSendOutcome::Deferred, FRun.ListMode ? RecipientIndex : -1, {}, {}};
    TSendAttempt attempt = Attempt();
    // A provider's brake is the account's, not the entry's: the entry goes again at once.
    if (AccountBraked(attempt)) {
        attempt.Retried = true;
        return attempt;
    }
    CountAccountMessage(attempt);
    return ApplyOutcome(attempt);
}

TSendAttempt SendDriver::Attempt() {
    TSendAttempt attempt{TSendOutcome::Delivered, FRun.ListMode ? RecipientIndex : -1, ToAddressText(), {}};
    FRun.SendStarted = false;
    FRun.CountedAhead = false;
    // Every message carries the moment it goes out.
    Smtp1->PostMessage->Date = MailDateText();
    try {
        if (FRun.LookAhead) Smtp1->NextEnvelope = EnvelopeAfter(RecipientIndex);
        Smtp1->SendMail();
    } catch (const std::exception& e) {
        attempt.Failure = DescribeFailure(e);
        attempt.Outcome = ClassifyFailure(e, attempt.Failure, FailureContext());
    } catch (...) {
        attempt.Failure = {0, "", "Unknown exception"};
        attempt.Outcome = ClassifyUnknownFailure(FailureContext());
    }
    return attempt;
}

TFailureContext SendDriver::FailureContext() const {
    return {Smtp1->FinalDotSent(), FRun.StopRequested, Smtp1->Connected, FRun.SendStarted};
}

// Delivered only on a 2xx to the final "." (a lost connection reads as reply 0, never as
// "accepted"), and every log entry carries the reply of its own failure, never a number left from
// an earlier exchange.
TSendAttempt SendDriver::ApplyOutcome(const TSendAttempt& given) {
    const bool current = FRun.ListMode && given.Index == RecipientIndex;
    const TLedgerVerdict verdict = FRun.Ledger.Apply(given, current, NowMs());
    const TSendAttempt& attempt = verdict.Attempt;
    WriteLog(AccountLogPrefix() + OutcomeLogText(attempt, verdict.Attempts));
    if (attempt.Outcome == TSendOutcome::MessageFault) FRun.MessageFault = attempt.Failure.Detail;
    if (verdict.StopForRefusals) StopAfterRefusals();
    if (attempt.Outcome != TSendOutcome::Delivered && !attempt.Failure.Detail.empty()) FRun.LastFailure = attempt.Failure;
    ShowProgress();
    Journal(attempt);
    if (OnOutcome) OnOutcome(attempt);
    return attempt;
}

void SendDriver::StopAfterRefusals() {
    const std::string text = "连续" + IntToStr(SendLedger::kGivenUpEntriesBeforeStop) +
                             "个收件人被服务器拒绝，发送已停止，请检查登录用户、口令和回复邮箱！";
    // The list ends here with entries untried: the log must say why, not only the status bar.
    WriteLog(text);
    FWindow.SetStatusText(2, text);
    StopSending(text);
}

// ---- Stop ----------------------------------------------------------------------------------

void SendDriver::cb_stopClick() {
    if (Smtp1->Connected) {
        Smtp1->Abort();
        try {
            Smtp1->Disconnect();
        } catch (const std::exception&) {
            // The connection is closed all the same; the user asked for exactly that.
        }
    } else if (FSending) {
        // A connection attempt under way ends now instead of running into its time-out.
        Smtp1->Abort();
    }
    FWindow.SetSendEnabled(true);
    FWindow.SetStatusText(2, "邮件发送被用户中断!");
    // The send ends with this text even where a handler of the ending wait writes another.
    if (FSending) {
        StopSending("邮件发送被用户中断!");
        FRun.StoppedByUser = true;
    }
}

// ---- Server events ---------------------------------------------------------------------------

void SendDriver::Smtp1Connect() {
    FConnectedWith = ConnectionSettings();
    // A new connection carries the account's messages per connection afresh.
    if (FScheduler) FScheduler->ConnectionClosed(FAccount);
    FRun.FailureShown = false;
    FWindow.SetStatusText(2, "连接服务器：" + Text(TSendEdit::sle_server) + " 成功！");
    try {
        LogIn();
    } catch (...) {
        // A login begun and not accepted leaves the server waiting for who knows what (it once
        // took the next "RSET" as the user name): the connection is closed and the attempt fails.
        try {
            Smtp1->Disconnect();
        } catch (...) {
            // Closed all the same; the login's failure is what counts.
        }
        throw;
    }
    if (Smtp1->ReplyNumber == 235) FWindow.SetStatusText(2, "服务器登录验证成功！");
}

void SendDriver::LogIn() {
    try {
        Smtp1->LogIn(Text(TSendEdit::sle_user), Text(TSendEdit::sle_passwd));
    } catch (const ELoginRefused&) {
        FRun.LoginRefused = true;
        throw;
    }
}

// A failed connection enables Send again, but not while a send runs: that send may be
// reconnecting, and enables Send itself when it ends.
void SendDriver::EnableSendWhenIdle() {
    if (!FSending) FWindow.SetSendEnabled(true);
}

void SendDriver::Smtp1Disconnect() {
    // The close that follows a failure does not cover the failure up.
    if (FRun.FailureShown) return;
    FWindow.SetStatusText(2, "成功关闭与服务器：" + Text(TSendEdit::sle_server) + " 的连接!");
}

void SendDriver::ShowFailure(const std::string& text) {
    FRun.FailureShown = true;
    FRun.FailureText = text;
    FWindow.SetStatusText(2, text);
}

void SendDriver::Smtp1HostResolved() {
    FWindow.SetStatusText(2, "服务器：" + Text(TSendEdit::sle_server) + " 地址解析成功！");
}

void SendDriver::Smtp1InvalidHost(bool&) {
    ShowFailure("服务器：" + Text(TSendEdit::sle_server) + " 不存在或者连接不上！");
    EnableSendWhenIdle();
}

void SendDriver::Smtp1ConnectionFailed() {
    ShowFailure("连接服务器：" + Text(TSendEdit::sle_server) + " 失败，请稍后重试！");
    EnableSendWhenIdle();
}

void SendDriver::Smtp1ConnectionRequired(bool& Handled) {
    // The send then fails as not connected, and the retry rule reconnects.
    Handled = true;
}

void SendDriver::Smtp1AuthenticationFailed(bool&) {
    FRun.AuthenticationFailed = true;
    ShowFailure("服务器登录验证失败，请确认登录用户与口令正确后再试！");
    EnableSendWhenIdle();
}

void SendDriver::Smtp1SendStart() {
    FRun.SendStarted = true;
    FWindow.SetStatusText(2, "正在发送。。。");
}

void SendDriver::Smtp1RecipientNotFound(const std::string& Recipient) {
    FWindow.SetStatusText(2, "邮件接收人：" + Recipient + " 无效！");
    WriteLog(Recipient + " not found");
}

void SendDriver::Smtp1Success() {
    // The " OK" entry is written where the outcome is applied.
    FWindow.SetStatusText(2, "邮件发送成功！");
}

void SendDriver::Smtp1Failure() {
    FWindow.SetStatusText(2, "邮件发送失败！");
    WriteLog(ToAddressText() + " Failure");
}

// ---- Log -----------------------------------------------------------------------------------

const std::string& SendDriver::LogStamp() {
    // The stamp shows whole seconds: formatting it once a second is enough, however many
    // entries a fast list send writes in between.
    const std::time_t now = std::time(nullptr);
    if (now != FStampSecond) {
        FStampText = LocalDateTimeText();
        FStampSecond = now;
    }
    return FStampText;
}

void SendDriver::WriteLog(const std::string& text) {
    const std::string path = Text(TSendEdit::sle_logfile);
    if (path.empty()) return;
    std::string entry = LogStamp();
    entry += "\r\n";
    entry += text;
    entry += "\r\n";
    // Each entry is appended whole as it happens, so other programs can read the log between
    // entries. A send keeps the file open from one entry to the next (two of them for every
    // message of a list would otherwise cost an open and a close each); a log file chosen anew
    // during the send is opened in its turn.
    if (FLogFd >= 0 && path != FLogPath) CloseLog();
    if (FLogFd < 0) {
        FLogFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (FLogFd < 0) {
            FRun.LogFailed = true;
            return;
        }
        FLogPath = path;
    }
    if (!WriteAll(FLogFd, entry)) FRun.LogFailed = true;
    if (!FSending) CloseLog();
}

void SendDriver::CloseLog() {
    if (FLogFd < 0) return;
    if (::close(FLogFd) != 0) FRun.LogFailed = true;
    FLogFd = -1;
}

bool SendDriver::LogFileWritable() const {
    const std::string path = Text(TSendEdit::sle_logfile);
    if (path.empty()) return true; // no log wanted
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}
