#pragma once
// A real SMTP server (Debian's aiosmtpd, started with the system's /usr/bin/python3) on a free
// loopback port, for end-to-end tests. Messages it accepts are read back with Messages().

#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <utility>
#include <vector>

struct ReceivedMessage {
    std::string MailFrom;
    std::string MailOptions; // the parameters of MAIL FROM ("BODY=8BITMIME"), joined by blanks
    std::vector<std::string> RcptTo;
    std::string Content; // as received, transparency dots removed
};

// How the server speaks TLS: not at all, STARTTLS required before anything else, or TLS from the
// first byte. Its certificate and key are PEM files.
struct FixtureTls {
    enum TlsMode { None, StartTls, Implicit };
    TlsMode Mode = None;
    std::string CertificateFile;
    std::string KeyFile;
};

class SmtpServerFixture {
public:
    // With a user, the server requires a login with these credentials (with TLS: only after it).
    // extraArgs go to the server script as they stand (--refuse-rcpt ADDR, --answer-delay-ms N).
    // Each refusal names a recipient and the reply the server gives to every message text sent
    // to it ("451 later").
    explicit SmtpServerFixture(const std::string& user = {}, const std::string& password = {},
                               const std::vector<std::pair<std::string, std::string>>& refusals = {},
                               const FixtureTls& tls = {}, const QStringList& extraArgs = {});
    ~SmtpServerFixture();

    bool Started() const { return FPort != 0; }
    int Port() const { return FPort; }
    // Ends the server at once (SIGKILL), as a crash or a pulled cable would: its connections
    // break and its port refuses from then on. The messages it stored stay readable.
    void Kill();
    // Every message received so far, in order of arrival.
    std::vector<ReceivedMessage> Messages() const;
    // Waits (pumping the event loop) until count messages have arrived or timeoutMs has passed.
    std::vector<ReceivedMessage> WaitForMessages(size_t count, int timeoutMs = 10000) const;

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};
