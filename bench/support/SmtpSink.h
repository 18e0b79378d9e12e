#pragma once
// Postfix's smtp-sink for the throughput benchmarks, and a clock for wall and CPU time.
// Header-only: each benchmark program includes it once.

#include "smtp/NMsmtp.h"
#include "tests/support/SmtpSink.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/resource.h>

// The benchmarks end with a word when the sink is not there.
inline bool SinkRunning(const SmtpSink& sink) {
    if (sink.Started()) return true;
    std::puts("smtp-sink did not start (make bench installs postfix)");
    return false;
}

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
