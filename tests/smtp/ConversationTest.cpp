// The SMTP conversation against a scripted peer: commands byte for byte, the reply-number rules,
// the events and the state each failure leaves.
#include "SmtpTestClient.h"
#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <utility>

namespace {

// A client with a fixed greeting name, so that the bytes the server receives do not depend on the
// machine running the test.
class Client : public TNMSMTP {
public:
    Client() { UserID = "client.test"; }
    using TNMSMTP::CancelRequested;
    void To(uint16_t port) { PointAt(*this, port, 5000); }
    // Fills in the least that SendMail accepts, a sender and one recipient, plus a line of text.
    // The recipient has to be added again after a successful send, because the lists are cleared
    // by default.
    void Message() {
        PostMessage->FromAddress = "me@x.test";
        PostMessage->ToAddress().Add("Ann <ann@y.test>");
        PostMessage->Body().Add("hello");
    }
};

// A client on a host of the test's naming.
class NamedHost : public Client {
public:
    explicit NamedHost(std::string name) : FName(std::move(name)) {}

protected:
    // Replaces the lookup of the machine's name, which the greeting falls back on when UserID is
    // empty.
    std::string HostName() const override { return FName; }

private:
    std::string FName;
};

} // namespace

// Follows one session from Connect to Disconnect and pins the order of commands, header lines and
// events. RSET opens the send, so nothing of an earlier transaction on the same connection can mix
// with it.
TEST(Conversation, WholeMessageByteForByte) {
    FakeSmtpServer server;
    Client smtp;
    smtp.To(server.Port());
    auto& m = *smtp.PostMessage;
    m.FromName = "Me";
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("Ann <ann@y.test>");
    m.ToAddress().Add("bob@y.test");
    m.ToCarbonCopy().Add("cc@y.test");
    // The text after the colon is taken as it stands, so its leading space shows up in the RCPT
    // command. The address appears there but in no header line, which keeps it hidden from the
    // other recipients.
    m.ToBlindCarbonCopy().Add("Hidden: bcc@y.test");
    m.Subject = "Hi";
    m.MessageID = "<1@x.test>";
    // One entry may hold several lines. The leading dot is doubled on the wire, since a line with
    // a lone dot would end the message.
    m.Body().Add(".a\r\nb");
    std::vector<std::string> events;
    smtp.OnConnect = [&](TObject*) { events.push_back("connect " + std::to_string(smtp.ReplyNumber)); };
    smtp.OnSendStart = [&](TObject*) { events.push_back("start"); };
    // Busy is already cleared when the event fires. SendMail does nothing while Busy is set, so
    // this is what leaves a handler free to start the next message.
    smtp.OnSuccess = [&](TObject*) { events.push_back("success busy=" + std::to_string(smtp.Busy)); };
    smtp.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
    smtp.Connect();
    smtp.SendMail();
    smtp.Disconnect();
    EXPECT_EQ(server.Received(),
              "EHLO client.test\r\n"
              "RSET\r\n"
              "MAIL FROM:<me@x.test>\r\n"
              "RCPT TO:<ann@y.test>\r\n"
              "RCPT TO:<bob@y.test>\r\n"
              "RCPT TO:<cc@y.test>\r\n"
              "RCPT TO:< bcc@y.test>\r\n"
              "DATA\r\n"
              "From: Me <me@x.test>\r\n"
              "To: Ann <ann@y.test>,bob@y.test\r\n"
              "CC: cc@y.test\r\n"
              "Subject: Hi\r\n"
              "Message-ID: <1@x.test>\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "\r\n"
              "\r\n"
              "..a\r\n"
              "b\r\n"
              ".\r\n"
              "QUIT\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"connect 250", "start", "success busy=0", "disconnect"}));
    EXPECT_FALSE(smtp.Connected);
    // ClearParams is on by default: the recipient lists and attachments go, the rest stays.
    EXPECT_EQ(m.ToAddress().Count(), 0);
    EXPECT_EQ(m.ToBlindCarbonCopy().Count(), 0);
    EXPECT_EQ(m.Body().Count(), 1);
}

// Walks the limits on both sides: for RSET, MAIL and DATA a reply of 399 passes and 400 is a
// refusal, while the reply to the final dot has to be a positive one. Three outcomes are told
// apart: accepted, refused with the connection kept, and a protocol failure that closes it.
TEST(Conversation, ReplyNumberThresholds) {
    struct Case {
        const char* command; // the command whose reply is judged
        std::map<std::string, std::string> replies;
        const char* failure; // NothingRaised when accepted
    };
    const Case cases[] = {
        {"RSET", {{"RSET", "399 fine\r\n"}}, NothingRaised},
        {"RSET", {{"RSET", "400 no\r\n"}}, "400 no\r\n"},
        {"MAIL", {{"MAIL", "399 fine\r\n"}}, NothingRaised},
        {"MAIL", {{"MAIL", "400 no\r\n"}}, "400 no\r\n"},
        // Accepted without a 354, the message lines go out all the same; this server answers
        // each of them, and those answers, waiting before ".", are out of step: the client no
        // longer takes the first of them for the answer to ".".
        {"DATA", {{"DATA", "399 fine\r\n"}, {".", "250 ok\r\n"}}, "Protocol error: reply without a command"},
        {"DATA", {{"DATA", "400 no\r\n"}}, "400 no\r\n"},
        {".", {{".", "400 no\r\n"}}, "400 no\r\n"},
        // Only a positive reply to the text delivers it; a reply that is no reply at all is a
        // protocol failure, and the connection, out of step, is closed.
        {".", {{".", "399 fine\r\n"}}, "Protocol error: unexpected reply to the message text"},
        {"RSET", {{"RSET", "no digits\r\n"}}, "Protocol error: malformed reply"},
    };
    for (const auto& c : cases) {
        FakeSmtpServer server;
        // Replaces the answers to the named commands; the others keep the server's defaults.
        server.Replies() = c.replies;
        Client smtp;
        smtp.To(server.Port());
        smtp.Message();
        int failures = 0, successes = 0;
        smtp.OnFailure = [&](TObject*) { ++failures; };
        smtp.OnSuccess = [&](TObject*) { ++successes; };
        smtp.Connect();
        EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), c.failure) << c.command << " " << c.replies.at(c.command);
        const bool accepted = std::string(c.failure) == NothingRaised;
        const bool refused = std::string(c.failure) == "400 no\r\n";
        EXPECT_EQ(successes, accepted ? 1 : 0) << c.command << " " << c.replies.at(c.command);
        // OnFailure belongs to a refusal of the message text itself. A refused RSET, MAIL or DATA
        // raises the exception without the event, and so does a protocol failure.
        EXPECT_EQ(failures, refused && std::string(c.command) == "." ? 1 : 0) << c.command;
        EXPECT_FALSE(smtp.Busy);
        // After a plain refusal both sides are still in step, so the connection stays usable.
        // After a protocol failure the next reply could belong to an earlier command, so it is
        // dropped.
        EXPECT_EQ(smtp.Connected, accepted || refused) << c.command << " " << c.replies.at(c.command);
        if (refused) {
            EXPECT_EQ(smtp.ReplyNumber, 400);
            EXPECT_EQ(smtp.PostMessage->ToAddress().Count(), 1); // nothing cleared after a failure
        }
    }
}

TEST(Conversation, RecipientRefusalsAreReportedWithTheirEntryAndTheSendGoesOn) {
    // The two replies lie on either side of the limit: 300 counts as accepted, 301 as not found.
    FakeSmtpServer server({{"RCPT TO:<a@y>", "300 fine\r\n"}, {"RCPT TO:<c@y>", "301 who\r\n"}});
    Client smtp;
    smtp.To(server.Port());
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("a@y");
    smtp.PostMessage->ToCarbonCopy().Add("Cee <c@y>");
    // Its address is empty, so the entry is passed over: no RCPT goes out for it and no event
    // reports it.
    smtp.PostMessage->ToCarbonCopy().Add("Empty <>");
    std::vector<std::string> notFound;
    smtp.OnRecipientNotFound = [&](const std::string& r) { notFound.push_back(r); };
    smtp.Connect();
    smtp.SendMail();
    // The handler gets the entry as it was added, name included, so that a caller can find it in
    // its own list.
    EXPECT_EQ(notFound, std::vector<std::string>{"Cee <c@y>"});
    EXPECT_EQ(server.Received().find("RCPT TO:<>"), std::string::npos);
}

TEST(Conversation, MultiLineGreetingIsReadWholeBeforeTheGreeting) {
    FakeSmtpServer server({{"EHLO", "250-first\r\n250-second\r\n250 last\r\n"}}, "220-a\r\n220 b\r\n");
    Client smtp;
    smtp.To(server.Port());
    smtp.OnConnect = [&](TObject*) {
        EXPECT_EQ(smtp.ReplyNumber, 250);
        // LastReply holds the first line of the reply, although the lines after it have been read
        // as well.
        EXPECT_EQ(smtp.LastReply, "250-first\r\n");
    };
    smtp.Connect();
    // Nothing of either reply is left over to be taken as the answer to the next command.
    EXPECT_EQ(smtp.Transaction("NOOP"), "250 OK\r\n");
    EXPECT_EQ(server.Received(), "EHLO client.test\r\nNOOP\r\n");
}

TEST(Conversation, ReadExtraLinesRule) {
    ScriptedPeer peer;
    // The second line has the code and the space of a closing line, but not at its start, so
    // reading must go on past it to "250 last".
    peer.Script().Send("250-second\r\n 250 indented\r\n250 last\r\n");
    Client smtp;
    smtp.To(peer.Port());
    // Calls the base class directly to get a bare connection. The SMTP version would wait for a
    // greeting and send EHLO, and this peer does neither part.
    smtp.TPowersock::Connect();
    std::string reply = "250-first\r\n";
    smtp.ReadExtraLines(reply);
    EXPECT_EQ(reply, "250 last\r\n");
    // A continuation needs three digits and a hyphen. "25-" and "ab" are too short for that, and
    // "250 x" is already a closing line. The text must come back unchanged.
    for (const char* single : {"", "25-", "250 x\r\n", "ab"}) {
        std::string r = single;
        smtp.ReadExtraLines(r); // not continuation lines: nothing is read
        EXPECT_EQ(r, single);
    }
}

// These four codes are taken to mean that the server does not know EHLO, so the older HELO is
// tried on the same connection. A 501 is treated differently: it concerns the name and goes to
// OnAuthenticationFailed.
TEST(Conversation, EhloRefusedAsUnknownFallsBackToHelo) {
    for (const char* code : {"500", "502", "504", "550"}) {
        FakeSmtpServer server({{"EHLO", std::string(code) + " what\r\n"}});
        Client smtp;
        smtp.To(server.Port());
        int connects = 0;
        smtp.OnConnect = [&](TObject*) { ++connects; };
        smtp.Connect();
        // The event waits for the greeting that succeeds; the refused EHLO does not fire it.
        EXPECT_EQ(connects, 1);
        EXPECT_EQ(server.Received(), "EHLO client.test\r\nHELO client.test\r\n") << code;
    }
}

TEST(Conversation, EmptyUserIdNamesThisHost) {
    // The host's name when it is fully qualified, else the address the connection goes out from.
    const std::pair<std::string, std::string> cases[] = {
        {"mail.client.test", "mail.client.test"},
        {"client", "[127.0.0.1]"},
        {"client.", "[127.0.0.1]"},
        {"", "[127.0.0.1]"},
    };
    for (const auto& [host, greeting] : cases) {
        FakeSmtpServer server;
        NamedHost smtp(host);
        // Undoes the name set by the Client constructor, which would otherwise be used instead of
        // the host's.
        smtp.UserID.clear();
        smtp.To(server.Port());
        smtp.Connect();
        EXPECT_EQ(server.Received(), "EHLO " + greeting + "\r\n") << host;
    }
}

TEST(Conversation, RefusedGreetingNameAsksOnceThenFails) {
    FakeSmtpServer server({{"EHLO", "501 bad name\r\n"}, {"QUIT", "221 bye\r\n"}});
    Client smtp;
    smtp.To(server.Port());
    int asked = 0;
    // Setting handled asks for another attempt with the new UserID. The second refusal fails
    // without asking again, so a handler that keeps answering cannot cause an endless loop.
    smtp.OnAuthenticationFailed = [&](bool& handled) {
        ++asked;
        smtp.UserID = "other.test";
        handled = true;
    };
    EXPECT_EQ(FailureOf([&] { smtp.Connect(); }), "Authentication failed");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.Received(), "EHLO client.test\r\nEHLO other.test\r\nQUIT\r\n");
    EXPECT_FALSE(smtp.Connected);
    EXPECT_EQ(smtp.ReplyNumber, 221); // the QUIT reply
    EXPECT_FALSE(smtp.Busy);

    // With no handler there is no second EHLO: the client says QUIT and raises at once.
    FakeSmtpServer unhandled({{"EHLO", "501 bad\r\n"}});
    Client plain;
    plain.To(unhandled.Port());
    EXPECT_EQ(FailureOf([&] { plain.Connect(); }), "Authentication failed");
    EXPECT_EQ(unhandled.Received(), "EHLO client.test\r\nQUIT\r\n");
}

TEST(Conversation, RefusedGreetingQuitsAndRaisesTheGreetingLine) {
    // The refusal spans two lines, and the exception carries the closing one. No EHLO is sent, but
    // QUIT still is.
    FakeSmtpServer server({}, "421-busy\r\n421 try later\r\n");
    Client smtp;
    smtp.To(server.Port());
    EXPECT_EQ(FailureOf([&] { smtp.Connect(); }), "421 try later\r\n");
    EXPECT_EQ(server.Received(), "QUIT\r\n");
    EXPECT_FALSE(smtp.Connected);
}

TEST(Conversation, IncompleteHeader) {
    struct Case {
        const char* from;
        bool recipient;
        // The type passed to OnHeaderIncomplete: 1 when the sender is missing, 2 when there is no
        // recipient.
        int expectedType;
    };
    for (const Case& c : {Case{"", true, 1}, Case{"me@x", false, 2}}) {
        FakeSmtpServer server;
        Client smtp;
        smtp.To(server.Port());
        smtp.Connect();
        smtp.PostMessage->FromAddress = c.from;
        if (c.recipient) smtp.PostMessage->ToAddress().Add("a@y");
        EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Incomplete Header");
        std::vector<int> types;
        // Claims to have handled the problem without solving it. The header is checked again after
        // the event, so the send fails after one question instead of going out incomplete.
        smtp.OnHeaderIncomplete = [&](bool& handled, int32_t type) {
            types.push_back(type);
            handled = true; // but fills nothing in
        };
        EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Incomplete Header");
        EXPECT_EQ(types, std::vector<int>{c.expectedType});
        smtp.OnHeaderIncomplete = [&](bool& handled, int32_t) {
            smtp.PostMessage->FromAddress = "me@x";
            // A blind copy alone satisfies the need for a recipient.
            smtp.PostMessage->ToBlindCarbonCopy().Add("late@y");
            handled = true;
        };
        smtp.SendMail();
        // First and last RSET are the same one, so the two failed sends before it put no command
        // on the wire.
        EXPECT_EQ(server.Received().find("RSET"), server.Received().rfind("RSET")); // one send only
        EXPECT_NE(server.Received().find("RCPT TO:<late@y>"), std::string::npos);
    }
}

TEST(Conversation, NestedSendWhileBusyDoesNothing) {
    FakeSmtpServer server;
    Client smtp;
    smtp.To(server.Port());
    smtp.Connect();
    smtp.Message();
    // Stands in for a send in progress, as when an event handler calls SendMail again.
    smtp.Busy = true;
    int events = 0;
    smtp.OnSendStart = [&](TObject*) { ++events; };
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), NothingRaised);
    // The inner call must not clear the flag, because it belongs to the outer send. The message is
    // complete and the connection open, so Busy is the sole reason that nothing goes out.
    EXPECT_TRUE(smtp.Busy);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(smtp.ExpandList("list"));
    EXPECT_EQ(server.Received(), "EHLO client.test\r\n");
}

TEST(Conversation, NotConnected) {
    Client smtp;
    smtp.Message();
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Not Connected");
    EXPECT_FALSE(smtp.FinalHeader->Items().empty()); // assembled before the connection check
    int asked = 0;
    // Says it is handled but opens no connection. The state is checked again afterwards, and the
    // send fails after a single question.
    smtp.OnConnectionRequired = [&](bool& handled) {
        ++asked;
        handled = true;
    };
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Not Connected");
    EXPECT_EQ(asked, 1);
    // A flag left set here would make later sends return silently without doing anything.
    EXPECT_FALSE(smtp.Busy);
}

// Abort leaves a cancel request behind. Disconnect has to get past it to send QUIT, and must leave
// it cleared so that it does not affect what the client does next.
TEST(Conversation, DisconnectAfterAbortStillSaysQuit) {
    FakeSmtpServer server;
    Client smtp;
    smtp.To(server.Port());
    smtp.Connect();
    smtp.Abort();
    smtp.Disconnect();
    EXPECT_EQ(server.Received(), "EHLO client.test\r\nQUIT\r\n");
    EXPECT_FALSE(smtp.Connected);
    EXPECT_FALSE(smtp.CancelRequested);
}

// For QUIT the limit is 340, unlike the 400 of the commands in a send: 339 passes and 340 raises.
TEST(Conversation, QuitReplyThreshold) {
    for (const auto& [reply, failure] : {std::pair<std::string, std::string>{"334 odd\r\n", NothingRaised},
                                         {"339 odd\r\n", NothingRaised},
                                         {"340 no\r\n", "340 no\r\n"}}) {
        FakeSmtpServer server({{"QUIT", reply}});
        Client smtp;
        smtp.To(server.Port());
        smtp.Connect();
        EXPECT_EQ(FailureOf([&] { smtp.Disconnect(); }), failure);
        EXPECT_FALSE(smtp.Connected); // closed before the exception
    }
}

// Verify accepts 250 and 251 but not 252, with which a server says that it cannot verify the user.
// ExpandList returns false on a refusal and raises no event for it.
TEST(Conversation, VerifyAndExpand) {
    FakeSmtpServer server({{"VRFY a", "250 a\r\n"},
                       {"VRFY b", "251 b\r\n"},
                       {"VRFY c", "252 c\r\n"},
                       {"EXPN list", "250-one@x\r\n250 two@x\r\n"},
                       {"EXPN bad", "550 no\r\n"}});
    Client smtp;
    smtp.To(server.Port());
    smtp.Connect();
    EXPECT_TRUE(smtp.Verify("a"));
    EXPECT_TRUE(smtp.Verify("b"));
    EXPECT_FALSE(smtp.Verify("c"));
    std::vector<std::string> returned;
    smtp.OnMailListReturn = [&](const std::string& address) { returned.push_back(address); };
    EXPECT_TRUE(smtp.ExpandList("list"));
    EXPECT_FALSE(smtp.Busy);
    EXPECT_FALSE(smtp.ExpandList("bad"));
    // The handler gets the first line of the reply whole, with its code and line end.
    EXPECT_EQ(returned, std::vector<std::string>{"250-one@x\r\n"});
    EXPECT_EQ(smtp.Transaction("NOOP"), "250 OK\r\n"); // the list's second line was read
}

// An opening angle bracket takes precedence over a colon, as "n <a> : b" shows. The address then
// runs to the next delimiter or the end, so "a<b<c>" gives "b" and "x:y:z" gives "y". Spaces are
// not trimmed.
TEST(Conversation, ExtractAddressTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"Name <addr>", "addr"}, {"<addr>", "addr"},       {"Name: addr", " addr"},
        {"ends<", ""},           {"a<b<c>", "b"},          {"x:y:z", "y"},
        {"plain@x", "plain@x"},  {"<no close", "no close"}, {"n <a> : b", "a"}};
    for (const auto& [entry, address] : cases) EXPECT_EQ(TNMSMTP::ExtractAddress(entry), address) << entry;
}

TEST(Conversation, LineBreaksInAddressesNeverReachTheWire) {
    FakeSmtpServer server;
    Client smtp;
    smtp.To(server.Port());
    smtp.Connect();
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("ok@y");
    smtp.PostMessage->ToAddress().Add("<evil@y\r\nRCPT TO:extra@z>");
    // The explicit length of 10 keeps the zero byte and the four letters after it; without it the
    // string would end at "nul@y".
    smtp.PostMessage->ToAddress().Add(std::string("nul@y\0DATA", 10));
    std::vector<std::string> refused;
    smtp.OnRecipientNotFound = [&](const std::string& r) { refused.push_back(r); };
    smtp.SendMail();
    // Both entries are reported like refused recipients, though no command was sent for them, and
    // the send goes on with the valid one.
    EXPECT_EQ(refused, (std::vector<std::string>{"<evil@y\r\nRCPT TO:extra@z>", std::string("nul@y\0DATA", 10)}));
    const std::string received = server.Received();
    const std::string envelope = received.substr(0, received.find("DATA\r\n"));
    EXPECT_EQ(envelope, "EHLO client.test\r\nRSET\r\nMAIL FROM:<me@x>\r\nRCPT TO:<ok@y>\r\n");

    smtp.PostMessage->FromAddress = "me@x>\r\nRCPT TO:<x@z";
    // The first send succeeded and cleared the recipients. Without a new one this send would fail
    // for an incomplete header before the sender is judged.
    smtp.PostMessage->ToAddress().Add("ok@y");
    const size_t before = server.Received().size();
    EXPECT_EQ(FailureOf([&] { smtp.SendMail(); }), "Invalid character in sender address");
    EXPECT_TRUE(ScriptedPeer::WaitFor([] { return true; }, 50));
    EXPECT_EQ(server.Received().size(), before);

    FakeSmtpServer other;
    Client bad;
    bad.UserID = "host\r\nMAIL FROM:<x@y>";
    bad.To(other.Port());
    EXPECT_EQ(FailureOf([&] { bad.Connect(); }), "Invalid character in HELO name");
    // The name is checked after the connection is open, so the session still ends with QUIT, but
    // no part of the name is sent.
    EXPECT_EQ(other.Received(), "QUIT\r\n");
}

// The first line of the EHLO reply names the server and yields no extension. Keywords are stored
// in the case the server used but looked up without regard to case, and repeated spaces before the
// parameters are dropped.
TEST(Conversation, EhloExtensionsAreKeptForTheSession) {
    struct Case {
        const char* ehloReply;
        std::vector<std::string> keywords;
        const char* authParameters;
        bool eightBit;
    } const cases[] = {
        {"250-fixture.test\r\n250-SIZE 1000\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n",
         {"SIZE", "8BITMIME", "AUTH"}, "PLAIN LOGIN", true},
        {"250-fixture.test\r\n250-8bitmime\r\n250 auth  login\r\n", {"8bitmime", "auth"}, "login", true},
        {"250 fixture.test\r\n", {}, "", false},
        // A server without EHLO: the HELO answer offers nothing.
        {"502 what\r\n", {}, "", false},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server({{"EHLO", c.ehloReply}});
        Client smtp;
        smtp.To(server.Port());
        smtp.Connect();
        std::vector<std::string> keywords;
        for (const auto& e : smtp.Capabilities.Extensions()) keywords.push_back(e.Keyword);
        EXPECT_EQ(keywords, c.keywords) << c.ehloReply;
        EXPECT_EQ(smtp.Capabilities.Has("8BITMIME"), c.eightBit) << c.ehloReply;
        EXPECT_EQ(smtp.Capabilities.Parameters("Auth"), c.authParameters) << c.ehloReply;
        smtp.Disconnect();
        // What one server offered must not be assumed of the next, so the list is emptied on
        // disconnecting.
        EXPECT_FALSE(smtp.Capabilities.Has("AUTH"));
    }
}

// BODY=8BITMIME needs both conditions: the server lists the extension and the text holds a byte
// above 127. The four cases leave out one or the other in turn, the last through the fallback to
// HELO.
TEST(Conversation, EightBitBodyIsDeclaredWhereTheServerOffersIt) {
    struct Case {
        const char* ehloReply;
        const char* body;
        const char* mailFrom;
    } const cases[] = {
        {"250-x\r\n250 8BITMIME\r\n", "caf\xC3\xA9", "MAIL FROM:<me@x.test> BODY=8BITMIME\r\n"},
        {"250-x\r\n250 8BITMIME\r\n", "plain", "MAIL FROM:<me@x.test>\r\n"},
        {"250-x\r\n250 DSN\r\n", "caf\xC3\xA9", "MAIL FROM:<me@x.test>\r\n"},
        {"502 what\r\n", "caf\xC3\xA9", "MAIL FROM:<me@x.test>\r\n"},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server({{"EHLO", c.ehloReply}});
        Client smtp;
        smtp.To(server.Port());
        smtp.PostMessage->FromAddress = "me@x.test";
        smtp.PostMessage->ToAddress().Add("ann@y.test");
        smtp.PostMessage->Body().Add(c.body);
        smtp.Connect();
        smtp.SendMail();
        const std::string received = server.Received();
        const size_t at = received.find("MAIL FROM:");
        ASSERT_NE(at, std::string::npos);
        // Cuts out the MAIL line including its line end, so a parameter added behind the expected
        // text would show.
        EXPECT_EQ(received.substr(at, received.find("\r\n", at) + 2 - at), c.mailFrom) << c.ehloReply << c.body;
    }
}

// A server that names its limit never gets a message beyond it: not a command of it goes, and
// the failure says the limit. One that offers SIZE without a limit gets the size declared.
TEST(Conversation, AMessageBeyondTheServersSizeLimitNeverGoes) {
    struct Case {
        const char* Ehlo;
        const char* Raised; // empty: delivered
        // The expected MAIL line, or null when it must not be sent. A text ending in "SIZE=" is
        // completed below with the number of bytes that really went out.
        const char* Mail;
    };
    const Case cases[] = {
        {"250-hi\r\n250 SIZE 100\r\n", "邮件过大：服务器最多接受 100 字节", nullptr},
        {"250-hi\r\n250 SIZE\r\n", "", "MAIL FROM:<me@x.test> SIZE="},
        {"250-hi\r\n250 SIZE 0\r\n", "", "MAIL FROM:<me@x.test> SIZE="},
        {"250-hi\r\n250 SIZE 100000\r\n", "", "MAIL FROM:<me@x.test> SIZE="},
        {"250 hi\r\n", "", "MAIL FROM:<me@x.test>\r\n"},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server({{"EHLO", c.Ehlo}});
        Client smtp;
        smtp.To(server.Port());
        // The header lines of this message alone come to 104 bytes, so it is over the limit of 100
        // whatever the text adds. A SIZE of 0 sets no limit.
        smtp.Message();
        smtp.Connect();
        std::string raised;
        try {
            smtp.SendMail();
        } catch (const EMessageTooLarge& e) {
            raised = e.what();
            EXPECT_EQ(e.Limit, 100u);
        }
        EXPECT_EQ(raised, c.Raised) << c.Ehlo;
        if (c.Mail) {
            // The declared size is the text after DATA up to its final ".", byte for byte.
            const std::string received = server.Received();
            const size_t text = received.find("DATA\r\n") + 6;
            // The 2 keeps the line end of the last text line in the count and leaves out the dot.
            // Searching from the back finds the closing dot rather than one inside the text.
            const size_t dot = received.rfind("\r\n.\r\n") + 2;
            std::string mail = c.Mail;
            if (mail.ends_with("SIZE=")) mail += std::to_string(dot - text) + "\r\n";
            const size_t at = received.find("MAIL FROM:");
            EXPECT_EQ(received.substr(at, received.find("\r\n", at) + 2 - at), mail) << c.Ehlo << received;
        } else {
            // Not even RSET has gone out, so the connection is still in step and can carry a
            // smaller message.
            EXPECT_EQ(server.Received(), "EHLO client.test\r\n");
            EXPECT_TRUE(smtp.Connected);
        }
    }
}

// The encoded attachments serve a list's messages; once the send is over, they are given back.
TEST(Conversation, EncodedAttachmentsAreGivenBackWhenAsked) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/big.bin";
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // it is encoded. Its 300,000 bytes become 400,000 base64 characters, line ends not counted.
    std::ofstream(file, std::ios::binary) << std::string(300000, 'x');
    TNMSMTP smtp;
    smtp.PostMessage->FromAddress = "me@x.test";
    smtp.PostMessage->ToAddress().Add("a@y.test");
    smtp.PostMessage->Attachments().Add(file);
    smtp.AssembleMail();
    EXPECT_GT(smtp.HeldBytes(), 2 * 400000u) << "the encoding and the message holding it";
    // Drops the assembled message along with the encoding, as the small remainder shows. The file
    // must still exist for the next AssembleMail, which has to read it again.
    smtp.ForgetEncodedAttachments();
    EXPECT_LT(smtp.HeldBytes(), 64u); // what an empty text keeps in itself
    smtp.AssembleMail(); // encoded afresh when wanted again
    EXPECT_GT(smtp.BodyStream->Size(), 400000);
}
