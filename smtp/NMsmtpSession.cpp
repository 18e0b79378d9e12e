// The SMTP conversation of TNMSMTP: greeting, delivery of one message, VRFY, EXPN and QUIT.
#include "smtp/NMsmtp.h"

#include "platform/Exceptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// CR, LF or NUL inside a command argument would end the command early and let the rest of the
// value be read as commands of its own.
bool BreaksCommandLine(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Clears Busy on the way out where the operation set it.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : FBusy(busy), FOwner(!busy) { FBusy = true; }
    ~BusyScope() {
        if (FOwner) FBusy = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& FBusy;
    bool FOwner;
};

bool IsRefusedAsUnknown(int reply) { return reply == 500 || reply == 502 || reply == 504 || reply == 550; }

} // namespace

std::string TNMSMTP::ExtractAddress(const std::string& entry) {
    const size_t lt = entry.find('<');
    if (lt != std::string::npos) {
        std::string rest = entry.substr(lt + 1);
        const size_t next = rest.find('<');
        if (next != std::string::npos) rest.resize(next);
        const size_t gt = rest.find('>');
        if (gt != std::string::npos) rest.resize(gt);
        return rest;
    }
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) {
        std::string rest = entry.substr(colon + 1);
        const size_t next = rest.find(':');
        if (next != std::string::npos) rest.resize(next);
        return rest;
    }
    return entry;
}

void TNMSMTP::ReadExtraLines(std::string& reply, std::vector<std::string>* lines) {
    auto continues = [](const std::string& line) {
        if (line.empty()) return false;
        if (line[0] == ' ') return true;
        return line.size() >= 4 && line[3] == '-';
    };
    if (lines) lines->push_back(reply);
    while (continues(reply)) {
        reply = ReadLn();
        if (lines) lines->push_back(reply);
    }
}

void TNMSMTP::ClearParameters() {
    PostMessage->ToAddress().Clear();
    PostMessage->ToCarbonCopy().Clear();
    PostMessage->ToBlindCarbonCopy().Clear();
    PostMessage->Attachments().Clear();
}

std::string TNMSMTP::GreetingName() const {
    if (!UserID.empty()) return UserID;
    // Servers refuse a greeting without a name: name this host, by its name when that is fully
    // qualified, else by the address this connection goes out from.
    const std::string name = HostName();
    if (name.find('.') != std::string::npos && name.back() != '.') return name;
    std::string literal = "[";
    literal += LocalAddressText();
    literal += ']';
    return literal;
}

std::string TNMSMTP::HostName() const {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::string();
    return host;
}

std::string TNMSMTP::LocalAddressText() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (SocketHandle != NoSocket && ::getsockname(SocketHandle, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return text;
    }
    return "127.0.0.1";
}

void TNMSMTP::Greet() {
    bool repeated = false;
    for (;;) {
        const std::string name = GreetingName();
        if (BreaksCommandLine(name)) throw Exception("Invalid character in HELO name");
        // EHLO first, for the servers that take AUTH only in extended sessions; HELO where the
        // server does not know EHLO.
        Capabilities.Clear();
        Transaction("EHLO " + name);
        if (IsRefusedAsUnknown(ReplyNumber))
            Transaction("HELO " + name);
        else if (Reply().Positive())
            Capabilities.SetFromEhloReply(Reply().Lines);
        if (ReplyNumber < 300) return;
        if (repeated || !OnAuthenticationFailed) throw EReplyRefused("Authentication failed", Reply());
        bool handled = false;
        OnAuthenticationFailed(handled);
        if (!handled) throw EReplyRefused("Authentication failed", Reply());
        repeated = true;
    }
}

void TNMSMTP::StartTlsSession() {
    std::string refusal;
    if (!Capabilities.Has("STARTTLS")) {
        refusal = "服务器没有提供 STARTTLS，连接未加密，已断开（不会以明文发送）";
    } else {
        Transaction("STARTTLS");
        if (ReplyNumber != 220) refusal = "服务器拒绝了 STARTTLS：" + Reply().Text();
    }
    if (!refusal.empty()) {
        // Never on in plain text: QUIT and close, then say why.
        try {
            Disconnect();
        } catch (...) {
            DropConnection();
        }
        throw ETlsError(refusal);
    }
    FPhase = TSmtpPhase::TlsHandshake;
    StartTLS();
    FPhase = TSmtpPhase::Greeting;
    // What the server said before TLS may have been forged on the way: only the answer given
    // inside TLS counts.
    Greet();
}

void TNMSMTP::Connect() {
    {
        BusyScope busy(Busy);
        FPhase = TSmtpPhase::Greeting;
        TPowersock::Connect();
        try {
            if (Security == secImplicitTls) {
                FPhase = TSmtpPhase::TlsHandshake;
                StartTLS();
                FPhase = TSmtpPhase::Greeting;
            }
            const TReply greeting = ReadReply();
            ReplyNumber = static_cast<int16_t>(greeting.Code);
            LastReply = greeting.Lines.front();
            if (greeting.Code >= 400) throw EReplyRefused(greeting);
            Greet();
            if (Security == secStartTls) StartTlsSession();
            FPhase = TSmtpPhase::Ready;
        } catch (const ESockError&) {
            // Closed already: no QUIT into a conversation that is out of step (or into TLS that
            // failed).
            throw;
        } catch (...) {
            // A refusal: QUIT and close. The refusal is what the caller must hear about, not a
            // failure of the QUIT after it.
            try {
                Disconnect();
            } catch (...) {
                DropConnection();
            }
            throw;
        }
    }
    if (OnConnect) OnConnect(this);
}

void TNMSMTP::Disconnect() {
    CancelRequested = false;
    Capabilities.Clear();
    if (Connected && !PhaseRow(FPhase).QuitMayGo) {
        // A handshake under way, or a server perhaps inside DATA (where QUIT would be text):
        // not a word more on this connection.
        FPhase = TSmtpPhase::Closed;
        TPowersock::Disconnect();
        return;
    }
    try {
        Transaction("QUIT");
    } catch (...) {
        if (Connected) TPowersock::Disconnect();
        throw;
    }
    TPowersock::Disconnect();
    FPhase = TSmtpPhase::Closed;
    if (ReplyNumber > 339) throw EReplyRefused(Reply());
}

void TNMSMTP::Abort() { TPowersock::Abort(); }

void TNMSMTP::CheckComplete() {
    const TPostMessage& m = *PostMessage;
    auto complete = [&m] {
        return !m.FromAddress.empty() &&
               (m.ToAddress().Count() > 0 || m.ToCarbonCopy().Count() > 0 || m.ToBlindCarbonCopy().Count() > 0);
    };
    bool failedOnce = false;
    while (!complete()) {
        if (failedOnce || !OnHeaderIncomplete) throw Exception("Incomplete Header");
        bool handled = false;
        OnHeaderIncomplete(handled, m.FromAddress.empty() ? 1 : 2);
        if (!handled) throw Exception("Incomplete Header");
        failedOnce = true;
    }
}

std::string TNMSMTP::MailCommand(const std::string& fromAddress, bool declareEightBit, uint64_t declaredSize) {
    std::string command = "MAIL FROM:<" + fromAddress + ">";
    if (declareEightBit) command += " BODY=8BITMIME";
    if (declaredSize > 0) command += " SIZE=" + std::to_string(declaredSize);
    return command;
}

uint64_t TNMSMTP::SizeLimit() const {
    // "SIZE 500000"; "SIZE" alone or "SIZE 0" names no limit. A number too long for us names
    // none we could reach either.
    const std::string limit = Capabilities.Parameters("SIZE");
    if (limit.empty() || limit.size() > 18 || limit.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoull(limit);
}

std::vector<TNMSMTP::TEnvelopeStep> TNMSMTP::EnvelopeSteps(const std::string& mailCommand,
                                                           const std::vector<std::string>& recipients) {
    std::vector<TEnvelopeStep> steps;
    steps.reserve(recipients.size() + 3);
    steps.push_back({TEnvelopeStep::Reset, "RSET", {}});
    steps.push_back({TEnvelopeStep::Mail, mailCommand, {}});
    for (const std::string& entry : recipients) {
        const std::string address = ExtractAddress(entry);
        if (address.empty()) continue;
        // An address that would break the command line never goes out; it is refused here.
        if (BreaksCommandLine(address))
            steps.push_back({TEnvelopeStep::Unsendable, {}, entry});
        else
            steps.push_back({TEnvelopeStep::Recipient, "RCPT TO:<" + address + ">", entry});
    }
    steps.push_back({TEnvelopeStep::Data, "DATA", {}});
    return steps;
}

namespace {

// A very long list of recipients goes in several groups, so that neither side can fill the
// other's buffers with what it has not read yet.
constexpr size_t kMaxGroup = 32768;

std::vector<std::string> RecipientsOf(const TPostMessage& m) {
    std::vector<std::string> all;
    all.reserve(static_cast<size_t>(m.ToAddress().Count() + m.ToCarbonCopy().Count() + m.ToBlindCarbonCopy().Count()));
    for (const TStringList* list : {&m.ToAddress(), &m.ToCarbonCopy(), &m.ToBlindCarbonCopy()})
        all.insert(all.end(), list->Items().begin(), list->Items().end());
    return all;
}

} // namespace

std::string TNMSMTP::EnvelopeGroup(const std::vector<TEnvelopeStep>& steps) {
    std::string group;
    for (const TEnvelopeStep& step : steps) {
        if (step.Command.empty()) continue;
        group += step.Command;
        group += "\r\n";
    }
    return group.size() <= kMaxGroup ? group : std::string();
}

std::string TNMSMTP::GroupFor(const TNextEnvelope& next, uint64_t declaredSize) const {
    if (next.Recipients.empty() || BreaksCommandLine(next.FromAddress)) return {};
    // Attachments go in 7-bit encodings: only the text can make a body 8-bit.
    const bool declareEightBit = Capabilities.Has("8BITMIME") && next.EightBitBody;
    return EnvelopeGroup(EnvelopeSteps(MailCommand(next.FromAddress, declareEightBit, declaredSize), next.Recipients));
}

void TNMSMTP::ForgetEnvelopeAhead() {
    if (FPhase != TSmtpPhase::EnvelopeAhead) return;
    FPhase = TSmtpPhase::Closed;
    if (!Connected) return;
    try {
        TPowersock::Disconnect();
    } catch (...) {
        DropConnection();
    }
}

// Judges the reply to one step of the envelope (the last reply read), as the conversation goes
// one command at a time: a refused RSET, MAIL FROM or DATA fails the message; a refused
// recipient is reported and the send goes on. Returns false when the message fails; the tally's
// failure then holds the refusal that fails it.
bool TNMSMTP::JudgeStep(const TEnvelopeStep& step, TEnvelopeTally& tally) {
    switch (step.Kind) {
    case TEnvelopeStep::Reset:
    case TEnvelopeStep::Mail:
    case TEnvelopeStep::Data:
        if (ReplyNumber < 400) return true;
        tally.Failure = Reply();
        return false;
    case TEnvelopeStep::Unsendable:
        if (OnRecipientNotFound) OnRecipientNotFound(step.Entry);
        return true;
    case TEnvelopeStep::Recipient:
        if (ReplyNumber <= 300) {
            tally.AnyAccepted = true;
            return true;
        }
        if (Reply().Transient() && tally.Transient.Lines.empty()) tally.Transient = Reply();
        if (Reply().Permanent() && tally.Refused.Lines.empty()) tally.Refused = Reply();
        if (OnRecipientNotFound) OnRecipientNotFound(step.Entry);
        return true;
    }
    return true;
}

// Every recipient refused: the message fails with the reply to a recipient, not with whatever
// the server answers to DATA ("no valid recipients" says nothing of why). One refused for now
// only: the message is to be tried again later.
bool TNMSMTP::RefusedForNow(TEnvelopeTally& tally) {
    if (tally.AnyAccepted) return false;
    if (!tally.Transient.Lines.empty()) {
        tally.Failure = tally.Transient;
        return true;
    }
    if (tally.Refused.Lines.empty()) return false;
    tally.Failure = tally.Refused;
    tally.RecipientsRefused = true;
    return true;
}

void TNMSMTP::Fail(const TEnvelopeTally& tally) {
    if (tally.RecipientsRefused) throw ERecipientsRefused(tally.Failure);
    throw EReplyRefused(tally.Failure);
}

bool TNMSMTP::PipeliningHere() const {
    return Pipelining && Capabilities.Has("PIPELINING") && FPipeliningFailedAt != ServerName();
}

void TNMSMTP::SendEnvelope(const std::vector<TEnvelopeStep>& steps) {
    TEnvelopeTally tally;
    if (PipeliningHere()) {
        SendEnvelopePipelined(steps, tally, false);
        return;
    }
    for (const TEnvelopeStep& step : steps) {
        if (step.Kind == TEnvelopeStep::Data && RefusedForNow(tally)) Fail(tally);
        if (!step.Command.empty()) Transaction(step.Command);
        if (!JudgeStep(step, tally)) Fail(tally);
    }
}

// The envelope as one group of commands (RFC 2920): written together, their replies read in
// order and judged exactly as one at a time. After a failure the replies still due are read, so
// the conversation stays in step, and nothing more is judged or reported; the failure leaves the
// last reply read where the one-at-a-time conversation would have left it. Only a DATA that the
// server accepted although the message failed leaves the server waiting for text that will not
// come: then the connection is closed.
void TNMSMTP::SendEnvelopePipelined(const std::vector<TEnvelopeStep>& steps, TEnvelopeTally& tally, bool aheadSent) {
    // An envelope sent ahead was one group (EnvelopeGroup): all of it is out already.
    bool written = aheadSent;
    bool failed = false;
    bool dataAccepted = false;
    TReply stateAtFailure;
    size_t next = 0;
    while (next < steps.size() && !failed) {
        std::string group;
        size_t end = next;
        while (end < steps.size() && (group.empty() || group.size() + steps[end].Command.size() + 2 <= kMaxGroup)) {
            if (!steps[end].Command.empty()) {
                group += steps[end].Command;
                group += "\r\n";
            }
            ++end;
        }
        if (!group.empty() && !written) WriteCommands(group);
        written = false;
        try {
            for (; next < end; ++next) {
                const TEnvelopeStep& step = steps[next];
                if (failed) {
                    if (step.Command.empty()) continue;
                    TakeReply();
                    if (step.Kind == TEnvelopeStep::Data) dataAccepted = ReplyNumber < 400;
                    continue;
                }
                if (step.Kind == TEnvelopeStep::Data && RefusedForNow(tally)) {
                    failed = true;
                    stateAtFailure = Reply();
                    TakeReply();
                    dataAccepted = ReplyNumber < 400;
                    continue;
                }
                if (!step.Command.empty()) TakeReply();
                if (!JudgeStep(step, tally)) {
                    failed = true;
                    stateAtFailure = Reply();
                }
            }
        } catch (const ETimeoutError&) {
            // A server that offers PIPELINING and then leaves what comes behind a command
            // unanswered would fail every message so: from now on it gets one command at a time.
            FPipeliningFailedAt = ServerName();
            throw;
        }
    }
    if (!failed) return;
    if (dataAccepted) DropConnection();
    if (!stateAtFailure.Lines.empty()) SetLastReply(stateAtFailure);
    Fail(tally);
}

void TNMSMTP::FinalDotNext() {
    if (!OnFinalDot) return;
    try {
        OnFinalDot(this);
    } catch (...) {
        // The owner cannot have the message go now: the server, inside DATA, gets no "." and
        // drops what it has of the text when the connection closes.
        DropConnection();
        throw;
    }
}

void TNMSMTP::TextSent(bool dotOut) {
    if (dotOut) FPhase = FReached = TSmtpPhase::DotSent;
}

void TNMSMTP::SendMail() {
    // The hint belongs to this call alone, however it ends.
    const std::optional<TNextEnvelope> next = std::move(NextEnvelope);
    NextEnvelope.reset();
    if (Busy) return;
    {
        BusyScope busy(Busy);
        FReached = TSmtpPhase::Ready;
        AssembleMail();
        CertifyConnect();
        CheckComplete();
        if (BreaksCommandLine(PostMessage->FromAddress)) throw Exception("Invalid character in sender address");
        // A body with 8-bit text is declared where the server takes it (RFC 6152); a 7-bit one
        // goes with the plain command.
        const TNextEnvelope envelope{PostMessage->FromAddress, RecipientsOf(*PostMessage),
                                     Capabilities.Has("8BITMIME") && HasEightBitBytes(BodyStream->Data())};
        SendMessage(envelope, HeaderBlock(), *BodyStream, next);
        if (ClearParams) ClearParameters();
    }
    if (OnSuccess) OnSuccess(this);
}

void TNMSMTP::SendMessage(const TNextEnvelope& envelope, const std::string& head, TMemoryStream& bodyStream,
                          const std::optional<TNextEnvelope>& next) {
    const std::string_view body(bodyStream.Memory(), static_cast<size_t>(bodyStream.Size()));
    // A refusal raises with its reply; the connection stays, as the server expects more.
    const bool declareEightBit = envelope.EightBitBody;
    // Where the server names its limit (RFC 1870), a message beyond it never goes: no
    // recipient could have it, and its text would be uploaded only to be refused. Where it
    // offers SIZE, the size is declared, so that it can refuse before the text.
    const uint64_t size = head.size() + body.size();
    if (const uint64_t limit = SizeLimit(); limit > 0 && size > limit) throw EMessageTooLarge(limit);
    const bool ahead = EnvelopeAhead();
    // An envelope that went ahead declared the size of the message before it (this one's
    // was not known then); the server takes a declared size as an estimate.
    const uint64_t declaredSize = !Capabilities.Has("SIZE") ? 0 : ahead ? FAheadSize : size;
    const std::vector<TEnvelopeStep> steps =
        EnvelopeSteps(MailCommand(envelope.FromAddress, declareEightBit, declaredSize), envelope.Recipients);
    if (ahead && EnvelopeGroup(steps) != GroupFor(FAhead, FAheadSize)) {
        // The server waits, perhaps inside DATA, for another message than this one.
        ForgetEnvelopeAhead();
        throw EConnectionClosed("Connection closed: the envelope sent ahead was another message's");
    }
    FPhase = TSmtpPhase::Ready;
    if (OnSendStart) OnSendStart(this);

    if (ahead) {
        TEnvelopeTally tally;
        SendEnvelopePipelined(steps, tally, true);
        // Replies read out of step (a reply given twice before them, say) end on something
        // else than the go-ahead: no text goes into a conversation out of step.
        if (ReplyNumber != 354) {
            DropConnection();
            throw EProtocolError("Protocol error: unexpected reply to DATA");
        }
    } else {
        SendEnvelope(steps);
    }

    // After the go-ahead the header block, the body and the final line go out in as few sends
    // as the socket takes, and the next message's envelope with them where it may. A DATA
    // accepted without it comes from a server that may answer the lines of the text as
    // commands: there the final line goes as a command of its own, so that such answers are
    // caught out before it.
    const bool goAhead = ReplyNumber == 354;
    try {
        if (goAhead) {
            RefuseUnaskedInput();
            // The final line goes with the text: the server may have the message from the
            // first byte on.
            FinalDotNext();
            const uint64_t nextSize = Capabilities.Has("SIZE") ? size : 0;
            const std::string nextGroup = next && PipeliningHere() ? GroupFor(*next, nextSize) : std::string();
            const size_t text = head.size() + body.size() + 3;
            size_t sent = 0;
            FPhase = FReached = TSmtpPhase::InText;
            try {
                SendText({head, body, ".\r\n", nextGroup}, sent);
            } catch (...) {
                TextSent(sent >= text);
                throw;
            }
            TextSent(sent >= text);
            if (!nextGroup.empty() && sent == text + nextGroup.size()) {
                FPhase = TSmtpPhase::EnvelopeAhead;
                FAhead = *next;
                FAheadSize = nextSize;
            }
        } else {
            FPhase = FReached = TSmtpPhase::InText;
            Write(head);
            SendStream(bodyStream);
        }
    } catch (const ESockError&) {
        DropConnection(); // the server is somewhere inside the message text
        throw;
    }
    if (goAhead) {
        TakeReply();
    } else {
        FinalDotNext();
        bool dotOut = false;
        try {
            Transaction(".", dotOut);
        } catch (...) {
            TextSent(dotOut);
            throw;
        }
        TextSent(dotOut);
    }
    // The reply to the text is in: the server is ready for the next message (or its envelope,
    // where that went ahead).
    if (FPhase == TSmtpPhase::DotSent) FPhase = TSmtpPhase::Ready;
    if (ReplyNumber >= 400) {
        // A refused message leaves the server ready for the next one: an envelope sent
        // ahead still stands.
        if (OnFailure) OnFailure(this);
        throw EReplyRefused(Reply());
    }
    // Only a positive reply to the text delivers it; anything else there is out of step.
    if (!Reply().Positive()) {
        DropConnection();
        throw EProtocolError("Protocol error: unexpected reply to the message text");
    }
}

bool TNMSMTP::Verify(const std::string& name) {
    ForgetEnvelopeAhead();
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("VRFY " + name);
    return ReplyNumber <= 251;
}

bool TNMSMTP::ExpandList(const std::string& name) {
    if (Busy) return false;
    BusyScope busy(Busy);
    ForgetEnvelopeAhead();
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("EXPN " + name); // the whole list is read with the reply
    if (ReplyNumber >= 400) return false;
    if (OnMailListReturn) OnMailListReturn(LastReply);
    return true;
}
