// A list send of 2 KB messages to a local sink three ways, in interleaved rounds of the same run:
// TNMSMTP alone, the send driver with a window that does nothing, and the send driver in the real
// main window (shown, on the offscreen platform unless one is set), whose status bar, edits and
// log are what a user's send pays for.
#include "bench/support/BenchWindow.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"
#include "core/SendDriver.h"
#include "gui/mainmail.h"
#include "platform/CodePage.h"
#include "platform/Pump.h"
#include "smtp/NMsmtp.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>


int main(int argc, char** argv) {
    QTemporaryDir dir;
    // The window reads and writes its settings: in a folder of the benchmark's own.
    setenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit().constData(), 1);
    setenv("XDG_STATE_HOME", (dir.path() + "/state").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    const std::string logFile = dir.path().toStdString() + "/send.log";

    // The raw client: the same messages over one connection, as the driver builds them.
    TNMSMTP smtp;
    AimAt(smtp, sink);
    // With ahead, each message takes the next one's envelope with it, as the driver's list pass
    // does.
    auto rawSend = [&](bool ahead) {
        Clock clock;
        smtp.Connect();
        for (int i = 0; i < recipients; ++i) {
            smtp.PostMessage->ToAddress().Clear();
            smtp.PostMessage->ToAddress().Add(BenchAddress(i));
            smtp.PostMessage->Body().Clear();
            std::string body = "\r\n\r\n";
            body += Body2K();
            smtp.PostMessage->Body().Add(std::move(body));
            if (ahead && i + 1 < recipients) smtp.NextEnvelope = TNMSMTP::TNextEnvelope{"me@bench.test", {BenchAddress(i + 1)}, false};
            smtp.SendMail();
        }
        smtp.Disconnect();
        return clock.WallSeconds();
    };
    auto raw = [&] { return rawSend(false); };
    auto rawAhead = [&] { return rawSend(true); };

    BenchWindow fake;
    fake.AimAt(sink.Port(), Body2K(), logFile);
    SendDriver fakeDriver(fake);
    FillList(fakeDriver, recipients);
    auto driver = [&] {
        Clock clock;
        fakeDriver.cb_sendClick();
        return clock.WallSeconds();
    };

    TFormMain window;
    window.sle_server->setText("127.0.0.1");
    window.sle_port->setText(QString::number(sink.Port()));
    window.sle_timeout->setText("30000");
    window.sle_from->setText("me@bench.test");
    window.sle_subject->setText("bench");
    window.sle_to->setText("list.lst");
    window.sle_user->clear();
    window.sle_passwd->clear();
    window.mle_body->setPlainText(CodePage::ToQString(Body2K()));
    window.sle_logfile->setText(QString::fromStdString(logFile));
    window.show();
    FillList(window.Driver(), recipients);
    auto windowed = [&] {
        Clock clock;
        window.cb_sendClick();
        // What the send left for the event loop (repaints) belongs to its cost.
        ::ProcessMessages();
        return clock.WallSeconds();
    };

    const std::vector<TContender> contenders = {{"TNMSMTP alone", raw},
                                                {"TNMSMTP, envelope ahead", rawAhead},
                                                {"driver, fake window", driver},
                                                {"driver, real main window", windowed}};
    // A third argument runs that contender (counted from 0) alone, for a profiler or strace.
    if (argc > 3) {
        const size_t only = static_cast<size_t>(std::atoi(argv[3]));
        if (only >= contenders.size()) return 2;
        for (int r = 0; r < rounds; ++r) std::printf("%s: %.0f msg/s\n", contenders[only].Name.c_str(),
                                                     recipients / contenders[only].Run());
        return 0;
    }
    const TRounds result = RunRounds(contenders, rounds);
    std::printf("%d recipients per round, 2 KB body, one connection, log written per entry\n", recipients);
    PrintRounds(result, recipients, "msg/s", 0);
    std::printf("  real main window × TNMSMTP, envelope ahead: %s\n", SpreadText(result.Ratio(3, 1)).c_str());
    std::printf("  target: real main window ≥ 0.9 × TNMSMTP alone (median)\n");
    return 0;
}
