// Messages per second of one TNMSMTP connection to a local sink, next to smtp-source sending the
// same messages, in interleaved rounds of the same run.
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    TNMSMTP smtp;
    AimAt(smtp, sink);
    smtp.PostMessage->ToAddress().Add("you@bench.test");
    smtp.PostMessage->Body().Add(Body2K());

    // Summed over the rounds of the first sender alone. The other senders leave it untouched, so
    // the CPU figure at the end describes pipelined sending only.
    double cpu = 0;
    auto ours = [&] {
        // The three TNMSMTP senders share one client, and oneAtATime leaves pipelining off, so
        // each sets the flag itself before connecting instead of inheriting it from whichever ran
        // before.
        smtp.Pipelining = true;
        Clock clock;
        smtp.Connect();
        for (int i = 0; i < messages; ++i) smtp.SendMail();
        smtp.Disconnect();
        cpu += clock.CpuSecondsUsed();
        return clock.WallSeconds();
    };
    // Each message takes the next one's envelope with it, as a list send does.
    auto ahead = [&] {
        smtp.Pipelining = true;
        Clock clock;
        smtp.Connect();
        for (int i = 0; i < messages; ++i) {
            // The last message has no successor and announces none: of 3 messages, those at i = 0
            // and 1 set a next envelope and the one at i = 2 does not.
            if (i + 1 < messages) smtp.NextEnvelope = TNMSMTP::TNextEnvelope{"me@bench.test", {"you@bench.test"}, false};
            smtp.SendMail();
        }
        smtp.Disconnect();
        return clock.WallSeconds();
    };
    auto oneAtATime = [&] {
        smtp.Pipelining = false;
        Clock clock;
        smtp.Connect();
        for (int i = 0; i < messages; ++i) smtp.SendMail();
        smtp.Disconnect();
        return clock.WallSeconds();
    };
    const TRounds result = RunRounds({{"TNMSMTP (pipelining)", ours},
                                      {"smtp-source -d", [&] { return SmtpSourceSeconds(sink.Port(), messages); }},
                                      {"TNMSMTP one at a time", oneAtATime},
                                      {"TNMSMTP, envelope ahead", ahead}},
                                     rounds);
    std::printf("%d messages of 2 KB per round, one recipient, one connection, loopback\n", messages);
    PrintRounds(result, messages, "msg/s", 1);
    std::printf("  target: TNMSMTP ≥ 1.2 × smtp-source -d (median)\n");
    // With the defaults, 3000 messages in 5 rounds, the sum is divided by 15000, so 1.5 s of CPU
    // time reads as 100.0 us. The cast keeps the product in double, where large counts cannot
    // overflow an int.
    std::printf("  client CPU per message (pipelining): %.1f us\n", cpu / (static_cast<double>(messages) * rounds) * 1e6);
    return 0;
}
