// The headless sender as a user runs it: a real process against a real SMTP server.
#include "cli/SendOptions.h"
#include "core/SendJournal.h"
#include "core/SendSettings.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// The question before a finished list goes out again, with the time its journal was finished.
std::string FinishedQuestion(const QString& journal, int delivered) {
    // The path goes through encodeName because stat takes the file system's bytes, not a QString.
    struct stat st {};
    // A missing journal gives a text that is not the question, so the caller's search does not run
    // against a time made from an empty stat.
    if (::stat(QFile::encodeName(journal).constData(), &st) != 0) return "(no journal)";
    std::tm local {};
    ::localtime_r(&st.st_mtime, &local);
    char when[64];
    // tm_mon counts from 0, hence the + 1. Month and day are unpadded while hour and minute take
    // two digits: 5 March, 9:07 becomes "3月5日 09:07". The time is local, which matches the
    // program's own because the child inherits this process's time zone settings through Env.
    std::snprintf(when, sizeof when, "%d月%d日 %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return std::string("这个列表和邮件已于 ") + when + " 全部发送（" + std::to_string(delivered) + " 封），确定要再发一遍吗？";
}

// What one run left behind. Status is the exit code after a normal exit, -1 when a signal ended
// the process and -2 when Wait had to kill it after its time ran out. Neither negative value can
// be mistaken for a status the tests expect (0 to 3 and 130).
struct RunResult {
    int Status = -1;
    std::string Out, Err;
};

// Runs the sender as a child process inside a private folder. Googletest builds a new fixture for
// each test, so a test begins with no stored settings and no journals, and runs within one test
// share both. Env reaches child processes alone; code called in this process, such as the
// registry, reads this process's own environment, which StoreSettings sets separately.
class OrvaneSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The program's settings, key and journals live here, not in the user's home.
        for (const char* sub : {"config", "data", "state"}) QDir(Dir.path()).mkdir(sub);
        // Starting from the whole system environment keeps what the child needs to load and run,
        // such as PATH and library paths. The insertions below replace variables of the same name.
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("XDG_CONFIG_HOME", Dir.path() + "/config");
        Env.insert("XDG_DATA_HOME", Dir.path() + "/data");
        Env.insert("XDG_STATE_HOME", Dir.path() + "/state");
        // LC_ALL outranks the other locale variables, so the user's language and encoding cannot
        // change the output. UTF-8 is needed because the expected texts, and one list's file name,
        // are Chinese and are compared byte by byte.
        Env.insert("LC_ALL", "C.UTF-8");
    }

    // Builds the name and touches nothing on disk, so it also serves for files that must be
    // missing and for ones the program is to create.
    std::string Path(const std::string& name) const { return Dir.path().toStdString() + "/" + name; }
    // Binary mode keeps line ends exactly as written, which matters as some tests use CRLF and
    // others LF. The stream is a temporary, closed at the end of its statement, so the text is on
    // disk before the path is returned. A second call with the same name replaces the file. A
    // folder in the name must exist already, as "page" does for "page/offer.html".
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    // Returns void because ASSERT_TRUE compiles only in a void function. When it fails it leaves
    // Start, not the test: Run then goes on to Wait, which finds no running process and reports
    // -2.
    void Start(QProcess& p, const QStringList& args) const {
        p.setProcessEnvironment(Env);
        p.start(ORVANE_SEND, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // Collects the result of a started process. After ms milliseconds it kills the process and
    // allows five more seconds for it to be reaped, so a hung sender fails its test instead of
    // blocking the suite. Tests that have already failed pass 0, to end the sender and still show
    // what it printed.
    static RunResult Wait(QProcess& p, int ms = 60000) {
        RunResult r;
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(5000);
            r.Status = -2;
        } else {
            // exitCode means something only after a normal exit. Death by a signal counts as a
            // crash exit and becomes -1, so a test that expects 130 proves that the program
            // handled Ctrl-C and exited by itself.
            r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        // These return what has not been read yet. A test that reads a stream while the process
        // runs must join its own part with the one returned here.
        r.Out = p.readAllStandardOutput().toStdString();
        r.Err = p.readAllStandardError().toStdString();
        return r;
    }
    // Runs the program to its end. Its standard input is a pipe from QProcess, not a terminal, so
    // a question it would put to a user goes unanswered; the tests of the resume question depend
    // on this.
    RunResult Run(const QStringList& args) const {
        QProcess p;
        Start(p, args);
        return Wait(p);
    }
    // Server and sender from options, so that no stored setting is needed.
    static QStringList Through(const SmtpServerFixture& server) {
        // The port comes from the running server, so the server must have started before this is
        // called.
        return {"--server", "127.0.0.1", "--port", QString::number(server.Port())};
    }
    // Settings the window would have saved: the sender at least.
    void StoreSettings(const std::map<std::string, std::string>& values, const std::string& password = {}) const {
        // The registry and ProtectData run in this process and do not see Env, so the same two
        // folders are set here, before the key is opened. Otherwise the settings would land in the
        // user's home and the child would not find them.
        qputenv("XDG_CONFIG_HOME", (Dir.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (Dir.path() + "/data").toLocal8Bit());
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        // Names left out of the map are not touched, so a second call in one test adds to the
        // first one's values or overwrites them.
        for (const auto& [name, value] : values) registry.WriteString(name, value);
        // The password is stored in protected form, as binary data. An empty one writes no value
        // at all, which is different from storing an empty password.
        if (!password.empty()) registry.WriteBinaryData(PasswordValueName, ProtectData(password));
        ASSERT_TRUE(registry.CloseKey());
    }

    // The folder and all that a test put into it go when the fixture is destroyed.
    QTemporaryDir Dir;
    QProcessEnvironment Env;
};

// The text after the first blank line, which ends the headers. In "Subject: S\r\n\r\nHi" the blank
// line is found at 10 and the result starts at 14, with "Hi". The content must contain such a
// line.
std::string BodyOf(const ReceivedMessage& m) { return m.Content.substr(m.Content.find("\r\n\r\n") + 4); }

} // namespace

// The encryption mode and a trusted fingerprint chosen in the window hold for the headless
// sender too; a store without them means plain text, as it does in the window.
TEST_F(OrvaneSend, StoredEncryptionAndFingerprintAreReadLikeTheOtherSettings) {
    // Only the server is stored at first, so the three values checked next are the defaults: no
    // encryption, no fingerprint, pipelining on.
    StoreSettings({{"Server", "mail.example.invalid"}});
    auto values = ReadStoredSettings();
    EXPECT_EQ(values[TSendEdit::cmb_security], "0");
    EXPECT_EQ(values[TSendEdit::sle_certpin], "");
    EXPECT_EQ(values[TSendEdit::chk_pipelining], "1");
    // The encryption mode is stored as a number in text form. The later ssl tests use "2", so "1"
    // here is starttls. This second store overrides the defaults without removing the server
    // stored before.
    StoreSettings({{"Security", "1"}, {"CertPin", "AB:CD"}, {"Pipelining", "0"}});
    values = ReadStoredSettings();
    EXPECT_EQ(values[TSendEdit::cmb_security], "1");
    EXPECT_EQ(values[TSendEdit::sle_certpin], "AB:CD");
    EXPECT_EQ(values[TSendEdit::chk_pipelining], "0");
}

// Options are looked for together with their placeholder where they have one, so a help text that
// drops the word FILE or a list of choices fails too.
TEST_F(OrvaneSend, HelpNamesEveryOptionAndTheExitStatuses) {
    const RunResult r = Run({"--help"});
    EXPECT_EQ(r.Status, 0);
    for (const char* option : {"--to ADDR", "--list FILE", "--heading FILE", "--subject", "--body FILE", "--attach FILE",
                               "--cc", "--bcc", "--server", "--port", "--security", "--user", "--password-file",
                               "--rate", "--interval", "--pipelining yes|no", "--resume yes|no|ask", "--preview DIR", "--log FILE",
                               "--help", "--version", "starttls 或 ssl"})
        EXPECT_NE(r.Out.find(option), std::string::npos) << option;
    // The spaces around the digit tie the match to the status column. Without them a digit inside
    // a number or an example would do.
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 "}) EXPECT_NE(r.Out.find(status), std::string::npos) << status;
    const RunResult v = Run({"--version"});
    EXPECT_EQ(v.Status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test: the output must
    // begin with the program's name and a space.
    EXPECT_EQ(v.Out.rfind("orvane-send ", 0), 0u) << v.Out;
}

// Nothing is stored here, so the last two cases really lack a server and a sender. Each case is
// its own process and must both exit with 2 and name the fault on standard error.
TEST_F(OrvaneSend, BadUsageAndUnreadableFilesExitWithTwoAndSaySo) {
    const std::string list = Write("list.lst", "a@x.test\r\n");
    const QString l = QString::fromStdString(list);
    struct Case {
        QStringList Args;
        const char* Says;
    };
    // Some cases fix the order of the checks. With a missing list and the unknown option --frm,
    // the option is what gets reported, so the command line is judged before files are opened. The
    // same missing list without --frm gives "Cannot open file". A list with no server asks for the
    // server, and with the server given it asks for --from.
    const Case cases[] = {
        {{}, "--to ADDR 或 --list FILE"},
        {{"--to", "a@x.test", "--list", l}, "--to ADDR 或 --list FILE"},
        {{"--to", "nobody"}, "--to"},
        {{"--list", l, "--frobnicate"}, "--frobnicate"},
        {{"--list"}, "缺少值"},
        {{"--list", l, "--subject", "a", "--subject", "b"}, "不止一次"},
        {{"--list", QString::fromStdString(Path("missing.lst")), "--server", "h", "--frm", "x"}, "未知选项"},
        {{"--list", l, "--server", "h", "--output", "xml"}, "--output 只能是 lines 或 json"},
        {{"--list", l, "--server", "h", "--give-up-after", "soon"}, "--give-up-after"},
        {{"--list", l, "--server", "h", "--timeout", "-5"}, "'-5' 不是一个非负整数"},
        {{"--list", l, "--server", "h", "--resend-unknown=yes"}, "不带值"},
        {{"--list", QString::fromStdString(Path("missing.lst")), "--server", "h"}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--attach", QString::fromStdString(Path("gone.pdf"))}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--body", QString::fromStdString(Path("gone.txt"))}, "Cannot open file"},
        {{"--list", l, "--server", "h", "--security", "tls"}, "none、starttls 或 ssl"},
        {{"--list", l, "--server", "h", "--rate", "fast"}, "fast"},
        {{"--list", l, "--server", "h", "--resume", "maybe"}, "--resume"},
        {{"--list", l, "--server", "h", "--pipelining", "maybe"}, "--pipelining 只能是 yes 或 no"},
        {{"--list", l}, "邮件服务器"},
        {{"--list", l, "--server", "h"}, "--from ADDR"},
    };
    // Args are joined into each failure message, since the loop would otherwise not tell which
    // case failed.
    for (const Case& c : cases) {
        const RunResult r = Run(c.Args);
        EXPECT_EQ(r.Status, 2) << c.Args.join(' ').toStdString() << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args.join(' ').toStdString() << "\n" << r.Err;
    }
}

// A full run with login, headings, body and log, in which one of three recipients is refused. The
// others must still get their mail, and the single refusal makes the exit status 1 without ending
// the run.
TEST_F(OrvaneSend, AListWithHeadingsReachesEveryoneButTheRefusedOneAndExitsWithOne) {
    SmtpServerFixture server("me@x.test", "secret", {}, {}, QStringList{"--refuse-rcpt", "bad@x.test"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}, {"Name", "Me"}});
    const std::string list = Write("list.lst", "a@x.test\r\nbad@x.test\r\n\r\nc@x.test\r\n");
    const std::string heading = Write("heading.txt", "Dear A\r\n---\r\nDear Bad\r\n---\r\nUnused\r\n---\r\nDear C\r\n");
    // The line that begins with a dot checks SMTP's dot stuffing: the sender must double the dot,
    // and the server takes one away, so ".dot" arrives unchanged. The bare LF line ends must
    // arrive as CRLF.
    const std::string body = Write("body.txt", "Common text\n.dot\n");
    // The file ends in a newline that is not part of the password. The login below succeeds only
    // if the program leaves it off.
    const std::string password = Write("pass", "secret\n");
    const std::string log = Path("send.log");
    const RunResult r = Run(QStringList{"--list", QString::fromStdString(list), "--heading", QString::fromStdString(heading),
                                        "--subject", "News", "--body", QString::fromStdString(body), "--user", "me@x.test",
                                        "--password-file", QString::fromStdString(password), "--log",
                                        QString::fromStdString(log)} +
                            Through(server));
    EXPECT_EQ(r.Status, 1) << r.Err;
    // The refused recipient's line and log entry carry the server's reason, from its reply to RCPT.
    EXPECT_EQ(r.Out, "1 a@x.test delivered\n2 bad@x.test refused (550 5.1.1 No such user)\n4 c@x.test delivered\n")
        << r.Err;
    // Two messages are expected from four lines: one line is empty, and the refused recipient is
    // turned down at RCPT, before any content is sent.
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@x.test"});
    EXPECT_EQ(BodyOf(messages[0]), "\r\n\r\nDear A\r\n\r\nCommon text\r\n.dot\r\n\r\n");
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"c@x.test"});
    EXPECT_EQ(BodyOf(messages[1]), "\r\n\r\nDear C\r\n\r\nCommon text\r\n.dot\r\n\r\n");
    EXPECT_NE(messages[0].Content.find("Subject: News\r\n"), std::string::npos);
    EXPECT_NE(ReadWholeFile(log).find("bad@x.test not found"), std::string::npos);
    EXPECT_NE(ReadWholeFile(log).find("bad@x.test\r\nSend Failed,Reply Number is 550,recipient refused: 550 5.1.1 No such user\r\n"),
              std::string::npos);
    // The whole of standard error is compared, so a stray warning fails the test as well. The
    // failures are the sum of the counts in brackets: 1 + 0 + 0 + 0.
    EXPECT_EQ(r.Err, "发送结束：成功 2 封，失败 1 封（拒收 1，放弃 0，结果未知 0，跳过 0）\n");
}

// The options give no server, port, user, password or sender. Delivery therefore shows that each
// was read from the store and that the protected password could be turned back into the text the
// server accepts.
TEST_F(OrvaneSend, StoredSettingsServeWhatTheOptionsLeaveOutAndAllDeliveredExitsWithZero) {
    SmtpServerFixture server("me@x.test", "stored secret");
    ASSERT_TRUE(server.Started());
    StoreSettings({{"Server", "127.0.0.1"}, {"Port", std::to_string(server.Port())}, {"User", "me@x.test"},
                   {"From", "me@x.test"}},
                  "stored secret");
    const RunResult r = Run({"--to", "you@x.test", "--subject", "Hi", "--cc", "cc@x.test", "--pipelining", "no"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The copy recipient shares the entry's message. The output has one line for the entry, while
    // the envelope checked below lists both addresses in order.
    EXPECT_EQ(r.Out, "1 you@x.test delivered\n");
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].RcptTo, (std::vector<std::string>{"you@x.test", "cc@x.test"}));
}

// Two failures that concern the connection and not a recipient, so both give 3 and not the 1 of a
// refused address.
TEST_F(OrvaneSend, AnUnreachableServerOrARefusedLoginExitsWithThree) {
    StoreSettings({{"From", "me@x.test"}});
    ClosedPort closed;
    const RunResult unreachable =
        Run({"--to", "you@x.test", "--server", "127.0.0.1", "--port", QString::number(closed.Port())});
    EXPECT_EQ(unreachable.Status, 3) << unreachable.Err;

    SmtpServerFixture server("me@x.test", "right");
    ASSERT_TRUE(server.Started());
    const std::string wrong = Write("pass", "wrong");
    // There are two entries, so the check that the server holds no message also shows that the
    // send does not go on to the second one after the login has failed.
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const RunResult refused = Run(QStringList{"--list", QString::fromStdString(list), "--user", "me@x.test",
                                              "--password-file", QString::fromStdString(wrong)} +
                                  Through(server));
    EXPECT_EQ(refused.Status, 3) << refused.Err;
    EXPECT_NE(refused.Err.find("登录失败"), std::string::npos) << refused.Err;
    EXPECT_TRUE(server.Messages().empty());
}

// The preview is given a server that is running and could take the mail. Without one, an empty
// message list would prove nothing.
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
    // File names are made of the entry's number and address. entryList sorts by name by default,
    // so the two can be compared in order.
    EXPECT_EQ(QDir(QString::fromStdString(Path("preview"))).entryList(QDir::Files),
              (QStringList{"1-a@x.test.eml", "2-b@x.test.eml"}));
    EXPECT_TRUE(server.Messages().empty());
}

// A stop in the middle of a message. The entry being sent cannot be called delivered or failed, so
// it ends as unknown, and the remaining 29 are counted as not sent.
TEST_F(OrvaneSend, CtrlCStopsLikeTheStopButton) {
    // Each answer to "." comes late: Ctrl-C comes while the first one is awaited.
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "3000"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    std::string lines;
    // Thirty entries at three seconds each would take about 90 seconds, so the list cannot be
    // finished before the signal arrives.
    for (int i = 1; i <= 30; ++i) lines += "r" + std::to_string(i) + "@x.test\r\n";
    const std::string list = Write("list.lst", lines);
    QProcess p;
    Start(p, QStringList{"--list", QString::fromStdString(list)} + Through(server));
    // WaitForMessages can come back with fewer messages than asked for. The sender is then killed
    // and its output shown, since a signal sent now would test something else.
    if (server.WaitForMessages(1).size() != 1u) {
        const RunResult r = Wait(p, 0);
        FAIL() << r.Status << "\n" << r.Out << "\n" << r.Err;
    }
    // processId is 0 once the process has ended, and kill with pid 0 signals the caller's whole
    // process group, the test itself included. The assertion below must therefore come before the
    // kill.
    const pid_t pid = static_cast<pid_t>(p.processId());
    ASSERT_GT(pid, 0) << p.readAllStandardError().toStdString();
    ::kill(pid, SIGINT);
    // Fifteen seconds leave room for the three-second answer that may still be awaited.
    const RunResult r = Wait(p, 15000);
    // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(r.Status, 130) << r.Err;
    EXPECT_LT(server.Messages().size(), 30u);
    // The entry in flight has its line, and the run its summary, with what was never tried.
    EXPECT_EQ(r.Out.rfind("1 r1@x.test unknown (", 0), 0u) << r.Out;
    // One line in all: entries that were not tried appear in the summary's count and get no line
    // of their own after Ctrl-C.
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
    EXPECT_NE(r.Err.find("发送结束：成功 0 封，失败 1 封（拒收 0，放弃 0，结果未知 1，跳过 0），未发送 29 封\n"),
              std::string::npos)
        << r.Err;
}

// Follows one list through five runs: killed, asked without an answer, resumed, asked again when
// finished, and sent afresh. The runs share a journal, so their order matters, and each count of
// messages at the server includes the runs before it.
TEST_F(OrvaneSend, AfterAKillTheSendResumesWithNobodyMailedTwiceAndNobodyLeftOut) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "200"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    std::string lines, headings;
    for (int i = 1; i <= 10; ++i) {
        lines += "r" + std::to_string(i) + "@x.test\r\n";
        headings += "Dear " + std::to_string(i) + "\r\n---\r\n";
    }
    // The files are written once and the same arguments are used for each run. The journal's place
    // depends on the list and the message, so a change to either would make a later run look like
    // a new send.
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
    // The killed process must be gone before the next run opens the same journal.
    first.waitForFinished(10000);
    // Three messages are confirmed and the fourth has reached the server without its answer
    // getting back. The question below reflects this: three sent, to continue at the fifth, with
    // the fourth named separately.
    const size_t beforeResume = server.Messages().size();
    EXPECT_EQ(beforeResume, 4u);

    // Nobody to ask: the program says so and sends nothing.
    const RunResult unanswered = Run(args);
    // Without an answer the program takes neither choice, as one might mail people twice and the
    // other might leave some out. It ends as bad usage does, with 2.
    EXPECT_EQ(unanswered.Status, 2) << unanswered.Err;
    EXPECT_NE(unanswered.Err.find("上次发送在第 5 个收件人处中断（已发送 3 封），是否从中断处继续？"), std::string::npos)
        << unanswered.Err;
    EXPECT_NE(unanswered.Err.find("第 4 个：r4@x.test"), std::string::npos) << unanswered.Err;

    const RunResult resumed = Run(args + QStringList{"--resume", "yes"});
    // The fourth is unconfirmed, so not everything is known to be delivered.
    EXPECT_EQ(resumed.Status, 1) << resumed.Err;
    // The fourth is left out, and said to be.
    std::string expected =
        "4 r4@x.test unknown (left out: the last run may have delivered it; --resend-unknown sends it again)\n";
    // Entries 1 to 3 have no line because the first run settled them. Entries 5 to 10 are six new
    // deliveries, which with the four already stored make the ten messages awaited next.
    for (int i = 5; i <= 10; ++i) expected += std::to_string(i) + " r" + std::to_string(i) + "@x.test delivered\n";
    EXPECT_EQ(resumed.Out, expected);
    const auto messages = server.WaitForMessages(10);
    ASSERT_EQ(messages.size(), 10u);
    for (int i = 1; i <= 10; ++i) {
        // Messages stand in order of arrival, so the message of entry i is at i - 1. A second copy
        // for anyone would shift the ones after it and fail the comparison of recipients.
        const auto& m = messages[static_cast<size_t>(i - 1)];
        EXPECT_EQ(m.RcptTo, std::vector<std::string>{"r" + std::to_string(i) + "@x.test"});
        // The line end after the number keeps "Dear 1" from matching "Dear 10". The match also
        // proves that after the resume an entry still gets the heading of its own position.
        EXPECT_NE(m.Content.find("\r\n\r\n\r\n\r\nDear " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    }
    // Finished: the same send once more is asked for, and without a terminal not sent; with
    // --resume no it goes out again whole.
    const QStringList journals = QDir(Dir.path() + "/state/orvane").entryList({"*.journal"});
    // One file after three runs shows that they all found the same journal. Its name is needed for
    // the question expected below.
    ASSERT_EQ(journals.size(), 1);
    // --resume yes answers the question about an interrupted send. It does not count as consent to
    // send a finished list again.
    const RunResult unasked = Run(args + QStringList{"--resume", "yes"});
    EXPECT_EQ(unasked.Status, 2) << unasked.Err;
    // Nine and not ten: three from the first run and six from the resumed one. The fourth stays
    // unconfirmed and is not counted as delivered.
    EXPECT_NE(unasked.Err.find(FinishedQuestion(Dir.path() + "/state/orvane/" + journals[0], 9)), std::string::npos)
        << unasked.Err;
    // The new send covers all ten entries, the fourth among them, so this time everything is
    // confirmed and the status is 0. The server then holds 10 + 10 messages.
    const RunResult again = Run(args + QStringList{"--resume", "no"});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(server.WaitForMessages(20).size(), 20u);
}

// The options stand over the stored settings as the window's edits would: a mode chosen without
// a port moves a default port to its own, and another server does not inherit the stored
// server's certificate fingerprint.
TEST(SendOptions, SecurityMovesADefaultPortAndAnotherServerDropsTheStoredFingerprint) {
    // Args are the options under test and StoredPort is the port in the settings before they
    // apply. The other fields are the values expected afterwards.
    struct Case {
        std::vector<std::string> Args;
        std::string StoredPort, Port, Security, Pin;
    };
    // With 25 stored, ssl gives 465; with 465 stored, starttls gives 587. An empty port counts as
    // a default one, while 2525 was chosen by someone and stays. A port given as an option wins
    // even where it does not suit the mode. Server names are compared without regard to case, so
    // "Mail.Example.test" keeps the fingerprint of mail.example.test.
    const Case cases[] = {
        {{"--security", "ssl"}, "25", "465", "2", "AB:CD"},
        {{"--security", "starttls"}, "465", "587", "1", "AB:CD"},
        {{"--security", "none"}, "587", "25", "0", "AB:CD"},
        {{"--security", "ssl"}, "", "465", "2", "AB:CD"},
        {{"--security", "ssl"}, "2525", "2525", "2", "AB:CD"},
        {{"--security", "ssl", "--port", "25"}, "25", "25", "2", "AB:CD"},
        {{"--port", "2526"}, "25", "2526", "0", "AB:CD"},
        {{"--server", "Mail.Example.test"}, "25", "25", "0", "AB:CD"},
        {{"--server", "other.example.test"}, "25", "25", "0", ""},
        {{"--server", "other.example.test", "--security", "starttls"}, "25", "587", "1", ""},
    };
    for (const Case& c : cases) {
        // The first argument is the program's name, as in a real argv.
        std::vector<std::string> args{"orvane-send"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        // argv points into the strings of args, so args must be complete by now and must not
        // change until parsing is done. Growing the vector could move the strings and leave the
        // pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        TSendOptions options;
        std::string error;
        ASSERT_TRUE(ParseSendOptions(static_cast<int>(argv.size()), argv.data(), options, error)) << error;
        std::map<TSendEdit, std::string> edits{{TSendEdit::sle_server, "mail.example.test"},
                                               {TSendEdit::sle_port, c.StoredPort},
                                               {TSendEdit::cmb_security, "0"},
                                               {TSendEdit::sle_certpin, "AB:CD"}};
        // Works on the map in place. The map starts as the stored settings, so an entry no option
        // touches must come out as it went in.
        OverrideSettings(edits, options);
        const std::string what = c.Args.front() + " " + c.Args.at(1) + " stored port " + c.StoredPort;
        EXPECT_EQ(edits[TSendEdit::sle_port], c.Port) << what;
        EXPECT_EQ(edits[TSendEdit::cmb_security], c.Security) << what;
        EXPECT_EQ(edits[TSendEdit::sle_certpin], c.Pin) << what;
    }
}

// Results are in milliseconds, and a number without a unit means seconds: "90" is 90 * 1000 and
// "30m" is 30 * 60 * 1000. A text that does not fit as a whole is rejected, so "1.5m" does not
// pass as 1 and "5x" does not pass as 5.
TEST(SendOptions, DurationsTakeSecondsMinutesAndHours) {
    EXPECT_EQ(ParseDuration("0"), 0);
    EXPECT_EQ(ParseDuration("5s"), 5000);
    EXPECT_EQ(ParseDuration("90"), 90000);
    EXPECT_EQ(ParseDuration("30m"), 1800000);
    EXPECT_EQ(ParseDuration("2h"), 7200000);
    for (const char* bad : {"", "s", "-1s", "1.5m", "5x", "m5"}) EXPECT_FALSE(ParseDuration(bad)) << bad;
}

// A machine where the window never ran: everything comes from the options.
TEST_F(OrvaneSend, AFreshHomeSendsWithTheSenderFromTheOptions) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    const RunResult r = Run(QStringList{"--to", "you@x.test", "--from", "me@x.test", "--name", "Me Myself", "--timeout",
                                        "5000", "--subject", "Hi"} +
                            Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "1 you@x.test delivered\n");
    EXPECT_EQ(r.Err, "发送结束：成功 1 封，失败 0 封（拒收 0，放弃 0，结果未知 0，跳过 0）\n");
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MailFrom, "me@x.test");
    // A prefix test again: From must be the first header of the message, with the name from --name
    // before the address.
    EXPECT_EQ(messages[0].Content.rfind("From: Me Myself <me@x.test>\r\n", 0), 0u) << messages[0].Content;
    EXPECT_FALSE(QDir(Dir.path() + "/config/orvane").exists()) << "a send writes no settings";
}

// An attachment that cannot be read (here a folder) fails the message itself: nobody can get
// it, so it ends as bad input does, with 2, and the entries untried are named.
TEST_F(OrvaneSend, AMessageThatCannotBeMadeExitsWithTwo) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    // The folder exists under the attachment's path, so this is not the missing file of the usage
    // test. The failure comes when the message is made, after the list has been read.
    QDir(Dir.path()).mkdir("folder");
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const RunResult r = Run(QStringList{"--list", QString::fromStdString(list), "--from", "me@x.test", "--attach",
                                        QString::fromStdString(Path("folder"))} +
                            Through(server));
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find("邮件无法发送："), std::string::npos) << r.Err;
    // The first entry's line gives the reason in brackets. The second was not reached, so the line
    // checked next carries none.
    EXPECT_EQ(r.Out.rfind("1 a@x.test not-sent (", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\n2 b@x.test not-sent\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("发送结束：成功 0 封，失败 0 封（拒收 0，放弃 0，结果未知 0，跳过 0），未发送 2 封\n"),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(server.Messages().empty());
}

// A certificate that is not trusted ends the send as an unreachable server does (3), with a
// line for every entry; the journal holds nothing that a later run would ask about. The stored
// fingerprint trusts the stored server's certificate, and only for that server.
TEST_F(OrvaneSend, ARefusedCertificateExitsWithThreeAndTheStoredFingerprintHoldsForItsServerOnly) {
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_TRUE(certs.Made());
    // TLS starts with the connection, which matches the --security ssl given below. The
    // certificate is signed by itself, so the fingerprint is the one thing that can make it
    // trusted.
    SmtpServerFixture server({}, {}, {},
                             {FixtureTls::Implicit, certs.CertificateFile(TestCertificates::SelfSigned),
                              certs.KeyFile(TestCertificates::SelfSigned)});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"Server", "127.0.0.1"}, {"Port", "25"}, {"From", "me@x.test"},
                   {"CertPin", certs.Fingerprint(TestCertificates::SelfSigned)}});
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const QStringList args{"--list", QString::fromStdString(list), "--security", "ssl", "--port",
                           QString::number(server.Port())};
    // The second round checks the journal: had the first left an unfinished send behind, this run
    // would stop at the question with 2 instead of 3.
    for (int run = 0; run < 2; ++run) {
        // localhost leads to the same server and the same certificate. Only the name differs from
        // the stored one, and that is enough for the stored fingerprint not to apply.
        const RunResult refused = Run(args + QStringList{"--server", "localhost"});
        EXPECT_EQ(refused.Status, 3) << refused.Err;
        EXPECT_EQ(refused.Out, "1 a@x.test not-sent\n2 b@x.test not-sent\n") << refused.Err;
        EXPECT_NE(refused.Err.find("发送结束：成功 0 封，失败 0 封（拒收 0，放弃 0，结果未知 0，跳过 0），未发送 2 封\n"),
                  std::string::npos)
            << refused.Err;
    }
    EXPECT_TRUE(server.Messages().empty());
    const RunResult pinned = Run(args);
    EXPECT_EQ(pinned.Status, 0) << pinned.Err;
    EXPECT_EQ(pinned.Out, "1 a@x.test delivered\n2 b@x.test delivered\n");
}

// The server dies in the middle of a list, with no terminal to see it: the outage is said on
// standard error once, the send gives up after --give-up-after, and every entry has its line.
TEST_F(OrvaneSend, AServerGoneMidListIsSaidAndGivenUpOnWithThree) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "1500"});
    ASSERT_TRUE(server.Started());
    std::string lines;
    for (int i = 1; i <= 5; ++i) lines += "r" + std::to_string(i) + "@x.test\r\n";
    QProcess p;
    Start(p, QStringList{"--list", QString::fromStdString(Write("list.lst", lines)), "--from", "me@x.test",
                         "--give-up-after", "5s"} +
                 Through(server));
    // The second message is stored and its answer held back when the server dies.
    if (server.WaitForMessages(2).size() < 2u) {
        const RunResult r = Wait(p, 0);
        FAIL() << r.Out << r.Err;
    }
    // The second message is stored but unanswered now, so that entry ends as unknown. The first
    // was confirmed before the second was sent, so it stays delivered.
    server.Kill();
    QElapsedTimer clock;
    clock.start();
    // Giving up takes about five seconds, so twenty leave room for the retries without hiding a
    // sender that would go on trying.
    const RunResult r = Wait(p, 20000);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(r.Out.rfind("1 r1@x.test delivered\n2 r2@x.test unknown (", 0), 0u) << r.Out;
    // The closing bracket ties these lines to the end of entry 2's reason, so the four entries
    // must follow one another with nothing between them.
    EXPECT_NE(r.Out.find(")\n3 r3@x.test not-sent\n4 r4@x.test not-sent\n5 r5@x.test not-sent\n"), std::string::npos)
        << r.Out;
    // Said once, with the cause of the first failed attempt, as the transport names it.
    const size_t lost = r.Err.find("orvane-send: 服务器无法连接：");
    ASSERT_NE(lost, std::string::npos) << r.Err;
    // The outage line is cut out on its own, so that its ending can be checked and the rest of the
    // text searched for a second report.
    const size_t end = r.Err.find('\n', lost);
    const std::string said = r.Err.substr(lost, end - lost);
    const std::string head = "orvane-send: 服务器无法连接：", tail = "；1 秒后第 1 次重试";
    EXPECT_TRUE(said.ends_with(tail)) << said;
    // The line is longer than its fixed beginning and ending together, so some cause stands
    // between them. Its wording is left open.
    EXPECT_GT(said.size(), head.size() + tail.size()) << "the cause is named: " << said;
    // The search starts after the first report, so any repetition on a later retry would be found.
    EXPECT_EQ(r.Err.find("服务器无法连接：", end), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("无法连接，发送已放弃"), std::string::npos) << r.Err;
    // The counts cover the whole list: 1 delivered, 1 unknown and 3 not sent make the 5 entries.
    EXPECT_TRUE(r.Err.ends_with("发送结束：成功 1 封，失败 1 封（拒收 0，放弃 0，结果未知 1，跳过 0），未发送 3 封\n"))
        << r.Err;
}

// Three recipients refused in a row stop the list: the stop is said, as the window says it, and
// logged, and the entries never tried are named.
TEST_F(OrvaneSend, AStopAfterThreeRefusalsIsSaidAndTheEntriesLeftAreNamed) {
    SmtpServerFixture server({}, {}, {}, {},
                             QStringList{"--refuse-rcpt", "a1@x.test", "--refuse-rcpt", "a2@x.test", "--refuse-rcpt",
                                         "a3@x.test"});
    ASSERT_TRUE(server.Started());
    const std::string log = Path("send.log");
    const RunResult r =
        Run(QStringList{"--list", QString::fromStdString(Write("list.lst", "a1@x.test\na2@x.test\na3@x.test\na4@x.test\na5@x.test\n")),
                        "--from", "me@x.test", "--log", QString::fromStdString(log)} +
            Through(server));
    EXPECT_EQ(r.Status, 1) << r.Err;
    std::string expected;
    // The three refusals keep their own reasons. Entries 4 and 5 follow as not sent, although the
    // server would have accepted them.
    for (int i = 1; i <= 3; ++i)
        expected += std::to_string(i) + " a" + std::to_string(i) + "@x.test refused (550 5.1.1 No such user)\n";
    EXPECT_EQ(r.Out, expected + "4 a4@x.test not-sent\n5 a5@x.test not-sent\n");
    // One string serves for standard error and for the log, so the two cannot come to differ
    // without failing the test.
    const std::string stop = "连续3个收件人被服务器拒绝，发送已停止，请检查登录用户、口令和回复邮箱！";
    EXPECT_EQ(r.Err, "orvane-send: " + stop + "\n发送结束：成功 0 封，失败 3 封（拒收 3，放弃 0，结果未知 0，跳过 0），未发送 2 封\n");
    EXPECT_NE(ReadWholeFile(log).find("\r\n" + stop + "\r\n"), std::string::npos);
    EXPECT_TRUE(server.Messages().empty());
}

// Killed while the answer to "." was awaited: --resend-unknown sends that entry again (the user
// takes the risk of a second copy), and everything ends delivered.
TEST_F(OrvaneSend, ResendUnknownSendsTheEntryTheLastRunLeftOpen) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--answer-delay-ms", "1500"});
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    const QStringList args =
        QStringList{"--list", QString::fromStdString(Write("list.lst", "r1@x.test\r\nr2@x.test\r\nr3@x.test\r\n"))} +
        Through(server);
    QProcess first;
    Start(first, args);
    if (server.WaitForMessages(2).size() < 2u) {
        const RunResult r = Wait(first, 0);
        FAIL() << r.Out << r.Err;
    }
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished(10000);
    // Both options are needed: --resume yes continues the list, and --resend-unknown decides what
    // happens to the open entry. Without the second, the entry would be left out and the status
    // would be 1.
    const RunResult resent = Run(args + QStringList{"--resume", "yes", "--resend-unknown"});
    EXPECT_EQ(resent.Status, 0) << resent.Err;
    EXPECT_EQ(resent.Out, "2 r2@x.test delivered\n3 r3@x.test delivered\n");
    const auto messages = server.WaitForMessages(4);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2].RcptTo, std::vector<std::string>{"r2@x.test"});
}

// --output json: one object a line, each a valid JSON text, with the entry's position, address,
// outcome, the server's reply and the time; the last one the counts.
TEST_F(OrvaneSend, JsonOutputIsOneObjectPerLineAndTheCountsAtTheEnd) {
    SmtpServerFixture server({}, {}, {}, {}, QStringList{"--refuse-rcpt", "bad@x.test"});
    ASSERT_TRUE(server.Started());
    const RunResult r =
        Run(QStringList{"--list", QString::fromStdString(Write("list.lst", "a@x.test\nbad@x.test\n")), "--from",
                        "me@x.test", "--output", "json"} +
            Through(server));
    EXPECT_EQ(r.Status, 1) << r.Err;
    // The output ends with a newline, which would give an empty last element. Two entries and the
    // line of counts make three.
    const QStringList lines = QString::fromStdString(r.Out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.Out;
    // A separate parser checks each line by itself. A JSON text spread over several lines would
    // fail here even if the whole output were valid.
    for (const QString& line : lines) {
        QProcess tool;
        tool.start("/usr/bin/python3", {"-m", "json.tool"});
        ASSERT_TRUE(tool.waitForStarted(10000));
        tool.write(line.toUtf8());
        // json.tool reads to the end of its input, so without this it would wait for more and the
        // test would run into its time limit.
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(10000));
        EXPECT_EQ(tool.exitCode(), 0) << line.toStdString() << tool.readAllStandardError().toStdString();
    }
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(first["position"].toInt(), 1);
    EXPECT_EQ(first["address"].toString(), "a@x.test");
    EXPECT_EQ(first["outcome"].toString(), "delivered");
    EXPECT_EQ(first["reply"].toString(), "250 OK");
    EXPECT_TRUE(QDateTime::fromString(first["time"].toString(), Qt::ISODate).isValid()) << lines[0].toStdString();
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(second["position"].toInt(), 2);
    EXPECT_EQ(second["outcome"].toString(), "refused");
    // The reply stands without the brackets that the plain output puts around it.
    EXPECT_EQ(second["reply"].toString(), "550 5.1.1 No such user");
    const QJsonObject counts = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    // The summary field tells the line of counts from the lines of entries.
    EXPECT_TRUE(counts["summary"].toBool());
    EXPECT_EQ(counts["delivered"].toInt(), 1);
    EXPECT_EQ(counts["failed"].toInt(), 1);
    EXPECT_EQ(counts["refused"].toInt(), 1);
    EXPECT_EQ(counts["not_sent"].toInt(), 0);
    EXPECT_EQ(r.Err, "发送结束：成功 1 封，失败 1 封（拒收 1，放弃 0，结果未知 0，跳过 0）\n");
}

// --unsubscribe puts the headers on every list mail; --suppress leaves its addresses out, each
// counted as suppressed and none a failure: all the others delivered exits with 0.
TEST_F(OrvaneSend, UnsubscribeAndSuppressReachTheSend) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    const RunResult r =
        Run(QStringList{"--list", QString::fromStdString(Write("list.lst", "a@x.test\ngone@x.test\n")), "--from",
                        "me@x.test", "--output", "json", "--unsubscribe", "https://x.test/u?e={{邮箱}}", "--suppress",
                        QString::fromStdString(Write("gone.txt", "GONE@x.test\n"))} +
            Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@x.test"});
    EXPECT_NE(messages[0].Content.find("\r\nList-Unsubscribe: <https://x.test/u?e=a%40x.test>\r\n"
                                       "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"),
              std::string::npos)
        << messages[0].Content;
    // The suppressed entry still has a line, which gives three lines for two entries, though the
    // server received one message.
    const QStringList lines = QString::fromStdString(r.Out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.Out;
    EXPECT_EQ(QJsonDocument::fromJson(lines[1].toUtf8()).object()["outcome"].toString(), "suppressed");
    const QJsonObject counts = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    EXPECT_EQ(counts["delivered"].toInt(), 1);
    EXPECT_EQ(counts["failed"].toInt(), 0);
    EXPECT_EQ(counts["suppressed"].toInt(), 1);
    // The suppressed address has a part of its own at the end of the summary. It is not among the
    // failures, nor among the skipped ones in the brackets.
    EXPECT_EQ(r.Err, "发送结束：成功 1 封，失败 0 封（拒收 0，放弃 0，结果未知 0，跳过 0），已退订未发送 1 封\n");
}

// --help, the manual page and the README name the same options, and the exit statuses.
TEST_F(OrvaneSend, HelpManualPageAndReadmeNameTheSameOptions) {
    const RunResult r = Run({"--help"});
    ASSERT_EQ(r.Status, 0);
    const std::string man = ReadWholeFile(ORVANE_SEND_MAN);
    const std::string readme = ReadWholeFile(ORVANE_README);
    std::vector<std::string> options;
    std::istringstream in(r.Out);
    // Takes the option names from the help text itself, so a new option is checked without a
    // change here. In "  --list FILE" the space after the name is at 8, so the six characters from
    // 2 on are taken: "--list".
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  --", 0) == 0) options.push_back(line.substr(2, line.find(' ', 2) - 2));
    // If the layout of the help changed and no names were found, the loop below would pass without
    // checking anything. This stops that.
    ASSERT_GE(options.size(), 27u) << r.Out;
    for (const std::string& option : options) {
        // The manual page writes hyphens as \-, so "--list" is looked for as "\-\-list".
        std::string escaped; // as troff wants a hyphen
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(escaped), std::string::npos) << option;
        // Only the opening backquote is required, so the README may write the option together with
        // its value.
        EXPECT_NE(readme.find("`" + option), std::string::npos) << option;
    }
    for (const char* status : {"0", "1", "2", "3", "130"}) {
        EXPECT_NE(man.find(std::string(".B ") + status + "\n"), std::string::npos) << status;
        // The line start and the space after the number keep "1" from matching the line for 130.
        EXPECT_NE(r.Out.find(std::string("\n  ") + status + " "), std::string::npos) << status;
    }
}

// Preview files are numbered with as many digits as the list's size has, so they sort in order.
TEST_F(OrvaneSend, PreviewNamesArePaddedToTheWidthOfTheList) {
    // Twelve entries are the point here: with unpadded numbers "10-" would sort before "2-", and
    // the names would not follow the list.
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "r" + std::to_string(i) + "@x.test\n";
    const RunResult r = Run({"--list", QString::fromStdString(Write("list.lst", lines)), "--from", "me@x.test",
                             "--server", "127.0.0.1", "--preview", QString::fromStdString(Path("preview"))});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const QStringList names = QDir(QString::fromStdString(Path("preview"))).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 12);
    EXPECT_EQ(names.front(), "01-r1@x.test.eml");
    EXPECT_EQ(names.back(), "12-r12@x.test.eml");
}

// Ctrl-C while the resume question waits on a terminal ends the program at once with 130.
TEST_F(OrvaneSend, CtrlCAtTheResumeQuestionEndsTheProgramAtOnce) {
    const std::string list = Write("list.lst", "a@x.test\nb@x.test\n");
    // An unfinished earlier send of this list and message: the first entry delivered.
    qputenv("XDG_STATE_HOME", (Dir.path() + "/state").toLocal8Bit());
    // The list is loaded into lines because the journal's path is derived from its contents as
    // well as its name.
    TStringList lines;
    lines.LoadFromFile(list);
    // The remaining fields stay empty because the command below gives no subject, heading, body or
    // attachment. Any difference would lead to another path, and the program would find no earlier
    // send and ask nothing.
    const std::string journal = SendJournal::PathFor({list, &lines, "", "", "", nullptr, {}});
    // The program has not run in this home yet, so the journal's folder does not exist, and an
    // ofstream would not create it.
    QDir().mkpath(QString::fromStdString(journal.substr(0, journal.rfind('/'))));
    // The journal counts entries from 0, unlike the output, which counts from 1. With entry 0
    // delivered and entry 1 missing, the send is unfinished and the question must come.
    std::ofstream(journal, std::ios::binary) << "orvane send journal 1\n0 delivered\n";
    // A program that went on to send after Ctrl-C would meet an unreachable server and end with 3,
    // not 130.
    ClosedPort closed;
    // The program on a terminal of its own; the terminal's Ctrl-C once the question is out.
    const char* script = R"(import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
deadline = time.time() + 20
while '否]'.encode() not in seen and time.time() < deadline:
    if select.select([fd], [], [], 0.5)[0]:
        try:
            seen += os.read(fd, 4096)
        except OSError:
            break
asked = '否]'.encode() in seen
os.write(fd, b'\x03')
start = time.time()
_, status = os.waitpid(pid, 0)
print(asked, os.waitstatus_to_exitcode(status), time.time() - start < 5)
)";
    // With -c the script's own arguments start at sys.argv[1], so the program's path comes first,
    // followed by its options, and execv can pass them on as they are.
    QProcess python;
    python.setProcessEnvironment(Env);
    python.start("/usr/bin/python3", {"-c", script, ORVANE_SEND, "--list", QString::fromStdString(list), "--from",
                                      "me@x.test", "--server", "127.0.0.1", "--port", QString::number(closed.Port())});
    // The limit is longer than the script's own twenty seconds of waiting for the question, so the
    // script can report that the question did not come.
    ASSERT_TRUE(python.waitForFinished(30000));
    // The three words mean that the question was seen, that the program exited with 130, and that
    // this took less than five seconds from the key press.
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "True 130 True\n")
        << python.readAllStandardError().toStdString();
}

// ---- A table as the list ---------------------------------------------------------------------

// A CSV table sends through orvane-send with each row's fields, says what it read on stderr, and
// the preview shows each row's message as it will go.
TEST_F(OrvaneSend, ATableListSendsEachRowItsFieldsAndThePreviewShowsThem) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    // The middle row has no address. It is left out and takes no number, so Bob is entry 2; an
    // empty line in a plain list, by contrast, keeps its number.
    const std::string list = Write("客户.csv", "邮箱,姓名,公司\r\na@x.test,Ann,Acme\r\n,Nobody,None\r\nb@x.test,Bob,Bolt\r\n");
    const std::string body = Write("body.txt", "Dear {{姓名}} of {{公司}}\n");
    // The preview and the send share these arguments, so what the preview shows is made from the
    // same input as what goes out.
    const QStringList args = QStringList{"--list", QString::fromStdString(list), "--subject", "For {{公司}}", "--body",
                                         QString::fromStdString(body)} +
                             Through(server);
    const RunResult preview = Run(args + QStringList{"--preview", QString::fromStdString(Path("preview"))});
    EXPECT_EQ(preview.Status, 0) << preview.Err;
    const QStringList names = QDir(QString::fromStdString(Path("preview"))).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names, (QStringList{"1-a@x.test.eml", "2-b@x.test.eml"}));
    // The second file is read rather than the first, to show that the fields are filled in per row
    // and not once for the whole list. The To line also takes the name from the row.
    const std::string second = ReadWholeFile(Path("preview/2-b@x.test.eml"));
    EXPECT_NE(second.find("\r\nTo: Bob <b@x.test>\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nSubject: For Bolt\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nDear Bob of Bolt\r\n"), std::string::npos) << second;
    EXPECT_TRUE(server.Messages().empty());

    const RunResult r = Run(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Only the first line is compared: what was read is reported before the sending starts, and
    // the summary comes after it.
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')),
              "收件人列：邮箱；字段：姓名、公司；共 2 行（UTF-8）；1 行没有收件人地址，已略过");
    EXPECT_EQ(r.Out, "1 a@x.test delivered\n2 b@x.test delivered\n");
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@x.test"});
    EXPECT_NE(messages[0].Content.find("\r\nSubject: For Acme\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(messages[0]), "\r\n\r\n\r\nDear Ann of Acme\r\n\r\n");
}

// A field must name a column exactly: 公司名 does not fall back to 公司. The fault is found before any
// output is made, so neither a send nor a preview begins.
TEST_F(OrvaneSend, AFieldWithoutAColumnExitsWithTwoAndSendsNothing) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    const std::string list = Write("list.csv", "邮箱,姓名,公司,城市\r\na@x.test,Ann,Acme,广州\r\n");
    // The first round is a plain send and adds nothing to the arguments; the second adds
    // --preview. Both must end with the same text.
    for (const QString& where : {QString("--subject"), QString("--preview")}) {
        QStringList args = QStringList{"--list", QString::fromStdString(list), "--subject", "{{公司名}}"} + Through(server);
        if (where == "--preview") args << "--preview" << QString::fromStdString(Path("preview"));
        const RunResult r = Run(args);
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_EQ(r.Err, "收件人列：邮箱；字段：姓名、公司、城市；共 1 行（UTF-8）\n"
                         "orvane-send: 邮件中的字段 {{公司名}} 在地址列表中没有对应的列（可用的列：姓名、公司、城市）\n");
        EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
    // The preview folder must not even be created, which shows that the fields are checked first.
    EXPECT_FALSE(QDir(QString::fromStdString(Path("preview"))).exists());
    EXPECT_TRUE(server.Messages().empty());
}

// A workbook as a spreadsheet program saves it: its numbers go out as the sheet shows them.
TEST_F(OrvaneSend, AnExcelListMadeByASpreadsheetLibrarySends) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    StoreSettings({{"From", "me@x.test"}});
    // The contract number is stored as a numeric cell. 20261215001 does not fit in 32 bits and
    // must come out in full digits, without an exponent or a decimal part.
    const std::string made = RunPython("import sys, openpyxl\n"
                                       "wb = openpyxl.Workbook()\n"
                                       "ws = wb.active\n"
                                       "ws.append(['Name', 'E-mail', '合同号'])\n"
                                       "ws.append(['Ann', 'a@x.test', 20261215001])\n"
                                       "ws.append(['Bob', 'b@x.test', 3])\n"
                                       "wb.save(sys.argv[1])\n",
                                       "", Path("list.xlsx"));
    // The script prints nothing when it succeeds, so any text here is its error message.
    ASSERT_EQ(made, "");
    // Each row attaches its own contract.
    Write("c20261215001.txt", "first");
    Write("c3.txt", "second");
    // The field in the attachment's path is filled in per row: the row with 3 attaches c3.txt and
    // the other c20261215001.txt. The file name shown in the message is the filled-in one.
    const RunResult r = Run(QStringList{"--list", QString::fromStdString(Path("list.xlsx")), "--subject",
                                        "Contract {{合同号}}", "--attach", QString::fromStdString(Path("c{{合同号}}.txt"))} +
                            Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), "收件人列：E-mail；字段：Name、合同号；共 2 行（Excel）");
    EXPECT_EQ(r.Out, "1 a@x.test delivered\n2 b@x.test delivered\n");
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].Content.find("\r\nTo: Ann <a@x.test>\r\n"), std::string::npos);
    EXPECT_NE(messages[0].Content.find("\r\nSubject: Contract 20261215001\r\n"), std::string::npos);
    EXPECT_NE(messages[1].Content.find("\r\nSubject: Contract 3\r\n"), std::string::npos);
    EXPECT_NE(messages[0].Content.find("filename=\"c20261215001.txt\""), std::string::npos) << messages[0].Content;
    EXPECT_NE(messages[1].Content.find("filename=\"c3.txt\""), std::string::npos) << messages[1].Content;
}

// Rows whose cell is empty for a field used are counted before the preview (and the send).
TEST_F(OrvaneSend, RowsWithAnEmptyFieldAreCountedBeforeThePreview) {
    // The third row's cell holds one space, which counts as empty. Together with the first row
    // that makes the two rows reported.
    const std::string list = Write("list.csv", "邮箱,公司\r\na@x.test,\r\nb@x.test,B\r\nc@x.test, \r\n");
    const RunResult r = Run({"--list", QString::fromStdString(list), "--from", "me@x.test", "--server", "127.0.0.1",
                             "--subject", "{{公司}}", "--preview", QString::fromStdString(Path("preview"))});
    // Empty fields are reported but do not stop the run.
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "收件人列：邮箱；字段：公司；共 3 行（UTF-8）\n字段为空的行：{{公司}} 2 行\n");
}

// --html sends the page with its picture, --body as its plain part; --test sends the first row's
// message to one address and nothing else, with the list's journal left untouched.
TEST_F(OrvaneSend, AnHtmlPageGoesWithItsPictureAndATestMailToOneAddress) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QDir(Dir.path()).mkdir("page");
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first 8. The 16 bytes are 8, then 4, then the 4 letters. The padding makes the
    // file longer than its header.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(100, 'p');
    Write("page/logo.png", png);
    // The picture is named relative to the page, so it must be looked for in the page's folder and
    // not in the one the program runs in.
    const std::string html = Write("page/offer.html", "<html><body><p>Dear {{name}}</p><img src=\"logo.png\" alt=\"Logo\"></body></html>");
    const std::string plain = Write("plain.txt", "Dear {{name}}, see the logo.\n");
    const std::string list = Write("list.csv", "email,name\na@y.test,Ann\nb@y.test,Bo\n");
    // The test mail and the real send use the same arguments, so the test shows what the
    // recipients will get.
    const QStringList message{"--list", QString::fromStdString(list), "--from", "me@x.test", "--subject", "Offer",
                              "--html", QString::fromStdString(html), "--body", QString::fromStdString(plain)};
    RunResult r = Run(message + QStringList{"--test", "check@x.test"} + Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "测试邮件已发送到 check@x.test\n");
    ASSERT_EQ(server.WaitForMessages(1).size(), 1u);
    EXPECT_EQ(server.Messages()[0].RcptTo, std::vector<std::string>{"check@x.test"});
    // If the test mail were recorded, the real send below would find an earlier run and ask about
    // it, or leave the first row out.
    EXPECT_TRUE(QDir(Dir.path() + "/state/orvane").entryList(QDir::Files).isEmpty());

    r = Run(message + Through(server));
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The test mail and the two rows make three messages.
    const auto messages = server.WaitForMessages(3);
    ASSERT_EQ(messages.size(), 3u);
    // The messages go to the script in one stream, separated by a zero byte. For each, the script
    // prints the addressee, the types of the parts that hold content, in order, and the decoded
    // text of the first.
    const std::string parts = RunPython(
        "import sys, email\n"
        "for raw in sys.stdin.buffer.read().split(b'\\0'):\n"
        "    m = email.message_from_bytes(raw)\n"
        "    leaves = [p for p in m.walk() if not p.is_multipart()]\n"
        "    print(m['To'], '|'.join(p.get_content_type() for p in leaves), leaves[0].get_payload(decode=True))\n",
        messages[0].Content + std::string(1, '\0') + messages[1].Content + std::string(1, '\0') + messages[2].Content);
    // The picture's bytes are compared by the unit tests; here its part is there in every message.
    EXPECT_NE(parts.find("check@x.test text/plain|text/html|image/png b'Dear Ann, see the logo."), std::string::npos) << parts;
    // Rows show the name before the address, while the test mail has the bare address, though its
    // text greets the first row's Ann.
    EXPECT_NE(parts.find("Ann <a@y.test> text/plain|text/html|image/png b'Dear Ann, see the logo."), std::string::npos) << parts;
    EXPECT_NE(parts.find("Bo <b@y.test> text/plain|text/html|image/png b'Dear Bo, see the logo."), std::string::npos) << parts;
}

// An accounts file with a fault is exit 2 with the file, the line and what is wrong there.
TEST_F(OrvaneSend, ABadAccountsFileOrAccountNameIsBadUsage) {
    const std::string list = Write("list.lst", "a@x.test\r\n");
    // The line number in the message counts from 1 and includes the section line, so the bad port
    // is at 3. In the file with the bad fingerprint the fault is at 4.
    const std::string bad = Write("bad.ini", "[a]\nserver = s\nport = x\nfrom = a@x.test\n");
    const std::string good = Write("good.ini", "[a]\nserver = s\nfrom = a@x.test\n");
    const std::string badPin = Write("pin.ini", "[a]\nserver = s\nfrom = a@x.test\ncert-pin = AB:CD:EF\n");
    // Err is the complete text expected on standard error, not a part of it. Where two accounts
    // are named and one exists, only the missing one is reported.
    struct Case {
        QStringList Args;
        std::string Err;
    } cases[] = {
        {{"--accounts", QString::fromStdString(bad)}, "orvane-send: " + bad + ":3: port 需要 1 到 65535 之间的整数: 'x'\n"},
        {{"--accounts", QString::fromStdString(good), "--account", "a", "--account", "z"}, "orvane-send: 没有名为 z 的账户\n"},
        {{"--accounts", QString::fromStdString(badPin)},
         "orvane-send: " + badPin + ":4: cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: 'AB:CD:EF'\n"},
        {{"--account", "a"}, "orvane-send: --account 需要 --accounts FILE\n"},
        {{"--accounts", QString::fromStdString(good), "--server", "s"},
         "orvane-send: --server 不能与 --accounts 同用：服务器、发件人和限额写在账户文件中\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Run(QStringList{"--list", QString::fromStdString(list)} + c.Args);
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_EQ(r.Err, c.Err);
    }
}

// An account's server whose certificate no authority signed: refused (3) while the account pins
// nothing, though the stored settings pin that certificate for their own server; delivered once
// the accounts file gives the account's cert-pin.
TEST_F(OrvaneSend, AnAccountTrustsTheCertificateItsCertPinNames) {
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_TRUE(certs.Made());
    SmtpServerFixture server({}, {}, {},
                             {FixtureTls::Implicit, certs.CertificateFile(TestCertificates::SelfSigned),
                              certs.KeyFile(TestCertificates::SelfSigned)});
    ASSERT_TRUE(server.Started());
    const std::string fingerprint = certs.Fingerprint(TestCertificates::SelfSigned);
    // The store describes the very server the account uses, with the right fingerprint. A refusal
    // below therefore shows that the account does not borrow the stored one.
    StoreSettings({{"Server", "localhost"}, {"Port", std::to_string(server.Port())}, {"Security", "2"},
                   {"From", "me@x.test"}, {"CertPin", fingerprint}});
    // Both accounts files are built from this section and differ in one line, so cert-pin alone
    // accounts for the change from 3 to 0.
    const std::string section = "[tls]\nserver = localhost\nport = " + std::to_string(server.Port()) +
                                "\nsecurity = ssl\nfrom = tls@sender.test\n";
    const std::string list = Write("list.lst", "a@x.test\r\nb@x.test\r\n");
    const RunResult refused = Run({"--list", QString::fromStdString(list), "--accounts",
                                   QString::fromStdString(Write("plain.ini", section))});
    EXPECT_EQ(refused.Status, 3) << refused.Err;
    // The refusal prints the fingerprint in the form cert-pin accepts, so a user can compare it
    // and copy it into the file.
    EXPECT_NE(refused.Err.find("证书的 SHA-256 指纹：" + fingerprint), std::string::npos) << refused.Err;
    EXPECT_TRUE(server.Messages().empty());
    const RunResult pinned = Run({"--list", QString::fromStdString(list), "--accounts",
                                  QString::fromStdString(Write("pinned.ini", section + "cert-pin = " + fingerprint + "\n"))});
    EXPECT_EQ(pinned.Status, 0) << pinned.Err;
    EXPECT_EQ(pinned.Out, "1 a@x.test delivered\n2 b@x.test delivered\n");
    // No waiting is needed: an entry is called delivered after the server has answered for it, so
    // the messages are already stored.
    ASSERT_EQ(server.Messages().size(), 2u);
    EXPECT_EQ(server.Messages()[0].MailFrom, "tls@sender.test");
}

// Two accounts of two a day each: four messages, one through each account's own server and
// sender, then the send waits for tomorrow and says so; Ctrl-C ends the wait.
TEST_F(OrvaneSend, AccountsShareTheListAndTheSendWaitsForTheNextDayUntilCtrlC) {
    SmtpServerFixture one, two;
    ASSERT_TRUE(one.Started() && two.Started());
    const std::string accounts = Write("accounts.ini", "[one]\nserver = 127.0.0.1\nport = " + std::to_string(one.Port()) +
                                                           "\nfrom = one@sender.test\nper-day = 2\n\n[two]\nserver = "
                                                           "127.0.0.1\nport = " + std::to_string(two.Port()) +
                                                           "\nfrom = two@sender.test\nper-day = 2\n");
    std::string lines;
    // Five entries against two accounts of two a day leave exactly one over, which is what makes
    // the program wait.
    for (int i = 1; i <= 5; ++i) lines += "r" + std::to_string(i) + "@x.test\r\n";
    const std::string list = Write("list.lst", lines);
    QProcess p;
    Start(p, {"--list", QString::fromStdString(list), "--accounts", QString::fromStdString(accounts), "--subject", "Hi"});
    const std::string line = "今日发送额度已用完：已发送 4 封，剩余 1 封将于 明天 00:00 继续\n";
    std::string err;
    // Up to 300 rounds of at most 100 ms, about 30 seconds. The text is gathered in err because
    // the line may arrive in pieces, and a single read could hold half of it.
    for (int i = 0; i < 300 && err.find(line) == std::string::npos; ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError().toStdString();
    }
    ASSERT_NE(err.find(line), std::string::npos) << err;
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // What the loop has read is no longer in r.Err, so the message below joins both parts.
    const RunResult r = Wait(p, 15000);
    EXPECT_EQ(r.Status, 130) << err + r.Err;
    // Two messages at each server show that the entries were shared out and that neither account
    // went over its limit.
    ASSERT_EQ(one.Messages().size(), 2u);
    ASSERT_EQ(two.Messages().size(), 2u);
    for (const auto& m : one.Messages()) EXPECT_EQ(m.MailFrom, "one@sender.test");
    for (const auto& m : two.Messages()) EXPECT_EQ(m.MailFrom, "two@sender.test");
}
