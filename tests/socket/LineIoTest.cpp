// Sending and reading over a connection: lines, replies and their numbers, streams, aborts and
// time-outs, and what a misbehaving peer does to them.

#include "tests/socket/SocketKit.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestHelpers.h"

#include "platform/Pump.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <sys/socket.h>

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// Waits until the peer has received at least n bytes on its first connection.
bool PeerGot(ScriptedPeer& peer, size_t n) {
    return ScriptedPeer::WaitFor([&] { return peer.Received().size() >= n; });
}

std::string Bytes(size_t n, char fill) {
    std::string s(n, fill);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(fill + i % 7);
    return s;
}

// The kind of a failure before its message: an abort is a transport error too, and the tests
// tell the two apart.
std::string KindOf(const Exception& e) {
    if (dynamic_cast<const EAbortError*>(&e)) return "abort:";
    if (dynamic_cast<const ESockError*>(&e)) return "sock:";
    if (dynamic_cast<const ERangeError*>(&e)) return "range:";
    return "other:";
}

template <class F> std::string Failure(F f) {
    return FailureOf<Exception>(f, KindOf);
}

} // namespace

TEST(ReadLn, TwoPendingLinesOneByOne) {
    ScriptedPeer peer;
    peer.Script().Send("250 first\r\n251 second\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), "250 first\r\n");
    EXPECT_TRUE(client.DataAvailable()); // the second line stayed in the socket
    EXPECT_EQ(client.ReadLn(), "251 second\r\n");
    EXPECT_FALSE(client.DataAvailable());
}

TEST(ReadLn, LineArrivingByteByByte) {
    ScriptedPeer peer;
    peer.Script().SendPieces("250 OK\r\n354 x\r\n", 1, 5);
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), "250 OK\r\n");
    EXPECT_EQ(client.ReadLn(), "354 x\r\n");
}

TEST(ReadLn, KeepsBinaryBytesAndBareLf) {
    ScriptedPeer peer;
    const std::string binary("a\0b\xff\x01\r\n", 7);
    peer.Script().Send(binary + "bare\n");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), binary);
    EXPECT_EQ(client.ReadLn(), "bare\n");
}

TEST(ReadLn, LateReplyIsWaitedFor) {
    ScriptedPeer peer;
    peer.Script().Pause(150).Send("220 late\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), "220 late\r\n");
}

TEST(ReadLn, PeerClosingWhileWaitingGivesEmptyLine) {
    ScriptedPeer peer;
    peer.Script().Send("25").Pause(50).Close();
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), "");
}

TEST(ReadLn, PeerResettingMidLineClosesTheConnection) {
    ScriptedPeer peer;
    peer.Script().Send("25").Pause(50).Reset();
    Probe client;
    int disconnected = 0;
    client.OnDisconnect = [&](TObject*) { ++disconnected; };
    ConnectTo(client, peer.Port());
    // Whichever comes first: the reset itself, or the close notification that it causes.
    std::string line = "unset";
    const std::string failure = Failure([&] { line = client.ReadLn(); });
    EXPECT_TRUE((failure == NothingRaised && line.empty()) ||
                failure == "sock:10054:Connection reset by peer")
        << failure;
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return disconnected == 1; }));
    EXPECT_FALSE(client.Connected);
}

TEST(ReadLn, SilentPeerTimesOut) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    client.TimeOut = 200;
    EXPECT_EQ(Failure([&] { client.ReadLn(); }), "abort:Socket readln aborted");
    EXPECT_TRUE(client.TimedOut);
    EXPECT_FALSE(client.CancelRequested);
    EXPECT_TRUE(client.Connected);
}

TEST(ReadLn, AbortFromHandlerEndsTheWaitAndKeepsTheConnection) {
    ScriptedPeer peer;
    peer.Script().Pause(300).Send("250 after the abort\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    {
        AbortAfter stop(client, 50);
        EXPECT_EQ(Failure([&] { client.ReadLn(); }), "abort:Socket readln aborted");
    }
    EXPECT_FALSE(client.CancelRequested);
    EXPECT_FALSE(client.TimedOut);
    EXPECT_TRUE(client.Connected);
    EXPECT_EQ(client.ReadLn(), "250 after the abort\r\n");
}

TEST(ReadLn, DataNotificationWaitsForTheNextReceive) {
    ScriptedPeer peer;
    peer.Script().Send("abc");
    Probe client;
    int ready = 0;
    client.OnDataReady = [&](TObject*) { ++ready; };
    ConnectTo(client, peer.Port());
    // Input that nobody reads is announced once, not on every pass of the event loop.
    ScriptedPeer::WaitFor([] { return false; }, 100);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(client.Read(1), "a");
    ScriptedPeer::WaitFor([] { return false; }, 100);
    EXPECT_EQ(ready, 2);
}

TEST(ReadLn, HandlerClosingTheConnectionEndsTheWait) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    int disconnected = 0;
    client.OnDisconnect = [&](TObject*) { ++disconnected; };
    QTimer::singleShot(50, [&] { client.Disconnect(); });
    EXPECT_EQ(client.ReadLn(), "");
    EXPECT_EQ(disconnected, 1);
}

TEST(ReadLn, CancelSetBeforehandStillReturnsACompleteLine) {
    ScriptedPeer peer;
    peer.Script().Send("250 ready\r\n25");
    Probe client;
    ConnectTo(client, peer.Port());
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return client.DataAvailable(); }));
    client.Cancel();
    EXPECT_EQ(client.ReadLn(), "250 ready\r\n");
    EXPECT_TRUE(client.CancelRequested);
    // No complete line now: one pass, then the abort.
    EXPECT_EQ(Failure([&] { client.ReadLn(); }), "abort:Socket readln aborted");
    EXPECT_FALSE(client.CancelRequested);
}

TEST(ReadLn, LineThatFillsTheBufferExactlyIsWhole) {
    ScriptedPeer peer;
    const std::string line = Bytes(TPowersock::TransferBufferSize - 2, 'a') + "\r\n";
    peer.Script().Send(line + "250 next\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), line);
    EXPECT_EQ(client.ReadLn(), "250 next\r\n");
}

TEST(ReadLn, LongerLineIsDroppedWithAnErrorAndReadingGoesOn) {
    for (size_t extra : {1u, 5000u, 200000u}) {
        ScriptedPeer peer;
        const std::string line = Bytes(TPowersock::TransferBufferSize - 1 + extra, 'x') + "\n";
        peer.Script().SendPieces(line + "250 next\r\n", 30000, 1);
        Probe client;
        ConnectTo(client, peer.Port());
        EXPECT_EQ(Failure([&] { client.ReadLn(); }), "sock:Socket readln line too long") << extra;
        EXPECT_EQ(client.ReadLn(), "250 next\r\n") << extra;
    }
}

TEST(ReadLn, LongerLineCutOffByThePeerGivesEmptyLine) {
    ScriptedPeer peer;
    peer.Script().Send(std::string(100000, 'x')).Close();
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.ReadLn(), "");
}

namespace {

// The kind of a failure of the reply reader, before its message.
std::string ReplyFailureKind(const ESockError& e) {
    if (dynamic_cast<const ETimeoutError*>(&e)) return "timeout:";
    if (dynamic_cast<const EConnectionClosed*>(&e)) return "closed:";
    if (dynamic_cast<const EConnectionReset*>(&e)) return "reset:";
    if (dynamic_cast<const EProtocolError*>(&e)) return "protocol:";
    return "sock:";
}

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

// Every reply is read whole, under one time-out; anything that is not a well-formed reply is a
// failure that closes the connection, since commands and replies are out of step after it.
TEST(Transaction, RepliesAreReadWholeOrFail) {
    struct Case {
        std::string reply; // what the peer sends after the command
        int number;        // ReplyNumber afterwards
        std::string result; // what Transaction returns, or its failure
        std::string lastReply;
    };
    const std::string malformed = "protocol:Protocol error: malformed reply";
    const std::vector<Case> cases = {
        {"250 OK\r\n", 250, "250 OK\r\n", "250 OK\r\n"},
        {"354 Start\r\n", 354, "354 Start\r\n", "354 Start\r\n"},
        {"250\r\n", 250, "250\r\n", "250\r\n"},
        {"550 bare LF\n", 550, "550 bare LF\n", "550 bare LF\n"},
        {"250-first\r\n250-second\r\n250 last\r\n", 250, "250 last\r\n", "250-first\r\n"},
        {"OK\r\n", 0, malformed, "old"},
        {"-5 minus\r\n", 0, malformed, "old"},
        {"32768\r\n", 0, malformed, "old"},
        {"2\r\n", 0, malformed, "old"},
        {std::string("\0\xff\r\n", 4), 0, malformed, "old"},
        {"-1 no\r\n", 0, malformed, "old"},
        {"199 early\r\n", 0, malformed, "old"},
        {"250 fine\r\nextra\r\n", 250, "250 fine\r\n", "250 fine\r\n"},
        {"250-a\r\n554 b\r\n", 0, "protocol:Protocol error: reply lines with different codes", "old"},
        {"250-a\r\n 250 indented\r\n", 0, malformed, "old"},
        {Repeat("250-x\r\n", 512) + "250 end\r\n", 0, "protocol:Protocol error: reply too long", "old"},
        {Repeat("250-" + std::string(60000, 'x') + "\r\n", 18) + "250 end\r\n", 0,
         "protocol:Protocol error: reply too long", "old"},
        {"250-half a reply\r\n", 0, "closed:Connection closed by server", "old"},
        {"", 0, "closed:Connection closed by server", "old"},
    };
    for (const Case& c : cases) {
        const std::string label = c.reply.substr(0, 40);
        ScriptedPeer peer;
        PeerScript& script = peer.Script().ExpectLine("NOOP").Send(c.reply);
        if (c.result.rfind("closed:", 0) == 0) script.Close();
        Probe client;
        ConnectTo(client, peer.Port());
        client.LastReply = "old";
        std::string result;
        const std::string failure =
            FailureOf<ESockError>([&] { result = client.Transaction("NOOP"); }, ReplyFailureKind);
        EXPECT_EQ(failure == NothingRaised ? result : failure, c.result) << label;
        EXPECT_EQ(client.ReplyNumber, c.number) << label;
        EXPECT_EQ(client.LastReply, c.lastReply) << label;
        EXPECT_EQ(client.Connected, failure == NothingRaised) << label;
        if (failure == NothingRaised) {
            EXPECT_EQ(client.Reply().Code, c.number);
            EXPECT_EQ(client.Reply().Lines.back(), c.result);
        }
    }
}

// A server that sends "250-x" without end is held to one time-out for the whole reply.
TEST(Transaction, OneTimeOutForTheWholeReply) {
    ScriptedPeer peer;
    peer.Script().ExpectLine("EHLO me").SendPieces(Repeat("250-x\r\n", 400), 7, 20);
    Probe client;
    ConnectTo(client, peer.Port());
    client.TimeOut = 300;
    QElapsedTimer clock;
    clock.start();
    const std::string failure =
        FailureOf<ESockError>([&] { client.Transaction("EHLO me"); }, ReplyFailureKind);
    EXPECT_EQ(failure, "timeout:Socket readln aborted");
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(client.Connected);
}

TEST(Transaction, ResetWhileWaitingIsAReset) {
    ScriptedPeer peer;
    peer.Script().ExpectLine("NOOP").Send("250-par").Reset();
    Probe client;
    ConnectTo(client, peer.Port());
    const std::string failure =
        FailureOf<ESockError>([&] { client.Transaction("NOOP"); }, ReplyFailureKind);
    EXPECT_EQ(failure, "reset:10054:Connection reset by peer");
    EXPECT_FALSE(client.Connected);
}

TEST(Transaction, FailureLeavesLastReplyUnchanged) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    client.TimeOut = 100;
    client.LastReply = "250 earlier\r\n";
    client.ReplyNumber = 250;
    EXPECT_EQ(Failure([&] { client.Transaction("NOOP"); }), "abort:Socket readln aborted");
    EXPECT_EQ(client.ReplyNumber, 0);
    EXPECT_EQ(client.LastReply, "250 earlier\r\n");
}

// Input read ahead with a reply is served in order by every way of reading, and counts as
// waiting: before the next command it is input that no command asked for, and nothing is sent.
TEST(Transaction, InputReadAheadIsServedInOrderAndCountsAsUnasked) {
    {
        ScriptedPeer peer;
        peer.Script().Reply("NOOP", "250 one\r\n250 two\r\nabc");
        Probe client;
        ConnectTo(client, peer.Port());
        EXPECT_EQ(client.Transaction("NOOP"), "250 one\r\n");
        EXPECT_TRUE(client.DataAvailable());
        EXPECT_EQ(client.ReadLn(), "250 two\r\n");
        EXPECT_EQ(client.Read(2), "ab");
        EXPECT_EQ(client.Read(0), "c");
        EXPECT_FALSE(client.DataAvailable());
    }
    {
        ScriptedPeer peer;
        peer.Script().Reply("NOOP", "250 asked\r\n250 unasked\r\n");
        Probe client;
        ConnectTo(client, peer.Port());
        EXPECT_EQ(client.Transaction("NOOP"), "250 asked\r\n");
        const std::string failure =
            FailureOf<ESockError>([&] { client.Transaction("RSET"); }, ReplyFailureKind);
        EXPECT_EQ(failure, "protocol:Protocol error: reply without a command");
        EXPECT_FALSE(client.Connected);
        EXPECT_EQ(peer.Received(), "NOOP\r\n");
    }
}

TEST(Write, StopsAtTheFirstNul) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    client.Write(std::string("ab\0cd", 5));
    client.Writeln("Z");
    ASSERT_TRUE(PeerGot(peer, 5));
    EXPECT_EQ(peer.Received(), "abZ\r\n");
}

TEST(Write, TextOfTheBufferSizeIsARangeErrorAndSendsNothing) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(Failure([&] { client.Write(std::string(TPowersock::TransferBufferSize, 'x')); }),
              "range:Range check error");
    std::string longWithNul(70000, 'y');
    longWithNul[3] = '\0';
    client.Write(longWithNul); // the part before the NUL fits
    const std::string largest(TPowersock::TransferBufferSize - 1, 'z');
    client.Write(largest);
    ASSERT_TRUE(PeerGot(peer, 3 + largest.size()));
    EXPECT_EQ(peer.Received(), "yyy" + largest);
}

TEST(Send, AbortBetweenOperationsStopsTheNextSend) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    client.Abort();
    EXPECT_EQ(Failure([&] { client.Writeln("LOST"); }), "abort:Socket send aborted");
    EXPECT_FALSE(client.CancelRequested);
    client.Abort();
    TMemoryStream stream;
    stream.WriteString("LOST TOO");
    EXPECT_EQ(Failure([&] { client.SendStream(stream); }), "abort:Socket send aborted");
    EXPECT_FALSE(client.CancelRequested);
    client.Writeln("KEPT");
    ASSERT_TRUE(PeerGot(peer, 6));
    EXPECT_EQ(peer.Received(), "KEPT\r\n");
}

TEST(Send, BlockedSendTimesOut) {
    ScriptedPeer peer;
    peer.Script().StopReading();
    Probe client;
    ConnectTo(client, peer.Port());
    const int small = 4096;
    ::setsockopt(client.SocketHandle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    client.TimeOut = 200;
    const std::string chunk(60000, 'b');
    std::string failure = NothingRaised;
    for (int i = 0; i < 500 && failure == NothingRaised; ++i)
        failure = Failure([&] { client.Write(chunk); });
    EXPECT_EQ(failure, "abort:Socket send aborted");
    EXPECT_TRUE(client.TimedOut);
    EXPECT_FALSE(client.CancelRequested);
    EXPECT_TRUE(client.Connected);
}

TEST(Send, PeerGoneRaisesInsteadOfEndingTheProcess) {
    ScriptedPeer peer;
    // A pending line keeps the closed connection open on the client's side, so that the sends
    // below really go to a peer that has gone.
    peer.Script().Send("221 bye\r\n").Close();
    Probe client;
    ConnectTo(client, peer.Port());
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Finished(0) && peer.ClientClosed(0); }));
    std::string failure = NothingRaised;
    for (int i = 0; i < 100 && failure == NothingRaised; ++i) {
        failure = Failure([&] { client.Writeln("NOOP"); });
        ScriptedPeer::WaitFor([] { return false; }, 5);
    }
    EXPECT_TRUE(failure == "sock:10054:Connection reset by peer" ||
                failure == "sock:10058:Can't send after socket shutdown")
        << failure;
}

TEST(Send, NotConnectedReadsAsWinsockError) {
    Probe client;
    EXPECT_EQ(Failure([&] { client.Writeln("NOOP"); }), "sock:10057:Socket is not connected");
}

TEST(SendStream, SendsInChunksOfTheBufferSize) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    const std::string data = Bytes(100000, 'A');
    TMemoryStream stream;
    stream.WriteString(data); // leaves the position at the end: SendStream starts from 0 itself
    std::vector<int32_t> sent;
    client.OnPacketSent = [&](TObject* sender) {
        EXPECT_EQ(sender, &client);
        EXPECT_EQ(client.BytesTotal, 100000);
        sent.push_back(client.BytesSent);
    };
    client.SendStream(stream);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100000);
    EXPECT_LE(sent.front(), 65536);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    // The first chunk ends at 65,536 bytes; the rest is the second chunk of 34,464.
    EXPECT_NE(std::find(sent.begin(), sent.end(), 65536), sent.end());
    ASSERT_TRUE(PeerGot(peer, data.size()));
    EXPECT_EQ(peer.Received(), data);
}

TEST(SendStream, EmptyStreamSendsNothing) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    TMemoryStream stream;
    int packets = 0;
    client.OnPacketSent = [&](TObject*) { ++packets; };
    client.BytesTotal = 7;
    client.SendStream(stream);
    EXPECT_EQ(packets, 0);
    EXPECT_EQ(client.BytesTotal, 0);
    EXPECT_EQ(client.BytesSent, 0);
}

TEST(SendStream, AbortEndsABlockedStream) {
    ScriptedPeer peer;
    peer.Script().StopReading();
    Probe client;
    ConnectTo(client, peer.Port());
    const int small = 4096;
    ::setsockopt(client.SocketHandle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    TMemoryStream stream;
    stream.WriteString(std::string(8 * 1024 * 1024, 's'));
    AbortAfter stop(client, 200);
    EXPECT_EQ(Failure([&] { client.SendStream(stream); }), "abort:Socket send aborted");
    EXPECT_LT(client.BytesSent, client.BytesTotal);
    EXPECT_FALSE(client.CancelRequested);
}

TEST(Read, CountZeroTakesWhatIsPending) {
    ScriptedPeer peer;
    peer.Script().Pause(200).Send("abc");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.Read(0), "");
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return client.DataAvailable(); }));
    EXPECT_EQ(client.Read(0), "abc");
}

TEST(Read, CountWaitsForThatManyBytes) {
    ScriptedPeer peer;
    peer.Script().Send("ab").Pause(50).Send("cd").Pause(50).Send("efg");
    Probe client;
    ConnectTo(client, peer.Port());
    AbortAfter watchdog(client, 5000);
    EXPECT_EQ(client.Read(5), "abcde");
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Finished(0); }));
    ScriptedPeer::WaitFor([&] { return false; }, 20);
    EXPECT_EQ(client.Read(0), "fg");
}

TEST(Read, PeerClosingFirstGivesEmptyString) {
    ScriptedPeer peer;
    peer.Script().Send("abc").Pause(30).Close();
    Probe client;
    ConnectTo(client, peer.Port());
    AbortAfter watchdog(client, 5000);
    EXPECT_EQ(client.Read(10), "");
    EXPECT_FALSE(client.CancelRequested);
}

TEST(Read, AbortEndsTheWait) {
    ScriptedPeer peer;
    peer.Script().Send("ab");
    Probe client;
    ConnectTo(client, peer.Port());
    AbortAfter stop(client, 100);
    EXPECT_EQ(Failure([&] { client.Read(4); }), "abort:Socket send aborted");
    EXPECT_FALSE(client.CancelRequested);
    EXPECT_EQ(client.Read(2), "ab");
}

TEST(Input, ClearInputDropsOneReceiveOfPendingInput) {
    ScriptedPeer peer;
    peer.Script().Send("junk\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return client.DataAvailable(); }));
    client.ClearInput();
    EXPECT_FALSE(client.DataAvailable());
}

TEST(ScriptedPeerTest, RecordsMismatchedLines) {
    ScriptedPeer peer;
    peer.Script().ExpectLine("HELO a").ExpectAnyLine().ExpectUntil("\r\n.\r\n").ExpectBytes(2);
    Probe client;
    ConnectTo(client, peer.Port());
    client.Writeln("HELO b");
    client.Writeln("anything");
    client.Write("body\r\n.\r\nxy");
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Finished(0); }));
    EXPECT_EQ(peer.Failures(), (Lines{"connection 0, step 0: expected 'HELO a', got 'HELO b'"}));
    EXPECT_EQ(peer.Received(), "HELO b\r\nanything\r\nbody\r\n.\r\nxy");
}

// Sending the message text is bounded: a peer that stops reading ends the send with a time-out,
// while one that takes bytes now and then, each stall shorter than the time-out, does not, however
// long the whole send takes.
TEST(SendStream, TimeOutRestartsWhenBytesMoveAndEndsAStalledSend) {
    const std::string data(32u << 20, 'd');
    // Sends data from client to peer with the time-out given; what it raised, and how long it
    // took. The client stays open afterwards, so that what it has still to send is not lost.
    auto send = [&data](Probe& client, const ScriptedPeer& peer, int timeOut, qint64& elapsed) {
        ConnectTo(client, peer.Port());
        client.TimeOut = timeOut;
        TMemoryStream stream;
        stream.WriteString(data);
        QElapsedTimer clock;
        clock.start();
        const std::string raised = FailureOf<ESockError>([&] { client.SendStream(stream); }, ReplyFailureKind);
        elapsed = clock.elapsed();
        return raised;
    };
    qint64 elapsed = 0;
    {
        ScriptedPeer peer;
        peer.Script().StopReading();
        Probe client;
        EXPECT_EQ(send(client, peer, 300, elapsed), "timeout:Socket send aborted");
        EXPECT_LT(elapsed, 5000);
    }
    {
        ScriptedPeer peer;
        // Three stalls of a second: longer than the time-out together, each well within it, with
        // room to spare on a busy machine, where the peer may resume some while after its pause.
        PeerScript& script = peer.Script();
        for (int i = 0; i < 3; ++i) script.StopReading().Pause(1000).ResumeReading().ExpectBytes(6u << 20);
        Probe client;
        EXPECT_EQ(send(client, peer, 2500, elapsed), NothingRaised);
        EXPECT_GT(elapsed, 2500); // longer than one time-out in all
        EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Received().size() == data.size(); }));
    }
}
