// The chosen security of the SMTP client: TLS from the first byte or after STARTTLS against a
// real server, and the refusals that must never fall back to plain text.
#include "SmtpTestClient.h"
#include "smtp/NMsmtp.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = TestCertificates::Kind;

class Client : public TNMSMTP {
public:
    explicit Client(TSecurity security) {
        UserID = "client.test";
        Security = security;
        TrustFile = TestCertificates::Get().AuthorityFile();
    }
};

FixtureTls ServerTls(FixtureTls::TlsMode mode) {
    const auto& c = TestCertificates::Get();
    return {mode, c.CertificateFile(Kind::Trusted), c.KeyFile(Kind::Trusted)};
}

std::string KindOf(const Exception& e) {
    if (dynamic_cast<const ECertificateError*>(&e)) return "certificate:";
    if (dynamic_cast<const ETlsError*>(&e)) return "tls:";
    if (dynamic_cast<const ESockError*>(&e)) return "sock:";
    return "other:";
}

} // namespace

// The server offers its login only inside TLS: the extensions the client keeps are those of the
// EHLO answer given inside TLS, and nothing of the one before.
TEST(Security, StartTlsThenEhloAgainInsideTls) {
    SmtpServerFixture server("user", "secret", {}, ServerTls(FixtureTls::StartTls));
    ASSERT_TRUE(server.Started());
    Client smtp(secStartTls);
    PointAt(smtp, server.Port());
    smtp.Host = "localhost";
    smtp.Connect();
    EXPECT_TRUE(smtp.TlsActive());
    EXPECT_FALSE(smtp.Capabilities.Has("STARTTLS"));
    EXPECT_TRUE(smtp.Capabilities.Has("AUTH"));
    smtp.Disconnect();
    EXPECT_FALSE(smtp.Connected);
}

TEST(Security, ImplicitTlsBeforeTheGreeting) {
    SmtpServerFixture server({}, {}, {}, ServerTls(FixtureTls::Implicit));
    ASSERT_TRUE(server.Started());
    Client smtp(secImplicitTls);
    PointAt(smtp, server.Port());
    smtp.Host = "localhost";
    smtp.Connect();
    EXPECT_TRUE(smtp.TlsActive());
    smtp.PostMessage->FromAddress = "me@x.test";
    smtp.PostMessage->ToAddress().Add("ann@y.test");
    smtp.PostMessage->Body().Add("through TLS");
    // A text of many records, going in writes of one record each, arrives whole.
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i) + "\r\n";
    smtp.PostMessage->Body().Add(lines);
    smtp.SendMail();
    smtp.Disconnect();
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Content.find("through TLS"), std::string::npos);
    EXPECT_NE(messages[0].Content.find("through TLS\r\n" + lines), std::string::npos);
}

// STARTTLS chosen: a server that does not offer it, or refuses it, ends the connection with a
// clear text, and nothing but EHLO (and QUIT) was ever said in plain text.
TEST(Security, StartTlsMissingOrRefusedNeverFallsBackToPlain) {
    const struct {
        const char* name;
        const char* ehloAnswer;
        const char* startTlsAnswer; // nullptr: STARTTLS must not be sent
        const char* failure;
        const char* received;
    } rows[] = {
        {"not offered", "250-x.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n", nullptr,
         "tls:服务器没有提供 STARTTLS，连接未加密，已断开（不会以明文发送）", "EHLO client.test\r\nQUIT\r\n"},
        {"refused", "250-x.test\r\n250 STARTTLS\r\n", "454 4.7.0 TLS not available\r\n",
         "tls:服务器拒绝了 STARTTLS：454 4.7.0 TLS not available", "EHLO client.test\r\nSTARTTLS\r\nQUIT\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        PeerScript& script = peer.Script().Send("220 x.test ready\r\n").Reply("EHLO client.test", row.ehloAnswer);
        if (row.startTlsAnswer) script.Reply("STARTTLS", row.startTlsAnswer);
        script.Reply("QUIT", "221 bye\r\n");
        Client smtp(secStartTls);
        PointAt(smtp, peer.Port(), 3000);
        EXPECT_EQ(FailureOf<Exception>([&] { smtp.Connect(); }, KindOf), row.failure);
        EXPECT_FALSE(smtp.Connected);
        EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(); }));
        EXPECT_EQ(peer.Received(), row.received);
        EXPECT_TRUE(peer.Failures().empty());
    }
}

// A refused certificate: not a word more on the connection, not even QUIT.
TEST(Security, RefusedCertificateEndsTheConnectionSilently) {
    const auto& c = TestCertificates::Get();
    SmtpServerFixture server({}, {}, {}, {FixtureTls::Implicit, c.CertificateFile(Kind::SelfSigned), c.KeyFile(Kind::SelfSigned)});
    ASSERT_TRUE(server.Started());
    Client smtp(secImplicitTls);
    PointAt(smtp, server.Port());
    smtp.Host = "localhost";
    int disconnects = 0;
    smtp.OnDisconnect = [&](TObject*) { ++disconnects; };
    const std::string failure = FailureOf<Exception>([&] { smtp.Connect(); }, KindOf);
    EXPECT_EQ(failure.rfind("certificate:服务器证书未通过检查：证书不受信任", 0), 0u) << failure;
    EXPECT_FALSE(smtp.Connected);
    EXPECT_EQ(disconnects, 1);
}
