// The bulk send driver against a scripted server: what each message carries, the login, the log,
// the retry and reconnect rules, and Stop.
#include "core/SendDriver.h"
#include "platform/DateTimeText.h"
#include "smtp/NMsmtp.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/FakeSmtpServer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

namespace {

class SendDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        Window.Edits[TSendEdit::sle_server] = "127.0.0.1";
        Window.Edits[TSendEdit::sle_from] = "me@x.test";
        Window.Edits[TSendEdit::sle_logfile] = LogPath();
    }
    std::string Path(const std::string& name) const { return FDir.path().toStdString() + "/" + name; }
    std::string LogPath() const { return Path("send.log"); }
    std::string Log() const { return FileBytes(LogPath()); }
    void Serve(FakeSmtpServer& server) { Window.Edits[TSendEdit::sle_port] = std::to_string(server.Port()); }
    // Loads an address list and a heading file as the window's choosers would.
    void LoadList(SendDriver& driver, std::initializer_list<const char*> lines) {
        TStringList& list = driver.EnsureAddressList();
        list.Clear();
        for (auto l : lines) list.Add(l);
        Window.Edits[TSendEdit::sle_to] = Path("list.txt");
    }
    // The texts of the log's entries: each entry is a time stamp line, then its text up to the
    // next stamp line. Every line ends with CR LF. The entries that open and close every send are
    // left out unless asked for.
    std::vector<std::string> LogTexts(bool withStartAndEnd = false) const {
        std::vector<std::string> out;
        const std::string log = Log();
        for (size_t pos = 0; pos < log.size();) {
            size_t end = log.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "unended line at " << pos;
            if (end == std::string::npos) break;
            const std::string line = log.substr(pos, end - pos);
            if (IsLogStamp(line)) {
                out.emplace_back();
            } else {
                EXPECT_FALSE(out.empty()) << "text before the first stamp: " << line;
                if (out.empty()) out.emplace_back();
                out.back() += line + "\r\n";
            }
            pos = end + 2;
        }
        if (!withStartAndEnd)
            std::erase_if(out, [](const std::string& text) {
                return text.starts_with("开始发送：") || text.starts_with("发送结束：");
            });
        return out;
    }

    FakeSendWindow Window;
    QTemporaryDir FDir;
};

// Like a real server, answers DATA with 503 when the message's recipients were refused.
void AnswerDataWith503AfterARefusedRecipient(SendDriver& driver, FakeSmtpServer& server) {
    driver.Smtp1->OnRecipientNotFound = [&driver, &server](const std::string& r) {
        driver.Smtp1RecipientNotFound(r);
        server.Replies()["DATA"] = "503 no valid recipients\r\n";
    };
    driver.Smtp1->OnSendStart = [&driver, &server](TObject*) {
        driver.Smtp1SendStart();
        server.Replies().erase("DATA");
    };
}

// The body of a message as received: what follows the header block and its extra empty line.
std::string BodyOf(const std::string& message) {
    const size_t end = message.find("\r\n\r\n\r\n");
    return end == std::string::npos ? std::string("<no header end>") : message.substr(end + 6);
}

} // namespace

// Without pacing each message takes the next entry's envelope with it. That envelope declares
// 8-bit text exactly where the entry's own message will: when its heading section or the memo has
// 8-bit bytes and neither has a line too long for the wire. Any other guess would cost a new
// connection at that entry.
TEST_F(SendDriverTest, EachEntrysEnvelopeGoesAheadAsItsMessageWillNeedIt) {
    const std::string wide = "\xe4\xbd\xa0\xe5\xa5\xbd";
    const std::string overlong(1000, 'x');
    struct Case {
        std::string memo;
        std::vector<bool> eightBit; // per entry
    };
    const std::vector<Case> cases = {
        {"Body", {false, true, false, false}},
        {"Body " + wide, {true, true, true, false}},
        {"Body " + wide + "\r\n" + overlong, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server({{"EHLO", "250-hi\r\n250-8BITMIME\r\n250 PIPELINING\r\n"}});
        Serve(server);
        SendDriver driver(Window);
        LoadList(driver, {"a1@x", "a2@x", "a3@x", "a4@x"});
        TStringList& heading = driver.EnsureHeadingList();
        for (const std::string& l : {std::string("A"), std::string("---"), wide, std::string("---"), std::string("C"),
                                     std::string("---"), wide, overlong})
            heading.Add(l);
        Window.Edits[TSendEdit::mle_body] = c.memo;
        std::vector<std::string> writes;
        driver.Smtp1->ReportLevel = tlCalls;
        driver.Smtp1->OnStatus = [&](TObject*, const std::string& s) {
            if (s == "Sending Buffer" || s == "SendText") writes.push_back(s);
        };
        driver.cb_sendClick();
        ASSERT_EQ(server.Messages().size(), 4u) << c.memo;
        EXPECT_EQ(server.Peer().Connections(), 1) << c.memo;
        // EHLO, the first envelope on its own, each text with the next envelope behind it, QUIT.
        EXPECT_EQ(writes, (std::vector<std::string>{"Sending Buffer", "Sending Buffer", "SendText", "SendText",
                                                    "SendText", "SendText", "Sending Buffer"}))
            << c.memo;
        std::string mails;
        for (int i = 0; i < 4; ++i)
            mails += "MAIL FROM:<me@x.test>" + std::string(c.eightBit[static_cast<size_t>(i)] ? " BODY=8BITMIME" : "") +
                     "\r\n";
        std::string seen;
        const std::string received = server.Received();
        for (size_t p = received.find("MAIL FROM:"); p != std::string::npos; p = received.find("MAIL FROM:", p + 1))
            seen += received.substr(p, received.find("\r\n", p) + 2 - p);
        EXPECT_EQ(seen, mails) << c.memo;
    }
}

TEST_F(SendDriverTest, SingleAddressSendsTheMemoAsItIs) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"ignored@x"});
    Window.Edits[TSendEdit::sle_to] = "ann@y.test";
    Window.Edits[TSendEdit::mle_body] = "Hello\r\n.dot\r\n";
    driver.cb_sendClick();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyOf(server.Messages()[0]), "Hello\r\n..dot\r\n\r\n");
    EXPECT_NE(server.Received().find("RCPT TO:<ann@y.test>\r\n"), std::string::npos);
    EXPECT_EQ(server.Received().find("ignored"), std::string::npos);
    // Cleared first, whatever the send before it left there.
    EXPECT_EQ(Window.PanelHistory[1], (std::vector<std::string>{"", "已发送：0 / 1 失败：0", "已发送：1 / 1 失败：0"}));
    EXPECT_EQ(Window.Progress, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
    EXPECT_TRUE(Window.SendEnabled);
    EXPECT_EQ(driver.RecipientIndex, -1);
    EXPECT_TRUE(Window.Messages.empty());
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"ann@y.test\r\n OK\r\n"});
    // The charset is the code page's, not ASCII.
    EXPECT_NE(server.Messages()[0].find("charset=UTF-8"), std::string::npos);
}

TEST_F(SendDriverTest, ListModeGivesEveryEntryItsHeadingSection) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "  ", "a3@x", "a4@x", "a5@x"});
    TStringList& heading = driver.EnsureHeadingList();
    for (auto l : {"A", "---", "B", "---", "C"}) heading.Add(l);
    Window.Edits[TSendEdit::mle_body] = "Body";
    Window.Edits[TSendEdit::sle_cc] = "cc@x";
    driver.cb_sendClick();
    const std::vector<std::string> bodies = [&] {
        std::vector<std::string> out;
        for (const auto& m : server.Messages()) out.push_back(BodyOf(m));
        return out;
    }();
    // The blank line sends nothing and uses up section B.
    EXPECT_EQ(bodies, (std::vector<std::string>{"\r\nA\r\n\r\nBody\r\n", "\r\nC\r\n\r\nBody\r\n", "\r\n\r\nBody\r\n",
                                                "\r\n\r\nBody\r\n"}));
    EXPECT_EQ(Window.PanelHistory[1],
              (std::vector<std::string>{"", "已发送：0 / 4 失败：0", "已发送：1 / 4 失败：0", "已发送：2 / 4 失败：0",
                                        "已发送：3 / 4 失败：0", "已发送：4 / 4 失败：0"}));
    EXPECT_EQ(Window.Progress,
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    const std::string received = server.Received();
    for (auto a : {"a1@x", "a3@x", "a4@x", "a5@x"})
        EXPECT_NE(received.find(std::string("RCPT TO:<") + a + ">\r\nRCPT TO:<cc@x>\r\n"), std::string::npos) << a;
    EXPECT_EQ(driver.RecipientIndex, -1);
    EXPECT_EQ(LogTexts().size(), 4u);
}

TEST_F(SendDriverTest, HeadingSections) {
    SendDriver driver(Window);
    EXPECT_EQ(driver.HeadingSection(0), "");
    TStringList& heading = driver.EnsureHeadingList();
    for (auto l : {"Dear A", "line 2", "", "===", "B"}) heading.Add(l);
    // A section takes its first line whatever it holds: the "===" after the blank is section 1.
    EXPECT_EQ(driver.HeadingSection(0), "\r\nDear A\r\nline 2");
    EXPECT_EQ(driver.HeadingSection(1), "\r\n===\r\nB");
    EXPECT_EQ(driver.HeadingSection(2), "");
    EXPECT_EQ(driver.HeadingSection(-1), "");
    TStringList& one = driver.EnsureHeadingList();
    one.Clear();
    one.Add("only");
    one.Add("section");
    EXPECT_EQ(driver.HeadingSection(0), "\r\nonly\r\nsection");
    EXPECT_EQ(driver.HeadingSection(1), "");
}

TEST_F(SendDriverTest, LoginExchange) {
    struct Case {
        const char* authReply;
        std::string expected;
        const char* panel;
    };
    const Case cases[] = {
        {"334 VXNlcm5hbWU6\r\n", "auth login\r\ndXNlcg==\r\nc2VjcmV0\r\n", "服务器登录验证成功！"},
        {"502 no auth\r\n", "auth login\r\n", "连接服务器：127.0.0.1 成功！"},
    };
    for (const auto& c : cases) {
        FakeSmtpServer server({{"auth login", c.authReply}, {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"}, {"c2VjcmV0", "235 ok\r\n"}});
        Serve(server);
        Window.PanelHistory[2].clear();
        SendDriver driver(Window);
        Window.Edits[TSendEdit::sle_to] = "a@y";
        Window.Edits[TSendEdit::sle_user] = "user";
        Window.Edits[TSendEdit::sle_passwd] = "secret";
        driver.cb_sendClick();
        const std::string received = server.Received();
        EXPECT_EQ(received.substr(0, received.find("RSET")), "EHLO [127.0.0.1]\r\n" + c.expected) << c.authReply;
        EXPECT_NE(std::find(Window.PanelHistory[2].begin(), Window.PanelHistory[2].end(), c.panel),
                  Window.PanelHistory[2].end());
        EXPECT_EQ(Log().find("secret"), std::string::npos);
    }
}

// The mechanism follows the server's EHLO answer; a refused login ends the send at once and
// names the server's reply; "auth login" is the exchange where no mechanism is named.
TEST_F(SendDriverTest, LoginByMechanismOnOffer) {
    const struct {
        const char* name;
        const char* ehlo;
        const char* authReply; // to the command that starts the exchange
        const char* lastReply; // to the password (or to PLAIN's one line)
        std::string login;     // what the client says from the login to the first RSET
        const char* failure;   // nullptr: the message goes out
    } rows[] = {
        {"PLAIN offered", "250-x\r\n250 AUTH LOGIN PLAIN\r\n", "235 ok\r\n", "", "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n",
         nullptr},
        {"LOGIN only", "250-x\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "235 ok\r\n",
         "AUTH LOGIN\r\ndXNlcg==\r\nc2VjcmV0\r\n", nullptr},
        {"no AUTH line", "250 x\r\n", "334 VXNlcm5hbWU6\r\n", "235 ok\r\n", "auth login\r\ndXNlcg==\r\nc2VjcmV0\r\n",
         nullptr},
        {"PLAIN refused", "250-x\r\n250 AUTH PLAIN\r\n", "535 5.7.8 Authentication credentials invalid\r\n", "",
         "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", "登录失败：535 5.7.8 Authentication credentials invalid"},
        {"LOGIN password refused", "250-x\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "535 bad password\r\n",
         "AUTH LOGIN\r\ndXNlcg==\r\nc2VjcmV0\r\n", "登录失败：535 bad password"},
        {"old exchange refused", "250 x\r\n", "334 VXNlcm5hbWU6\r\n", "535 no\r\n",
         "auth login\r\ndXNlcg==\r\nc2VjcmV0\r\n", "登录失败：535 no"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSmtpServer server({{"EHLO [127.0.0.1]", row.ehlo},
                               {"AUTH", row.authReply},
                               {"auth login", row.authReply},
                               {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"},
                               {"c2VjcmV0", row.lastReply}});
        Serve(server);
        Window.Messages.clear();
        Window.PanelHistory[2].clear();
        ASSERT_TRUE(QFile::remove(QString::fromStdString(LogPath())) || !QFile::exists(QString::fromStdString(LogPath())));
        SendDriver driver(Window);
        // Every row sends the same list anew.
        driver.Journaling = false;
        LoadList(driver, {"a1@x", "a2@x", "a3@x"});
        Window.Edits[TSendEdit::sle_user] = "user";
        Window.Edits[TSendEdit::sle_passwd] = "secret";
        driver.cb_sendClick();
        const std::string received = server.Received();
        EXPECT_EQ(received.substr(0, received.find("RSET") == std::string::npos ? received.find("QUIT") : received.find("RSET")),
                  "EHLO [127.0.0.1]\r\n" + row.login);
        if (!row.failure) {
            EXPECT_EQ(server.Messages().size(), 3u);
            EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
            continue;
        }
        // Ended at once: no recipient tried, nothing counted, one connection, the reason named
        // in the status bar, a message box and the log.
        EXPECT_EQ(server.Peer().Connections(), 1);
        EXPECT_EQ(received.find("RCPT"), std::string::npos);
        EXPECT_EQ(received.find("MAIL"), std::string::npos);
        // The end text of the send names the reason.
        EXPECT_TRUE(Window.Panels[2].ends_with(row.failure)) << Window.Panels[2];
        EXPECT_NE(std::find(Window.PanelHistory[2].begin(), Window.PanelHistory[2].end(), row.failure),
                  Window.PanelHistory[2].end());
        EXPECT_EQ(Window.Messages, std::vector<std::string>{row.failure});
        const std::string reply = std::string(row.failure).substr(std::string("登录失败：").size());
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Connect Error,Reply Number is 535,refused: " + reply + "\r\n",
                                                        std::string(row.failure) + "\r\n"}));
        EXPECT_EQ(Log().find("secret"), std::string::npos);
        EXPECT_TRUE(Window.SendEnabled);
        EXPECT_FALSE(driver.Smtp1->Connected);
    }
}

// A login put off for now (4xx) is a failed connection: closed, logged, and tried again later.
TEST_F(SendDriverTest, LoginPutOffIsRetriedAsAConnectionFailure) {
    auto first = std::make_unique<FakeSmtpServer>(FakeSmtpServer::Table{{"EHLO [127.0.0.1]", "250-x\r\n250 AUTH PLAIN\r\n"}});
    Serve(*first);
    FakeSmtpServer second({{"EHLO [127.0.0.1]", "250-x\r\n250 AUTH PLAIN\r\n"}, {"AUTH", "454 4.7.0 Temporary authentication failure\r\n"}});
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x"});
    Window.Edits[TSendEdit::sle_user] = "user";
    Window.Edits[TSendEdit::sle_passwd] = "secret";
    int delivered = 0;
    driver.Smtp1->OnSuccess = [&](TObject*) {
        driver.Smtp1Success();
        if (++delivered != 1) return;
        // The first server goes away; the second puts the first login off, then takes it.
        QTimer::singleShot(0, [&] {
            first.reset();
            driver.Smtp1->Port = second.Port();
        });
    };
    driver.Smtp1->OnDisconnect = [&](TObject*) {
        driver.Smtp1Disconnect();
        if (second.Peer().Connections() > 0) second.Replies()["AUTH"] = "235 ok\r\n";
    };
    driver.cb_sendClick();
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(second.Messages().size(), 2u);
    EXPECT_GE(second.Peer().Connections(), 2);
    // The put-off connection was closed politely and carried no recipient.
    EXPECT_EQ(second.Received(0), "EHLO [127.0.0.1]\r\nAUTH PLAIN AHVzZXIAc2VjcmV0\r\nQUIT\r\n");
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Connect Error,Reply Number is 454,refused: 454 4.7.0 Temporary authentication failure\r\n"),
              texts.end());
    EXPECT_TRUE(Window.Messages.empty());
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
}

TEST_F(SendDriverTest, EncodeBase64Lengths) {
    const std::pair<std::string, std::string> cases[] = {
        {"abcd", "YWJjZA=="}, {"abcde", "YWJjZGU="}, {"abcdef", "YWJjZGVm"}, {"", ""},
        {std::string("\xff\x00\x80", 3), "/wCA"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(SendDriver::EncodeBase64(in), out);
    // Longer than the 45 bytes a 64-byte buffer takes: encoded whole, never cut.
    EXPECT_EQ(SendDriver::EncodeBase64(std::string(60, 'a')).size(), 80u);
}

TEST_F(SendDriverTest, LogEntriesOfEachOutcome) {
    FakeSmtpServer server({{"RCPT TO:<bad@y>", "550 no such user\r\n"}, {".", "554 rejected\r\n"}});
    Serve(server);
    SendDriver driver(Window);
    Window.Edits[TSendEdit::sle_to] = "bad@y";
    driver.cb_sendClick();
    // The recipient's refusal is the reason: no DATA follows it.
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"bad@y not found\r\n",
                                        "bad@y\r\nSend Failed,Reply Number is 550,recipient refused: 550 no such user\r\n"}));
    EXPECT_EQ(server.Received().find("DATA"), std::string::npos);
    const std::string log = Log();
    // Each entry: the stamp line, the text, CR LF; nothing else. The send's first entry opens it.
    EXPECT_EQ(log.substr(log.find("\r\n") + 2, 15), "开始发送：");
    EXPECT_EQ(LogTexts(true).back(), "发送结束：发送结束：成功 0 封，失败 1 封\r\n已发送：0 / 1 失败：1\r\n");
    // Nothing was delivered, and the end of the send says so.
    EXPECT_EQ(Window.Panels[2], "发送结束：成功 0 封，失败 1 封");
}

// The log stays open through a send, yet every entry is in the file as soon as it happens, and a
// log file chosen anew during the send takes the entries from then on.
TEST_F(SendDriverTest, EveryLogEntryIsInTheFileAtOnceAndANewLogFileTakesTheRest) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x"});
    const std::string second = Path("second.log");
    std::vector<std::string> seen;
    driver.OnOutcome = [&](const TSendAttempt&) {
        seen.push_back(FileBytes(LogPath()));
        if (seen.size() == 1) Window.Edits[TSendEdit::sle_logfile] = second;
    };
    driver.cb_sendClick();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].ends_with("\r\na1@x\r\n OK\r\n")) << seen[0];
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"a1@x\r\n OK\r\n"});
    const std::string rest = FileBytes(second);
    EXPECT_NE(rest.find("\r\na2@x\r\n OK\r\n"), std::string::npos) << rest;
    EXPECT_NE(rest.find("\r\na3@x\r\n OK\r\n"), std::string::npos) << rest;
}

TEST_F(SendDriverTest, ARefusedRecipientIsLoggedWithItsOwnReplyAndTheSendMovesOn) {
    FakeSmtpServer server({{"RCPT TO:<a1@x>", "550 unknown\r\n"}});
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x"});
    AnswerDataWith503AfterARefusedRecipient(driver, server);
    driver.cb_sendClick();
    // The panel shows the refusal before the log has it; the send moves on after one refusal,
    // which carries the reply to RCPT.
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"a1@x not found\r\n",
                                        "a1@x\r\nSend Failed,Reply Number is 550,recipient refused: 550 unknown\r\n",
                                        "a2@x\r\n OK\r\n"}));
    const auto& panel = Window.PanelHistory[2];
    EXPECT_NE(std::find(panel.begin(), panel.end(), "邮件接收人：a1@x 无效！"), panel.end());
}

TEST_F(SendDriverTest, PermanentRefusalIsGivenUpAfterThreeTriesAndThreeGivenUpStopTheSend) {
    FakeSmtpServer server({{"MAIL", "554 sender refused\r\n"}});
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x", "a4@x"});
    driver.cb_sendClick();
    std::vector<std::string> expected;
    for (auto a : {"a1@x", "a2@x", "a3@x"})
        for (int i = 0; i < 3; ++i)
            expected.push_back(std::string(a) + "\r\nSend Failed,Reply Number is 554,refused: 554 sender refused\r\n");
    // The stop is in the log too: the entries after it were never tried.
    expected.push_back("连续3个收件人被服务器拒绝，发送已停止，请检查登录用户、口令和回复邮箱！\r\n");
    EXPECT_EQ(LogTexts(), expected);
    EXPECT_EQ(server.Received().find("a4@x"), std::string::npos);
    EXPECT_NE(Window.Panels[2].find("发送已停止"), std::string::npos) << Window.Panels[2];
    EXPECT_TRUE(Window.SendEnabled);
    EXPECT_EQ(driver.RecipientIndex, -1);
    EXPECT_NE(server.Received().rfind("QUIT\r\n"), std::string::npos);
}

TEST_F(SendDriverTest, AnEntryMovedOnBy503BreaksTheRowOfGivenUpEntries) {
    FakeSmtpServer server({{".", "554 rejected\r\n"}, {"RCPT TO:<a2@x>", "250 ok\r\n"}});
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x", "a4@x", "a5@x", "a6@x"});
    // a2's message is refused with 503 to its final ".".
    driver.Smtp1->OnSendStart = [&driver, &server](TObject*) {
        driver.Smtp1SendStart();
        if (driver.RecipientIndex == 1)
            server.Replies()["."] = "503 no valid recipients\r\n";
        else
            server.Replies()["."] = "554 rejected\r\n";
    };
    driver.cb_sendClick();
    std::vector<std::string> failed;
    for (const auto& text : LogTexts())
        if (text.find("Send Failed") != std::string::npos) failed.push_back(text.substr(0, 4));
    // a1 given up; a2 refused with 503 and moved on; a3, a4 and a5 given up: three in a row.
    EXPECT_EQ(failed, (std::vector<std::string>{"a1@x", "a1@x", "a1@x", "a2@x", "a3@x", "a3@x", "a3@x", "a4@x",
                                                "a4@x", "a4@x", "a5@x", "a5@x", "a5@x"}));
    // (A Message-ID's random part may end in "a6": only the command counts.)
    EXPECT_EQ(server.Received().find("RCPT TO:<a6@x>"), std::string::npos);
    EXPECT_NE(Window.Panels[2].find("发送已停止"), std::string::npos);
}

TEST_F(SendDriverTest, PermanentRefusalCountStartsAfreshForEveryEntry) {
    FakeSmtpServer server({{"RCPT TO:<a1@x>", "250 ok\r\n"}});
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x"});
    // a1 fails twice with 554, then gets through; a2 goes at once.
    int refusals = 0;
    server.Replies()["."] = "554 later\r\n";
    driver.Smtp1->OnFailure = [&](TObject*) {
        driver.Smtp1Failure();
        if (++refusals == 2) server.Replies().erase(".");
    };
    driver.cb_sendClick();
    EXPECT_EQ(server.Messages().size(), 4u);
    const auto texts = LogTexts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[4], "a1@x\r\n OK\r\n");
    EXPECT_EQ(texts[5], "a2@x\r\n OK\r\n");
}

TEST_F(SendDriverTest, MessageFaultEndsTheSendWithAMessageInsteadOfRetrying) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x"});
    Window.Attachments = {Path("missing.bin")};
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages, std::vector<std::string>{"邮件无法发送：Cannot open file " + Path("missing.bin")});
    EXPECT_EQ(Window.Panels[2], Window.Messages[0]);
    // The entry names the failure itself, not the number of the last reply (the login's).
    EXPECT_EQ(LogTexts(),
              std::vector<std::string>{"a1@x\r\nSend Failed,Reply Number is 0,Cannot open file " + Path("missing.bin") + "\r\n"});
    EXPECT_EQ(server.Messages().size(), 0u);
    EXPECT_TRUE(Window.SendEnabled);

    // The first-run reply address is empty: "Incomplete Header", once.
    Window.Attachments.clear();
    Window.Edits[TSendEdit::sle_from] = "";
    Window.Messages.clear();
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages, std::vector<std::string>{"邮件无法发送：Incomplete Header"});
    EXPECT_EQ(Window.Panels[2], "邮件无法发送：Incomplete Header");
}

TEST_F(SendDriverTest, InputChecks) {
    SendDriver driver(Window);
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages, std::vector<std::string>{"请输入收件人地址!"});
    EXPECT_EQ(Window.Focus, std::vector<TSendEdit>{TSendEdit::sle_to});
    Window.Edits[TSendEdit::sle_to] = "a@y";
    Window.Edits[TSendEdit::sle_server] = " ";
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages.back(), "请输入邮件服务器!");
    EXPECT_EQ(Window.Focus.back(), TSendEdit::sle_server);
    Window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    Window.Edits[TSendEdit::sle_timeout] = "abc";
    try {
        driver.cb_sendClick();
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
    EXPECT_TRUE(Window.SendEnabled);
    Window.Edits[TSendEdit::sle_timeout] = "2500.9";
    Window.Edits[TSendEdit::sle_port] = "2x";
    EXPECT_THROW(driver.cb_sendClick(), EConvertError);
    EXPECT_EQ(driver.Smtp1->TimeOut, 2500);
    EXPECT_TRUE(Window.SendEnabled);
}

TEST_F(SendDriverTest, FirstConnectionRefusedWith551MovesTheListOn) {
    // The number is the greeting's own (it was once the QUIT reply's).
    FakeSmtpServer server({{"QUIT", "221 bye\r\n"}}, "551 go away\r\n");
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x"});
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages, std::vector<std::string>{"连接服务器：127.0.0.1 失败，请稍后重试！"});
    EXPECT_EQ(driver.RecipientIndex, 0);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Connect Error,Reply Number is 551,refused: 551 go away\r\n"});
    EXPECT_TRUE(Window.SendEnabled);
}

TEST_F(SendDriverTest, StopDuringAListSend) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x", "a4@x", "a5@x"});
    // Stop is clicked while the second message is under way.
    int starts = 0;
    driver.Smtp1->OnSendStart = [&](TObject*) {
        driver.Smtp1SendStart();
        if (++starts == 2) QTimer::singleShot(0, [&] { driver.cb_stopClick(); });
    };
    driver.cb_sendClick();
    EXPECT_EQ(starts, 2);
    EXPECT_LE(server.Messages().size(), 2u);
    EXPECT_EQ(server.Received().find("RCPT TO:<a3@x>"), std::string::npos);
    EXPECT_EQ(Window.Panels[2], "邮件发送被用户中断!");
    EXPECT_TRUE(Window.SendEnabled);
    EXPECT_EQ(driver.RecipientIndex, -1);
    EXPECT_FALSE(driver.Smtp1->Connected);
    EXPECT_FALSE(driver.Sending());
    // Stop while idle only says so.
    Window.Panels[2].clear();
    driver.cb_stopClick();
    EXPECT_EQ(Window.Panels[2], "邮件发送被用户中断!");
}

TEST_F(SendDriverTest, StopWhileConnectingEndsTheAttempt) {
    SilentListener silent;
    Window.Edits[TSendEdit::sle_port] = std::to_string(silent.Port());
    Window.Edits[TSendEdit::sle_timeout] = "60000";
    Window.Edits[TSendEdit::sle_to] = "a@y";
    SendDriver driver(Window);
    bool watchdog = false;
    QTimer::singleShot(200, [&] { driver.cb_stopClick(); });
    // The watchdog dies with the test: fired later, it would reach into a driver long gone.
    QTimer watchdogTimer;
    watchdogTimer.setSingleShot(true);
    QObject::connect(&watchdogTimer, &QTimer::timeout, [&] {
        watchdog = true;
        driver.Smtp1->Abort();
    });
    watchdogTimer.start(15000);
    driver.cb_sendClick();
    EXPECT_FALSE(watchdog);
    EXPECT_TRUE(Window.Messages.empty()); // a stop is no connection failure to report
    EXPECT_EQ(Window.Panels[2], "邮件发送被用户中断!");
    EXPECT_TRUE(Window.SendEnabled);
    EXPECT_FALSE(driver.Sending());
}

TEST_F(SendDriverTest, EmptyListEndsAtOnce) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    Window.Edits[TSendEdit::sle_to] = Path("nothing-loaded.txt");
    driver.cb_sendClick();
    EXPECT_EQ(server.Messages().size(), 0u);
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
    LoadList(driver, {});
    driver.cb_sendClick();
    EXPECT_EQ(server.Messages().size(), 0u);
}

TEST_F(SendDriverTest, ServerGoingAwayMidListIsWaitedForWithGrowingPausesAndLoggedOnce) {
    auto server = std::make_unique<FakeSmtpServer>();
    Serve(*server);
    std::unique_ptr<FakeSmtpServer> second;
    SendDriver driver(Window);
    driver.ReconnectFirstWaitMs = 200;
    LoadList(driver, {"a1@x", "a2@x", "a3@x", "a4@x"});
    int delivered = 0;
    driver.Smtp1->OnSuccess = [&](TObject*) {
        driver.Smtp1Success();
        if (++delivered != 2) return;
        // The server goes away after the second message and comes back 1.2 s later elsewhere.
        QTimer::singleShot(0, [&] { server.reset(); });
        QTimer::singleShot(1200, [&] {
            second = std::make_unique<FakeSmtpServer>();
            driver.Smtp1->Port = second->Port();
        });
    };
    // A caller without a status bar hears of the outage once where it begins and once where it ends.
    std::vector<std::string> told;
    driver.OnOutage = [&](const std::string& cause, int waitMs, int retry) {
        told.push_back("lost: " + cause + " " + std::to_string(waitMs) + " " + std::to_string(retry));
    };
    driver.OnOutageOver = [&](int retries) { told.push_back("back after " + std::to_string(retries)); };
    driver.cb_sendClick();
    ASSERT_TRUE(second);
    EXPECT_EQ(delivered, 4);
    ASSERT_EQ(told.size(), 2u);
    // The cause is the failure of the attempt, whatever the system called it.
    EXPECT_EQ(told[0].rfind("lost: ", 0), 0u) << told[0];
    EXPECT_GT(told[0].size(), std::string("lost:  200 1").size()) << told[0];
    EXPECT_TRUE(told[0].ends_with(" 200 1")) << told[0];
    EXPECT_EQ(told[1].rfind("back after ", 0), 0u) << told[1];
    // The outage is logged where it begins and where it ends, not at every attempt: attempts
    // after 0.2, 0.6 and 1.4 s (the last one answered when the machine keeps time).
    int connectErrors = 0;
    std::vector<std::string> recovered;
    for (const auto& text : LogTexts()) {
        connectErrors += text.rfind("Connect Error", 0) == 0 ? 1 : 0;
        if (text.find("次重试后恢复连接") != std::string::npos) recovered.push_back(text);
    }
    EXPECT_EQ(connectErrors, 1);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].rfind("服务器：127.0.0.1 经过 ", 0), 0u) << recovered[0];
    EXPECT_NE(recovered[0].find(" 次重试后恢复连接\r\n"), std::string::npos) << recovered[0];
    const auto& panel = Window.PanelHistory[2];
    for (int retry : {1, 2, 3})
        EXPECT_NE(std::find(panel.begin(), panel.end(), "服务器无法连接，1 秒后第 " + std::to_string(retry) + " 次重试"),
                  panel.end())
            << retry;
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
    EXPECT_EQ(second->Messages().size(), 2u);
    EXPECT_NE(second->Received().find("RCPT TO:<a3@x>"), std::string::npos);
}

// A server gone for longer than the send may wait ends the send: the entries waiting for it are
// given up (in the log, and for a resume, which sends them again), and nothing else is tried.
TEST_F(SendDriverTest, AnOutageLongerThanAllowedGivesTheSendUp) {
    auto server = std::make_unique<FakeSmtpServer>();
    Serve(*server);
    SendDriver driver(Window);
    driver.ReconnectFirstWaitMs = 100;
    driver.GiveUpAfterMs = 700;
    driver.RetryFirstWaitMs = 50;
    LoadList(driver, {"a1@x", "a2@x", "a3@x"});
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) {
        static const char* const names[] = {"delivered", "refused", "deferred", "unknown",
                                            "skipped",   "given-up", "message fault", "stopped"};
        outcomes.push_back(driver.AddressList->Strings(a.Index) + " " + names[static_cast<int>(a.Outcome)]);
    };
    driver.Smtp1->OnSendStart = [&](TObject*) {
        driver.Smtp1SendStart();
        // The server goes away for good while the second message is under way.
        if (driver.RecipientIndex == 1) QTimer::singleShot(0, [&] { server.reset(); });
    };
    QElapsedTimer clock;
    clock.start();
    driver.cb_sendClick();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(driver.GaveUp());
    ASSERT_GE(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.front(), "a1@x delivered");
    EXPECT_EQ(outcomes.back(), "a2@x given-up");
    for (const auto& o : outcomes) EXPECT_EQ(o.find("a3@x"), std::string::npos) << o;
    const std::vector<std::string> log = LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("a2@x\r\nGiven up after "), std::string::npos) << log.back();
    bool said = false;
    for (const auto& text : log) said = said || text.find("无法连接，发送已放弃") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(Window.Messages.size(), 1u);
    EXPECT_TRUE(Window.SendEnabled);
}

// A message beyond the limit the server names can go to nobody: the send ends at once, saying
// so once, before a command of it went out; the encoded attachments are given back.
TEST_F(SendDriverTest, AMessageBeyondTheServersLimitEndsTheSendSayingSoOnce) {
    FakeSmtpServer server({{"EHLO", "250-hi\r\n250 SIZE 2000\r\n"}});
    Serve(server);
    const std::string attachment = Path("big.bin");
    {
        QFile file(QString::fromStdString(attachment));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'x'));
    }
    Window.Attachments = {attachment};
    SendDriver driver(Window);
    LoadList(driver, {"a1@x", "a2@x", "a3@x"});
    driver.cb_sendClick();
    EXPECT_EQ(Window.Messages, std::vector<std::string>{"邮件无法发送：邮件过大：服务器最多接受 2000 字节"});
    EXPECT_EQ(server.Received().find("MAIL"), std::string::npos) << server.Received();
    EXPECT_EQ(driver.MessageFault(), "邮件过大：服务器最多接受 2000 字节");
    EXPECT_LT(driver.Smtp1->HeldBytes(), 64u);
}

TEST_F(SendDriverTest, EveryMessageCarriesTheMomentItWentOutAsItsDate) {
    FakeSmtpServer server;
    Serve(server);
    SendDriver driver(Window);
    LoadList(driver, {"a@y.test", "b@y.test"});
    Window.Edits[TSendEdit::mle_body] = "Hello";
    const std::time_t before = std::time(nullptr);
    driver.cb_sendClick();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(server.Messages().size(), 2u);
    for (const std::string& message : server.Messages()) {
        const size_t at = message.find("\r\nDate: ");
        ASSERT_NE(at, std::string::npos) << message;
        const std::string date = message.substr(at + 8, message.find("\r\n", at + 8) - at - 8);
        bool matches = false;
        for (std::time_t t = before; t <= after && !matches; ++t) matches = date == MailDateText(t);
        EXPECT_TRUE(matches) << date;
    }
}
