// Sending and reading over a connection: lines, replies and their numbers, streams, aborts and
// time-outs, and what a misbehaving peer does to them.

#include "tests/socket/SocketKit.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestHelpers.h"

#include "platform/Pump.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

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

TEST(Transaction, ReplyNumbers) {
    struct Case {
        const char* reply;
        int number;
        const char* failure;
    };
    const Case cases[] = {
        {"250 OK\r\n", 250, NothingRaised},
        {"354 Start\r\n", 354, NothingRaised},
        {"OK\r\n", 0, NothingRaised},
        {"-5 minus\r\n", 0, NothingRaised},
        {"32767\r\n", 32767, NothingRaised},
        {"9999999999 beyond 32 bits\r\n", 0, NothingRaised},
        {"32768\r\n", 0, "range:Range check error"},
        {"12345678901\r\n", 0, "range:Range check error"},
    };
    ScriptedPeer peer;
    size_t next = 0;
    peer.Script().RespondToLines(
        [&](const std::string&) { return std::string(cases[next++].reply); });
    Probe client;
    ConnectTo(client, peer.Port());
    std::string sent;
    for (const Case& c : cases) {
        client.ReplyNumber = 999;
        std::string result;
        EXPECT_EQ(Failure([&] { result = client.Transaction("NOOP"); }), c.failure) << c.reply;
        EXPECT_EQ(client.ReplyNumber, c.number) << c.reply;
        EXPECT_EQ(client.LastReply, c.reply);
        if (std::string(c.failure) == NothingRaised) {
            EXPECT_EQ(result, c.reply);
        }
        sent += "NOOP\r\n";
    }
    EXPECT_EQ(peer.Received(), sent);
}

TEST(Transaction, ReadsOnlyTheFirstLineOfAMultiLineReply) {
    ScriptedPeer peer;
    peer.Script().Reply("EHLO me", "250-first\r\n250 last\r\n");
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.Transaction("EHLO me"), "250-first\r\n");
    EXPECT_EQ(client.ReplyNumber, 250);
    EXPECT_EQ(client.ReadLn(), "250 last\r\n");
    EXPECT_TRUE(peer.Failures().empty());
}

TEST(Transaction, PeerClosingLeavesNumberZeroAndEmptyReply) {
    ScriptedPeer peer;
    peer.Script().ExpectLine("QUIT").Close();
    Probe client;
    ConnectTo(client, peer.Port());
    client.LastReply = "old";
    EXPECT_EQ(client.Transaction("QUIT"), "");
    EXPECT_EQ(client.ReplyNumber, 0);
    EXPECT_EQ(client.LastReply, "");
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
