// A list send over STARTTLS next to the same send in plain text, in interleaved rounds of the
// same run, against the same server program: aiosmtpd (the system's /usr/bin/python3), once
// plain and once requiring STARTTLS with a self-signed certificate made here by the openssl
// program and trusted through its pinned fingerprint. Each round is one connection that sends
// the message to every address of the list in turn.
//
// The handshakes are counted where they complete, at OpenSSL's SSL_do_handshake, next to the
// connections the client made: a send that shook hands per message would show it at once.
#include "bench/support/Rounds.h"
#include "bench/support/SmtpServer.h"
#include "bench/support/SmtpSink.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>

namespace {

int GHandshakes = 0;

} // namespace

// Stands in for OpenSSL's own (which it calls) to count the handshakes that complete. The client
// is linked statically into this program, so its calls come here.
extern "C" int SSL_do_handshake(SSL* ssl) {
    using THandshake = int (*)(SSL*);
    static const auto real = reinterpret_cast<THandshake>(::dlsym(RTLD_NEXT, "SSL_do_handshake"));
    const int result = real(ssl);
    if (result == 1) ++GHandshakes;
    return result;
}

namespace {

// Runs a program to its end; its standard output, or "" when it failed.
QByteArray Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

// A throw-away self-signed certificate for "localhost" and its SHA-256 fingerprint ("AB:CD:…").
struct TCertificate {
    QString CertificateFile, KeyFile;
    std::string Fingerprint;
};

TCertificate MakeCertificate(const QString& dir) {
    TCertificate c{dir + "/cert.pem", dir + "/key.pem", {}};
    Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                    "2", "-subj", "/CN=localhost", "-keyout", c.KeyFile, "-out", c.CertificateFile});
    if (!QFile::exists(c.CertificateFile)) return c;
    // "sha256 Fingerprint=AB:CD:…" (the prefix's spelling differs between versions).
    const QByteArray line = Run("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", c.CertificateFile}).trimmed();
    const int eq = line.indexOf('=');
    if (eq >= 0) c.Fingerprint = line.mid(eq + 1).toStdString();
    return c;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int addresses = argc > 1 ? std::atoi(argv[1]) : 400;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;

    QTemporaryDir dir;
    const TCertificate certificate = MakeCertificate(dir.path());
    if (certificate.Fingerprint.empty()) {
        std::puts("could not make a certificate with the openssl program");
        return 1;
    }
    SmtpServerFixture plainServer;
    SmtpServerFixture tlsServer({}, {}, {},
                                {FixtureTls::StartTls, certificate.CertificateFile.toStdString(), certificate.KeyFile.toStdString()});
    if (!plainServer.Started() || !tlsServer.Started()) {
        std::puts("aiosmtpd did not start (/usr/bin/python3 with python3-aiosmtpd)");
        return 1;
    }

    std::vector<std::string> list;
    for (int i = 0; i < addresses; ++i) list.push_back("user" + std::to_string(i) + "@bench.test");

    int tlsConnections = 0, plainConnections = 0, failures = 0;
    double tlsCpu = 0, plainCpu = 0;
    // One connection, the message to every address of the list, one after the other.
    auto listSend = [&](int port, TSecurity security, int& connections, double& cpu) {
        TNMSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = port;
        smtp.TimeOut = 30000;
        smtp.ClearParams = false;
        smtp.Security = security;
        smtp.CertPin = certificate.Fingerprint;
        smtp.OnConnect = [&](TObject*) { ++connections; };
        smtp.PostMessage->FromAddress = "me@bench.test";
        smtp.PostMessage->Subject = "bench";
        smtp.PostMessage->Body().Add(Body2K());
        Clock clock;
        try {
            smtp.Connect();
            for (const auto& address : list) {
                smtp.PostMessage->ToAddress().Clear();
                smtp.PostMessage->ToAddress().Add(address);
                smtp.SendMail();
            }
            smtp.Disconnect();
        } catch (const Exception& e) {
            ++failures;
            std::printf("  send failed: %s\n", e.Message.c_str());
        }
        cpu += clock.CpuSecondsUsed();
        return clock.WallSeconds();
    };

    const TRounds result = RunRounds({{"STARTTLS", [&] { return listSend(tlsServer.Port(), secStartTls, tlsConnections, tlsCpu); }},
                                      {"plain", [&] { return listSend(plainServer.Port(), secNone, plainConnections, plainCpu); }}},
                                     rounds);
    std::printf("a list of %d addresses per round, messages of 2 KB, one connection per send; aiosmtpd on loopback,\n"
                "plain and with STARTTLS (self-signed certificate, fingerprint pinned)\n",
                addresses);
    PrintRounds(result, addresses, "msg/s", 1);
    std::printf("  target: STARTTLS ≥ 0.7 × plain (median)\n");
    std::printf("  plain: %d connections\n", plainConnections);
    const int sent = addresses * rounds;
    auto received = [](const SmtpServerFixture& server) { return static_cast<int>(server.Messages().size()); };
    std::printf("  STARTTLS: %d TLS handshakes for %d connections and %d messages%s\n", GHandshakes, tlsConnections, sent,
                GHandshakes == tlsConnections ? " (one per connection)" : " (NOT one per connection)");
    std::printf("  client CPU per message: STARTTLS %.1f us, plain %.1f us\n", tlsCpu / sent * 1e6, plainCpu / sent * 1e6);
    std::printf("  received: plain %d, STARTTLS %d of %d each%s\n", received(plainServer), received(tlsServer), sent,
                failures ? " — some sends failed" : "");
    return failures || GHandshakes != tlsConnections || received(plainServer) != sent || received(tlsServer) != sent;
}
