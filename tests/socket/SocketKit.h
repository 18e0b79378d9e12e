#pragma once
// What the socket tests share: a client that shows its inner flags and records its trace, and a
// watchdog for the waits that have no time-out of their own.

#include "socket/Psock.h"

#include <QTimer>

#include <string>
#include <vector>

class Probe : public TPowersock {
public:
    // Every timed wait is bounded, so that no test can hang.
    Probe() { TimeOut = 5000; }

    using TPowersock::AsyncDone;
    using TPowersock::CancelRequested;
    using TPowersock::LastEventOk;
    using TPowersock::SocketHandle;
    using TPowersock::TimedOut;
    using TPowersock::WinsockUsers;

    // Records every status line from now on.
    void Trace(int level = 8) {
        ReportLevel = level;
        OnStatus = [this](TObject*, const std::string& status) { Lines.push_back(status); };
    }
    int Count(const std::string& status) const {
        int n = 0;
        for (const std::string& line : Lines)
            n += line == status ? 1 : 0;
        return n;
    }
    std::vector<std::string> Lines;
};

// Connects to a peer on 127.0.0.1.
inline void ConnectTo(TPowersock& client, uint16_t port) {
    client.Host = "127.0.0.1";
    client.Port = port;
    client.Connect();
}

// Calls Abort on the client after ms milliseconds, as a Stop click would.
class AbortAfter {
public:
    AbortAfter(TPowersock& client, int ms) {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [&client] { client.Abort(); });
        FTimer.start(ms);
    }

private:
    QTimer FTimer;
};
