// Name resolution, connecting, closing, the flags, the error table and the timer of the socket
// client.

#include "tests/socket/SocketKit.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestHelpers.h"

#include "platform/Pump.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// Runs Connect and returns the message of the ESockError it raised.
std::string ConnectError(TPowersock& client) {
    return FailureOf<ESockError>([&] { client.Connect(); });
}

} // namespace

TEST(Connect, DottedAddressConnectsWithoutLookup) {
    ScriptedPeer peer;
    Probe client;
    int resolved = 0, connected = 0;
    client.OnHostResolved = [&](TObject*) { ++resolved; };
    client.OnConnect = [&](TObject* sender) {
        EXPECT_EQ(sender, &client);
        ++connected;
    };
    client.Trace();
    ConnectTo(client, peer.Port());
    EXPECT_TRUE(client.Connected);
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(client.Lines, (Lines{"Connecting", "Resolve Host", "Timer On", "Timer Off"}));
    EXPECT_EQ(client.GetRemoteIP(), "127.0.0.1");
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Connections() == 1; }));
}

TEST(Connect, NameIsLookedUpAndReported) {
    ScriptedPeer peer;
    Probe client;
    int resolved = 0;
    client.OnHostResolved = [&](TObject*) { ++resolved; };
    client.Trace();
    client.Host = "localhost";
    client.Port = peer.Port();
    client.Connect();
    EXPECT_TRUE(client.Connected);
    EXPECT_EQ(resolved, 1);
    // The lookup wait and the connect wait each arm and disarm the time-out.
    EXPECT_EQ(client.Lines, (Lines{"Connecting", "Resolve Host", "Timer On", "Timer Off",
                                   "Timer On", "Timer Off"}));
    EXPECT_EQ(client.GetRemoteIP(), "127.0.0.1");
}

TEST(Connect, AllOnesAddressIsLookedUpAsName) {
    Probe client;
    int resolved = 0;
    client.OnHostResolved = [&](TObject*) { ++resolved; };
    client.Trace();
    client.Host = "255.255.255.255";
    client.Port = 25;
    ConnectError(client); // whatever the broadcast address does to a TCP connect
    EXPECT_EQ(client.Count("Timer On"), 2);
    EXPECT_EQ(resolved, 1);
}

struct InvalidHostCase {
    const char* name;
    bool handlerAssigned;
    bool setHandled;
    bool fixHost;
    int handlerCalls;
    int lookups;
    const char* outcome; // NothingRaised when it connected
};

class UnknownHost : public ::testing::TestWithParam<InvalidHostCase> {};

TEST_P(UnknownHost, HandlerGetsOneChance) {
    const InvalidHostCase& c = GetParam();
    ScriptedPeer peer;
    Probe client;
    client.Trace();
    int calls = 0, failed = 0;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    if (c.handlerAssigned)
        client.OnInvalidHost = [&](bool& handled) {
            EXPECT_FALSE(handled);
            ++calls;
            if (c.fixHost) client.Host = "127.0.0.1";
            handled = c.setHandled;
        };
    client.Host = "nosuch.invalid";
    client.Port = peer.Port();
    EXPECT_EQ(ConnectError(client), c.outcome);
    EXPECT_EQ(calls, c.handlerCalls);
    EXPECT_EQ(client.Count("Resolve Host"), c.lookups);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(client.Connected, c.outcome == std::string(NothingRaised));
}

INSTANTIATE_TEST_SUITE_P(
    Connect, UnknownHost,
    ::testing::Values(
        InvalidHostCase{"NoHandler", false, false, false, 0, 1, "Null Remote Address"},
        InvalidHostCase{"HandlerDeclines", true, false, false, 1, 1, "Null Remote Address"},
        InvalidHostCase{"HandlerRetriesInVain", true, true, false, 1, 2, "Null Remote Address"},
        InvalidHostCase{"HandlerFixesHost", true, true, true, 1, 2, NothingRaised}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, WhileConnectedFailsBeforeAnyLookup) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    client.Trace();
    EXPECT_EQ(ConnectError(client), "Already connected");
    EXPECT_EQ(client.Lines, (Lines{"Connecting"}));
    EXPECT_TRUE(client.Connected);
}

TEST(Connect, RefusedReportsFailureThenRaises) {
    ClosedPort closed;
    Probe client;
    std::vector<std::string> order;
    client.OnConnectionFailed = [&](TObject* sender) {
        EXPECT_EQ(sender, &client);
        order.push_back("failed");
    };
    client.Host = "127.0.0.1";
    client.Port = closed.Port();
    try {
        client.Connect();
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ESockError& e) {
        order.push_back(e.Message);
    }
    EXPECT_EQ(order, (Lines{"failed", "Connection Failed"}));
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.LastEventOk);
    EXPECT_FALSE(client.TimedOut);
}

TEST(Connect, SameInstanceConnectsAfterRefusal) {
    ClosedPort closed;
    ScriptedPeer peer;
    Probe client;
    client.Host = "127.0.0.1";
    client.Port = closed.Port();
    EXPECT_EQ(ConnectError(client), "Connection Failed");
    client.Port = peer.Port();
    EXPECT_EQ(ConnectError(client), NothingRaised);
    EXPECT_TRUE(client.Connected);
}

TEST(Connect, SilentHostTimesOut) {
    SilentListener silent;
    Probe client;
    client.TimeOut = 300;
    int failed = 0;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    client.Host = "127.0.0.1";
    client.Port = silent.Port();
    EXPECT_EQ(ConnectError(client), "Connection Timed out");
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(client.Connected);
    // Both flags stay until the next Connect or the next send or read that consumes them.
    EXPECT_TRUE(client.TimedOut);
    EXPECT_TRUE(client.CancelRequested);
}

TEST(Connect, CancelWhileConnecting) {
    SilentListener silent;
    Probe client;
    client.Trace();
    int failed = 0;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    // Stands in for a Stop click that comes while the connect waits.
    client.OnStatus = [&](TObject*, const std::string& status) {
        if (status == "Timer On") client.Abort();
    };
    client.Host = "127.0.0.1";
    client.Port = silent.Port();
    EXPECT_EQ(ConnectError(client), "Connection Canceled");
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(client.CancelRequested);
    EXPECT_FALSE(client.TimedOut);
}

TEST(Connect, CancelDuringLookupPropagates) {
    Probe client;
    client.Trace();
    int failed = 0;
    client.OnConnectionFailed = [&](TObject*) { ++failed; };
    client.OnStatus = [&](TObject*, const std::string& status) {
        if (status == "Timer On") client.Cancel();
    };
    client.Host = "localhost";
    client.Port = 25;
    EXPECT_EQ(ConnectError(client), "Host Lookup Canceled");
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(client.CancelRequested);
    ScriptedPeer::WaitFor([] { return false; },
                          300); // the abandoned lookup ends before the program
}

TEST(Connect, AbortIsOnlyAFlag) {
    Probe client;
    client.Abort();
    EXPECT_TRUE(client.CancelRequested);
    EXPECT_FALSE(client.Connected);
}

TEST(Disconnect, RaisesEventAndLeavesFreshSocket) {
    ScriptedPeer peer;
    Probe client;
    int disconnected = 0;
    client.OnDisconnect = [&](TObject* sender) {
        EXPECT_EQ(sender, &client);
        ++disconnected;
    };
    client.Disconnect(); // never connected
    EXPECT_EQ(disconnected, 1);
    EXPECT_NE(client.SocketHandle, TPowersock::NoSocket);

    ConnectTo(client, peer.Port());
    client.Disconnect();
    EXPECT_EQ(disconnected, 2);
    EXPECT_FALSE(client.Connected);
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(0); }));

    ConnectTo(client, peer.Port()); // the replacement socket connects again
    EXPECT_TRUE(client.Connected);
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Connections() == 2; }));
}

TEST(Disconnect, DestroyingRaisesNoEvent) {
    ScriptedPeer peer;
    int disconnected = 0;
    {
        Probe client;
        client.OnDisconnect = [&](TObject*) { ++disconnected; };
        ConnectTo(client, peer.Port());
    }
    EXPECT_EQ(disconnected, 0);
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return peer.ClientClosed(0); }));
}

TEST(Disconnect, PeerClosingAnIdleConnectionClosesIt) {
    ScriptedPeer peer;
    peer.Script().Pause(20).Close();
    Probe client;
    int disconnected = 0;
    client.OnDisconnect = [&](TObject*) { ++disconnected; };
    ConnectTo(client, peer.Port());
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return disconnected == 1; }));
    EXPECT_FALSE(client.Connected);
}

TEST(Disconnect, PeerClosingWithInputPendingKeepsItReadable) {
    ScriptedPeer peer;
    peer.Script().Send("421 closing\r\n").Close();
    Probe client;
    int disconnected = 0;
    client.OnDisconnect = [&](TObject*) { ++disconnected; };
    ConnectTo(client, peer.Port());
    ASSERT_TRUE(ScriptedPeer::WaitFor([&] { return peer.Finished(0); }));
    ScriptedPeer::WaitFor([] { return false; }, 50); // let the close notification in
    EXPECT_TRUE(client.Connected);
    EXPECT_EQ(disconnected, 0);
    EXPECT_EQ(client.ReadLn(), "421 closing\r\n");
    EXPECT_EQ(client.ReadLn(), "");
}

TEST(CertifyConnect, HandlerHasOneChance) {
    ScriptedPeer peer;
    Probe client;
    try {
        client.CertifyConnect();
        ADD_FAILURE() << "no exception";
    } catch (const ESockError&) {
        ADD_FAILURE() << "not a transport error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Not Connected");
    }

    int calls = 0;
    client.OnConnectionRequired = [&](bool& handled) {
        ++calls;
        handled = true; // claims to have connected, but did not
    };
    EXPECT_THROW(client.CertifyConnect(), Exception);
    EXPECT_EQ(calls, 1);

    client.OnConnectionRequired = [&](bool& handled) {
        ConnectTo(client, peer.Port());
        handled = true;
    };
    EXPECT_NO_THROW(client.CertifyConnect());
    EXPECT_TRUE(client.Connected);
}

TEST(Errors, SocketErrorStrTexts) {
    Probe client;
    EXPECT_EQ(client.SocketErrorStr(10061), "10061:Connection refused");
    EXPECT_EQ(client.SocketErrorStr(10047),
              "10047:Address family not supported by protocol family");
    EXPECT_EQ(client.SocketErrorStr(11003),
              "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP");
    EXPECT_EQ(client.SocketErrorStr(12345), "Unknown Error No. 12345");
    EXPECT_EQ(client.SocketErrorStr(0), "");
}

TEST(Errors, PosixNumbersReadAsWinsockNumbers) {
    EXPECT_EQ(WinsockErrorOf(ECONNREFUSED), 10061);
    EXPECT_EQ(WinsockErrorOf(ECONNRESET), 10054);
    EXPECT_EQ(WinsockErrorOf(EPIPE), 10058);
    EXPECT_EQ(WinsockErrorOf(EAGAIN), WSAEWOULDBLOCK);
    EXPECT_EQ(WinsockErrorOf(EIO), 20000 + EIO);
}

TEST(Errors, ErrorManagerRaisesRealErrorsOnly) {
    Probe client;
    std::vector<std::pair<int, std::string>> reported;
    client.OnError = [&](TObject*, uint16_t number, const std::string& text) {
        reported.emplace_back(number, text);
    };

    client.SetWSAError(WSAEWOULDBLOCK, "later");
    EXPECT_EQ(client.ErrorManager(WSAEWOULDBLOCK), "");
    client.SetWSAError(9999, "");
    EXPECT_EQ(client.ErrorManager(WSAEWOULDBLOCK), "");
    EXPECT_EQ(client.GetLastErrorNo(), 9999);

    client.SetWSAError(10054, "");
    reported.clear();
    try {
        client.ErrorManager(WSAEWOULDBLOCK);
        ADD_FAILURE() << "no exception";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message, "10054:Connection reset by peer");
    }
    EXPECT_EQ(reported, (std::vector<std::pair<int, std::string>>{
                            {10054, "10054:Connection reset by peer"}}));
}

TEST(Errors, SetWSAErrorReportsWithoutRaising) {
    Probe client;
    std::vector<std::string> texts;
    client.OnError = [&](TObject*, uint16_t, const std::string& text) { texts.push_back(text); };
    client.SetWSAError(10060, "");
    client.SetWSAError(10060, "custom");
    EXPECT_EQ(texts, (Lines{"10060:Connection timed out", "custom"}));
    EXPECT_EQ(client.GetLastErrorNo(), 10060);
}

TEST(Status, LevelsFilterTheTrace) {
    struct Case {
        int level;
        Lines expected;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"250 OK\r\n"}},
        {4, {"Sending Buffer", "250 OK\r\n"}},
        {8,
         {"Transaction", "Writeln", "Write", "Sending Buffer", "Timer On", "Timer Off", "ReadLn",
          "Timer On", "Timer Off", "250 OK\r\n"}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        peer.Script().Reply("NOOP", "250 OK\r\n");
        Probe client;
        ConnectTo(client, peer.Port());
        client.Trace(c.level);
        client.Transaction("NOOP");
        EXPECT_EQ(client.Lines, c.expected) << "level " << c.level;
        EXPECT_EQ(client.LastStatus, c.expected.empty() ? "" : c.expected.back());
    }
}

TEST(Status, HandlerExceptionsAreSwallowed) {
    Probe client;
    client.ReportLevel = 8;
    client.OnStatus = [](TObject*, const std::string&) { throw ESockError("from the handler"); };
    EXPECT_NO_THROW(client.Cancel());
    EXPECT_EQ(client.LastStatus, "Canceling");
}

TEST(Winsock, FirstInstanceDescribesTheSocketLayer) {
    ASSERT_EQ(Probe::WinsockUsers, 0);
    {
        Probe first;
        Probe second;
        EXPECT_EQ(Probe::WinsockUsers, 2);
        ASSERT_EQ(first.WinsockInfo.Count(), 6);
        const char* prefixes[] = {"Version= ", "High Version= ", "Description= ",
                                  "System= ",  "Max Sockets= ",  "Max Udp pack size= "};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(first.WinsockInfo[i].rfind(prefixes[i], 0), 0u) << first.WinsockInfo[i];
        EXPECT_EQ(first.WinsockInfo[0], "Version= 1.1");
        EXPECT_EQ(second.WinsockInfo.Count(), 0);
    }
    EXPECT_EQ(Probe::WinsockUsers, 0);
}

TEST(ConnectionInfo, LocalAddressAndPortStrings) {
    ScriptedPeer peer;
    Probe client;
    ConnectTo(client, peer.Port());
    EXPECT_EQ(client.GetLocalAddress(), "127,0,0,1");
    const std::string ports = client.GetPortString();
    int high = -1, low = -1;
    ASSERT_EQ(std::sscanf(ports.c_str(), ",%d,%d", &high, &low), 2) << ports;
    EXPECT_GE(high, 0);
    EXPECT_LE(high, 255);
    EXPECT_GE(low, 0);
    EXPECT_LE(low, 255);
    EXPECT_NE(high * 256 + low, 0);
    const std::string local = client.GetLocalIP();
    EXPECT_TRUE(local.empty() || std::count(local.begin(), local.end(), '.') == 3) << local;
}

TEST(NthWordTest, CutsFields) {
    struct Case {
        const char* s;
        char delimiter;
        int n;
        const char* field;
    };
    const Case cases[] = {
        {"Name <box>", '<', 2, "box>"},
        {"box>", '>', 1, "box"},
        {"a::b", ':', 2, ""},
        {"a::b", ':', 3, "b"},
        {"a:b", ':', 1, "a"},
        {"a:b", ':', 3, ""},
        {"a:b", ':', 0, ""},
        {"a:b", ':', -1, ""},
        {"", ':', 1, ""},
        {"abc", ':', 1, "abc"},
        {":a", ':', 1, ""},
        {"a:", ':', 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NthWord(c.s, c.delimiter, c.n), c.field) << c.s << " field " << c.n;
}

TEST(ThreadTimer, TicksWhileEnabledWithHandler) {
    TThreadTimer timer;
    int ticks = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    EXPECT_TRUE(ScriptedPeer::WaitFor([&] { return ticks >= 2; }, 2000));
    timer.SetEnabled(false);
    const int stopped = ticks;
    ScriptedPeer::WaitFor([] { return false; }, 50);
    EXPECT_EQ(ticks, stopped);

    timer.SetEnabled(true);
    timer.SetInterval(0); // interval 0 runs no timer
    ScriptedPeer::WaitFor([] { return false; }, 50);
    EXPECT_EQ(ticks, stopped);
}

TEST(ThreadTimer, HandlerExceptionGoesToTheDisplay) {
    std::vector<std::string> shown;
    SetExceptionDisplay([&](const std::exception& e) { shown.push_back(e.what()); });
    {
        TThreadTimer timer;
        timer.SetInterval(5);
        timer.SetOnTimer([&](TObject*) {
            timer.SetEnabled(false);
            throw Exception("tick failed");
        });
        ScriptedPeer::WaitFor([&] { return !shown.empty(); }, 2000);
    }
    SetExceptionDisplay(nullptr);
    EXPECT_EQ(shown, (Lines{"tick failed"}));
}

TEST(ThreadTimer, IntervalBeyondTheTimerFails) {
    TThreadTimer timer;
    timer.SetOnTimer([](TObject*) {});
    try {
        timer.SetInterval(static_cast<uint32_t>(INT_MAX) + 1u);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "No Timer");
    }
}

TEST(ThreadTimer, NegativeTimeOutIsARangeError) {
    ScriptedPeer peer;
    Probe client;
    client.TimeOut = -1;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    EXPECT_THROW(client.Connect(), ERangeError);
}
