// The fake providers that the multi-account sends are tested against: each refuses past its
// limits with its provider's own words, and those words read as the brakes they are.
#include "core/ProviderBrakes.h"
#include "tests/support/LimitedSmtpServer.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

// A plain client: one command, its whole reply.
class Client {
public:
    // Reading the greeting here keeps it out of the first Command's answer, which would otherwise
    // begin with the server's opening line.
    explicit Client(uint16_t port) {
        FSocket.connectToHost("127.0.0.1", port);
        Reply();
    }
    std::string Command(const std::string& line) {
        FSocket.write((line + "\r\n").c_str());
        FSocket.flush();
        return Reply();
    }
    // One message through MAIL, RCPT, DATA; the reply that ended it.
    std::string Message(int n) {
        // A reply to MAIL other than 250 ends the attempt at once and is what the caller gets, for
        // instance a 530 before login or a provider's limit reply. The replies to RCPT and DATA
        // are dropped, so only the reply after the final dot tells whether the message was taken.
        const std::string mail = Command("MAIL FROM:<me@x.cn>");
        if (mail.rfind("250", 0) != 0) return mail;
        Command("RCPT TO:<r" + std::to_string(n) + "@y.cn>");
        Command("DATA");
        // The text ends in a bare "." because Command appends the CRLF that completes the
        // end-of-data line.
        return Command("Subject: " + std::to_string(n) + "\r\n\r\nbody\r\n.");
    }
    // The state is read again after the wait, so a connection still open when the time runs out
    // gives false.
    bool Closed() {
        ScriptedPeer::WaitFor([&] { return FSocket.state() == QAbstractSocket::UnconnectedState; }, 2000);
        return FSocket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    std::string Reply() {
        // Bytes gather in FIn across polls, since a reply may come in pieces, and each poll scans
        // from the start again. In the EHLO answer "250-fake.test" and "250-AUTH..." have a hyphen
        // at index 3 and are passed over; "250 8BITMIME" has a blank there and ends the wait.
        ScriptedPeer::WaitFor([&] {
            FIn += FSocket.readAll().toStdString();
            // Complete at a line whose code is followed by a blank.
            for (size_t start = 0, end; (end = FIn.find("\r\n", start)) != std::string::npos; start = end + 2)
                if (end - start >= 4 && FIn[start + 3] == ' ') return true;
            return false;
        });
        std::string reply;
        // The swap leaves FIn empty, so the next command's reply is not mixed with this one.
        reply.swap(FIn);
        return reply;
    }
    QTcpSocket FSocket;
    std::string FIn;
};

TWallTime Noon() { return TWallTime(std::chrono::hours(24 * 20805 + 12)); } // 2026-12-18 12:00 UTC

} // namespace

// The connections are ordered so that one limit alone is reached at a time: two on a connection,
// then three in a minute, then five in a day. The clock moves only by Advance, so everything
// between two advances falls in the same instant.
TEST(LimitedSmtpServer, EachLimitIsHeldWithTheProvidersWordsAndTheyAreBrakes) {
    struct Case {
        const char* Provider;
        TLimitReplies Replies;
        TBrake Minute, Connection, Day;
    } cases[] = {
        {"NetEase", TLimitReplies::NetEase(), TBrake::Rest, TBrake::Rest, TBrake::RestForTheDay},
        {"Gmail", TLimitReplies::Gmail(), TBrake::Rest, TBrake::Rest, TBrake::RestForTheDay},
        {"Postfix", TLimitReplies::Postfix(), TBrake::Rest, TBrake::Rest, TBrake::RestForTheDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Provider);
        TManualClock clock(Noon());
        TServerLimits limits;
        limits.PerMinute = 3;
        limits.PerConnection = 2;
        limits.PerDay = 5;
        LimitedSmtpServer server(clock, limits, c.Replies, "u", "p");
        // A reply that does not begin with digits, an empty one included, makes stoi throw, which
        // gtest reports as a failure.
        const auto code = [](const std::string& reply) { return std::stoi(reply.substr(0, 3)); };
        {
            Client client(server.Port());
            EXPECT_EQ(client.Command("EHLO me"), "250-fake.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n");
            // MAIL before login is turned down, but it is no limit refusal: the count of three
            // Refusals at the end does not include it.
            EXPECT_EQ(client.Command("MAIL FROM:<me@x.cn>"), "530 5.7.0 Authentication required\r\n");
            EXPECT_EQ(client.Command("AUTH PLAIN AHUAcA=="), "235 2.7.0 Authentication successful\r\n");
            EXPECT_EQ(client.Message(1), "250 2.0.0 OK queued\r\n");
            EXPECT_EQ(client.Message(2), "250 2.0.0 OK queued\r\n");
            // Two messages are taken on this connection and in this minute, so the limit of 2 per
            // connection is the one that refuses, not the 3 per minute.
            const std::string refused = client.Message(3);
            EXPECT_EQ(refused, c.Replies.PerConnection);
            EXPECT_EQ(ClassifyReply(code(refused), refused), c.Connection);
            // 421 is the SMTP code with which a server announces that it closes the channel, so
            // the close is checked for that code alone.
            if (refused.rfind("421", 0) == 0) {
                EXPECT_TRUE(client.Closed());
            }
        }
        {
            // A new connection starts its own count but stays in the same minute: message 3 is the
            // third taken at noon, and message 4 meets the limit of 3 per minute with only one
            // taken on this connection.
            Client client(server.Port());
            client.Command("EHLO me");
            client.Command("AUTH LOGIN");
            client.Command("dQ==");
            EXPECT_EQ(client.Command("cA=="), "235 2.7.0 Authentication successful\r\n");
            EXPECT_EQ(client.Message(3), "250 2.0.0 OK queued\r\n");
            const std::string refused = client.Message(4);
            EXPECT_EQ(refused, c.Replies.PerMinute) << "three in this minute";
            EXPECT_EQ(ClassifyReply(code(refused), refused), c.Minute);
        }
        // Messages exactly 60 seconds old must no longer count, so at 12:01 messages 4 and 5 are
        // taken and bring the day to five.
        clock.Advance(60s);
        {
            Client client(server.Port());
            client.Command("EHLO me");
            client.Command("AUTH PLAIN AHUAcA==");
            EXPECT_EQ(client.Message(4), "250 2.0.0 OK queued\r\n");
            EXPECT_EQ(client.Message(5), "250 2.0.0 OK queued\r\n");
        }
        {
            Client client(server.Port());
            client.Command("EHLO me");
            client.Command("AUTH PLAIN AHUAcA==");
            // Nothing has been taken on this connection and two in this minute, so only the limit
            // of five a day can refuse message 6.
            const std::string refused = client.Message(6);
            EXPECT_EQ(refused, c.Replies.PerDay) << "five today";
            EXPECT_EQ(ClassifyReply(code(refused), refused), c.Day);
        }
        // From 12:01 this leads to 00:01 UTC on the 19th, past the day's end.
        clock.Advance(12h);
        {
            Client client(server.Port());
            client.Command("EHLO me");
            client.Command("AUTH PLAIN AHUAcA==");
            EXPECT_EQ(client.Message(6), "250 2.0.0 OK queued\r\n") << "a new day in UTC";
        }
        // Messages 3, 4 and 6 were refused once and offered again under the same number, so six
        // are taken in all. The fullest minute is noon's, with three.
        EXPECT_EQ(server.Taken().size(), 6u);
        EXPECT_EQ(server.MostInAnyMinute(), 3);
        EXPECT_EQ(server.MostOnAnyConnection(), 2);
        EXPECT_EQ(server.TakenByDay(), (std::map<std::string, int>{{"2026-12-18", 5}, {"2026-12-19", 1}}));
        EXPECT_EQ(server.Refusals().size(), 3u);
        EXPECT_EQ(server.Taken()[0].MailFrom, "me@x.cn");
        EXPECT_EQ(server.Taken()[0].Rcpt, std::vector<std::string>{"r1@y.cn"});
        EXPECT_EQ(server.Taken()[0].Content, "Subject: 1\r\n\r\nbody\r\n");
    }
}

TEST(LimitedSmtpServer, ABrakeRefusesEveryMessageUntilItsTime) {
    TManualClock clock(Noon());
    // With no user or password given, this server takes MAIL without a login, and the empty limits
    // leave the brake as the only reason to refuse.
    LimitedSmtpServer server(clock, {});
    server.BrakeUntil(Noon() + 5min, "421 HL:IFC 该IP短期内发送了大量信件，超过了网易的限制\r\n");
    {
        Client client(server.Port());
        client.Command("EHLO me");
        EXPECT_EQ(client.Message(1), "421 HL:IFC 该IP短期内发送了大量信件，超过了网易的限制\r\n");
        EXPECT_TRUE(client.Closed());
    }
    // The clock now stands exactly at the brake's end, which must already count as free. The
    // earlier connection was closed with the refusal, so a new one is needed.
    clock.Advance(5min);
    Client client(server.Port());
    client.Command("EHLO me");
    EXPECT_EQ(client.Message(1), "250 2.0.0 OK queued\r\n");
}
