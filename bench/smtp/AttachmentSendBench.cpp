// A 10 MB attachment sent to a list, one message per recipient, over one connection to a local
// sink; next to smtp-source -d sending as many messages of the same size, in interleaved rounds.
// The encoding, the assembly and the copies a message costs beyond its bytes show here. The
// default of 40 recipients keeps a run near a minute; `bench_attachment_send 200` sends to 200
// (fewer recipients spread the one encoding over fewer messages, which only makes us look worse).
#include "bench/support/Figures.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"
#include "smtp/NMsmtp.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Recipient(int i) { return "r" + std::to_string(i) + "@bench.test"; }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int64_t size = int64_t{10} << 20;
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/report.bin";
    WriteRandomFile(file, size, 7);
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;

    TNMSMTP smtp;
    AimAt(smtp, sink);
    smtp.PostMessage->Body().Add("See the attachment.");
    smtp.PostMessage->Attachments().Add(file);
    smtp.PostMessage->ToAddress().Add(Recipient(0));
    smtp.AssembleMail();
    // What goes out after DATA: the header block, the body and the final line.
    const int64_t messageSize =
        static_cast<int64_t>(smtp.FinalHeader->Text().size()) + 4 + smtp.BodyStream->Size() + 3;

    auto ours = [&] {
        Clock clock;
        smtp.Connect();
        for (int i = 0; i < recipients; ++i) {
            smtp.PostMessage->ToAddress().Clear();
            smtp.PostMessage->ToAddress().Add(Recipient(i));
            smtp.SendMail();
        }
        smtp.Disconnect();
        return clock.WallSeconds();
    };
    auto theirs = [&] { return SmtpSourceSeconds(sink.Port(), recipients, messageSize); };
    const TRounds result = RunRounds({{"TNMSMTP", ours}, {"smtp-source -d", theirs}}, rounds);
    std::printf("a 10 MB attachment (%.1f MB message) to %d recipients per round, one connection\n",
                static_cast<double>(messageSize) / (1 << 20), recipients);
    PrintRounds(result, recipients, "msg/s", 1);
    // Ratio printed above is their time / ours; the target is on our time / theirs.
    const TSpread r = result.Ratio(1, 0);
    std::printf("  time TNMSMTP / smtp-source: %s (target ≤ 1.3, median)\n", SpreadText(r).c_str());
    return 0;
}
