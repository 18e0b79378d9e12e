// The send driver with several sender accounts: each message through the account that may send
// soonest within its limits, a provider's brake resting the account instead of failing the
// entry, a new connection after an account's messages per connection, and a wait for the next
// day when every account has reached its day's limit. Without accounts none of this runs.
#include "core/SendDriver.h"

#include "core/TableText.h"
#include "platform/Convert.h"
#include "smtp/SmtpLogin.h"
#include "socket/Psock.h"

namespace {

// The reply as the brake table reads it: its code first, as the server said it.
std::string ReplyText(const TFailure& failure) {
    const std::string code = std::to_string(failure.Code);
    return failure.Detail.rfind(code, 0) == 0 ? failure.Detail : code + " " + failure.Detail;
}

} // namespace

std::string SendDriver::AccountText(TSendEdit edit) const {
    const TSenderAccount& a = FScheduler->Account(FAccount);
    switch (edit) {
    case TSendEdit::sle_server: return a.Server;
    case TSendEdit::sle_port: return std::to_string(a.Port);
    case TSendEdit::sle_user: return a.User;
    case TSendEdit::sle_passwd: return a.Password;
    case TSendEdit::sle_from: return a.FromAddress;
    case TSendEdit::sle_name: return a.FromName;
    case TSendEdit::cmb_security: return std::to_string(static_cast<int>(a.Security));
    // Each account trusts its own server's certificate; the settings' pin is another server's.
    case TSendEdit::sle_certpin: return a.CertPin;
    // Each account's own per-minute limit holds instead of the one rate.
    case TSendEdit::sle_rate: return "0";
    default: return FWindow.EditText(edit);
    }
}

std::string SendDriver::AccountInUse() const { return FScheduler && FAccount >= 0 ? FScheduler->Account(FAccount).Name : std::string(); }

std::string SendDriver::AccountsStatus() { return FScheduler ? FScheduler->StatusText() : std::string(); }

void SendDriver::StartAccounts() {
    EndAccounts();
    if (Accounts.empty()) return;
    const TSendClock& clock = AccountClock ? *AccountClock : FSystemClock;
    FQuota = std::make_unique<TQuotaStore>(clock, QuotaFolder);
    FScheduler = std::make_unique<TAccountScheduler>(Accounts, *FQuota, clock);
    FDayIsOverSaid = false;
    FJournalAccount = -1;
    // The first connection goes to the account that may send first; where none may yet, to the
    // first enabled one, and the list waits for its turn.
    const int chosen = FScheduler->Next().Account;
    FAccount = 0;
    for (int i = 0; chosen < 0 && i < static_cast<int>(Accounts.size()); ++i)
        if (Accounts[static_cast<size_t>(i)].Enabled) {
            FAccount = i;
            break;
        }
    if (chosen >= 0) FAccount = chosen;
}

void SendDriver::EndAccounts() {
    if (FQuota) {
        try {
            FQuota->Flush();
        } catch (const std::exception& e) {
            WriteLog(CodePageText("发送额度记录无法写入：") + e.what());
        }
    }
    FScheduler.reset();
    FQuota.reset();
    FAccount = -1;
}

bool SendDriver::AccountsAllowLookAhead() const {
    // A message's envelope goes ahead on the present connection; with limits to keep, the next
    // message may belong on another connection or account, and a server counts the envelope.
    if (!FScheduler) return true;
    for (const TSenderAccount& a : FScheduler->Accounts())
        if (a.Enabled && !(a.Limits == TAccountLimits{})) return false;
    return true;
}

void SendDriver::UseAccount(int index) {
    if (index == FAccount) return;
    FAccount = index;
    const TSenderAccount& a = FScheduler->Account(index);
    Smtp1->Host = a.Server;
    Smtp1->Port = a.Port;
    Smtp1->Security = static_cast<TSecurity>(static_cast<int>(a.Security));
    Smtp1->CertPin = a.CertPin;
    // The provider refuses another sender, and the receiving server checks the From domain.
    Smtp1->PostMessage->FromAddress = a.FromAddress;
    Smtp1->PostMessage->FromName = a.FromName;
    if (Smtp1->EnvelopeAhead()) Smtp1->ForgetEnvelopeAhead();
    DropStaleConnection();
}

bool SendDriver::WaitForAccount(TWallTime until) {
    const TSendClock& clock = AccountClock ? *AccountClock : FSystemClock;
    while (!FRun.StopRequested) {
        const TWallTime now = clock.Now();
        if (now >= until) return true;
        if (OnAccountWait) {
            OnAccountWait(until);
            FWindow.ProcessMessages();
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        PauseFor(static_cast<int>(std::min<long long>(left, 1000)));
    }
    return false;
}

bool SendDriver::ChooseAccount() {
    if (!FScheduler) return true;
    for (;;) {
        if (FRun.StopRequested) return false;
        const TAccountScheduler::TChoice choice = FScheduler->Next();
        if (choice.Account >= 0) {
            FDayIsOverSaid = false;
            if (choice.Account != FAccount) {
                UseAccount(choice.Account);
            } else if (choice.NewConnection && Smtp1->Connected) {
                if (Smtp1->EnvelopeAhead()) Smtp1->ForgetEnvelopeAhead();
                try {
                    Smtp1->Disconnect();
                } catch (const std::exception&) {
                    // Closed all the same; the next message opens the new connection.
                }
            }
            if (FJournal.IsOpen() && FJournalAccount != FAccount) {
                try {
                    FJournal.NoteAccount(AccountInUse());
                    FJournalAccount = FAccount;
                } catch (const std::exception& e) {
                    JournalFailed(e);
                    return false;
                }
            }
            const std::string status = FScheduler->StatusText();
            if (status != FAccountsStatusShown) FWindow.SetStatusText(0, FAccountsStatusShown = status);
            return true;
        }
        if (choice.At == TWallTime::max()) {
            EndWith(CodePageText("没有启用的发件账户"));
            return false;
        }
        std::string line;
        if (choice.DayIsOver) {
            const TSendCounts whole = WholeCounts();
            const int left = FRun.EntriesToSend - whole.Delivered - whole.Refused - whole.Unknown - whole.Skipped - whole.GivenUp;
            line = DayIsOverText(DeliveredSoFar(), std::max(0, left), FScheduler->WhenText(choice.At));
            if (!FDayIsOverSaid) {
                WriteLog(line);
                if (OnDayIsOver) OnDayIsOver(line);
                FDayIsOverSaid = true;
            }
        } else {
            line = FScheduler->StatusText();
        }
        FWindow.SetStatusText(2, line);
        // A long wait would leave the connection idle until the server drops it: it goes now.
        const TSendClock& clock = AccountClock ? *AccountClock : FSystemClock;
        if (choice.At - clock.Now() > std::chrono::seconds(30) && Smtp1->Connected) {
            if (Smtp1->EnvelopeAhead()) Smtp1->ForgetEnvelopeAhead();
            try {
                Smtp1->Disconnect();
            } catch (const std::exception&) {
                // Closed all the same.
            }
        }
        if (!WaitForAccount(choice.At)) return false;
        // Never a turn of this loop without a look at the event loop, where Stop comes in.
        PumpNowAndThen();
    }
}

bool SendDriver::SetAccountAside(const std::exception& e) {
    const bool login = dynamic_cast<const ELoginRefused*>(&e) != nullptr;
    const bool tls = dynamic_cast<const ETlsError*>(&e) != nullptr;
    // The last account in use ends the send, saying why, as a single server does.
    if (!FScheduler || (!login && !tls) || FScheduler->AccountsInUse() <= 1) return false;
    const std::string name = AccountInUse();
    FScheduler->SetAside(FAccount);
    FRun.LoginRefused = false;
    FRun.TlsRefused = false;
    FRun.AccountSetAside = true;
    WriteLog(CodePageText("账户 ") + name +
             CodePageText(login ? " 登录被拒绝，本次发送不再使用它：" : " 的服务器证书被拒绝，本次发送不再使用它：") + e.what());
    const std::string status = FScheduler->StatusText();
    if (status != FAccountsStatusShown) FWindow.SetStatusText(0, FAccountsStatusShown = status);
    return true;
}

bool SendDriver::AccountBraked(const TSendAttempt& attempt) {
    if (!FScheduler || attempt.Outcome == TSendOutcome::Delivered || attempt.Failure.Code == 0) return false;
    const TBrake brake = ClassifyReply(attempt.Failure.Code, ReplyText(attempt.Failure));
    if (brake == TBrake::None) return false;
    const std::string name = AccountInUse();
    const TWallTime until = FScheduler->Braked(FAccount, brake);
    WriteLog(CodePageText("账户 ") + name + CodePageText(" 被服务器限制发送，暂停至 ") + FScheduler->WhenText(until) +
             CodePageText("：") + attempt.Failure.Detail);
    // The message did not go: the entry marked as going is still to send, through another account.
    if (FRun.MarkedSending && FJournal.IsOpen() && attempt.Index >= 0) {
        try {
            FJournal.MarkNotSent(attempt.Index);
        } catch (const std::exception& e) {
            JournalFailed(e);
        }
    }
    FRun.MarkedSending = false;
    if (Smtp1->Connected) {
        if (Smtp1->EnvelopeAhead()) Smtp1->ForgetEnvelopeAhead();
        try {
            Smtp1->Disconnect();
        } catch (const std::exception&) {
            // Closed all the same.
        }
    }
    const std::string status = FScheduler->StatusText();
    if (status != FAccountsStatusShown) FWindow.SetStatusText(0, FAccountsStatusShown = status);
    return true;
}

void SendDriver::CountAccountMessage(const TSendAttempt& attempt) {
    if (!FScheduler) return;
    // A message whose answer never came may have gone: it counts against the limits too.
    if (attempt.Outcome != TSendOutcome::Delivered && attempt.Outcome != TSendOutcome::Unknown) return;
    try {
        FScheduler->Sent(FAccount, attempt.Outcome == TSendOutcome::Delivered, FRun.CountedAhead);
    } catch (const std::exception& e) {
        // Without its count an account's limits would not hold after a restart.
        FRun.MessageFault = CodePageText("发送额度记录无法写入，发送已停止：") + e.what();
        StopSending(FRun.MessageFault);
    }
}

void SendDriver::CountAccountOffer() {
    if (!FScheduler || FAccount < 0) return;
    // Counted before the "." goes: killed between the server's reply and a later write, the
    // message would have gone uncounted, and after a restart the account could go over its limit.
    try {
        FScheduler->Offered(FAccount);
        FRun.CountedAhead = true;
    } catch (const std::exception& e) {
        FRun.MessageFault = CodePageText("发送额度记录无法写入，发送已停止：") + e.what();
        StopSending(FRun.MessageFault);
        // Uncounted, the message must not reach the server.
        throw;
    }
}

std::string SendDriver::AccountLogPrefix() const { return FScheduler ? "[" + AccountInUse() + "] " : std::string(); }
