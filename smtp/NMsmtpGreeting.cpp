// The start and end of a conversation: connect, greeting (EHLO or HELO), STARTTLS and TLS,
// and QUIT.
#include "smtp/NMsmtp.h"

#include "platform/Exceptions.h"
#include "smtp/SmtpSessionSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace smtp_session;

namespace {

bool IsRefusedAsUnknown(int reply) { return reply == 500 || reply == 502 || reply == 504 || reply == 550; }

} // namespace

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
