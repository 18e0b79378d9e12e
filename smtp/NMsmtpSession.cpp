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
    StartTLS();
    // What the server said before TLS may have been forged on the way: only the answer given
    // inside TLS counts.
    Greet();
}

void TNMSMTP::Connect() {
    {
        BusyScope busy(Busy);
        TPowersock::Connect();
        try {
            if (Security == secImplicitTls) StartTLS();
            const TReply greeting = ReadReply();
            ReplyNumber = static_cast<int16_t>(greeting.Code);
            LastReply = greeting.Lines.front();
            if (greeting.Code >= 400) throw EReplyRefused(greeting);
            Greet();
            if (Security == secStartTls) StartTlsSession();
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
    if (TlsUnfinished()) {
        // A handshake under way: not a word more on this connection, not even QUIT.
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

void TNMSMTP::SendRecipients() {
    bool anyAccepted = false;
    TReply transient;
    const TStringList* lists[] = {&PostMessage->ToAddress(), &PostMessage->ToCarbonCopy(),
                                  &PostMessage->ToBlindCarbonCopy()};
    for (const TStringList* list : lists) {
        // A copy: a handler may change the lists while the replies are awaited.
        const std::vector<std::string> entries = list->Items();
        for (const std::string& entry : entries) {
            const std::string address = ExtractAddress(entry);
            if (address.empty()) continue;
            if (BreaksCommandLine(address)) {
                if (OnRecipientNotFound) OnRecipientNotFound(entry);
                continue;
            }
            Transaction("RCPT TO:<" + address + ">");
            if (ReplyNumber <= 300) {
                anyAccepted = true;
                continue;
            }
            if (Reply().Transient() && transient.Lines.empty()) transient = Reply();
            if (OnRecipientNotFound) OnRecipientNotFound(entry);
        }
    }
    // Every recipient refused, one of them for now only: the message is to be tried again later,
    // not given over to whatever the server answers to DATA.
    if (!anyAccepted && !transient.Lines.empty()) throw EReplyRefused(transient);
}

void TNMSMTP::SendMail() {
    if (Busy) return;
    bool accepted = false;
    {
        BusyScope busy(Busy);
        FDotSent = false;
        AssembleMail();
        CertifyConnect();
        CheckComplete();
        if (BreaksCommandLine(PostMessage->FromAddress)) throw Exception("Invalid character in sender address");
        if (OnSendStart) OnSendStart(this);

        // A refusal raises with its reply; the connection stays, as the server expects more.
        auto command = [this](const std::string& line) {
            Transaction(line);
            if (ReplyNumber >= 400) throw EReplyRefused(Reply());
        };
        command("RSET");
        // A body with 8-bit text is declared where the server takes it (RFC 6152); a 7-bit one
        // goes with the plain command, as it always has.
        const bool declareEightBit = Capabilities.Has("8BITMIME") && HasEightBitBytes(BodyStream->Data());
        command("MAIL FROM:<" + PostMessage->FromAddress + ">" + (declareEightBit ? " BODY=8BITMIME" : ""));
        SendRecipients();
        command("DATA");

        try {
            Write(HeaderBlock());
            SendStream(*BodyStream);
        } catch (const ESockError&) {
            DropConnection(); // the server is somewhere inside the message text
            throw;
        }
        if (OnFinalDot) OnFinalDot(this);
        Transaction(".", FDotSent);
        if (ReplyNumber >= 400) {
            if (OnFailure) OnFailure(this);
            throw EReplyRefused(Reply());
        }
        // Only a positive reply to the text delivers it; anything else there is out of step.
        if (!Reply().Positive()) {
            DropConnection();
            throw EProtocolError("Protocol error: unexpected reply to the message text");
        }
        if (ClearParams) ClearParameters();
        accepted = true;
    }
    if (accepted && OnSuccess) OnSuccess(this);
}

bool TNMSMTP::Verify(const std::string& name) {
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("VRFY " + name);
    return ReplyNumber <= 251;
}

bool TNMSMTP::ExpandList(const std::string& name) {
    if (Busy) return false;
    BusyScope busy(Busy);
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("EXPN " + name); // the whole list is read with the reply
    if (ReplyNumber >= 400) return false;
    if (OnMailListReturn) OnMailListReturn(LastReply);
    return true;
}
