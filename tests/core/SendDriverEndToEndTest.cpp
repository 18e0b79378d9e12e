// A list send to a real SMTP server that requires a login: in plain text, after STARTTLS, and
// in TLS from the first byte.
#include "core/SendDriver.h"
#include "smtp/NMsmtp.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Drives SendDriver through whole sends against separate SMTP servers and checks both ends: what
// the server received, and what the window and the log say. Each test starts a server, points a
// FakeSendWindow at it with AimAt, fills in the remaining fields and the driver's lists, and then
// calls cb_sendClick, which returns when the send has ended. The server and the temporary
// directory with the log must outlive that call. Results on the server's side are waited for,
// since they may appear a little after the driver is done.
struct Mode {
    const char* name;
    FixtureTls::TlsMode server;
    // In the modes below, "0" goes with plain text, "1" with STARTTLS and "2" with TLS from the
    // first byte; a mismatch with the server field would break the connection.
    const char* security; // as the settings keep it
    bool pipelined;       // the server offers PIPELINING
};

// Empty because the test builds its server and window from GetParam itself.
class ListSendInEachMode : public ::testing::TestWithParam<Mode> {};

// A window that sends from sender@x.test through host:port to `to` (an address, or a list's
// path), logging into log.
void AimAt(FakeSendWindow& window, const std::string& host, uint16_t port, const std::string& to,
           const std::string& log) {
    // Login, security, timeout and body are left to the caller, which sets them before the click.
    window.Edits[TSendEdit::sle_server] = host;
    window.Edits[TSendEdit::sle_port] = std::to_string(port);
    window.Edits[TSendEdit::sle_from] = "sender@x.test";
    window.Edits[TSendEdit::sle_to] = to;
    window.Edits[TSendEdit::sle_logfile] = log;
}

} // namespace

// The name field becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Security, ListSendInEachMode,
                         ::testing::Values(Mode{"plain", FixtureTls::None, "0", false},
                                           Mode{"starttls", FixtureTls::StartTls, "1", false},
                                           Mode{"implicit", FixtureTls::Implicit, "2", false},
                                           Mode{"plain_pipelined", FixtureTls::None, "0", true},
                                           Mode{"starttls_pipelined", FixtureTls::StartTls, "1", true},
                                           Mode{"implicit_pipelined", FixtureTls::Implicit, "2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ListSendInEachMode, TwentyAddressesWithHeadingsArriveOnceInOrder) {
    const Mode mode = GetParam();
    const auto& certificates = TestCertificates::Get();
    FixtureTls tls;
    if (mode.server != FixtureTls::None)
        tls = {mode.server, certificates.CertificateFile(TestCertificates::Trusted),
               certificates.KeyFile(TestCertificates::Trusted)};
    SmtpServerFixture server("sender@x.test", "pa55:word", {}, tls,
                             mode.pipelined ? QStringList{"--offer-pipelining"} : QStringList{});
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSendWindow window;
    // The name the certificate carries, as a user would type it.
    AimAt(window, mode.server == FixtureTls::None ? "127.0.0.1" : "localhost", server.Port(),
          dir.path().toStdString() + "/list.lst", log);
    window.Edits[TSendEdit::cmb_security] = mode.security;
    window.Edits[TSendEdit::sle_timeout] = "10000";
    window.Edits[TSendEdit::sle_user] = "sender@x.test";
    window.Edits[TSendEdit::sle_passwd] = "pa55:word";
    window.Edits[TSendEdit::sle_name] = "Sender";
    window.Edits[TSendEdit::sle_subject] = "News";
    // The line that starts with a dot must be doubled on the wire and restored by the server;
    // otherwise the body compared below would differ.
    window.Edits[TSendEdit::mle_body] = "Common body\r\n.with a dot line\r\n";
    SendDriver driver(window);
    // Must be set before the click: the TLS modes check the server's certificate against this test
    // authority.
    driver.Smtp1->TrustFile = certificates.AuthorityFile();
    TStringList& list = driver.EnsureAddressList();
    TStringList& heading = driver.EnsureHeadingList();
    // Each "---" closes a heading section, so address i gets section i. The entries go straight
    // into the driver's lists; the list path in the window only selects list mode.
    for (int i = 1; i <= 20; ++i) {
        list.Add("r" + std::to_string(i) + "@y.test");
        heading.Add("Dear " + std::to_string(i));
        heading.Add("---");
    }
    driver.cb_sendClick();
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // message to show.
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");

    const auto messages = server.WaitForMessages(20);
    ASSERT_EQ(messages.size(), 20u);
    for (int i = 1; i <= 20; ++i) {
        const auto& m = messages[static_cast<size_t>(i - 1)];
        EXPECT_EQ(m.RcptTo, std::vector<std::string>{"r" + std::to_string(i) + "@y.test"});
        const std::string body = m.Content.substr(m.Content.find("\r\n\r\n") + 4);
        // After the header block come an extra empty line, the section with its own leading CR LF,
        // an empty line, the memo, and one more CR LF after the memo's last line.
        EXPECT_EQ(body, "\r\n\r\nDear " + std::to_string(i) + "\r\n\r\nCommon body\r\n.with a dot line\r\n\r\n");
    }
    const std::string all = FileBytes(log);
    int oks = 0;
    // The search resumes one character on, not past the match, so the CR LF that ends one match
    // can still begin the next.
    for (size_t pos = all.find("\r\n OK\r\n"); pos != std::string::npos; pos = all.find("\r\n OK\r\n", pos + 1)) ++oks;
    EXPECT_EQ(oks, 20);
    EXPECT_EQ(all.find("Failed"), std::string::npos);
    EXPECT_EQ(all.find("pa55"), std::string::npos);
}

// A real server refusing the text for now to one recipient and for good to another: the first is
// tried again in rounds and then given up, the second is refused; only the third gets a copy.
TEST(SendDriverEndToEnd, TemporaryAndPermanentRefusalsOfTheText) {
    SmtpServerFixture server({}, {}, {{"later@y.test", "451 4.3.0 Try again later"}, {"never@y.test", "550 5.1.1 No such user"}});
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSendWindow window;
    AimAt(window, "127.0.0.1", server.Port(), dir.path().toStdString() + "/list.lst", log);
    window.Edits[TSendEdit::sle_timeout] = "10000";
    window.Edits[TSendEdit::mle_body] = "Body\r\n";
    SendDriver driver(window);
    // A short first wait keeps the retry rounds from slowing the test.
    driver.RetryFirstWaitMs = 20;
    for (const char* a : {"later@y.test", "never@y.test", "ok@y.test"}) driver.EnsureAddressList().Add(a);
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) {
        // Stored as the part before "@", a colon and the outcome's number; count below builds the
        // same key.
        outcomes.push_back(a.Recipient.substr(0, a.Recipient.find('@')) + ":" + std::to_string(static_cast<int>(a.Outcome)));
    };
    driver.cb_sendClick();
    const std::string text = FileBytes(log);
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << text;
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"ok@y.test"});
    const auto count = [&](const std::string& who, TSendOutcome o) {
        return std::count(outcomes.begin(), outcomes.end(), who + ":" + std::to_string(static_cast<int>(o)));
    };
    // Every attempt but the last is reported as Deferred and the last as GivenUp: with the five
    // attempts named in the log, four and one.
    EXPECT_EQ(count("later", TSendOutcome::Deferred), driver.RetryMaxAttempts - 1);
    EXPECT_EQ(count("later", TSendOutcome::GivenUp), 1);
    // A permanent refusal is reported as Refused at each try, not once per recipient.
    EXPECT_EQ(count("never", TSendOutcome::Refused), SendDriver::kPermanentFailuresPerEntry);
    EXPECT_EQ(count("ok", TSendOutcome::Delivered), 1);
    EXPECT_NE(text.find("later@y.test\r\nGiven up after 5 attempts,Reply Number is 451,refused: 451 4.3.0 Try again later"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("never@y.test\r\nSend Failed,Reply Number is 550,refused: 550 5.1.1 No such user"),
              std::string::npos);
    EXPECT_EQ(window.Panels[2], "发送结束：成功 1 封，失败 2 封");
}

namespace {

// The recipients of the transactions in a dump file, in order.
std::vector<std::string> DumpedRecipients(const QString& path) {
    QFile f(path);
    std::vector<std::string> recipients;
    // A dump that cannot be opened yet gives an empty list, so the polling caller simply asks
    // again.
    if (!f.open(QIODevice::ReadOnly)) return recipients;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("X-Rcpt-Args: ")) recipients.push_back(line.mid(13).trimmed().toStdString());
    return recipients;
}

} // namespace

TEST(SendDriverEndToEnd, AListSentPipelinedToASinkArrivesOnceInOrder) {
    if (!SmtpSink::Installed()) GTEST_SKIP() << "Postfix's smtp-sink is not installed (scripts/install-deps)";
    QTemporaryDir dir;
    // The sink may write as somebody else.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther | QFileDevice::ReadOther);
    const QString dump = dir.filePath("dump");
    SmtpSink sink(dump);
    ASSERT_TRUE(sink.Started());
    FakeSendWindow window;
    AimAt(window, "127.0.0.1", sink.Port(), "list.lst", dir.path().toStdString() + "/send.log");
    window.Edits[TSendEdit::mle_body] = "Body\r\n";
    SendDriver driver(window);
    std::vector<std::string> expected;
    for (int i = 1; i <= 300; ++i) {
        driver.EnsureAddressList().Add("r" + std::to_string(i) + "@y.test");
        expected.push_back("<r" + std::to_string(i) + "@y.test>");
    }
    driver.cb_sendClick();
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");
    // The sink is a process of its own and may write its dump after the driver has finished. The
    // wait ends at 300 or more recipients; the comparison after it then catches a duplicate, a gap
    // or a wrong order.
    ScriptedPeer::WaitFor([&] { return DumpedRecipients(dump).size() >= expected.size(); }, 5000);
    EXPECT_EQ(DumpedRecipients(dump), expected);
}

// A certificate nobody vouches for ends the send at once, saying why and showing its
// fingerprint; the same fingerprint set as trusted lets the next send through.
TEST(SendDriverCertificate, RefusedThenTrustedByItsFingerprint) {
    const auto& certificates = TestCertificates::Get();
    SmtpServerFixture server("sender@x.test", "pa55:word", {},
                             {FixtureTls::Implicit, certificates.CertificateFile(TestCertificates::SelfSigned),
                              certificates.KeyFile(TestCertificates::SelfSigned)});
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSendWindow window;
    AimAt(window, "localhost", server.Port(), "r@y.test", log);
    window.Edits[TSendEdit::cmb_security] = "2";
    window.Edits[TSendEdit::sle_user] = "sender@x.test";
    window.Edits[TSendEdit::sle_passwd] = "pa55:word";
    SendDriver driver(window);
    // This authority did not issue the self-signed certificate, so the first send must fail its
    // check.
    driver.Smtp1->TrustFile = certificates.AuthorityFile();
    driver.cb_sendClick();
    const std::string fingerprint = certificates.Fingerprint(TestCertificates::SelfSigned);
    const std::string expected = "服务器证书未通过检查：证书不受信任（不是由受信任的证书机构签发）。证书的 SHA-256 指纹：" + fingerprint;
    EXPECT_EQ(window.Messages, std::vector<std::string>{expected});
    // Only the end is compared, as the panel may put other text before the reason.
    EXPECT_TRUE(window.Panels[2].ends_with(expected)) << window.Panels[2];
    const std::string text = FileBytes(log);
    EXPECT_NE(text.find(expected + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find("pa55"), std::string::npos);
    EXPECT_TRUE(window.SendEnabled);

    // Messages gathers over both sends, so the first refusal must go before the second is judged.
    window.Messages.clear();
    // The trust file stays as it was; the fingerprint is the only setting changed, so it alone
    // lets the second send through.
    window.Edits[TSendEdit::sle_certpin] = fingerprint;
    driver.cb_sendClick();
    EXPECT_TRUE(window.Messages.empty());
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");
    // Exactly one message over both sends shows that the refused one delivered nothing.
    EXPECT_EQ(server.WaitForMessages(1).size(), 1u);
}
