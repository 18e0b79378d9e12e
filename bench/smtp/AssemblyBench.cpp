// AssembleMail over bodies of 80-byte lines: throughput must not fall as the body grows.
#include "smtp/NMsmtp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// One entry holding the whole text, as the main window hands over its memo; every dotEvery-th
// line begins with "." (0: none does).
std::string BodyText(size_t megabytes, int dotEvery) {
    std::string text;
    const size_t size = megabytes << 20;
    text.reserve(size + 100);
    for (int line = 0; text.size() < size; ++line) {
        std::string l(78, 'x');
        if (dotEvery > 0 && line % dotEvery == 0) l[0] = '.';
        text += l;
        text += "\r\n";
    }
    return text;
}

void AssembleMail(benchmark::State& state) {
    TNMSMTP smtp;
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("you@y");
    smtp.PostMessage->Body().Add(BodyText(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        smtp.AssembleMail();
        benchmark::DoNotOptimize(smtp.BodyStream->Memory());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
    state.SetLabel(state.range(1) ? "every 4th line stuffed" : "no stuffing");
}

} // namespace

BENCHMARK(AssembleMail)->ArgsProduct({{1, 10, 40}, {0, 4}})->Unit(benchmark::kMillisecond);

// The client is a socket component as well, and those need an event loop to exist.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
