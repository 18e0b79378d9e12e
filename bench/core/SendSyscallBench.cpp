// orvane-send sending a list of 1,000 addresses to Postfix's smtp-sink on loopback, next to
// smtp-source -d sending as many 2 KB messages over one connection:
//  1. system calls per message, by kind (strace -c -f): each sender is counted with 1,000 and
//     with 100 messages, and the difference divided by 900 leaves out what starting the program
//     and connecting cost. Targets for orvane-send: recvfrom at most 2, all calls at most 12;
//  2. messages per second in interleaved rounds, min–median–max, and, given an earlier
//     orvane-send (its path as the first argument or in ORVANE_SEND_BEFORE), the ratio of this
//     one's rate to that one's round by round (target: at least 1).
//
// Every orvane-send run starts from a fresh state folder, so that no journal of an earlier run
// makes it resume instead of sending.
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"
#include "bench/support/StraceTable.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMessages = 1000;
constexpr int kFew = 100;
constexpr int kRounds = 21;

void Print(const std::string& who, const TPerMessage& m) {
    std::printf("  %-26s %5.1f calls/message:", who.c_str(), m.Total);
    for (const auto& [n, name] : m.Calls) std::printf(" %s %.2f", name.c_str(), n);
    std::printf("\n");
}

// A home for orvane-send: the stored sender (the only setting it needs besides the options),
// the lists and the body; each run gets a state folder of its own.
class TSendHome {
public:
    TSendHome() {
        const QString config = FDir.filePath("config");
        QDir().mkpath(config);
        QDir().mkpath(FDir.filePath("data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        TRegistry settings;
        settings.OpenKey("\\Software\\Kestrow\\Orvane", true);
        settings.WriteString("From", "me@bench.test");
        settings.CloseKey();
        std::ofstream body(Path("body.txt"), std::ios::binary);
        std::string text;
        while (text.size() < 2048) text += std::string(78, 'x') + "\r\n";
        text.resize(2048);
        body << text;
        for (int n : {kFew, kMessages}) {
            std::ofstream list(Path("list" + std::to_string(n) + ".txt"), std::ios::binary);
            for (int i = 0; i < n; ++i) list << "user" << i << "@bench.test\r\n";
        }
    }

    std::string Path(const std::string& name) const { return FDir.filePath(QString::fromStdString(name)).toStdString(); }

    // The arguments and environment of a send of n messages to the sink at port.
    QStringList Arguments(int n, int port) const {
        return {"--list", QString::fromStdString(Path("list" + std::to_string(n) + ".txt")), "--subject", "bench",
                "--body", QString::fromStdString(Path("body.txt")), "--server", "127.0.0.1", "--port",
                QString::number(port)};
    }
    QProcessEnvironment Environment() {
        const QString state = FDir.filePath("state" + QString::number(++FRuns));
        QDir().mkpath(state);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", FDir.filePath("config"));
        env.insert("XDG_DATA_HOME", FDir.filePath("data"));
        env.insert("XDG_STATE_HOME", state);
        env.insert("LC_ALL", "C.UTF-8");
        return env;
    }

private:
    QTemporaryDir FDir;
    int FRuns = 0;
};

// Runs a program to its end; false (with a word) when it failed or did not deliver everything.
bool RunToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env, int delivered) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    if (delivered > 0 && p.readAllStandardOutput().count(" delivered") != delivered) {
        std::fprintf(stderr, "%s did not deliver all %d messages\n", qPrintable(program), delivered);
        return false;
    }
    return true;
}

TCounts Trace(const QString& program, const QStringList& args, const QProcessEnvironment& env, int delivered) {
    QTemporaryDir dir;
    const QString out = dir.filePath("strace.txt");
    if (!RunToEnd("strace", QStringList{"-f", "-c", "-o", out, "--", program} + args, env, delivered)) return {};
    return ParseStraceTable(out);
}

QStringList SourceArguments(int n, int port) {
    return {"-d", "-s", "1", "-l", "2048", "-m", QString::number(n), "-f", "me@bench.test", "-t", "you@bench.test",
            QString("127.0.0.1:%1").arg(port)};
}

double Seconds(const std::function<bool()>& run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString before = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("ORVANE_SEND_BEFORE");
    const QString current = ORVANE_SEND;
    QProcess probe;
    probe.start("strace", {"-V"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        std::puts("strace is missing (make bench installs it)");
        return 1;
    }
    SmtpSink sink;
    if (!sink.Started()) {
        std::puts("smtp-sink did not start (make bench installs postfix)");
        return 1;
    }
    const int port = sink.Port();
    TSendHome home;

    std::vector<std::pair<std::string, QString>> senders = {{"orvane-send", current}};
    if (!before.isEmpty()) senders.push_back({"orvane-send (before)", before});

    std::printf("system calls per 2 KB message to smtp-sink on loopback (strace -c -f, %d less %d messages)\n",
                kMessages, kFew);
    for (const auto& [name, program] : senders) {
        const TCounts few = Trace(program, home.Arguments(kFew, port), home.Environment(), kFew);
        const TCounts many = Trace(program, home.Arguments(kMessages, port), home.Environment(), kMessages);
        if (few.empty() || many.empty()) return 1;
        const TPerMessage m = PerMessage(few, many, kMessages - kFew);
        Print(name, m);
        if (program == current)
            std::printf("  %-26s recvfrom %.2f (target ≤ 2) %s, all %.2f (target ≤ 12) %s\n", "", m.Of("recvfrom"),
                        m.Of("recvfrom") <= 2 ? "ok" : "MISSED", m.Total, m.Total <= 12 ? "ok" : "MISSED");
    }
    const QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    const TCounts sourceFew = Trace("/usr/sbin/smtp-source", SourceArguments(kFew, port), plain, 0);
    const TCounts sourceMany = Trace("/usr/sbin/smtp-source", SourceArguments(kMessages, port), plain, 0);
    Print("smtp-source -d", PerMessage(sourceFew, sourceMany, kMessages - kFew));

    std::printf("\nmessages per second, %d messages of 2 KB per run, whole program runs\n", kMessages);
    std::vector<TContender> contenders;
    for (const auto& [name, program] : senders)
        contenders.push_back({name, [&home, program = program, port] {
                                  const QStringList args = home.Arguments(kMessages, port);
                                  const QProcessEnvironment env = home.Environment();
                                  return Seconds([&] { return RunToEnd(program, args, env, kMessages); });
                              }});
    contenders.push_back({"smtp-source -d", [port] {
                              return Seconds([&] {
                                  return RunToEnd("/usr/sbin/smtp-source", SourceArguments(kMessages, port),
                                                  QProcessEnvironment::systemEnvironment(), 0);
                              });
                          }});
    const TRounds rounds = RunRounds(contenders, kRounds);
    // Against the earlier orvane-send where there is one, else against smtp-source.
    PrintRounds(rounds, kMessages, "messages/s", senders.size() > 1 ? 1 : senders.size());
    if (senders.size() > 1) {
        const TSpread ratio = rounds.Ratio(0, 1);
        std::printf("  orvane-send / before: %s (target: at least 1) %s\n", SpreadText(ratio).c_str(),
                    ratio.Median >= 1 ? "ok" : "MISSED");
    } else {
        std::puts("  (no earlier orvane-send given: pass its path, or set ORVANE_SEND_BEFORE, for the ratio)");
    }
    return 0;
}
