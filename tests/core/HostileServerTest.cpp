// The send driver against servers that misbehave, one way per row: what each recipient's
// attempts end in, what the log names as the cause, how many copies the server received (never
// more than one per recipient), and that the send ends within a bound.
#include "core/SendDriver.h"
#include "smtp/NMsmtp.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/FakeSmtpServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace {

const char* NameOf(TSendOutcome o) {
    switch (o) {
    case TSendOutcome::Delivered: return "delivered";
    case TSendOutcome::Refused: return "refused";
    case TSendOutcome::Deferred: return "deferred";
    case TSendOutcome::Unknown: return "unknown";
    case TSendOutcome::Skipped: return "skipped";
    case TSendOutcome::GivenUp: return "given up";
    case TSendOutcome::MessageFault: return "message fault";
    case TSendOutcome::Stopped: return "stopped";
    case TSendOutcome::Suppressed: return "suppressed";
    }
    return "?";
}

// Whether the servers of a test offer PIPELINING in their answer to EHLO (the client then writes
// each envelope in one go, and the text with its final line in one more).
bool OfferPipelining = false;

std::string EhloAnswer() {
    return OfferPipelining ? "250-hi\r\n250 PIPELINING\r\n" : "250 hi\r\n";
}

// A well-behaved SMTP responder for one connection: 250 to everything, 354 to DATA, the message
// taken up to ".", 221 to QUIT.
PeerScript::Responder WellBehaved() {
    auto inData = std::make_shared<bool>(false);
    return [inData](const std::string& line) -> std::string {
        if (!*inData && line.rfind("EHLO ", 0) == 0) return EhloAnswer();
        if (*inData) {
            if (line != ".") return {};
            *inData = false;
            return "250 queued\r\n";
        }
        if (line == "DATA") {
            *inData = true;
            return "354 go ahead\r\n";
        }
        if (line == "QUIT") return "221 bye\r\n";
        if (line.rfind("auth", 0) == 0) return "502 no auth here\r\n";
        return "250 OK\r\n";
    };
}

// The well-behaved steps of one connection up to the point where a row misbehaves.
PeerScript& Greet(PeerScript& s) {
    return s.Send("220 hi\r\n").ExpectAnyLine().Send(EhloAnswer());
}
PeerScript& Envelope(PeerScript& s) {
    return s.ExpectLine("RSET").Send("250 ok\r\n").ExpectAnyLine().Send("250 ok\r\n").ExpectAnyLine().Send(
        "250 ok\r\n").ExpectLine("DATA").Send("354 go\r\n");
}
PeerScript& Text(PeerScript& s) {
    return Envelope(Greet(s)).ExpectUntil("\r\n.\r\n");
}

// How many complete copies (text up to its ".") each recipient's transactions carried.
std::map<std::string, int> Copies(const ScriptedPeer& peer) {
    std::map<std::string, int> copies;
    for (int c = 0; c < peer.Connections(); ++c) {
        std::istringstream in(peer.Received(c));
        std::string line, rcpt;
        bool inData = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (inData) {
                if (line == ".") {
                    ++copies[rcpt];
                    inData = false;
                }
            } else if (line.rfind("RCPT TO:<", 0) == 0) {
                rcpt = line.substr(9, line.size() - 10);
            } else if (line == "DATA") {
                inData = true;
            }
        }
    }
    return copies;
}

// A window pointed at a server on this machine, logging into dir, in list mode.
void PointAt(FakeSendWindow& window, uint16_t port, const QTemporaryDir& dir) {
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(port);
    window.Edits[TSendEdit::sle_from] = "me@x.test";
    window.Edits[TSendEdit::sle_logfile] = dir.path().toStdString() + "/send.log";
    window.Edits[TSendEdit::sle_to] = dir.path().toStdString() + "/list.txt";
}

// A list send of the given addresses from window, pointed at port, logging into dir, with
// timeout milliseconds for each wait and "Hello" as the memo.
std::unique_ptr<SendDriver> ListSend(FakeSendWindow& window, uint16_t port, const QTemporaryDir& dir,
                                     const char* timeout, std::initializer_list<const char*> addresses) {
    PointAt(window, port, dir);
    window.Edits[TSendEdit::sle_timeout] = timeout;
    window.Edits[TSendEdit::mle_body] = "Hello";
    auto driver = std::make_unique<SendDriver>(window);
    for (const char* a : addresses) driver->EnsureAddressList().Add(a);
    return driver;
}

struct Row {
    const char* misbehaviour;
    std::function<void(PeerScript&)> first; // what the first connection plays
    std::string a1, a2;                     // the outcomes of each recipient's attempts, in order
    const char* cause;                      // named in the log
    int copiesA1, copiesA2;
};

// Each row played by a server that takes one command at a time, and by one that offers
// PIPELINING: the outcomes, causes and copies are the same.
class HostileServerRows : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { OfferPipelining = GetParam(); }
    void TearDown() override { OfferPipelining = false; }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(HostileServer, HostileServerRows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipelined" : "OneAtATime"; });

TEST_P(HostileServerRows, EveryMisbehaviourEndsInItsOutcomeWithAtMostOneCopy) {
    const std::string pieces = [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "250-x\r\n";
        return s;
    }();
    const std::string longReply = [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "250-line\r\n";
        return s + "250 end\r\n";
    }();
    const std::vector<Row> rows = {
        {"well-behaved", [](PeerScript& s) { Greet(s).RespondToLines(WellBehaved()); }, "delivered", "delivered",
         nullptr, 1, 1},
        // The server takes DATA and resets at once: the text cannot have reached it.
        {"reset in the middle of DATA", [](PeerScript& s) { Envelope(Greet(s)).Reset(); }, "deferred delivered",
         "delivered", "connection reset", 1, 1},
        {"closed after the text, no reply", [](PeerScript& s) { Text(s).Close(); }, "unknown", "delivered",
         "closed by server", 1, 1},
        {"reset after the text, no reply", [](PeerScript& s) { Text(s).Reset(); }, "unknown", "delivered",
         "connection reset", 1, 1},
        {"silence after the text", [](PeerScript& s) { Text(s); }, "unknown", "delivered", "time-out", 1, 1},
        {"\"abc\" to the text", [](PeerScript& s) { Text(s).Send("abc\r\n"); }, "unknown", "delivered",
         "protocol error", 1, 1},
        {"\"2\" to the text", [](PeerScript& s) { Text(s).Send("2\r\n"); }, "unknown", "delivered",
         "protocol error", 1, 1},
        {"empty line to the text", [](PeerScript& s) { Text(s).Send("\r\n"); }, "unknown", "delivered",
         "protocol error", 1, 1},
        {"binary to the text", [](PeerScript& s) { Text(s).Send(std::string("\0\xff\r\n", 4)); }, "unknown",
         "delivered", "protocol error", 1, 1},
        {"\"-1 no\" to the text", [](PeerScript& s) { Text(s).Send("-1 no\r\n"); }, "unknown", "delivered",
         "protocol error", 1, 1},
        {"overlong reply to the text", [longReply](PeerScript& s) { Text(s).Send(longReply); }, "unknown",
         "delivered", "protocol error", 1, 1},
        {"legal two-line reply to MAIL FROM",
         [](PeerScript& s) {
             Greet(s).ExpectLine("RSET").Send("250 ok\r\n").ExpectAnyLine().Send("250-sender\r\n250 ok\r\n");
             s.RespondToLines(WellBehaved());
         },
         "delivered", "delivered", nullptr, 1, 1},
        // The recipient's own refusal is the answer: no DATA after it (one at a time), and not
        // asked again.
        {"554 to every recipient",
         [](PeerScript& s) {
             Greet(s).ExpectLine("RSET").Send("250 ok\r\n").ExpectAnyLine().Send("250 ok\r\n").ExpectAnyLine().Send(
                 "554 no\r\n");
             s.RespondToLines(WellBehaved());
         },
         "refused", "delivered", "recipient refused", 0, 1},
        {"endless \"250-x\" to MAIL FROM",
         [pieces](PeerScript& s) {
             Greet(s).ExpectLine("RSET").Send("250 ok\r\n").ExpectAnyLine().SendPieces(pieces, 7, 40);
         },
         "deferred delivered", "delivered", "time-out", 1, 1},
        // Where the next envelope went behind the ".", its replies are read out of step: the
        // second message gets no go-ahead, and its text never goes on that connection.
        {"the reply to the text given twice",
         [](PeerScript& s) { Text(s).Send("250 queued\r\n250 queued\r\n").RespondToLines(WellBehaved()); },
         "delivered", "deferred delivered", "protocol error", 1, 1},
        {"one unsolicited line after the greeting",
         [](PeerScript& s) { s.Send("220 hi\r\n250 unasked\r\n").RespondToLines(WellBehaved()); }, "", "",
         "protocol error", 0, 0},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        const std::string log = dir.path().toStdString() + "/send.log";
        ScriptedPeer peer;
        row.first(peer.Script(0));
        for (int c = 1; c < 8; ++c) peer.Script(c).Send("220 again\r\n").RespondToLines(WellBehaved());
        FakeSendWindow window;
        // Long enough for a loaded machine, short enough for the rows that wait it out.
        const std::unique_ptr<SendDriver> sender = ListSend(window, peer.Port(), dir, "1500", {"a1@x", "a2@x"});
        SendDriver& driver = *sender;
        driver.RetryFirstWaitMs = 20;
        std::map<int, std::string> outcomes;
        driver.OnOutcome = [&](const TSendAttempt& a) {
            std::string& seq = outcomes[a.Index];
            seq += seq.empty() ? "" : " ";
            seq += NameOf(a.Outcome);
        };
        bool watchdog = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            watchdog = true;
            driver.cb_stopClick();
        });
        guard.start(30000);
        QElapsedTimer clock;
        clock.start();
        driver.cb_sendClick();
        EXPECT_FALSE(watchdog) << row.misbehaviour;
        EXPECT_LT(clock.elapsed(), 20000) << row.misbehaviour;
        EXPECT_EQ(outcomes[0], row.a1) << row.misbehaviour;
        EXPECT_EQ(outcomes[1], row.a2) << row.misbehaviour;
        const std::string text = FileBytes(log);
        if (row.cause) {
            EXPECT_NE(text.find(std::string(",") + row.cause + ": "), std::string::npos) << row.misbehaviour;
        }
        // " OK" only for what the server accepted.
        size_t oks = 0;
        for (size_t p = text.find(" OK\r\n"); p != std::string::npos; p = text.find(" OK\r\n", p + 1)) ++oks;
        size_t delivered = 0;
        for (const auto& [i, seq] : outcomes) delivered += seq.find("delivered") != std::string::npos ? 1 : 0;
        EXPECT_EQ(oks, delivered) << row.misbehaviour;
        std::map<std::string, int> copies = Copies(peer);
        EXPECT_EQ(copies["a1@x"], row.copiesA1) << row.misbehaviour;
        EXPECT_EQ(copies["a2@x"], row.copiesA2) << row.misbehaviour;
        if (row.a1.find("unknown") != std::string::npos) {
            EXPECT_NE(text.find("结果未知（服务器未确认）"), std::string::npos) << row.misbehaviour;
        }
        // "All sent" only when every recipient got the message in the end.
        auto endsDelivered = [](const std::string& seq) {
            return seq.size() >= 9 && seq.compare(seq.size() - 9, 9, "delivered") == 0;
        };
        EXPECT_EQ(window.Panels[2] == "邮件全部发送完毕!", endsDelivered(row.a1) && endsDelivered(row.a2))
            << row.misbehaviour;
    }
}

// A text refused for good is tried again at once. Where the next entry's envelope went behind
// its ".", the server waits inside DATA for that entry: the connection is closed without a word
// more, and the entry is tried again on a new one.
TEST(HostileServer, ATextRefusedAfterTheNextEnvelopeWentAheadIsTriedAgainOnANewConnection) {
    OfferPipelining = true;
    QTemporaryDir dir;
    ScriptedPeer peer;
    Envelope(Greet(peer.Script(0))).ExpectUntil("\r\n.\r\n").Send("554 rejected\r\n").RespondToLines(WellBehaved());
    for (int c = 1; c < 4; ++c) peer.Script(c).Send("220 again\r\n").RespondToLines(WellBehaved());
    FakeSendWindow window;
    const std::unique_ptr<SendDriver> sender = ListSend(window, peer.Port(), dir, "3000", {"a1@x", "a2@x"});
    SendDriver& driver = *sender;
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) {
        outcomes.push_back(driver.AddressList->Strings(a.Index) + " " + NameOf(a.Outcome));
    };
    driver.cb_sendClick();
    OfferPipelining = false;
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a1@x refused", "a1@x delivered", "a2@x delivered"}));
    EXPECT_EQ(peer.Connections(), 2);
    const std::string first = peer.Received(0);
    // a2's envelope went ahead and nothing after it: no text, no QUIT.
    const std::string ahead = "\r\n.\r\nRSET\r\nMAIL FROM:<me@x.test>\r\nRCPT TO:<a2@x>\r\nDATA\r\n";
    ASSERT_GE(first.size(), ahead.size());
    EXPECT_EQ(first.substr(first.size() - ahead.size()), ahead);
    std::map<std::string, int> copies = Copies(peer);
    EXPECT_EQ(copies["a1@x"], 2); // the refused text and the accepted one
    EXPECT_EQ(copies["a2@x"], 1);
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");
}

// Stop clicked while the next entry's envelope waits at the server: the connection closes without
// QUIT (inside DATA it would be text), and nothing more is delivered.
TEST(HostileServer, StopWithTheNextEnvelopeAheadClosesWithoutAWordMore) {
    OfferPipelining = true;
    QTemporaryDir dir;
    ScriptedPeer peer;
    Greet(peer.Script(0)).RespondToLines(WellBehaved());
    FakeSendWindow window;
    const std::unique_ptr<SendDriver> sender = ListSend(window, peer.Port(), dir, "3000", {"a1@x", "a2@x", "a3@x"});
    SendDriver& driver = *sender;
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) {
        outcomes.push_back(driver.AddressList->Strings(a.Index) + " " + NameOf(a.Outcome));
        if (outcomes.size() == 1) {
            EXPECT_TRUE(driver.Smtp1->EnvelopeAhead());
            driver.cb_stopClick();
        }
    };
    driver.cb_sendClick();
    OfferPipelining = false;
    EXPECT_EQ(outcomes, std::vector<std::string>{"a1@x delivered"});
    EXPECT_FALSE(driver.Smtp1->Connected);
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(); }));
    const std::string received = peer.Received(0);
    const std::string ahead = "\r\n.\r\nRSET\r\nMAIL FROM:<me@x.test>\r\nRCPT TO:<a2@x>\r\nDATA\r\n";
    ASSERT_GE(received.size(), ahead.size());
    EXPECT_EQ(received.substr(received.size() - ahead.size()), ahead);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(window.Panels[2], "邮件发送被用户中断!");
}

// Entries that can never be sent are skipped once, logged with the address cut short; the list
// goes on.
TEST(HostileServer, UnsendableEntriesAreSkippedOnceAndLoggedShort) {
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSmtpServer server;
    FakeSendWindow window;
    PointAt(window, server.Port(), dir);
    SendDriver driver(window);
    const std::string huge(70000, 'a');
    for (const std::string& line : {huge + "@x", std::string("nul\0@x", 6), std::string("cr\r@x"), std::string("ok@x")})
        driver.EnsureAddressList().Add(line);
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) { outcomes.push_back(NameOf(a.Outcome)); };
    driver.cb_sendClick();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"skipped", "skipped", "skipped", "delivered"}));
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Received().find("aaaa"), std::string::npos);
    const std::string text = FileBytes(log);
    EXPECT_LT(text.size(), 2000u);
    EXPECT_NE(text.find(std::string(200, 'a') + "\r\nSkipped,address too long\r\n"), std::string::npos);
    EXPECT_NE(text.find("nul\\0@x\r\nSkipped,CR, LF or NUL in the address\r\n"), std::string::npos);
    EXPECT_NE(text.find("cr\\r@x\r\nSkipped,"), std::string::npos);
    EXPECT_EQ(window.Panels[2], "发送结束：成功 1 封，失败 3 封（其中结果未知 0 封，跳过 3 封）");
}

// A temporary refusal defers the entry: the list goes on, and rounds after the pass try it again
// with waits that double, until it gets through or has had its attempts.
TEST(HostileServer, DeferredEntriesAreRetriedInRoundsWithGrowingWaitsAndThenGivenUp) {
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSmtpServer server({{"RCPT TO:<later@x>", "250 ok\r\n"}});
    FakeSendWindow window;
    PointAt(window, server.Port(), dir);
    SendDriver driver(window);
    driver.RetryFirstWaitMs = 40;
    driver.EnsureAddressList().Add("later@x");
    driver.EnsureAddressList().Add("ok@x");
    std::vector<qint64> laterStarts;
    QElapsedTimer clock;
    clock.start();
    driver.Smtp1->OnSendStart = [&](TObject*) {
        driver.Smtp1SendStart();
        const bool later = driver.Smtp1->PostMessage->ToAddress()[0] == "later@x";
        if (later) laterStarts.push_back(clock.elapsed());
        server.Replies()["."] = later ? "451 try later\r\n" : "250 queued\r\n";
    };
    std::vector<std::string> outcomes;
    driver.OnOutcome = [&](const TSendAttempt& a) {
        outcomes.push_back(a.Recipient.substr(0, a.Recipient.size() - 2) + " " + NameOf(a.Outcome));
    };
    driver.cb_sendClick();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"later@x deferred", "ok@x delivered", "later@x deferred",
                                                  "later@x deferred", "later@x deferred", "later@x given up"}));
    ASSERT_EQ(laterStarts.size(), 5u);
    // Waits of 40, 80, 160 and 320 ms between the rounds.
    for (size_t i = 1; i < laterStarts.size(); ++i)
        EXPECT_GE(laterStarts[i] - laterStarts[i - 1], 40 << (i - 1)) << i;
    const auto& panel = window.PanelHistory[2];
    EXPECT_NE(std::find(panel.begin(), panel.end(), "有 1 封邮件暂缓发送，1 秒后重试"), panel.end());
    const std::string text = FileBytes(log);
    EXPECT_NE(text.find("later@x\r\nGiven up after 5 attempts,Reply Number is 451,refused: 451 try later\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(window.Panels[2], "发送结束：成功 1 封，失败 1 封");

    // The time limit ends the retries before the attempts run out; Stop ends a long wait at once.
    driver.RetryFirstWaitMs = 60000;
    outcomes.clear();
    laterStarts.clear();
    QTimer::singleShot(300, [&] { driver.cb_stopClick(); });
    window.Answers = {true}; // the list went out whole before: again
    clock.restart();
    driver.cb_sendClick();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"later@x deferred", "ok@x delivered"}));
    EXPECT_EQ(window.Panels[2], "邮件发送被用户中断!");
}

// A login that was begun and not accepted closes the connection (the server would take the next
// command for a password) and ends the send.
TEST(HostileServer, RefusedLoginClosesTheConnectionAndEndsTheSend) {
    FakeSmtpServer server({{"auth login", "334 VXNlcm5hbWU6\r\n"}, {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"},
                           {"c2VjcmV0", "535 bad credentials\r\n"}});
    QTemporaryDir dir;
    FakeSendWindow window;
    PointAt(window, server.Port(), dir);
    window.Edits[TSendEdit::sle_user] = "user";
    window.Edits[TSendEdit::sle_passwd] = "secret";
    window.Edits[TSendEdit::sle_to] = "a@y";
    SendDriver driver(window);
    driver.cb_sendClick();
    EXPECT_EQ(server.Received().find("RSET"), std::string::npos) << server.Received();
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return server.Peer().ClientClosed(0); }, 2000));
    EXPECT_EQ(server.Peer().Connections(), 1);
    EXPECT_NE(FileBytes(window.Edits[TSendEdit::sle_logfile]).find("Connect Error,Reply Number is 535,refused: 535 bad credentials"),
              std::string::npos);
    EXPECT_TRUE(window.SendEnabled);
}

// A log that cannot be written is said before anything is sent.
TEST(HostileServer, LogFileInAMissingOrUnwritableFolderIsReportedBeforeSending) {
    FakeSmtpServer server;
    QTemporaryDir dir;
    for (const std::string& path : {dir.path().toStdString() + "/missing/send.log", dir.path().toStdString()}) {
        FakeSendWindow window;
        PointAt(window, server.Port(), dir);
        window.Edits[TSendEdit::sle_logfile] = path;
        window.Edits[TSendEdit::sle_to] = "a@y";
        SendDriver driver(window);
        driver.cb_sendClick();
        EXPECT_EQ(window.Messages, std::vector<std::string>{"日志文件无法写入：" + path});
        EXPECT_TRUE(window.SendEnabled);
    }
    EXPECT_EQ(server.Peer().Connections(), 0);
}
