// Messages per second of one TNMSMTP connection to a local sink, next to smtp-source sending the
// same messages in the same run.
#include "bench/support/SmtpSink.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 3000;
    SmtpSink sink;
    if (!sink.Running()) return 1;
    TNMSMTP smtp;
    AimAt(smtp, sink);
    smtp.PostMessage->ToAddress().Add("you@bench.test");
    smtp.PostMessage->Body().Add(Body2K());

    Clock clock;
    smtp.Connect();
    for (int i = 0; i < messages; ++i) smtp.SendMail();
    smtp.Disconnect();
    const double ours = clock.WallSeconds();
    const double cpu = clock.CpuSecondsUsed();
    const double theirs = SmtpSourceSeconds(sink.Port(), messages);

    std::printf("messages: %d of 2 KB, one recipient, one connection\n", messages);
    std::printf("TNMSMTP:     %8.0f msg/s  (%.3f s)\n", messages / ours, ours);
    std::printf("smtp-source: %8.0f msg/s  (%.3f s)\n", messages / theirs, theirs);
    std::printf("ratio TNMSMTP / smtp-source: %.2f (target >= 0.8)\n", theirs / ours);
    std::printf("client CPU per message: %.1f us\n", cpu / messages * 1e6);
    return 0;
}
