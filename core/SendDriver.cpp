#include "core/SendDriver.h"

#include "core/LineRules.h"
#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "platform/DateTimeText.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"
#include "platform/Streams.h"
#include "smtp/Base64.h"
#include "smtp/NMsmtp.h"

#include <QTimer>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

} // namespace

SendDriver::SendDriver(ISendWindow& window) : Smtp1(std::make_unique<TNMSMTP>()), FWindow(window) {
    Configure();
}

SendDriver::~SendDriver() = default;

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

bool SendDriver::IsBlank(std::string_view text) { return ::IsBlank(text); }

std::string SendDriver::EncodeBase64(std::string_view data) { return Base64Encode(data); }

std::string SendDriver::ToAddressText() const { return Smtp1->PostMessage->ToAddress().Text(); }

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
    m.Body().Clear();
    if (const std::string body = Text(TSendEdit::mle_body); !IsBlank(body)) m.Body().Add(body);
    const double timeOut = StrToFloat(Text(TSendEdit::sle_timeout));
    // Cut toward zero; a value beyond the 32-bit range is held at its end, not wrapped.
    Smtp1->TimeOut = timeOut >= 2147483647.0 ? INT32_MAX : timeOut <= -2147483648.0 ? INT32_MIN
                                                                                     : static_cast<int32_t>(std::trunc(timeOut));
}

bool SendDriver::FillServer() {
    const std::string server = Text(TSendEdit::sle_server);
    if (IsBlank(server)) return false;
    Smtp1->Host = server;
    TStringList& attachments = Smtp1->PostMessage->Attachments();
    attachments.Clear();
    for (const auto& item : FWindow.AttachmentItems()) attachments.Add(item);
    Smtp1->Port = StrToInt(Text(TSendEdit::sle_port));
    return true;
}

void SendDriver::cb_sendClick() {
    // Handlers enable Send while a list may still be reconnecting; a click then must not start a
    // second send inside the first.
    if (FSending) return;
    FSending = true;
    FStopRequested = false;
    FStopText.clear();
    FMessageFault.clear();
    FSectionsValid = false;
    FEntryFailures = 0;
    FFailingIndex = -2;
    FGivenUpInARow = 0;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{FSending};

    FWindow.SetSendEnabled(false);
    try {
        TPostMessage& m = *Smtp1->PostMessage;
        m.FromAddress = Text(TSendEdit::sle_from);
        m.FromName = Text(TSendEdit::sle_name);
        if (IsBlank(Text(TSendEdit::sle_to))) {
            FWindow.ShowMessage("请输入收件人地址!");
            FWindow.FocusEdit(TSendEdit::sle_to);
            FWindow.SetSendEnabled(true);
            return;
        }
        FillMessage();
        if (!FillServer()) {
            FWindow.ShowMessage("请输入邮件服务器!");
            FWindow.FocusEdit(TSendEdit::sle_server);
            FWindow.SetSendEnabled(true);
            return;
        }
    } catch (...) {
        FWindow.SetSendEnabled(true);
        throw;
    }

    if (!EnsureConnected()) {
        if (!FStopRequested) {
            FWindow.ShowMessage("连接服务器：" + Text(TSendEdit::sle_server) + " 失败，请稍后重试！");
            FWindow.SetSendEnabled(true);
            return;
        }
        Finish();
        return;
    }

    if (Text(TSendEdit::sle_to).find('@') != std::string::npos)
        SendCurrent();
    else
        RunListLoop();

    if (!FMessageFault.empty()) FWindow.ShowMessage(FMessageFault);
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
    FWindow.SetSendEnabled(true);
    RecipientIndex = -1;
    if (!FStopRequested)
        FWindow.SetStatusText(2, "邮件全部发送完毕!");
    else if (!FStopText.empty())
        FWindow.SetStatusText(2, FStopText);
    if (!failure.empty()) FWindow.ShowMessage(failure);
}

void SendDriver::RunListLoop() {
    for (;;) {
        // Stop must be reachable even when every pass fails at once.
        FWindow.ProcessMessages();
        if (FStopRequested) break;
        if (!NextRecipient()) break;
        if (FPassBlank) continue;
        if (SendCurrent()) continue;
        if (!FMessageFault.empty() || FStopRequested) break;
        if (RecipientIndex >= 0) --RecipientIndex;
        ReconnectWait();
    }
}

void SendDriver::PauseFor(int ms) {
    if (ms <= 0) return;
    bool elapsed = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&elapsed] { elapsed = true; });
    timer.start(ms);
    while (!elapsed && !FStopRequested) WaitMessage();
}

void SendDriver::ReconnectWait() {
    const uint32_t start = TickCount();
    for (;;) {
        const uint32_t attempt = TickCount();
        if (EnsureConnected()) return;
        FWindow.ProcessMessages();
        if (FStopRequested) return;
        if (TickCount() - start > static_cast<uint32_t>(kReconnectWaitMs)) return;
        // A refused connection fails at once: space the attempts out instead of storming the
        // server and the log.
        PauseFor(kReconnectSpacingMs - static_cast<int>(TickCount() - attempt));
        if (FStopRequested) return;
    }
}

void SendDriver::StopSending(const std::string& why) {
    FStopRequested = true;
    FStopText = why;
}

// ---- One pass ------------------------------------------------------------------------------

bool SendDriver::NextRecipient() {
    const std::string memo = Text(TSendEdit::mle_body);
    // Without a list there is nothing to send to: the send ends rather than repeat a message.
    if (!AddressList || AddressList->Count() == 0) return false;
    ++RecipientIndex;
    if (RecipientIndex >= AddressList->Count()) return false;
    const std::string& line = AddressList->Strings(RecipientIndex);
    FPassBlank = IsBlank(line);
    TPostMessage& m = *Smtp1->PostMessage;
    if (!FPassBlank) {
        m.ToAddress().Clear();
        m.ToAddress().Add(line);
    }
    std::string body = HeadingSection(RecipientIndex);
    body += "\r\n\r\n";
    body += memo;
    m.Body().Clear();
    if (!IsBlank(body)) m.Body().Add(std::move(body));
    return true;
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
    try {
        Smtp1->Connect();
        return true;
    } catch (...) {
        const int reply = Smtp1->ReplyNumber;
        WriteLog("Connect Error,Reply Number is " + IntToStr(reply));
        if (reply == 551) ++RecipientIndex;
        return false;
    }
}

void SendDriver::CountPermanentFailure(int reply) {
    // Other permanent refusals of the same entry are given up after a few tries, so one bad
    // address cannot hold the list for ever. The count belongs to one entry: a position moved on
    // by any other rule (551 on a reconnect) starts it afresh.
    if (RecipientIndex != FFailingIndex) {
        FFailingIndex = RecipientIndex;
        FEntryFailures = 0;
    }
    if (reply < 500 || reply > 599) {
        FEntryFailures = 0;
        return;
    }
    if (++FEntryFailures < kPermanentFailuresPerEntry) return;
    FEntryFailures = 0;
    ++RecipientIndex;
    if (++FGivenUpInARow >= kGivenUpEntriesBeforeStop)
        StopSending("连续" + IntToStr(kGivenUpEntriesBeforeStop) +
                    "个收件人被服务器拒绝，发送已停止，请检查登录用户、口令和回复邮箱！");
}

bool SendDriver::SendCurrent() {
    if (!Smtp1->Connected) return false;
    FSendStarted = false;
    // Every message carries the moment it goes out.
    Smtp1->PostMessage->Date = MailDateText();
    try {
        Smtp1->SendMail();
        FEntryFailures = 0;
        FGivenUpInARow = 0;
        return true;
    } catch (const std::exception& e) {
        const int reply = Smtp1->ReplyNumber;
        WriteLog(ToAddressText() + "Send Failed,Reply Number is " + IntToStr(reply));
        if (Smtp1->Connected && !FSendStarted) {
            // Nothing went out for this send: the message itself is at fault, and sending it
            // again would fail the same way without end.
            FMessageFault = e.what();
            return false;
        }
        if (reply == 503) {
            // The server itself says to go on: the entry is done with, not given up.
            ++RecipientIndex;
            FEntryFailures = 0;
            FGivenUpInARow = 0;
        } else {
            CountPermanentFailure(reply);
        }
        return false;
    } catch (...) {
        WriteLog(ToAddressText() + "Send Failed,Reply Number is " + IntToStr(Smtp1->ReplyNumber));
        return false;
    }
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
    if (FSending) StopSending("邮件发送被用户中断!");
}

// ---- Server events ---------------------------------------------------------------------------

void SendDriver::Smtp1Connect() {
    std::string user = EncodeBase64(Text(TSendEdit::sle_user));
    std::string password = Text(TSendEdit::sle_passwd);
    std::string encodedPassword = EncodeBase64(password);
    Wipe(password);
    FWindow.SetStatusText(2, "连接服务器：" + Text(TSendEdit::sle_server) + " 成功！");
    try {
        if (Smtp1->ReplyNumber == 250) Smtp1->Transaction("auth login");
        if (Smtp1->ReplyNumber == 334) Smtp1->Transaction(user);
        if (Smtp1->ReplyNumber == 334) Smtp1->Transaction(encodedPassword);
    } catch (...) {
        Wipe(encodedPassword);
        throw;
    }
    Wipe(encodedPassword);
    if (Smtp1->ReplyNumber == 235) FWindow.SetStatusText(2, "服务器登录验证成功！");
}

void SendDriver::Smtp1Disconnect() {
    FWindow.SetStatusText(2, "成功关闭与服务器：" + Text(TSendEdit::sle_server) + " 的连接!");
}

void SendDriver::Smtp1HostResolved() {
    FWindow.SetStatusText(2, "服务器：" + Text(TSendEdit::sle_server) + " 地址解析成功！");
}

void SendDriver::Smtp1InvalidHost(bool&) {
    FWindow.SetStatusText(2, "服务器：" + Text(TSendEdit::sle_server) + " 不存在或者连接不上！");
    FWindow.SetSendEnabled(true);
}

void SendDriver::Smtp1ConnectionFailed() {
    FWindow.SetStatusText(2, "连接服务器：" + Text(TSendEdit::sle_server) + " 失败，请稍后重试！");
    FWindow.SetSendEnabled(true);
}

void SendDriver::Smtp1ConnectionRequired(bool& Handled) {
    // The send then fails as not connected, and the retry rule reconnects.
    Handled = true;
}

void SendDriver::Smtp1AuthenticationFailed(bool&) {
    FWindow.SetStatusText(2, "服务器登录验证失败，请确认登录用户与口令正确后再试！");
    FWindow.SetSendEnabled(true);
}

void SendDriver::Smtp1SendStart() {
    FSendStarted = true;
    FWindow.SetStatusText(2, "正在发送。。。");
    FWindow.SetStatusText(1, "已发送数量：" + IntToStr(RecipientIndex + 1));
}

void SendDriver::Smtp1RecipientNotFound(const std::string& Recipient) {
    FWindow.SetStatusText(2, "邮件接收人：" + Recipient + " 无效！");
    WriteLog(Recipient + " not found");
}

void SendDriver::Smtp1Success() {
    FWindow.SetStatusText(2, "邮件发送成功！");
    WriteLog(ToAddressText() + " OK");
}

void SendDriver::Smtp1Failure() {
    FWindow.SetStatusText(2, "邮件发送失败！");
    WriteLog(ToAddressText() + " Failure");
}

// ---- Log -----------------------------------------------------------------------------------

void SendDriver::WriteLog(const std::string& text) {
    const std::string path = Text(TSendEdit::sle_logfile);
    if (path.empty()) return;
    const std::string entry = LocalDateTimeText() + "\r\n" + text + "\r\n";
    // Opened, appended and closed per entry, so other programs can read the log between entries.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    WriteAll(fd, entry);
    ::close(fd);
}
