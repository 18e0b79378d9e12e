// The program's window killed with SIGKILL in the middle of a list send, and started again on the
// same folders: the message is back, the window says the send did not finish, Send goes on where
// it left off, and every recipient has the message exactly once.
#include "tests/support/SmtpServerFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>

namespace {

class KillCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
        FEnv.insert("XDG_DATA_HOME", FDir.filePath("data"));
        FEnv.insert("XDG_STATE_HOME", FDir.filePath("state"));
        FEnv.insert("QT_QPA_PLATFORM", "offscreen");
        FEnv.insert("LC_ALL", "C.UTF-8");
    }
    void Start(QProcess& p, const QStringList& args) const {
        p.setProcessEnvironment(FEnv);
        p.start(ORVANE_KILLCHECK, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // The "name=value" lines the program printed; a name said twice keeps its last value.
    static std::map<QString, QString> Said(const QByteArray& out) {
        std::map<QString, QString> said;
        for (const QString& line : QString::fromUtf8(out).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) said[line.left(eq)] = line.mid(eq + 1);
        }
        return said;
    }

    QTemporaryDir FDir;
    QProcessEnvironment FEnv;
};

TEST_F(KillCheck, AfterAKillTheDraftAndTheNoticeAreBackAndSendGoesOnWithNobodyMailedTwice) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    constexpr int kRecipients = 12;
    std::vector<std::string> recipients;
    std::string lines;
    for (int i = 1; i <= kRecipients; ++i) {
        recipients.push_back("r" + std::to_string(i) + "@x.test");
        lines += recipients.back() + "\r\n";
    }
    const QString list = FDir.filePath("list.lst");
    std::ofstream(list.toStdString(), std::ios::binary) << lines;

    QProcess first;
    Start(first, {"send", list, QString::number(server.Port())});
    const size_t beforeKill = server.WaitForMessages(4, 30000).size();
    if (beforeKill < 4u) {
        first.kill();
        first.waitForFinished(5000);
        FAIL() << first.readAllStandardOutput().toStdString() << first.readAllStandardError().toStdString();
    }
    // The kill lands in the pause between two messages (they go every 500 ms), after the
    // fourth one's reply is in the journal: killed between the server's 250 and the journal,
    // that entry would rightly be "unknown" and the resume would ask about it, which is not
    // what this test is about.
    QThread::msleep(200);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    const QByteArray firstOut = first.readAllStandardOutput();
    SCOPED_TRACE("first run: " + firstOut.toStdString() + first.readAllStandardError().toStdString());
    const std::map<QString, QString> sending = Said(firstOut);
    ASSERT_EQ(sending.count("sending"), 1u);
    EXPECT_EQ(sending.count("ended"), 0u);
    const size_t delivered = server.Messages().size();
    ASSERT_LT(delivered, static_cast<size_t>(kRecipients));

    QProcess second;
    Start(second, {"resume"});
    const bool finished = second.waitForFinished(90000);
    const QByteArray secondOut = second.readAllStandardOutput();
    SCOPED_TRACE("second run: " + secondOut.toStdString() + second.readAllStandardError().toStdString());
    ASSERT_TRUE(finished);
    EXPECT_EQ(second.exitCode(), 0);
    const std::map<QString, QString> resumed = Said(secondOut);
    EXPECT_EQ(resumed.at("to"), list);
    EXPECT_EQ(resumed.at("subject"), QStringLiteral("新品通知"));
    EXPECT_EQ(resumed.at("body"), QStringLiteral("尊敬的客户："));
    EXPECT_EQ(resumed.at("count"), QStringLiteral("收件人数量：%1").arg(kRecipients));
    const QRegularExpression notice(QStringLiteral("^上次的发送没有完成：已发送 (\\d+) / %1 封。点击“发送”可从中断处继续。$")
                                        .arg(kRecipients));
    const QRegularExpressionMatch match = notice.match(resumed.at("notice"));
    ASSERT_TRUE(match.hasMatch()) << resumed.at("notice").toStdString();
    EXPECT_GE(match.captured(1).toInt(), static_cast<int>(delivered) - 1);
    EXPECT_LE(match.captured(1).toInt(), static_cast<int>(delivered));
    EXPECT_TRUE(resumed.at("question").startsWith(QStringLiteral("上次发送在第 "))) << resumed.at("question").toStdString();
    EXPECT_EQ(resumed.at("end"), QStringLiteral("邮件全部发送完毕!"));
    EXPECT_EQ(resumed.at("counts"), QStringLiteral("已发送：%1 / %1 失败：0").arg(kRecipients));

    std::vector<std::string> received;
    for (const ReceivedMessage& m : server.WaitForMessages(kRecipients))
        received.insert(received.end(), m.RcptTo.begin(), m.RcptTo.end());
    std::sort(received.begin(), received.end());
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(received, recipients);
}

} // namespace
