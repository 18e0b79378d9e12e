#pragma once
// Postfix's smtp-sink on a free loopback port: a real server offering PIPELINING and 8BITMIME
// that takes every message and keeps nothing, or, given a dump file, appends every transaction
// it takes to that file. Header-only, for the tests and the benchmarks alike.

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that was free a moment ago.
inline int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class SmtpSink {
public:
    explicit SmtpSink(const QString& dumpFile = {}) : FPort(FreeLoopbackPort()) {
        QStringList args;
        // As root the sink must drop its privileges to somebody.
        if (::geteuid() == 0) args << "-u" << "nobody";
        if (!dumpFile.isEmpty()) args << "-D" << dumpFile;
        args << QString("127.0.0.1:%1").arg(FPort) << "256";
        FProcess.start(kProgram, args);
        if (!FProcess.waitForStarted(5000)) return;
        // Nothing tells when the sink listens: ask every 20 ms, for about 5 s at most.
        for (int i = 0; i < 250 && !FStarted; ++i) {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", static_cast<quint16>(FPort));
            FStarted = probe.waitForConnected(100);
            if (!FStarted) QThread::msleep(20);
        }
    }
    ~SmtpSink() {
        FProcess.kill();
        FProcess.waitForFinished(3000);
    }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    static bool Installed() { return QFileInfo(kProgram).isExecutable(); }
    bool Started() const { return FStarted && FProcess.state() == QProcess::Running; }
    int Port() const { return FPort; }

private:
    static constexpr const char* kProgram = "/usr/sbin/smtp-sink";
    int FPort;
    bool FStarted = false;
    QProcess FProcess;
};
