// A list send through three sender accounts on three local sinks, without limits, next to the
// same send through the one server of the settings and through one account: what choosing the
// account of every message and counting it costs. Rounds alternate in one run; per message, the
// accounts' send must cost at most 10 % more than the one server's (a rate ratio of 0.9 or more).
#include "core/SendDriver.h"
#include "bench/support/BenchWindow.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sinks[3];
    for (const SmtpSink& sink : sinks)
        if (!SinkRunning(sink)) return 1;
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());

    std::vector<TSenderAccount> three;
    for (int i = 0; i < 3; ++i) {
        TSenderAccount a;
        a.Name = "bench-" + std::to_string(i + 1);
        a.Server = "127.0.0.1";
        a.Port = sinks[i].Port();
        a.FromAddress = a.Name + "@bench.test";
        three.push_back(a);
    }
    const auto contender = [&](const char* name, std::vector<TSenderAccount> accounts) {
        return TContender{name, [&, accounts] {
                              BenchWindow window;
                              window.AimAt(sinks[0].Port(), Body2K(), "");
                              SendDriver driver(window);
                              driver.Journaling = false;
                              driver.Accounts = accounts;
                              FillList(driver, recipients);
                              Clock clock;
                              driver.cb_sendClick();
                              if (driver.Counts().Delivered != recipients)
                                  std::printf("%s: only %d delivered\n", name, driver.Counts().Delivered);
                              return clock.WallSeconds();
                          }};
    };
    const TRounds result = RunRounds({contender("one server (no accounts)", {}), contender("three accounts", three),
                                      contender("one account", {three[0]})},
                                     rounds);
    std::printf("recipients: %d, 2 KB body, accounts without limits on three local smtp-sinks\n", recipients);
    PrintRounds(result, recipients, "msg/s", 0);
    std::printf("target: three accounts × one server >= 0.90 (the scheduler costs at most 10 %% per message)\n");
    return 0;
}
