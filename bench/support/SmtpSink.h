#pragma once
// Postfix's smtp-sink on a free loopback port, for the throughput benchmarks, and a clock for
// wall and CPU time. Header-only: each benchmark program includes it once.

#include "smtp/NMsmtp.h"

#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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
    SmtpSink() : FPort(FreeLoopbackPort()) {
        QStringList args;
        // As root the sink must drop its privileges to somebody.
        if (::geteuid() == 0) args << "-u" << "nobody";
        args << QString("127.0.0.1:%1").arg(FPort) << "256";
        FProcess.start("/usr/sbin/smtp-sink", args);
        FProcess.waitForStarted(5000);
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", static_cast<quint16>(FPort));
            if (probe.waitForConnected(100)) return;
            QThread::msleep(50);
        }
    }
    ~SmtpSink() {
        FProcess.kill();
        FProcess.waitForFinished(3000);
    }
    bool Running() const {
        if (FProcess.state() == QProcess::Running) return true;
        std::puts("smtp-sink did not start (make bench installs postfix)");
        return false;
    }
    int Port() const { return FPort; }

private:
    int FPort;
    QProcess FProcess;
};

struct Clock {
    std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
    double Cpu = CpuSeconds();
    static double CpuSeconds() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall).count();
    }
    double CpuSecondsUsed() const { return CpuSeconds() - Cpu; }
};

// A client of the sink that keeps its message between sends.
inline void AimAt(TNMSMTP& smtp, const SmtpSink& sink) {
    smtp.Host = "127.0.0.1";
    smtp.Port = sink.Port();
    smtp.TimeOut = 30000;
    smtp.ClearParams = false;
    smtp.PostMessage->FromAddress = "me@bench.test";
    smtp.PostMessage->Subject = "bench";
}

// A body of 2,048 bytes in lines of 78 characters.
inline std::string Body2K() {
    std::string body;
    while (body.size() < 2048) body += std::string(78, 'x') + "\r\n";
    body.resize(2048);
    return body;
}

// The same number of messages of `size` bytes (2 KB unless given) sent by smtp-source over one
// connection to a port on this machine; wall seconds.
inline double SmtpSourceSeconds(int port, int messages, int64_t size = 2048) {
    QProcess source;
    Clock clock;
    source.start("/usr/sbin/smtp-source", {"-d", "-s", "1", "-l", QString::number(size), "-m", QString::number(messages),
                                            "-f", "me@bench.test", "-t", "you@bench.test",
                                            QString("127.0.0.1:%1").arg(port)});
    source.waitForFinished(600000);
    return clock.WallSeconds();
}
