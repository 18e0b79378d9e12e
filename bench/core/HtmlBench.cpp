// An HTML list send with one 200 KB picture next to the same send in plain text, to a local sink:
// the picture is encoded once per send, so an HTML message costs little more than a plain one.
// "The same send in plain text" carries the same picture as an attached file, so that the same
// bytes go on the wire: the wall time of a message with 270 KB more is mostly the sink's (it
// reads the text byte by byte), and this process's own CPU time per message is printed too,
// which is where an encoding repeated per recipient (about 0.3 ms for 200 KB) would show. A
// plain send without the picture is shown for scale. Rounds alternate in one run on the same
// sink; the figures that count are the ratios round by round.
#include "core/SendDriver.h"
#include "bench/support/BenchWindow.h"
#include "bench/support/Rounds.h"
#include "bench/support/SmtpSink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <string>

namespace {

// A picture of size bytes that does not compress: a PNG signature and random bytes.
std::string Picture(size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    std::mt19937 random(7);
    while (bytes.size() < size) bytes += static_cast<char>(random());
    return bytes;
}

// This process's user and system time so far, in seconds.
double CpuSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class AttachingWindow : public BenchWindow {
public:
    std::vector<std::string> AttachmentItems() const override { return Attachments; }
    std::vector<std::string> Attachments;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpSink sink;
    if (!SinkRunning(sink)) return 1;
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    const std::string folder = dir.path().toStdString();
    const std::string picture = folder + "/product.png";
    std::ofstream(picture, std::ios::binary) << Picture(200 * 1024);

    const std::string body = Body2K();
    std::string html = "<html><body><h1>本月价目</h1><p><img src=\"product.png\" alt=\"产品\"></p>";
    for (size_t at = 0; at < body.size(); at += 200) {
        html += "<p>";
        html.append(body, at, 200);
        html += "</p>\r\n";
    }
    html += "</body></html>";

    AttachingWindow window;
    window.AimAt(sink.Port(), body, "");
    SendDriver driver(window);
    driver.Journaling = false;
    FillList(driver, recipients);

    std::vector<std::vector<double>> cpu(3);
    auto send = [&](bool asHtml, bool withPicture, size_t slot) {
        return [&, asHtml, withPicture, slot] {
            window.Edits[TSendEdit::cmb_bodyformat].assign(1, asHtml ? '1' : '0');
            window.Edits[TSendEdit::mle_html] = html;
            window.Edits[TSendEdit::sle_htmlfolder] = folder;
            window.Attachments = !asHtml && withPicture ? std::vector<std::string>{picture} : std::vector<std::string>{};
            Clock clock;
            const double cpuBefore = CpuSeconds();
            driver.cb_sendClick();
            cpu[slot].push_back(CpuSeconds() - cpuBefore);
            if (driver.Counts().Delivered != recipients) std::printf("only %d delivered\n", driver.Counts().Delivered);
            return clock.WallSeconds();
        };
    };
    std::printf("recipients: %d, 2 KB text, one 200 KB picture\n", recipients);
    std::printf("target: HTML's time per message at most 1.3 x the plain send's with the same picture\n");
    std::printf("wall time (the sink's reading dominates):\n");
    PrintRounds(RunRounds({{"HTML, picture inline", send(true, true, 0)},
                           {"plain, picture attached", send(false, true, 1)},
                           {"plain, no picture", send(false, false, 2)}},
                          rounds),
                recipients, "msg/s", 1);
    std::printf("this process's CPU time per message, us; ratio HTML / plain with the picture attached:\n");
    const char* names[] = {"HTML, picture inline", "plain, picture attached", "plain, no picture"};
    for (size_t i = 0; i < 3; ++i) {
        std::vector<double> perMessage, ratio;
        for (size_t r = 0; r < cpu[i].size(); ++r) {
            perMessage.push_back(cpu[i][r] / recipients * 1e6);
            ratio.push_back(cpu[i][r] / cpu[1][r]);
        }
        std::printf("  %-28s %s", names[i], SpreadText(SpreadOf(perMessage), 1).c_str());
        if (i != 1) std::printf("   / plain, picture attached: %s", SpreadText(SpreadOf(ratio)).c_str());
        std::printf("\n");
    }
    return 0;
}
