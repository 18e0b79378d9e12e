// Commands that go out together where the server offers PIPELINING: byte for byte, the envelope
// in one write, and every failure judged exactly as in the one-at-a-time conversation.
#include "SmtpTestClient.h"
#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr char kPipelining[] = "250-test\r\n250-8BITMIME\r\n250 PIPELINING\r\n";
constexpr char kPlain[] = "250-test\r\n250 8BITMIME\r\n";

class Client : public TNMSMTP {
public:
    explicit Client(uint16_t port) {
        UserID = "client.test";
        PointAt(*this, port, 5000);
        ClearParams = false;
        PostMessage->FromAddress = "me@x.test";
        PostMessage->MessageID = "<1@x.test>";
        PostMessage->ToAddress().Add("Ann <a@y.test>");
        PostMessage->ToCarbonCopy().Add("b@y.test");
        PostMessage->Body().Add("hello");
        OnSendStart = [this](TObject*) { Events.push_back("start"); };
        OnRecipientNotFound = [this](const std::string& r) { Events.push_back("not found " + r); };
        OnFailure = [this](TObject*) { Events.push_back("failure"); };
        OnSuccess = [this](TObject*) { Events.push_back("success"); };
    }
    // From now on Calls gets every call of the socket that is reported, its sends among them.
    void RecordCalls() {
        ReportLevel = tlCalls;
        OnStatus = [this](TObject*, const std::string& s) { Calls.push_back(s); };
    }
    // The sends among Calls: "Sending Buffer" for commands, "SendText" for a message text.
    std::vector<std::string> Sends() const {
        std::vector<std::string> sends;
        std::copy_if(Calls.begin(), Calls.end(), std::back_inserter(sends),
                     [](const std::string& c) { return c == "Sending Buffer" || c == "SendText"; });
        return sends;
    }
    std::vector<std::string> Events;
    std::vector<std::string> Calls;
};

// Everything a caller can see after one SendMail.
struct Outcome {
    std::string Raised;
    int Reply = 0;
    std::string LastReply;
    std::vector<std::string> Events;
    bool Connected = false;
    size_t Delivered = 0;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "raised '" << o.Raised << "', reply " << o.Reply << " '" << o.LastReply << "', events";
    for (const auto& e : o.Events) out << " [" << e << "]";
    return out << (o.Connected ? ", connected" : ", closed") << ", delivered " << o.Delivered;
}

// The text of the client's message with the given To line, as it goes after DATA.
std::string TextTo(const std::string& to) {
    return "From: <me@x.test>\r\n"
           "To: " + to + "\r\n"
           "CC: b@y.test\r\n"
           "Message-ID: <1@x.test>\r\n"
           "Mime-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "\r\n"
           "hello\r\n"
           ".\r\n";
}

TNMSMTP::TNextEnvelope EnvelopeTo(const std::string& to) {
    return {"me@x.test", {to, "b@y.test"}, false};
}

// The greeting, the first message taken up to its "." and the envelope that went behind it, with
// no reply to that "." yet: a client that waited for it before writing the next envelope would
// wait for ever.
PeerScript& UpToTheEnvelopeAhead(PeerScript& s) {
    return s.Send("220 ready\r\n")
        .Reply("EHLO client.test", kPipelining)
        .ExpectUntil("DATA\r\n")
        .Send("250 reset\r\n250 sender\r\n250 ann\r\n250 bob\r\n354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .ExpectUntil("DATA\r\n");
}

} // namespace

TEST(Pipelining, TheEnvelopeGoesOutInOneWriteAndTheTextInOneMore) {
    ScriptedPeer peer;
    // Nothing is answered before the whole envelope is in: a client that waited for each reply
    // would wait for ever.
    peer.Script()
        .Send("220 ready\r\n")
        .Reply("EHLO client.test", kPipelining)
        .ExpectUntil("DATA\r\n")
        .Send("250 reset\r\n250 sender\r\n250 ann\r\n550 no bob\r\n354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .Reply("QUIT", "221 bye\r\n");
    Client smtp(peer.Port());
    smtp.RecordCalls();
    smtp.Connect();
    smtp.Calls.clear();
    smtp.SendMail();
    const std::vector<std::string> sends = smtp.Calls;
    smtp.Disconnect();
    EXPECT_EQ(smtp.Events, (std::vector<std::string>{"start", "not found b@y.test", "success"}));
    EXPECT_EQ(peer.Received(),
              "EHLO client.test\r\n"
              "RSET\r\n"
              "MAIL FROM:<me@x.test>\r\n"
              "RCPT TO:<a@y.test>\r\n"
              "RCPT TO:<b@y.test>\r\n"
              "DATA\r\n" +
                  TextTo("Ann <a@y.test>") + "QUIT\r\n");
    EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
    // Two sends for the message: the envelope, then header, body and "." together.
    EXPECT_EQ(std::count(sends.begin(), sends.end(), "Sending Buffer"), 1);
    EXPECT_EQ(std::count(sends.begin(), sends.end(), "SendText"), 1);
    EXPECT_EQ(std::count(sends.begin(), sends.end(), "Writeln"), 0);
}

namespace {

// The greeting, with or without PIPELINING on offer, and the client's message taken one command
// at a time: each reply comes only after its own command.
PeerScript& OneCommandAtATime(PeerScript& s, const char* ehloReply) {
    return s.Send("220 ready\r\n")
        .Reply("EHLO client.test", ehloReply)
        .Reply("RSET", "250 reset\r\n")
        .Reply("MAIL FROM:<me@x.test>", "250 sender\r\n")
        .Reply("RCPT TO:<a@y.test>", "250 ann\r\n")
        .Reply("RCPT TO:<b@y.test>", "250 bob\r\n")
        .Reply("DATA", "354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .Send("250 queued\r\n");
}

} // namespace

TEST(Pipelining, WithoutTheOfferOrTheSettingCommandsGoOneAtATime) {
    for (const bool offered : {false, true}) {
        ScriptedPeer peer;
        // All of the replies at once would be refused.
        OneCommandAtATime(peer.Script(), offered ? kPipelining : kPlain);
        Client smtp(peer.Port());
        smtp.Pipelining = !offered;
        smtp.Connect();
        EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), NothingRaised) << offered;
        EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
    }
}

// Every reply position refused in turn, with what a server then answers to the rest: pipelined
// and one at a time leave the caller with the same exception, reply, events and connection, and
// the conversation in step for the next message.
TEST(Pipelining, EachRefusalEndsAsOneAtATime) {
    const std::vector<std::map<std::string, std::string>> cases = {
        {},
        {{"RSET", "421 busy\r\n"}, {"MAIL", "503 reset first\r\n"}, {"RCPT", "503 no sender\r\n"},
         {"DATA", "503 no recipients\r\n"}},
        {{"MAIL", "550 not you\r\n"}, {"RCPT", "503 no sender\r\n"}, {"DATA", "503 no recipients\r\n"}},
        {{"MAIL", "451 later\r\n"}, {"RCPT", "503 no sender\r\n"}, {"DATA", "503 no recipients\r\n"}},
        {{"RCPT TO:<a@y.test>", "550 no ann\r\n"}},
        {{"RCPT TO:<b@y.test>", "551 not here\r\n"}},
        {{"RCPT", "550 nobody\r\n"}, {"DATA", "554 no valid recipients\r\n"}},
        // Every recipient refused, one for now: failed before DATA, which the server refuses too.
        {{"RCPT TO:<a@y.test>", "450 full\r\n"}, {"RCPT TO:<b@y.test>", "550 no bob\r\n"},
         {"DATA", "554 no valid recipients\r\n"}},
        {{"DATA", "451 not now\r\n"}},
        {{"DATA", "554 no\r\n"}},
        {{".", "552 too big\r\n"}},
        {{".", "451 later\r\n"}},
    };
    for (const auto& replies : cases) {
        std::string label;
        for (const auto& [k, v] : replies) label += k + " " + v;
        Outcome outcomes[2];
        for (const bool pipelined : {false, true}) {
            FakeSmtpServer server;
            server.Replies() = replies;
            server.Replies()["EHLO"] = pipelined ? kPipelining : kPlain;
            Client smtp(server.Port());
            smtp.Connect();
            Outcome& o = outcomes[pipelined];
            o.Raised = FailureOf([&] { smtp.SendMail(); });
            o.Reply = smtp.ReplyNumber;
            o.LastReply = smtp.LastReply;
            o.Events = smtp.Events;
            o.Connected = smtp.Connected;
            o.Delivered = server.Messages().size();
            // The next message goes through: no reply of the last one is left unread.
            server.Replies() = {{"EHLO", pipelined ? kPipelining : kPlain}};
            if (smtp.Connected) {
                smtp.Events.clear();
                EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), NothingRaised) << label << pipelined;
                EXPECT_EQ(smtp.Events, (std::vector<std::string>{"start", "success"})) << label << pipelined;
                EXPECT_EQ(server.Messages().size(), o.Delivered + 1) << label << pipelined;
            }
            EXPECT_TRUE(server.Peer().Failures().empty()) << label;
        }
        EXPECT_EQ(outcomes[1], outcomes[0]) << label;
    }
}

TEST(Pipelining, ADataAcceptedAfterTheMessageFailedClosesTheConnection) {
    // One at a time DATA would not have gone out; pipelined it did, and the server now waits
    // for text. Sending none (or "." alone) would deliver an empty message: the connection goes.
    FakeSmtpServer server({{"EHLO", kPipelining}, {"MAIL", "451 later\r\n"}});
    Client smtp(server.Port());
    smtp.Connect();
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "451 later\r\n");
    EXPECT_EQ(smtp.ReplyNumber, 451);
    EXPECT_FALSE(smtp.Connected);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_EQ(smtp.Events, std::vector<std::string>{"start"});
}

TEST(Pipelining, AVeryLongListOfRecipientsGoesInSeveralGroups) {
    FakeSmtpServer server({{"EHLO", kPipelining}, {"RCPT TO:<r777@y.test>", "550 no\r\n"}});
    Client smtp(server.Port());
    smtp.PostMessage->ToCarbonCopy().Clear();
    for (int i = 0; i < 3000; ++i) smtp.PostMessage->ToCarbonCopy().Add("r" + std::to_string(i) + "@y.test");
    smtp.Connect();
    smtp.SendMail();
    EXPECT_EQ(smtp.Events, (std::vector<std::string>{"start", "not found r777@y.test", "success"}));
    EXPECT_EQ(server.Messages().size(), 1u);
}


TEST(Pipelining, TheNextEnvelopeGoesBehindTheFinalDotAndItsRepliesAreReadByTheNextMessage) {
    ScriptedPeer peer;
    UpToTheEnvelopeAhead(peer.Script())
        .Send("250 queued\r\n250 reset\r\n250 sender\r\n550 no cid\r\n250 bob\r\n354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .Send("250 queued again\r\n")
        .Reply("QUIT", "221 bye\r\n");
    Client smtp(peer.Port());
    smtp.RecordCalls();
    smtp.Connect();
    smtp.NextEnvelope = EnvelopeTo("Cid <c@y.test>");
    smtp.SendMail();
    EXPECT_FALSE(smtp.NextEnvelope.has_value());
    EXPECT_TRUE(smtp.EnvelopeAhead());
    EXPECT_TRUE(smtp.EnvelopeAheadIs(EnvelopeTo("Cid <c@y.test>")));
    EXPECT_FALSE(smtp.EnvelopeAheadIs(EnvelopeTo("Dan <d@y.test>")));
    EXPECT_EQ(smtp.ReplyNumber, 250);
    EXPECT_EQ(smtp.LastReply, "250 queued\r\n");

    smtp.PostMessage->ToAddress().Clear();
    smtp.PostMessage->ToAddress().Add("Cid <c@y.test>");
    smtp.Calls.clear();
    smtp.SendMail();
    const std::vector<std::string> sends = smtp.Sends();
    EXPECT_FALSE(smtp.EnvelopeAhead());
    EXPECT_EQ(smtp.LastReply, "250 queued again\r\n");
    smtp.Disconnect();
    EXPECT_EQ(smtp.Events, (std::vector<std::string>{"start", "success", "start", "not found Cid <c@y.test>",
                                                     "success"}));
    EXPECT_EQ(peer.Received(), "EHLO client.test\r\n"
                               "RSET\r\nMAIL FROM:<me@x.test>\r\nRCPT TO:<a@y.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" +
                                   TextTo("Ann <a@y.test>") +
                                   "RSET\r\nMAIL FROM:<me@x.test>\r\nRCPT TO:<c@y.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" +
                                   TextTo("Cid <c@y.test>") + "QUIT\r\n");
    EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
    // The second message wrote nothing but its text and "."
    EXPECT_EQ(sends, std::vector<std::string>{"SendText"});
}

// What a send leaves on the wire and in the client when an envelope went out ahead and what
// follows is not its message.
TEST(Pipelining, AnEnvelopeAheadThatIsNotFollowedByItsMessageClosesTheConnectionWithoutAWordMore) {
    const std::vector<std::pair<const char*, std::function<void(Client&)>>> cases = {
        {"disconnect", [](Client& c) { c.Disconnect(); }},
        {"forgotten", [](Client& c) { c.ForgetEnvelopeAhead(); }},
        {"another message", [](Client& c) {
             c.PostMessage->ToAddress().Clear();
             c.PostMessage->ToAddress().Add("dan@y.test");
             EXPECT_EQ(FailureOf([&] { c.SendMail(); }),
                       "Connection closed: the envelope sent ahead was another message's");
             EXPECT_FALSE(c.FinalDotSent());
         }},
        {"VRFY", [](Client& c) { EXPECT_EQ(FailureOf([&] { c.Verify("x"); }), "Not Connected"); }},
    };
    for (const auto& [label, next] : cases) {
        FakeSmtpServer server({{"EHLO", kPipelining}});
        Client smtp(server.Port());
        smtp.Connect();
        smtp.NextEnvelope = EnvelopeTo("cid@y.test");
        smtp.SendMail();
        ASSERT_TRUE(smtp.EnvelopeAhead()) << label;
        const size_t before = server.Received().size();
        next(smtp);
        EXPECT_FALSE(smtp.Connected) << label;
        EXPECT_FALSE(smtp.EnvelopeAhead()) << label;
        EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return server.Peer().ClientClosed(); })) << label;
        // The server still waits inside DATA: whatever came now would be the text of a message.
        EXPECT_EQ(server.Received().substr(before), "") << label;
        EXPECT_EQ(server.Messages().size(), 1u) << label;
    }
}

// A reply given twice to the final "." puts every reply to the envelope sent ahead out of step:
// the next message then gets something else than the go-ahead to DATA, and its text never goes.
TEST(Pipelining, RepliesToAnEnvelopeAheadOutOfStepSendNoText) {
    ScriptedPeer peer;
    UpToTheEnvelopeAhead(peer.Script())
        .Send("250 queued\r\n250 queued\r\n250 reset\r\n250 sender\r\n250 cid\r\n250 bob\r\n354 go\r\n");
    Client smtp(peer.Port());
    smtp.Connect();
    smtp.NextEnvelope = EnvelopeTo("cid@y.test");
    smtp.SendMail();
    smtp.PostMessage->ToAddress().Clear();
    smtp.PostMessage->ToAddress().Add("cid@y.test");
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Protocol error: unexpected reply to DATA");
    EXPECT_FALSE(smtp.FinalDotSent());
    EXPECT_FALSE(smtp.Connected);
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(); }));
    const std::string received = peer.Received();
    EXPECT_EQ(received.substr(received.size() - 6), "DATA\r\n");
    EXPECT_EQ(received.find("To: cid@y.test"), std::string::npos);
}

// A server that offers PIPELINING and answers only the first command of a group: the message
// runs into the time-out, and from then on that server gets one command at a time.
TEST(Pipelining, AServerThatLeavesAGroupUnansweredGetsOneCommandAtATimeFromThenOn) {
    ScriptedPeer peer;
    peer.Script(0).Send("220 ready\r\n").Reply("EHLO client.test", kPipelining).ExpectUntil("DATA\r\n").Send(
        "250 reset\r\n");
    OneCommandAtATime(peer.Script(1), kPipelining);
    Client smtp(peer.Port());
    smtp.TimeOut = 300;
    smtp.RecordCalls();
    smtp.Connect();
    EXPECT_TRUE(smtp.PipeliningHere());
    EXPECT_EQ(FailureOf<ETimeoutError>([&] { smtp.SendMail(); }), "Socket readln aborted");
    EXPECT_FALSE(smtp.Connected);
    smtp.TimeOut = 5000;
    smtp.Connect();
    EXPECT_FALSE(smtp.PipeliningHere());
    smtp.Calls.clear();
    smtp.NextEnvelope = EnvelopeTo("cid@y.test");
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), NothingRaised);
    // RSET, MAIL, two RCPT and DATA each on its own, then the text with nothing behind it.
    EXPECT_EQ(smtp.Sends(), (std::vector<std::string>{"Sending Buffer", "Sending Buffer", "Sending Buffer", "Sending Buffer",
                                                "Sending Buffer", "SendText"}));
    EXPECT_FALSE(smtp.EnvelopeAhead());
    EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
    // Another server starts afresh.
    smtp.Port = smtp.Port + 1;
    EXPECT_TRUE(smtp.PipeliningHere());
}

// Where the server offers SIZE (RFC 1870) every MAIL FROM declares the message's size: the text
// after DATA up to its final ".". An envelope that goes ahead declares the size of the message
// before it, its own being unknown then.
TEST(Pipelining, SizeIsDeclaredOnEveryMailFromAndTheEnvelopeAheadCarriesTheLastSize) {
    ScriptedPeer peer;
    peer.Script()
        .Send("220 ready\r\n")
        .Reply("EHLO client.test", "250-test\r\n250-SIZE 100000\r\n250 PIPELINING\r\n")
        .ExpectUntil("DATA\r\n")
        .Send("250 reset\r\n250 sender\r\n250 ann\r\n250 bob\r\n354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .ExpectUntil("DATA\r\n")
        .Send("250 queued\r\n250 reset\r\n250 sender\r\n250 cid\r\n250 bob\r\n354 go\r\n")
        .ExpectUntil("\r\n.\r\n")
        .Send("250 queued again\r\n")
        .Reply("QUIT", "221 bye\r\n");
    Client smtp(peer.Port());
    smtp.Connect();
    smtp.NextEnvelope = EnvelopeTo("Cidney <c@y.test>");
    smtp.SendMail();
    smtp.PostMessage->ToAddress().Clear();
    smtp.PostMessage->ToAddress().Add("Cidney <c@y.test>");
    smtp.SendMail();
    smtp.Disconnect();
    const std::string first = TextTo("Ann <a@y.test>");
    const std::string size = std::to_string(first.size() - 3); // without ".\r\n"
    EXPECT_EQ(peer.Received(), "EHLO client.test\r\n"
                               "RSET\r\nMAIL FROM:<me@x.test> SIZE=" + size +
                                   "\r\nRCPT TO:<a@y.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" + first +
                                   "RSET\r\nMAIL FROM:<me@x.test> SIZE=" + size +
                                   "\r\nRCPT TO:<c@y.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" +
                                   TextTo("Cidney <c@y.test>") + "QUIT\r\n");
    EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
    EXPECT_EQ(smtp.Events, (std::vector<std::string>{"start", "success", "start", "success"}));
}
