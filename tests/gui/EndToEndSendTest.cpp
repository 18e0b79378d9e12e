// The whole program path of a list send: settings pointing at a real SMTP server, the address
// list opened through the (answered) dialog, Send clicked, every message received.
#include "GuiFixture.h"

#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"

#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

class EndToEndSend : public GuiTest {};

// The body, the heading file and the address list meet in one message here, so the checks follow
// an address, its own heading and the shared text from the window down to the server.
TEST_F(EndToEndSend, ListOpenedThroughTheDialogIsSentToEveryAddress) {
    SmtpServerFixture server("user@x.test", "secret");
    ASSERT_TRUE(server.Started());
    auto window = NewWindow();
    window->sle_server->setText("127.0.0.1");
    window->sle_port->setText(QString::number(server.Port()));
    window->sle_user->setText("user@x.test");
    window->sle_passwd->setText("secret");
    window->sle_timeout->setText("10000");
    window->sle_from->setText("user@x.test");
    window->sle_name->setText(QStringLiteral("发件人"));
    window->sle_logfile->setText(PathIn("send.log"));
    window->sle_subject->setText(QStringLiteral("通知"));
    // The second line opens with a dot, which SMTP doubles on the wire and the receiver strips
    // again; the comparison below shows that it arrives as a single dot.
    window->mle_body->setPlainText(QStringLiteral("正文\n.第二行"));

    // The answer is queued before the click because the chooser takes it at once, and an empty
    // queue fails the test.
    FDialogs.Choose(WriteFile("list.lst", "a@y.test\r\nb@y.test\r\n\r\nc@y.test\r\n"));
    Click(window->sb_open);
    // Headings go by line of the list, not by address. The list has lines A, B, empty and C, so
    // the third block, "unused", falls to the empty line and C gets the fourth.
    FDialogs.Choose(WriteFile("heading.txt", "Dear A\r\n---\r\nDear B\r\n---\r\nunused\r\n---\r\nDear C\r\n"));
    Click(window->SpeedButton1);
    Click(window->cb_send);

    const auto messages = server.WaitForMessages(3);
    // An assertion that stops the test, since the loop below indexes three messages.
    ASSERT_EQ(messages.size(), 3u);
    const char* expected[][2] = {{"a@y.test", "Dear A"}, {"b@y.test", "Dear B"}, {"c@y.test", "Dear C"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].RcptTo, std::vector<std::string>{expected[i][0]});
        const std::string body = messages[i].Content.substr(messages[i].Content.find("\r\n\r\n") + 4);
        // The editor's "\n" has become "\r\n", and the heading stands between empty lines ahead of
        // the text.
        EXPECT_EQ(body, std::string("\r\n\r\n") + expected[i][1] + "\r\n\r\n" + Bytes(QStringLiteral("正文\r\n.第二行")) + "\r\n");
    }
    EXPECT_TRUE(FDialogs.Messages.empty());
    EXPECT_TRUE(window->cb_send->isEnabled());
    // The panel counts the list's lines with the empty one among them: four lines, three messages.
    EXPECT_EQ(window->StatusBar1->PanelText(0), QStringLiteral("收件人数量：4"));
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("邮件全部发送完毕!"));
    // What the panels say is on the screen as the send ends, however fast it went.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(window->StatusBar1->Panel(i)->text(), window->StatusBar1->PanelText(i));
}

// STARTTLS chosen on the settings tab reaches the wire: the server takes nothing before TLS, and
// its certificate, which no authority signed, is let through by the fingerprint typed in
// 信任证书指纹.
TEST_F(EndToEndSend, StartTlsChosenInTheWindowWithATrustedFingerprint) {
    const auto& certificates = TestCertificates::Get();
    ASSERT_TRUE(certificates.Made());
    SmtpServerFixture server("user@x.test", "secret", {},
                             {FixtureTls::StartTls, certificates.CertificateFile(TestCertificates::SelfSigned),
                              certificates.KeyFile(TestCertificates::SelfSigned)});
    ASSERT_TRUE(server.Started());
    auto window = NewWindow();
    window->sle_server->setText("localhost");
    window->sle_port->setText(QString::number(server.Port()));
    window->cmb_security->setFocus();
    // A key press makes the choice as a user would, with the signals that setting the index from
    // code leaves out.
    QTest::keyClick(window->cmb_security, Qt::Key_Down);
    ASSERT_EQ(window->cmb_security->currentText(), "STARTTLS");
    // The port was typed before the security choice, so a choice that put another port there would
    // show here.
    ASSERT_EQ(window->sle_port->text(), QString::number(server.Port()));
    window->sle_certpin->setText(QString::fromStdString(certificates.Fingerprint(TestCertificates::SelfSigned)));
    window->sle_user->setText("user@x.test");
    window->sle_passwd->setText("secret");
    window->sle_timeout->setText("10000");
    window->sle_from->setText("user@x.test");
    window->sle_logfile->setText(PathIn("send.log"));
    window->sle_subject->setText("tls");
    window->mle_body->setPlainText("body");

    FDialogs.Choose(WriteFile("list.lst", "a@y.test\r\nb@y.test\r\n"));
    Click(window->sb_open);
    Click(window->cb_send);

    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@y.test"});
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"b@y.test"});
    EXPECT_TRUE(FDialogs.Messages.empty());
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("邮件全部发送完毕!"));
}

} // namespace
