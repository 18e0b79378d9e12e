// What the window shows and does around a send: the connection it sends over, the texts of the
// status bar, the state of Send and Stop.
#include "GuiFixture.h"

#include "core/SendJournal.h"
#include "gui/StatusBar.h"
#include "platform/Registry.h"
#include "platform/Streams.h"
#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <sys/time.h>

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


// ---- What the window keeps for the user and says around a send --------------------------------

class SendSafety : public SendOutcomes {
protected:
    // The journal of the list and message in the window, where the send will look for it.
    static std::string JournalOf(TFormMain& window) {
        return SendJournal::PathFor({window.EditText(TSendEdit::sle_to), window.Driver().AddressList.get(),
                                     window.EditText(TSendEdit::sle_subject), window.EditText(TSendEdit::mle_body),
                                     window.EditText(TSendEdit::sle_header), window.Driver().HeadingList.get(),
                                     window.AttachmentItems()});
    }
    static void WriteJournal(TFormMain& window, const std::string& text) {
        QDir().mkpath(QFile::decodeName(SendJournal::Folder().c_str()));
        std::ofstream(JournalOf(window), std::ios::binary) << text;
    }
    // Presses key on the next message box that comes up, within ms.
    static void PressOnNextBox(int key, int ms = 5000) {
        auto* timer = new QTimer;
        auto* deadline = new QElapsedTimer;
        deadline->start();
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, key, ms] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QTest::keyClick(box, static_cast<Qt::Key>(key));
            } else if (deadline->elapsed() < ms) {
                return;
            }
            timer->stop();
            timer->deleteLater();
            delete deadline;
        });
        timer->start(20);
    }
};

// Enter on the resume question goes on where the send left off: nobody gets a second copy, and
// the counts are those of the whole list.
TEST_F(SendSafety, EnterOnTheResumeQuestionContinuesAndTheCountsTellTheWholeList) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\n");
    WriteJournal(*window, "orvane send journal 1\n0 delivered\n");
    FDialogs.AskForReal = true;
    PressOnNextBox(Qt::Key_Return);
    Click(window->cb_send);
    ASSERT_EQ(FDialogs.Questions.size(), 1u);
    EXPECT_EQ(FDialogs.Questions[0].Text,
              QStringLiteral("上次发送在第 2 个收件人处中断（已发送 1 封），是否从中断处继续？"));
    EXPECT_TRUE(FDialogs.Questions[0].YesIsDefault);
    EXPECT_EQ(server.Delivered, (QList<QByteArray>{"b@y.test", "c@y.test"}));
    EXPECT_EQ(Panel(*window, 1), QStringLiteral("已发送：3 / 3 失败：0"));
    EXPECT_EQ(window->StatusBar1->Progress->value(), 3);
    EXPECT_EQ(window->StatusBar1->Progress->maximum(), 3);
    EXPECT_EQ(Panel(*window, 2), QStringLiteral("邮件全部发送完毕!"));
}

// A list that went out whole is not sent again unasked: Enter says no; only 是 sends it again.
TEST_F(SendSafety, AFinishedListIsAskedForBeforeItGoesOutAgain) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\n");
    Click(window->cb_send);
    ASSERT_EQ(server.Delivered.size(), 2);
    ASSERT_TRUE(FDialogs.Questions.empty());
    // Finished on 15 December at 16:48, local time.
    std::tm finished{};
    finished.tm_year = 2026 - 1900;
    finished.tm_mon = 11;
    finished.tm_mday = 15;
    finished.tm_hour = 16;
    finished.tm_min = 48;
    finished.tm_isdst = -1;
    const std::time_t at = std::mktime(&finished);
    const struct timeval times[2] = {{at, 0}, {at, 0}};
    ASSERT_EQ(::utimes(JournalOf(*window).c_str(), times), 0);

    FDialogs.AskForReal = true;
    PressOnNextBox(Qt::Key_Return);
    Click(window->cb_send);
    ASSERT_EQ(FDialogs.Questions.size(), 1u);
    EXPECT_EQ(FDialogs.Questions[0].Text,
              QStringLiteral("这个列表和邮件已于 12月15日 16:48 全部发送（2 封），确定要再发一遍吗？"));
    EXPECT_FALSE(FDialogs.Questions[0].YesIsDefault);
    EXPECT_EQ(server.Delivered.size(), 2);
    EXPECT_TRUE(window->cb_send->isEnabled());

    FDialogs.AskForReal = false;
    FDialogs.Answers = {true};
    Click(window->cb_send);
    EXPECT_EQ(server.Delivered.size(), 4);
    EXPECT_EQ(Panel(*window, 2), QStringLiteral("邮件全部发送完毕!"));
}

// A Send that fails at once shows no counts of the send before it, and the panel keeps the
// failure, not the close of the connection that follows it.
TEST_F(SendSafety, ASendThatFailsAtOnceClearsTheCountsAndShowsItsFailure) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\n");
    Click(window->cb_send);
    ASSERT_EQ(Panel(*window, 1), QStringLiteral("已发送：2 / 2 失败：0"));
    ASSERT_TRUE(window->StatusBar1->Progress->isVisible());

    struct TCase {
        const char* Name;
        std::string Greeting; // empty: nothing listens on the port
    };
    const TCase cases[] = {
        {"closed port", ""},
        {"greeting refused", "554 5.7.1 this server takes no mail from your network at all, sorry\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<FakeSmtpServer> refusing;
        quint16 port = 0;
        if (c.Greeting.empty()) {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        } else {
            refusing.emplace(FakeSmtpServer::Table{}, c.Greeting);
            port = refusing->Port();
        }
        window->sle_port->setText(QString::number(port));
        FDialogs.Messages.clear();
        FDialogs.Answers = {true}; // the same list again
        Click(window->cb_send);
        EXPECT_EQ(Panel(*window, 1), QString());
        EXPECT_FALSE(window->StatusBar1->Progress->isVisible());
        const QString failure = Panel(*window, 2);
        EXPECT_FALSE(failure.startsWith(QStringLiteral("成功关闭"))) << Bytes(failure);
        EXPECT_TRUE(failure.contains(QStringLiteral("失败"))) << Bytes(failure);
        ASSERT_EQ(FDialogs.Messages.size(), 1u);
        // A failure too long for its panel is read whole in its tool tip and in the box.
        EXPECT_EQ(window->StatusBar1->Panel(2)->toolTip(), failure);
        // The refused greeting's reply is too long for the panel at the design size.
        EXPECT_EQ(window->StatusBar1->IsCut(2), !c.Greeting.empty()) << Bytes(failure);
        if (window->StatusBar1->IsCut(2)) {
            EXPECT_TRUE(window->StatusBar1->Panel(2)->text().endsWith(QChar(0x2026)));
            EXPECT_TRUE(FDialogs.Messages[0].Text.contains(failure)) << Bytes(FDialogs.Messages[0].Text);
        }
    }
}

// A stop ends the estimate of the time left; the next Send starts from nothing.
TEST_F(SendSafety, TheTimeLeftGoesWhenTheSendEnds) {
    TMailServer server;
    std::string list;
    for (int i = 0; i < 30; ++i) list += "r" + std::to_string(i) + "@y.test\r\n";
    auto window = ListWindow(server, list);
    QString during;
    window->Driver().OnOutcome = [&](const TSendAttempt&) {
        if (server.Delivered.size() != 22) return;
        during = window->StatusBar1->ProgressText();
        window->cb_stopClick();
    };
    Click(window->cb_send);
    EXPECT_TRUE(during.contains(QStringLiteral("剩余约"))) << Bytes(during);
    EXPECT_EQ(Panel(*window, 2), QStringLiteral("邮件发送被用户中断!"));
    EXPECT_FALSE(window->StatusBar1->ProgressText().contains(QStringLiteral("剩余约")));
    EXPECT_FALSE(window->StatusBar1->Progress->text().contains(QStringLiteral("剩余约")));
}

TEST_F(SendSafety, TheRecipientCountFollowsTheToEdit) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\n");
    const QString list = window->sle_to->text();
    EXPECT_EQ(Panel(*window, 0), QStringLiteral("收件人数量：3"));
    window->sle_to->clear();
    EXPECT_EQ(Panel(*window, 0), QString());
    QTest::keyClicks(window->sle_to, "one@y.test");
    EXPECT_EQ(Panel(*window, 0), QStringLiteral("收件人数量：1"));
    window->sle_to->setText(list);
    EXPECT_EQ(Panel(*window, 0), QStringLiteral("收件人数量：3"));
}

// A setting is in the store once its edit is finished, and every setting before a Send, without
// the window being closed.
TEST_F(SendSafety, SettingsAreSavedWhenAnEditIsFinishedAndBeforeEverySend) {
    auto window = NewWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    window->sle_rate->setFocus();
    window->sle_rate->selectAll();
    QTest::keyClicks(window->sle_rate, "600");
    const auto stored = [&](const char* name) {
        TRegistry registry(StorePath());
        if (!registry.OpenKey("\\Software\\Kestrow\\Orvane", false)) return std::string("(no key)");
        return registry.ReadString(name);
    };
    EXPECT_NE(stored("RatePerMinute"), "600");
    window->sle_interval->setFocus();
    EXPECT_EQ(stored("RatePerMinute"), "600");

    window->sle_timeout->setText("12345");
    Click(window->cb_send); // refused for want of a recipient, after the settings were kept
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(stored("Timeout"), "12345");
}

// The log tells where a send began (subject, list, entries, account) and how it ended.
TEST_F(SendSafety, TheLogTellsTheStartAndTheEndOfASend) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\n\r\nb@y.test\r\n");
    window->sle_subject->setText(QStringLiteral("通知"));
    Click(window->cb_send);
    const std::string log = Log();
    const std::string start = Bytes(QStringLiteral("\r\n开始发送：标题“通知”，地址列表 %1，共 2 个收件人，帐号 user，服务器 127.0.0.1:%2\r\n")
                                        .arg(window->sle_to->text())
                                        .arg(server.Port()));
    const std::string end = Bytes(QStringLiteral("\r\n发送结束：邮件全部发送完毕!\r\n已发送：2 / 2 失败：0\r\n"));
    EXPECT_NE(log.find(start), std::string::npos) << log;
    EXPECT_NE(log.find(end), std::string::npos) << log;
    EXPECT_LT(log.find(start), log.find("a@y.test\r\n OK"));
    EXPECT_GT(log.find(end), log.find("b@y.test\r\n OK"));
}

// The message inputs come back in a window made anew, with the list loaded and, where its send
// did not finish, a word about it; the draft is written at most once a second.
TEST_F(SendSafety, TheDraftComesBackWithTheNoticeOfAnUnfinishedSend) {
    TMailServer server;
    auto window = ListWindow(server, "a@y.test\r\nb@y.test\r\nc@y.test\r\n");
    const QString draft = TFormMain::DraftPath();
    const auto draftText = [&] {
        QFile file(draft);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return draftText().contains(window->sle_to->text()); }, 3000));
    window->sle_subject->setText(QStringLiteral("第一"));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return draftText().contains(QStringLiteral("第一")); }, 3000));
    window->sle_subject->setText(QStringLiteral("第二"));
    QTest::qWait(100);
    if (sinceFirst.elapsed() < 800) {
        EXPECT_FALSE(draftText().contains(QStringLiteral("第二")));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return draftText().contains(QStringLiteral("第二")); }, 3000));

    window->sle_cc->setText("cc@y.test");
    window->sle_bcc->setText("bcc@y.test");
    window->mle_body->setPlainText(QStringLiteral("正文\n第二行\u00a0"));
    FDialogs.Choose(WriteFile("heading.txt", "Dear A\r\n---\r\nDear B\r\n"));
    Click(window->SpeedButton1);
    window->lb_attach->addItem(WriteFile("a.txt", "attached"));
    WriteJournal(*window, "orvane send journal 1\n0 delivered\n1 delivered\n");
    const QString to = window->sle_to->text();
    const std::string body = window->EditText(TSendEdit::mle_body);
    CloseWindow(window);

    auto again = NewWindow();
    EXPECT_EQ(again->sle_to->text(), to);
    EXPECT_EQ(again->sle_cc->text(), "cc@y.test");
    EXPECT_EQ(again->sle_bcc->text(), "bcc@y.test");
    EXPECT_EQ(again->sle_subject->text(), QStringLiteral("第二"));
    EXPECT_EQ(again->EditText(TSendEdit::mle_body), body);
    EXPECT_EQ(again->sle_header->text(), PathIn("heading.txt"));
    ASSERT_EQ(again->lb_attach->count(), 1);
    ASSERT_NE(again->Driver().AddressList, nullptr);
    EXPECT_EQ(again->Driver().AddressList->Count(), 3);
    ASSERT_NE(again->Driver().HeadingList, nullptr);
    EXPECT_EQ(again->Driver().HeadingList->Count(), 3);
    EXPECT_EQ(Panel(*again, 0), QStringLiteral("收件人数量：3"));
    EXPECT_EQ(Panel(*again, 2), QStringLiteral("上次的发送没有完成：已发送 2 / 3 封。点击“发送”可从中断处继续。"));
}

// Closing during a send asks first: 否 goes on sending, 是 stops and closes.
TEST_F(SendSafety, ClosingDuringASendAsksFirst) {
    TMailServer server;
    std::string list;
    for (int i = 0; i < 10; ++i) list += "r" + std::to_string(i) + "@y.test\r\n";
    auto window = ListWindow(server, list);
    window->sle_interval->setText("100");
    int closes = 0;
    window->Driver().OnOutcome = [&](const TSendAttempt&) {
        if (server.Delivered.size() == 3 && closes == 0) {
            ++closes;
            FDialogs.Answers = {false};
            window->close();
            EXPECT_TRUE(window->isVisible());
        } else if (server.Delivered.size() == 5 && closes == 1) {
            ++closes;
            FDialogs.Answers = {true};
            window->close();
        }
    };
    EXPECT_TRUE(ClickSendEndingWithin(*window, 15000));
    ASSERT_EQ(FDialogs.Questions.size(), 2u);
    EXPECT_EQ(FDialogs.Questions[0].Text, QStringLiteral("正在发送（已发送 3 / 10 封），确定要停止并退出吗？"));
    EXPECT_EQ(FDialogs.Questions[1].Text, QStringLiteral("正在发送（已发送 5 / 10 封），确定要停止并退出吗？"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Driver().Sending());
    EXPECT_EQ(server.Delivered.size(), 5);
    // The journal has every delivery, and whole lines only.
    const TJournalState state = SendJournal::Read(JournalOf(*window));
    EXPECT_TRUE(state.Exists);
    EXPECT_FALSE(state.Done);
    EXPECT_EQ(state.Delivered(), 5);
}
} // namespace
