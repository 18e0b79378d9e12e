// A list send through a server 20 ms away (a delaying relay in front of a local sink): the send
// driver next to smtp-source -d through the same relay, in interleaved rounds of the same run.
// Here round trips per message, not CPU, set the pace.
#include "bench/support/BenchWindow.h"
#include "bench/support/DelayRelay.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 25;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    DelayRelay relay(sink.Port(), std::chrono::milliseconds(10));
    QTemporaryDir dir;

    BenchWindow window;
    window.AimAt(relay.Port(), Body2K(), dir.path().toStdString() + "/send.log");
    SendDriver driver(window);
    FillList(driver, messages);
    auto ours = [&] {
        Clock clock;
        driver.cb_sendClick();
        return clock.WallSeconds();
    };
    const TRounds result =
        RunRounds({{"send driver (list)", ours},
                   {"smtp-source -d", [&] { return SmtpSourceSeconds(relay.Port(), messages); }}},
                  rounds);
    std::printf("%d messages of 2 KB per round through a relay of 20 ms round trip, one connection\n", messages);
    PrintRounds(result, messages, "msg/s", 1);
    std::printf("  target: send driver ≥ 2 × smtp-source -d (median)\n");
    return 0;
}
