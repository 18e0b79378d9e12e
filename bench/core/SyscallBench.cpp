// System calls per message: `strace -c -f` of a list send to a local sink by TNMSMTP alone, by
// the send driver (log included), and by smtp-source -d. Each client is counted twice, with few
// and with many messages; the difference divided by the difference in messages leaves out
// what starting the program and connecting cost.
#include "bench/support/BenchWindow.h"
#include "bench/support/SmtpSink.h"
#include "bench/support/StraceTable.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// As a client under strace: N messages to the sink at port, then exit.
int RunClient(const std::string& how, int port, int messages) {
    if (how == "raw") {
        TNMSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = port;
        smtp.TimeOut = 30000;
        smtp.ClearParams = false;
        smtp.PostMessage->FromAddress = "me@bench.test";
        smtp.PostMessage->ToAddress().Add("you@bench.test");
        smtp.PostMessage->Body().Add(Body2K());
        smtp.Connect();
        for (int i = 0; i < messages; ++i) smtp.SendMail();
        smtp.Disconnect();
        return 0;
    }
    QTemporaryDir dir;
    BenchWindow window;
    window.AimAt(port, Body2K(), dir.path().toStdString() + "/send.log");
    SendDriver driver(window);
    FillList(driver, messages);
    driver.cb_sendClick();
    return 0;
}

TCounts Trace(const QString& program, const QStringList& args) {
    QTemporaryDir dir;
    const QString out = dir.filePath("strace.txt");
    QProcess p;
    p.start("strace", QStringList{"-f", "-c", "-o", out, program} + args);
    p.waitForFinished(600000);
    return ParseStraceTable(out);
}

void Print(const char* who, const TPerMessage& m) {
    std::printf("  %-22s %5.1f calls/message:", who, m.Total);
    for (const auto& [n, name] : m.Calls) std::printf(" %s %.1f", name.c_str(), n);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0) {
        QCoreApplication app(argc, argv);
        return RunClient(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    QCoreApplication app(argc, argv);
    const int few = 100, many = argc > 1 ? std::atoi(argv[1]) : 1100;
    QProcess probe;
    probe.start("strace", {"-V"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        std::puts("strace is missing (make bench installs it)");
        return 1;
    }
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString port = QString::number(sink.Port());
    auto client = [&](const char* how, int n) { return Trace(self, {"--client", how, port, QString::number(n)}); };
    auto source = [&](int n) {
        return Trace("/usr/sbin/smtp-source", {"-d", "-s", "1", "-l", "2048", "-m", QString::number(n), "-f",
                                               "me@bench.test", "-t", "you@bench.test", "127.0.0.1:" + port});
    };
    const TPerMessage raw = PerMessage(client("raw", few), client("raw", many), many - few);
    const TPerMessage driver = PerMessage(client("driver", few), client("driver", many), many - few);
    const TPerMessage theirs = PerMessage(source(few), source(many), many - few);
    std::printf("system calls per 2 KB message to a local sink (strace -c -f, %d less %d messages)\n", many, few);
    Print("TNMSMTP", raw);
    Print("send driver (with log)", driver);
    Print("smtp-source -d", theirs);
    std::printf("  ratio TNMSMTP / smtp-source: %.2f, driver / smtp-source: %.2f (target ≤ 1.25)\n",
                raw.Total / theirs.Total, driver.Total / theirs.Total);
    return 0;
}
