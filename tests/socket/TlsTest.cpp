// TLS on the client's socket: the certificate check, reading and writing through TLS, the TLS
// close, and how the waits of a handshake end (time-out, Stop, a peer that resets).

#include "tests/socket/SocketKit.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <string>

namespace {

// TLS contexts made in this process (see SSL_CTX_new below).
int GContextsMade = 0;

} // namespace

// Stands in for OpenSSL's own (which it calls) to count the contexts made: each one reads the
// trusted authorities again. The client is linked statically into this program, so its calls
// come here.
extern "C" SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
    using TNew = SSL_CTX* (*)(const SSL_METHOD*);
    static const auto real = reinterpret_cast<TNew>(::dlsym(RTLD_NEXT, "SSL_CTX_new"));
    ++GContextsMade;
    return real(method);
}

namespace {

using Kind = TestCertificates::Kind;

const TestCertificates& Certificates() {
    const TestCertificates& c = TestCertificates::Get();
    EXPECT_TRUE(c.Made()) << "the openssl program could not make the test certificates";
    return c;
}

FixtureTls ImplicitWith(Kind kind) {
    return {FixtureTls::Implicit, Certificates().CertificateFile(kind), Certificates().KeyFile(kind)};
}

// A client that trusts the throw-away authority in place of the system's.
struct TlsProbe : Probe {
    TlsProbe() { TrustFile = Certificates().AuthorityFile(); }
};

std::string KindOf(const Exception& e) {
    if (dynamic_cast<const EAbortError*>(&e)) return "abort:";
    if (dynamic_cast<const ECertificateError*>(&e)) return "certificate:";
    if (dynamic_cast<const ETlsError*>(&e)) return "tls:";
    if (dynamic_cast<const ESockError*>(&e)) return "sock:";
    return "other:";
}

std::string StartTlsFailure(TPowersock& client) {
    return FailureOf<Exception>([&] { client.StartTLS(); }, KindOf);
}

// A peer that speaks TLS and sends two reply lines in one TLS record: the second is already
// decrypted inside the session when the socket has nothing more to read. After one line from the
// client it drops the connection without a TLS close.
const char* const TwoLinesInOneRecord = R"(
import socket, ssl, sys
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("PORT %d" % listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
tls = context.wrap_socket(connection, server_side=True)
tls.sendall(b"220 first\r\n250 second\r\n")
tls.recv(100)
tls.close()  # no TLS close: the socket just closes
)";

} // namespace

// The certificate check, in one table: what the server shows, the name the user typed, the
// fingerprint the user trusts, and the verdict.
TEST(TlsCertificate, TableOfVerdicts) {
    struct Row {
        const char* name;
        Kind shown;
        const char* host;
        int pinnedKind; // -1: nothing pinned
        const char* refusal; // nullptr: accepted
    } rows[] = {
        {"trusted by name", Kind::Trusted, "localhost", -1, nullptr},
        {"trusted by address", Kind::Trusted, "127.0.0.1", -1, nullptr},
        {"other name", Kind::WrongName, "localhost", -1, "证书与服务器名称不符"},
        {"expired", Kind::Expired, "localhost", -1, "证书已过期"},
        {"self-signed", Kind::SelfSigned, "localhost", -1, "证书不受信任"},
        {"self-signed, pinned", Kind::SelfSigned, "localhost", Kind::SelfSigned, nullptr},
        {"other certificate, pinned", Kind::OtherSelfSigned, "localhost", Kind::SelfSigned,
         "证书与设置的信任证书指纹不符"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpServerFixture server({}, {}, {}, ImplicitWith(row.shown));
        ASSERT_TRUE(server.Started());
        TlsProbe client;
        if (row.pinnedKind >= 0) client.CertPin = Certificates().Fingerprint(static_cast<Kind>(row.pinnedKind));
        client.Host = row.host;
        client.Port = server.Port();
        client.Connect();
        const std::string failure = StartTlsFailure(client);
        if (!row.refusal) {
            EXPECT_EQ(failure, NothingRaised);
            EXPECT_TRUE(client.TlsActive());
            EXPECT_EQ(client.ReadLn().substr(0, 4), "220 ");
        } else {
            // Why, and the fingerprint that would let the user trust it.
            const std::string expected = std::string("certificate:服务器证书未通过检查：") + row.refusal;
            EXPECT_EQ(failure.substr(0, expected.size()), expected) << failure;
            EXPECT_NE(failure.find("。证书的 SHA-256 指纹：" + Certificates().Fingerprint(row.shown)), std::string::npos)
                << failure;
            // Not a word more: the connection is closed.
            EXPECT_FALSE(client.TlsActive());
            EXPECT_FALSE(client.Connected);
        }
        client.Disconnect();
    }
}

TEST(TlsCertificate, FingerprintIsTakenInAnyCommonSpelling) {
    const std::string fingerprint = Certificates().Fingerprint(Kind::SelfSigned);
    std::string bare;
    for (char c : fingerprint)
        if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(TTlsSession::NormalFingerprint(bare), fingerprint);
    EXPECT_EQ(TTlsSession::NormalFingerprint("sha256 Fingerprint=" + fingerprint), fingerprint);
    EXPECT_EQ(TTlsSession::NormalFingerprint(" " + fingerprint + " \r\n"), fingerprint);
}

// Lines, replies and the close go through TLS; a reply already decrypted is read at once, not
// after the time-out.
TEST(TlsConnection, ConversationThroughTlsAndTheTlsClose) {
    SmtpServerFixture server({}, {}, {}, ImplicitWith(Kind::Trusted));
    ASSERT_TRUE(server.Started());
    TlsProbe client;
    client.Host = "localhost";
    client.Port = server.Port();
    client.Connect();
    client.StartTLS();
    EXPECT_EQ(client.ReadLn().substr(0, 4), "220 ");
    std::string reply = client.Transaction("EHLO client.test");
    EXPECT_EQ(client.ReplyNumber, 250);
    while (reply.size() > 3 && reply[3] == '-') reply = client.ReadLn();
    EXPECT_EQ(reply, "250 HELP\r\n");
    client.Transaction("NOOP");
    EXPECT_EQ(client.ReplyNumber, 250);
    client.Transaction("QUIT");
    EXPECT_EQ(client.ReplyNumber, 221);
    client.Disconnect();
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.TlsActive());
}

// The peer below also ends without a TLS close: that reads as a closed connection ("").
TEST(TlsConnection, SecondLineOfOneRecordIsReadWithoutWaitingAndADropIsAClose) {
    const auto& c = Certificates();
    QProcess peer;
    peer.start("/usr/bin/python3", {"-c", TwoLinesInOneRecord, QString::fromStdString(c.CertificateFile(Kind::Trusted)),
                                    QString::fromStdString(c.KeyFile(Kind::Trusted))});
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    const QByteArray line = peer.readLine();
    ASSERT_TRUE(line.startsWith("PORT "));
    TlsProbe client;
    client.TimeOut = 3000;
    client.Host = "127.0.0.1";
    client.Port = static_cast<int32_t>(line.mid(5).trimmed().toInt());
    client.Connect();
    client.StartTLS();
    EXPECT_EQ(client.ReadLn(), "220 first\r\n");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(client.ReadLn(), "250 second\r\n");
    EXPECT_LT(clock.elapsed(), 1000);
    client.Write("bye\r\n");
    EXPECT_EQ(client.ReadLn(), "");
    client.Disconnect();
    peer.waitForFinished(5000);
}

// How the waits of a handshake end.
TEST(TlsHandshake, SilentServerTimesOut) {
    ScriptedPeer peer;
    TlsProbe client;
    client.TimeOut = 300;
    ConnectTo(client, peer.Port());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(StartTlsFailure(client), "abort:Socket handshake aborted");
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(client.CancelRequested);
    client.Disconnect();
}

TEST(TlsHandshake, StopEndsItAtOnce) {
    ScriptedPeer peer;
    TlsProbe client;
    client.TimeOut = 0; // no limit: only Stop can end it
    ConnectTo(client, peer.Port());
    AbortAfter stop(client, 100);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(StartTlsFailure(client), "abort:Socket handshake aborted");
    EXPECT_LT(clock.elapsed(), 2000);
    client.Disconnect();
}

// The window's Stop closes the connection from a handler that runs in the handshake's wait: that
// ends the handshake as stopped, not as closed by the server.
TEST(TlsHandshake, AConnectionClosedHereDuringTheHandshakeIsAStop) {
    ScriptedPeer peer;
    TlsProbe client;
    client.TimeOut = 0;
    ConnectTo(client, peer.Port());
    QTimer::singleShot(100, [&client] { client.Disconnect(); });
    EXPECT_EQ(StartTlsFailure(client), "abort:Socket handshake aborted");
}

TEST(TlsHandshake, PeerResettingMidHandshakeFailsClearly) {
    ScriptedPeer peer;
    peer.Script().ExpectBytes(5).Reset();
    TlsProbe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(StartTlsFailure(client), "sock:10054:Connection reset by peer");
    client.Disconnect();
}

// A trust file that cannot be read is said as such, before anything goes to the server.
TEST(TlsHandshake, AnUnreadableTrustFileIsNamedBeforeAByteGoesOut) {
    ScriptedPeer peer;
    TlsProbe client;
    client.TrustFile = "/nonexistent/authority.pem";
    ConnectTo(client, peer.Port());
    EXPECT_EQ(StartTlsFailure(client), "tls:TLS 握手失败：信任证书文件无法读取：/nonexistent/authority.pem");
    client.Disconnect();
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(); }));
    EXPECT_EQ(peer.Received(), "");
}

TEST(TlsHandshake, PeerThatIsNotTlsFailsTheHandshake) {
    ScriptedPeer peer;
    peer.Script().Send("220 plain text server\r\n");
    TlsProbe client;
    ConnectTo(client, peer.Port());
    const std::string failure = StartTlsFailure(client);
    EXPECT_EQ(failure.substr(0, std::string("tls:TLS 握手失败：").size()), "tls:TLS 握手失败：") << failure;
    client.Disconnect();
}

// The reply to STARTTLS and what the server sent after it in the same segment arrive together;
// what follows the reply is the TLS session's first input, never a line of plain text. A TLS
// alert there ends the handshake with that very alert; a forged reply there is no TLS record.
TEST(TlsHandshake, WhatFollowsTheReplyToStartTlsIsTheSessionsFirstInput) {
    struct Row {
        const char* name;
        std::string after;   // sent in one piece with the reply
        std::string failure; // how StartTLS fails (its start)
    } rows[] = {
        {"a fatal alert (handshake failure)", std::string("\x15\x03\x03\x00\x02\x02\x28", 7),
         "tls:TLS 握手失败：sslv3 alert handshake failure"},
        {"a forged reply", "250 forged\r\n", "tls:TLS 握手失败："},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        peer.Script().ExpectLine("STARTTLS").Send("220 2.0.0 Ready to start TLS\r\n" + row.after);
        TlsProbe client;
        client.TimeOut = 2000;
        ConnectTo(client, peer.Port());
        EXPECT_EQ(client.Transaction("STARTTLS"), "220 2.0.0 Ready to start TLS\r\n");
        const std::string failure = StartTlsFailure(client);
        EXPECT_EQ(failure.substr(0, row.failure.size()), row.failure) << failure;
        EXPECT_FALSE(client.Connected);
        EXPECT_FALSE(client.TlsActive());
    }
}

// The trusted authorities are read once for all the connections of a client (each reading costs
// some 20 ms with the system's), and read again when the trust settings change: another trust
// file, the same file replaced, or a file that could not be read and is there now.
TEST(TlsContext, OneForEveryConnectionUntilTheTrustChanges) {
    SmtpServerFixture server({}, {}, {}, ImplicitWith(Kind::Trusted));
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string trust = dir.filePath("trust.pem").toStdString();
    auto place = [&](const std::string& from) {
        QFile::remove(QString::fromStdString(trust));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(from), QString::fromStdString(trust)));
    };
    TlsProbe client;
    client.Host = "localhost";
    client.Port = server.Port();
    // Connects and shakes hands; "" when the session is up, else how it failed.
    auto connect = [&] {
        client.Connect();
        const std::string failure = StartTlsFailure(client);
        client.Disconnect();
        return failure == NothingRaised ? std::string() : failure;
    };
    const int before = GContextsMade;
    auto made = [&] { return GContextsMade - before; };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(connect(), "") << i;
    EXPECT_EQ(made(), 1);

    client.TrustFile = trust; // not there yet
    EXPECT_EQ(connect(), "tls:TLS 握手失败：信任证书文件无法读取：" + trust);
    EXPECT_EQ(made(), 2);
    place(Certificates().AuthorityFile());
    EXPECT_EQ(connect(), "");
    EXPECT_EQ(connect(), "");
    EXPECT_EQ(made(), 3);

    // The same name, another file: an authority that did not sign the server's certificate.
    place(Certificates().CertificateFile(Kind::SelfSigned));
    const std::string refused = connect();
    EXPECT_EQ(refused.rfind("certificate:服务器证书未通过检查：证书不受信任", 0), 0u) << refused;
    EXPECT_EQ(made(), 4);
}
