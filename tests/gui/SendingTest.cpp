// What the window shows and does around a send: the connection it sends over, the texts of the
// status bar, the state of Send and Stop.
#include "GuiFixture.h"

#include "gui/StatusBar.h"
#include "platform/Streams.h"
#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

class Sending : public GuiTest {
protected:
    std::unique_ptr<TFormMain> SingleAddressWindow(uint16_t port) {
        auto window = NewWindow();
        window->sle_server->setText("127.0.0.1");
        window->sle_port->setText(QString::number(port));
        window->sle_user->setText("user");
        window->sle_passwd->setText("secret");
        window->sle_timeout->setText("3000");
        window->sle_from->setText("me@example.invalid");
        window->sle_to->setText("you@example.invalid");
        return window;
    }
};

// A connection left open is reused only by a Send with the settings it was opened with; any
// other server, port, user or password closes it and connects afresh.
TEST_F(Sending, ASendWithOtherServerSettingsClosesTheOpenConnectionAndConnectsAfresh) {
    struct TCase {
        const char* Name;
        QLineEdit* TFormMain::*Edit;
        QString Text; // "" keeps the edit as it is; "PORT" means the second server's port
    };
    const TCase cases[] = {
        {"unchanged", &TFormMain::sle_server, {}},
        {"server", &TFormMain::sle_server, "localhost"},
        {"port", &TFormMain::sle_port, "PORT"},
        {"user", &TFormMain::sle_user, "other"},
        {"password", &TFormMain::sle_passwd, "changed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeSmtpServer first;
        FakeSmtpServer second;
        auto window = SingleAddressWindow(first.Port());
        SendDriver& driver = window->Driver();
        // Left open as a send that ended in a time-out may leave it.
        driver.Smtp1->Host = "127.0.0.1";
        driver.Smtp1->Port = first.Port();
        ASSERT_TRUE(driver.EnsureConnected());

        if (!c.Text.isEmpty())
            (window.get()->*c.Edit)->setText(c.Text == "PORT" ? QString::number(second.Port()) : c.Text);
        Click(window->cb_send);

        const bool reused = c.Text.isEmpty();
        ASSERT_EQ(first.Messages().size() + second.Messages().size(), 1u);
        if (reused) {
            EXPECT_EQ(first.Peer().Connections(), 1);
            EXPECT_NE(first.Received(0).find("DATA\r\n"), std::string::npos);
        } else {
            // The old connection said QUIT before any message went out.
            const std::string old = first.Received(0);
            EXPECT_NE(old.find("QUIT\r\n"), std::string::npos);
            EXPECT_EQ(old.find("MAIL FROM"), std::string::npos);
            const bool otherPort = c.Text == "PORT";
            EXPECT_EQ((otherPort ? second : first).Messages().size(), 1u);
            EXPECT_EQ(first.Peer().Connections(), otherPort ? 1 : 2);
        }
        EXPECT_TRUE(FDialogs.Messages.empty());
    }
}


// A loopback SMTP server that can go away and come back on the same port, and refuses the
// recipients it is told to (a transaction left without recipients gets 503 to DATA).
class TMailServer {
public:
    TMailServer() {
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] { Accept(); });
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
        FPort = FServer.serverPort();
    }
    uint16_t Port() const { return FPort; }
    void GoAway() {
        FServer.close();
        for (QTcpSocket* peer : FPeers) peer->abort();
    }
    void ComeBack() { EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, FPort)); }

    QSet<QByteArray> Refused;
    bool RefuseSenders = false;
    QList<QByteArray> Delivered; // the recipient of each message taken

private:
    struct TSession {
        bool InData = false;
        QList<QByteArray> To;
    };
    void Accept() {
        while (QTcpSocket* peer = FServer.nextPendingConnection()) {
            FPeers << peer;
            auto session = std::make_shared<TSession>();
            QObject::connect(peer, &QObject::destroyed, [this, peer] { FPeers.removeAll(peer); });
            QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QTcpSocket::readyRead, [this, peer, session] { Answer(peer, *session); });
            peer->write("220 localhost ready\r\n");
        }
    }
    void Answer(QTcpSocket* peer, TSession& s) {
        while (peer->canReadLine()) {
            const QByteArray line = peer->readLine().chopped(2);
            if (s.InData) {
                if (line != ".") continue;
                s.InData = false;
                Delivered << s.To;
                peer->write("250 queued\r\n");
            } else if (line.startsWith("RCPT TO:")) {
                const QByteArray to = line.mid(9, line.size() - 10);
                if (Refused.contains(to)) {
                    peer->write("550 no such user\r\n");
                } else {
                    s.To << to;
                    peer->write("250 ok\r\n");
                }
            } else if (line == "DATA") {
                s.InData = !s.To.isEmpty();
                peer->write(s.InData ? "354 go ahead\r\n" : "503 no valid recipients\r\n");
            } else if (line.startsWith("MAIL") && RefuseSenders) {
                peer->write("554 sender refused\r\n");
            } else if (line.startsWith("MAIL") || line == "RSET") {
                s.To.clear();
                peer->write("250 ok\r\n");
            } else if (line.startsWith("auth") || line.startsWith("AUTH")) {
                peer->write("502 not here\r\n");
            } else if (line == "QUIT") {
                peer->write("221 bye\r\n");
                peer->disconnectFromHost();
            } else {
                peer->write("250 ok\r\n");
            }
        }
    }
    // The peers are the server's children and go with it; the list outlives them.
    QList<QTcpSocket*> FPeers;
    QTcpServer FServer;
    uint16_t FPort = 0;
};

class SendOutcomes : public Sending {
protected:
    std::unique_ptr<TFormMain> ListWindow(const TMailServer& server, const std::string& list) {
        auto window = SingleAddressWindow(server.Port());
        window->sle_logfile->setText(PathIn("send.log"));
        FDialogs.Choose(WriteFile("list.lst", list));
        Click(window->sb_open);
        return window;
    }
    QString Panel(TFormMain& window, int panel) const { return window.StatusBar1->PanelText(panel); }
    std::string Log() const { return ReadWholeFile(Bytes(PathIn("send.log"))); }
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

// "All sent" only when every entry was delivered; otherwise the counts, and on a message fault
// the reason in Chinese, in the box and in the status bar.
TEST_F(SendOutcomes, TheEndOfASendSaysWhatHappened) {
    {
        TMailServer server;
        auto window = ListWindow(server, "a@y.test\r\n\r\nb@y.test\r\n");
        Click(window->cb_send);
        EXPECT_EQ(Panel(*window, 2), QStringLiteral("邮件全部发送完毕!"));
        EXPECT_EQ(Panel(*window, 1), QStringLiteral("已发送：2 / 2 失败：0"));
        EXPECT_EQ(window->StatusBar1->Progress->value(), 2);
        EXPECT_EQ(window->StatusBar1->Progress->maximum(), 2);
        EXPECT_TRUE(FDialogs.Messages.empty());
    }
    {
        TMailServer server;
        server.Refused << "b@y.test";
        auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\n");
        Click(window->cb_send);
        EXPECT_EQ(server.Delivered, (QList<QByteArray>{"a@y.test", "c@y.test"}));
        EXPECT_EQ(Panel(*window, 1), QStringLiteral("已发送：2 / 3 失败：1"));
        EXPECT_EQ(Panel(*window, 2), QStringLiteral("发送结束：成功 2 封，失败 1 封"));
        EXPECT_EQ(window->StatusBar1->Progress->value(), 3);
        EXPECT_TRUE(window->cb_send->isEnabled());
    }
    {
        // The attachment went away after it was chosen.
        TMailServer server;
        auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\n");
        window->lb_attach->addItem(PathIn("gone.pdf"));
        Click(window->cb_send);
        EXPECT_TRUE(server.Delivered.isEmpty());
        ASSERT_EQ(FDialogs.Messages.size(), 1u);
        const QString shown = FDialogs.Messages[0].Text;
        EXPECT_TRUE(shown.startsWith(QStringLiteral("邮件无法发送："))) << Bytes(shown);
        EXPECT_EQ(Panel(*window, 2), shown);
        EXPECT_TRUE(window->cb_send->isEnabled());
    }
}

// Three refused entries in a row end the send early: the end says so, with the reason.
TEST_F(SendOutcomes, ASendEndedEarlySaysWhyAndCountsTheFailures) {
    TMailServer server;
    server.RefuseSenders = true;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\nd@y.test\r\n");
    Click(window->cb_send);
    EXPECT_TRUE(server.Delivered.isEmpty());
    EXPECT_EQ(Panel(*window, 1), QStringLiteral("已发送：0 / 4 失败：3"));
    EXPECT_EQ(Panel(*window, 2),
              QStringLiteral("发送结束：成功 0 封，失败 3 封。连续3个收件人被服务器拒绝，发送已停止，"
                             "请检查登录用户、口令和回复邮箱！最后一次失败：554 sender refused"));
}

// While the server is away the send waits with growing pauses, counted down in the status bar,
// Send disabled and Stop enabled; the log tells the outage once and its end once.
TEST_F(SendOutcomes, AnOutageIsWaitedOutVisiblyAndLoggedOnce) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\n");
    window->Driver().ReconnectFirstWaitMs = 100;
    window->Driver().ReconnectMaxWaitMs = 400;
    window->Driver().RetryFirstWaitMs = 100;
    window->Driver().OnOutcome = [&](const TSendAttempt& attempt) {
        if (attempt.Outcome != TSendOutcome::Delivered || server.Delivered.size() != 1) return;
        server.GoAway();
        QTimer::singleShot(1500, [&] { server.ComeBack(); });
    };
    QStringList countdown;
    bool sendEnabled = false;
    bool stopDisabled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = Panel(*window, 2);
        if (text.startsWith(QStringLiteral("服务器无法连接，"))) {
            if (countdown.isEmpty() || countdown.last() != text) countdown << text;
            sendEnabled = sendEnabled || window->cb_send->isEnabled();
            stopDisabled = stopDisabled || !window->cb_stop->isEnabled();
        }
    });
    watch.start(10);
    const bool endedInTime = ClickSendEndingWithin(*window, 15000);
    watch.stop();

    EXPECT_TRUE(endedInTime);
    // An entry whose attempt the outage cut off comes after the others.
    std::sort(server.Delivered.begin(), server.Delivered.end());
    EXPECT_EQ(server.Delivered, (QList<QByteArray>{"a@y.test", "b@y.test", "c@y.test"}));
    EXPECT_EQ(Panel(*window, 2), QStringLiteral("邮件全部发送完毕!"));
    ASSERT_FALSE(countdown.isEmpty());
    EXPECT_TRUE(countdown.contains(QStringLiteral("服务器无法连接，1 秒后第 1 次重试"))) << Bytes(countdown.join('|'));
    EXPECT_TRUE(countdown.contains(QStringLiteral("服务器无法连接，1 秒后第 3 次重试"))) << Bytes(countdown.join('|'));
    EXPECT_FALSE(sendEnabled);
    EXPECT_FALSE(stopDisabled);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Connect Error"), 1) << log;
    EXPECT_EQ(Occurrences(log, "次重试后恢复连接"), 1) << log;
}

// Once 20 messages have gone, the progress bar tells the time still needed.
TEST_F(SendOutcomes, TheProgressBarTellsTheTimeLeftAfterTwentyMessages) {
    TMailServer server;
    std::string list;
    for (int i = 0; i < 24; ++i) list += "r" + std::to_string(i) + "@y.test\r\n";
    auto window = ListWindow(server, list);
    QStringList texts;
    window->Driver().OnOutcome = [&](const TSendAttempt&) { texts << window->StatusBar1->ProgressText(); };
    Click(window->cb_send);
    ASSERT_EQ(texts.size(), 24);
    // However fast the send went, the bar on the screen ends with its last state.
    EXPECT_EQ(window->StatusBar1->Progress->text(), texts.back());
    EXPECT_EQ(window->StatusBar1->Progress->value(), 24);
    EXPECT_EQ(window->StatusBar1->Progress->toolTip(), texts.back());
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(texts[i].contains(QStringLiteral("剩余约")), i + 1 >= 20 && i + 1 < 24) << i << " " << Bytes(texts[i]);
    EXPECT_EQ(TimeLeftText(10000, 20, 40), QStringLiteral("剩余约 10 秒"));
    EXPECT_EQ(TimeLeftText(60000, 20, 2000), QStringLiteral("剩余约 1 小时 39 分"));
    EXPECT_EQ(TimeLeftText(20000, 20, 100), QStringLiteral("剩余约 1 分 20 秒"));
    EXPECT_EQ(TimeLeftText(10000, 19, 40), QString());
}

} // namespace
