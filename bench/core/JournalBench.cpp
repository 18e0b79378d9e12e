// A list send with its journal next to the same send without one, to a local sink: the journal
// (one appended line per entry and per final ".", synced at most once a second) must not slow a
// big list down. Rounds alternate (with, without, with, ...) in one run on the same sink.
#include "core/SendDriver.h"
#include "bench/support/BenchWindow.h"
#include "bench/support/SmtpSink.h"
#include "platform/Pump.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());

    BenchWindow window;
    window.AimAt(sink.Port(), Body2K(), "");
    SendDriver driver(window);
    FillList(driver, recipients);

    std::vector<double> with, without;
    for (int round = 0; round < rounds; ++round)
        for (const bool journal : {true, false}) {
            driver.Journaling = journal;
            Clock clock;
            driver.cb_sendClick();
            (journal ? with : without).push_back(recipients / clock.WallSeconds());
            if (driver.Counts().Delivered != recipients) std::printf("only %d delivered\n", driver.Counts().Delivered);
        }
    auto figures = [](const char* name, const std::vector<double>& v) {
        std::printf("%-16s min %7.0f  median %7.0f  max %7.0f msg/s\n", name, *std::min_element(v.begin(), v.end()),
                    Median(v), *std::max_element(v.begin(), v.end()));
    };
    std::printf("recipients: %d, 2 KB body, %d rounds each, interleaved\n", recipients, rounds);
    figures("with journal:", with);
    figures("without journal:", without);
    std::vector<double> ratios;
    for (size_t i = 0; i < with.size(); ++i) ratios.push_back(with[i] / without[i]);
    std::printf("ratio with / without, per round: min %.2f  median %.2f  max %.2f (target >= 0.9)\n",
                *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
