// The headless sender as a user runs it: a real process against a real SMTP server.
#include "core/SendSettings.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "platform/Streams.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace {

// The question before a finished list goes out again, with the time its journal was finished.
std::string FinishedQuestion(const QString& journal, int delivered) {
    struct stat st {};
    if (::stat(QFile::encodeName(journal).constData(), &st) != 0) return "(no journal)";
    std::tm local {};
    ::localtime_r(&st.st_mtime, &local);
    char when[64];
    std::snprintf(when, sizeof when, "%d月%d日 %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return std::string("这个列表和邮件已于 ") + when + " 全部发送（" + std::to_string(delivered) + " 封），确定要再发一遍吗？";
}

struct RunResult {
    int Status = -1;
    std::string Out, Err;
};

class OrvaneSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The program's settings, key and journals live here, not in the user's home.
        for (const char* sub : {"config", "data", "state"}) QDir(Dir.path()).mkdir(sub);
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("XDG_CONFIG_HOME", Dir.path() + "/config");
        Env.insert("XDG_DATA_HOME", Dir.path() + "/data");
        Env.insert("XDG_STATE_HOME", Dir.path() + "/state");
        Env.insert("LC_ALL", "C.UTF-8");
    }

    std::string Path(const std::string& name) const { return Dir.path().toStdString() + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    void Start(QProcess& p, const QStringList& args) const {
        p.setProcessEnvironment(Env);
        p.start(ORVANE_SEND, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    static RunResult Wait(QProcess& p, int ms = 60000) {
        RunResult r;
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(5000);
            r.Status = -2;
        } else {
            r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        r.Out = p.readAllStandardOutput().toStdString();
        r.Err = p.readAllStandardError().toStdString();
        return r;
    }
    RunResult Run(const QStringList& args) const {
        QProcess p;
        Start(p, args);
        return Wait(p);
    }
    // Server and sender from options, so that no stored setting is needed.
    static QStringList Through(const SmtpServerFixture& server) {
        return {"--server", "127.0.0.1", "--port", QString::number(server.Port())};
    }
    // Settings the window would have saved: the sender at least.
    void StoreSettings(const std::map<std::string, std::string>& values, const std::string& password = {}) const {
        qputenv("XDG_CONFIG_HOME", (Dir.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (Dir.path() + "/data").toLocal8Bit());
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        for (const auto& [name, value] : values) registry.WriteString(name, value);
        if (!password.empty()) registry.WriteBinaryData(PasswordValueName, ProtectData(password));
        ASSERT_TRUE(registry.CloseKey());
    }

    QTemporaryDir Dir;
    QProcessEnvironment Env;
};

std::string BodyOf(const ReceivedMessage& m) { return m.Content.substr(m.Content.find("\r\n\r\n") + 4); }

} // namespace

// The encryption mode and a trusted fingerprint chosen in the window hold for the headless
// sender too; a store without them means plain text, as it always did.
TEST_F(OrvaneSend, StoredEncryptionAndFingerprintAreReadLikeTheOtherSettings) {
    StoreSettings({{"Server", "mail.example.invalid"}});
    auto values = ReadStoredSettings();
    EXPECT_EQ(values[TSendEdit::cmb_security], "0");
    EXPECT_EQ(values[TSendEdit::sle_certpin], "");
    EXPECT_EQ(values[TSendEdit::chk_pipelining], "1");
    StoreSettings({{"Security", "1"}, {"CertPin", "AB:CD"}, {"Pipelining", "0"}});
    values = ReadStoredSettings();
    EXPECT_EQ(values[TSendEdit::cmb_security], "1");
    EXPECT_EQ(values[TSendEdit::sle_certpin], "AB:CD");
    EXPECT_EQ(values[TSendEdit::chk_pipelining], "0");
}

TEST_F(OrvaneSend, HelpNamesEveryOptionAndTheExitStatuses) {
    const RunResult r = Run({"--help"});
    EXPECT_EQ(r.Status, 0);
    for (const char* option : {"--to ADDR", "--list FILE", "--heading FILE", "--subject", "--body FILE", "--attach FILE",
                               "--cc", "--bcc", "--server", "--port", "--security", "--user", "--password-file",
                               "--rate", "--interval", "--pipelining yes|no", "--resume yes|no|ask", "--preview DIR", "--log FILE",
                               "--help", "--version", "starttls 或 ssl"})
        EXPECT_NE(r.Out.find(option), std::string::npos) << option;
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 "}) EXPECT_NE(r.Out.find(status), std::string::npos) << status;
    const RunResult v = Run({"--version"});
    EXPECT_EQ(v.Status, 0);
    EXPECT_EQ(v.Out.rfind("orvane-send ", 0), 0u) << v.Out;
}

TEST_F(OrvaneSend, BadUsageAndUnreadableFilesExitWithTwoAndSaySo) {
    const std::string list = Write("list.lst", "a@x.test\r\n");
    const QString l = QString::fromStdString(list);
    struct Case {
        QStringList Args;
        const char* Says;
    };
    const Case cases[] = {
        {{}, "--to ADDR 或 --list FILE"},
        {{"--to", "a@x.test", "--list", l}, "--to ADDR 或 --list FILE"},
        {{"--to", "nobody"}, "--to"},
        {{"--list", l, "--frobnicate"}, "--frobnicate"},
        {{"--list"}, "缺少值"},
        {{"--list", l, "--subject", "a", "--subject", "b"}, "不止一次"},
        {{"--list", QString::fromStdString(Path("missing.lst")), "--server", "h", "--from", "x"}, "未知选项"},
        {{"--list", QString::fromStdString(Path("missing.lst")), "--server", "h"}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--attach", QString::fromStdString(Path("gone.pdf"))}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--body", QString::fromStdString(Path("gone.txt"))}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--security", "tls"}, "none、starttls 或 ssl"},
        {{"--list", l, "--server", "h", "--rate", "fast"}, "fast"},
        {{"--list", l, "--server", "h", "--resume", "maybe"}, "--resume"},
        {{"--list", l, "--server", "h", "--pipelining", "maybe"}, "--pipelining 只能是 yes 或 no"},
        {{"--list", l}, "邮件服务器"},
    };
    for (const Case& c : cases) {
        const RunResult r = Run(c.Args);
        EXPECT_EQ(r.Status, 2) << c.Args.join(' ').toStdString() << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args.join(' ').toStdString() << "\n" << r.Err;
    }
}

TEST_F(OrvaneSend, AListWithHeadingsReachesEveryoneButTheRefusedOneAndExitsWithOne) {
    SmtpServerFixture server("me@x.test", "secret", {}, {}, QStringList{"--refuse-rcpt", "bad@x.test"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}, {"Name", "Me"}});
    const std::string list = Write("list.lst", "a@x.test\r\nbad@x.test\r\n\r\nc@x.test\r\n");
    const std::string heading = Write("heading.txt", "Dear A\r\n---\r\nDear Bad\r\n---\r\nUnused\r\n---\r\nDear C\r\n");
    const std::string body = Write("body.txt", "Common text\n.dot\n");
    const std::string password = Write("pass", "secret\n");
    const std::string log = Path("send.log");
    const RunResult r = Run(QStringList{"--list", QString::fromStdString(list), "--heading", QString::fromStdString(heading),
                                        "--subject", "News", "--body", QString::fromStdString(body), "--user", "me@x.test",
                                        "--password-file", QString::fromStdString(password), "--log",
                                        QString::fromStdString(log)} +
                            Through(server));
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Out, "1 a@x.test delivered\n2 bad@x.test refused\n4 c@x.test delivered\n") << r.Err;
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@x.test"});
    EXPECT_EQ(BodyOf(messages[0]), "\r\n\r\nDear A\r\n\r\nCommon text\r\n.dot\r\n\r\n");
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"c@x.test"});
    EXPECT_EQ(BodyOf(messages[1]), "\r\n\r\nDear C\r\n\r\nCommon text\r\n.dot\r\n\r\n");
    EXPECT_NE(messages[0].Content.find("Subject: News\r\n"), std::string::npos);
    EXPECT_NE(ReadWholeFile(log).find("bad@x.test not found"), std::string::npos);
}

TEST_F(OrvaneSend, StoredSettingsServeWhatTheOptionsLeaveOutAndAllDeliveredExitsWithZero) {
    SmtpServerFixture server("me@x.test", "stored secret");
    ASSERT_TRUE(server.Started());
    StoreSettings({{"Server", "127.0.0.1"}, {"Port", std::to_string(server.Port())}, {"User", "me@x.test"},
                   {"From", "me@x.test"}},
                  "stored secret");
    const RunResult r = Run({"--to", "you@x.test", "--subject", "Hi", "--cc", "cc@x.test", "--pipelining", "no"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "1 you@x.test delivered\n");
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].RcptTo, (std::vector<std::string>{"you@x.test", "cc@x.test"}));
}

TEST_F(OrvaneSend, AnUnreachableServerOrARefusedLoginExitsWithThree) {
    StoreSettings({{"From", "me@x.test"}});
    ClosedPort closed;
    const RunResult unreachable =
        Run({"--to", "you@x.test", "--server", "127.0.0.1", "--port", QString::number(closed.Port())});
    EXPECT_EQ(unreachable.Status, 3) << unreachable.Err;

    SmtpServerFixture server("me@x.test", "right");
    ASSERT_TRUE(server.Started());
    const std::string wrong = Write("pass", "wrong");
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const RunResult refused = Run(QStringList{"--list", QString::fromStdString(list), "--user", "me@x.test",
                                              "--password-file", QString::fromStdString(wrong)} +
                                  Through(server));
    EXPECT_EQ(refused.Status, 3) << refused.Err;
    EXPECT_NE(refused.Err.find("登录失败"), std::string::npos) << refused.Err;
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(OrvaneSend, PreviewWritesTheMessagesAndSendsNothing) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const RunResult r = Run(QStringList{"--list", QString::fromStdString(list), "--subject", "S", "--preview",
                                        QString::fromStdString(Path("preview"))} +
                            Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("2"), std::string::npos) << r.Out;
    EXPECT_EQ(QDir(QString::fromStdString(Path("preview"))).entryList(QDir::Files),
              (QStringList{"1-a@x.test.eml", "2-b@x.test.eml"}));
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(OrvaneSend, CtrlCStopsLikeTheStopButton) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "300"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "r" + std::to_string(i) + "@x.test\r\n";
    const std::string list = Write("list.lst", lines);
    QProcess p;
    Start(p, QStringList{"--list", QString::fromStdString(list)} + Through(server));
    if (server.WaitForMessages(1).size() != 1u) {
        const RunResult r = Wait(p, 0);
        FAIL() << r.Status << "\n" << r.Out << "\n" << r.Err;
    }
    const pid_t pid = static_cast<pid_t>(p.processId());
    ASSERT_GT(pid, 0) << p.readAllStandardError().toStdString();
    ::kill(pid, SIGINT);
    const RunResult r = Wait(p, 15000);
    EXPECT_EQ(r.Status, 130) << r.Err;
    EXPECT_LT(server.Messages().size(), 30u);
}

TEST_F(OrvaneSend, AfterAKillTheSendResumesWithNobodyMailedTwiceAndNobodyLeftOut) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "200"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    std::string lines, headings;
    for (int i = 1; i <= 10; ++i) {
        lines += "r" + std::to_string(i) + "@x.test\r\n";
        headings += "Dear " + std::to_string(i) + "\r\n---\r\n";
    }
    const QStringList args = QStringList{"--list", QString::fromStdString(Write("list.lst", lines)), "--heading",
                                         QString::fromStdString(Write("heading.txt", headings)), "--subject", "S"} +
                             Through(server);
    QProcess first;
    Start(first, args);
    // The fourth message is stored and its answer held back: the sender waits for it when killed.
    if (server.WaitForMessages(4).size() < 4u) {
        const RunResult r = Wait(first, 0);
        FAIL() << r.Out << r.Err;
    }
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished(10000);
    const size_t beforeResume = server.Messages().size();
    EXPECT_EQ(beforeResume, 4u);

    // Nobody to ask: the program says so and sends nothing.
    const RunResult unanswered = Run(args);
    EXPECT_EQ(unanswered.Status, 2) << unanswered.Err;
    EXPECT_NE(unanswered.Err.find("上次发送在第 5 个收件人处中断（已发送 3 封），是否从中断处继续？"), std::string::npos)
        << unanswered.Err;
    EXPECT_NE(unanswered.Err.find("第 4 个：r4@x.test"), std::string::npos) << unanswered.Err;

    const RunResult resumed = Run(args + QStringList{"--resume", "yes"});
    // The fourth is unconfirmed, so not everything is known to be delivered.
    EXPECT_EQ(resumed.Status, 1) << resumed.Err;
    std::string expected;
    for (int i = 5; i <= 10; ++i) expected += std::to_string(i) + " r" + std::to_string(i) + "@x.test delivered\n";
    EXPECT_EQ(resumed.Out, expected);
    const auto messages = server.WaitForMessages(10);
    ASSERT_EQ(messages.size(), 10u);
    for (int i = 1; i <= 10; ++i) {
        const auto& m = messages[static_cast<size_t>(i - 1)];
        EXPECT_EQ(m.RcptTo, std::vector<std::string>{"r" + std::to_string(i) + "@x.test"});
        EXPECT_NE(m.Content.find("\r\n\r\n\r\n\r\nDear " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    }
    // Finished: the same send once more is asked for, and without a terminal not sent; with
    // --resume no it goes out again whole.
    const QStringList journals = QDir(Dir.path() + "/state/orvane").entryList({"*.journal"});
    ASSERT_EQ(journals.size(), 1);
    const RunResult unasked = Run(args + QStringList{"--resume", "yes"});
    EXPECT_EQ(unasked.Status, 2) << unasked.Err;
    EXPECT_NE(unasked.Err.find(FinishedQuestion(Dir.path() + "/state/orvane/" + journals[0], 9)), std::string::npos)
        << unasked.Err;
    const RunResult again = Run(args + QStringList{"--resume", "no"});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(server.WaitForMessages(20).size(), 20u);
}
