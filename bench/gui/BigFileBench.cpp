// Opening and saving a 200 MB customer file through the tab "信息处理", next to the editor widget
// alone taking the same text (QPlainTextEdit::setPlainText): wall time and peak memory of each.
// Every measurement runs in a process of its own (this program started again with "child"), so
// one measurement's peak memory is not hidden by another's; the kinds run in turns, round after
// round, and each figure is min–median–max over the rounds.
//
//   bench_big_file [megabytes] [rounds]      defaults: 200 MB, 5 rounds

#include "bench/support/Figures.h"
#include "bench/support/BenchDialogs.h"
#include "gui/WorkspaceTab.h"
#include "gui/mainmail.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS").
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Starts the peak resident size afresh from the present one.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One measurement: prints "seconds peak-kB before-kB".
int Child(int argc, char** argv, const std::string& kind, const QString& file, const QString& out) {
    TBenchApplication bench(argc, argv);
    TBenchDialogs& dialogs = bench.Dialogs;
    auto window = std::make_unique<TFormMain>();
    window->show();
    window->PageControl1->setCurrentWidget(window->TabSheet2);
    QApplication::processEvents();
    TWorkspaceTab& tab = *window->WorkspaceTab;
    // The program with its window and an empty workspace.
    const long idle = StatusKb("VmRSS");

    QString text;
    if (kind == "widget") {
        text = CodePage::ToQString(ReadWholeFile(QFile::encodeName(file).toStdString()));
    } else if (kind == "save") {
        dialogs.Path = file;
        tab.cb_openClick();
        QApplication::processEvents();
        dialogs.Path = out;
    } else {
        dialogs.Path = file;
    }
    ResetPeak();
    const long before = StatusKb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    QPlainTextEdit plain;
    if (kind == "widget") {
        plain.resize(tab.RichEdit1->size());
        plain.show();
        plain.setPlainText(text);
    }
    else if (kind == "open") tab.cb_openClick();
    else tab.cb_saveClick();
    QApplication::processEvents();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = StatusKb("VmHWM");
    // What the workspace keeps for the text once the step is over: the editor's document.
    text = QString();
    std::printf("%.3f %ld %ld %ld\n", seconds, peak, before, StatusKb("VmRSS") - idle);
    std::fflush(stdout);
    // The window's teardown is no part of any figure.
    std::_Exit(0);
}

struct TSample {
    double Seconds = 0;
    double PeakMb = 0;  // the whole process at its peak
    double AddedMb = 0; // the peak above what the process held just before
    double HeldMb = 0;  // what the process holds afterwards above the program with an empty workspace
};

TSample RunChild(const std::string& self, const std::string& kind, const std::string& file, const std::string& out) {
    const std::string command = "'" + self + "' child " + kind + " '" + file + "' '" + out + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    TSample s;
    long peak = 0, before = 0, held = 0;
    if (!pipe || std::fscanf(pipe, "%lf %ld %ld %ld", &s.Seconds, &peak, &before, &held) != 4) {
        std::fprintf(stderr, "measurement %s failed\n", kind.c_str());
        std::exit(1);
    }
    ::pclose(pipe);
    s.PeakMb = static_cast<double>(peak) / 1024.0;
    s.AddedMb = static_cast<double>(peak - before) / 1024.0;
    s.HeldMb = static_cast<double>(held) / 1024.0;
    return s;
}

std::string Spread(std::vector<double> v, const char* format) {
    std::sort(v.begin(), v.end());
    char buf[128];
    const std::string f = std::string(format) + " – " + format + " – " + format;
    std::snprintf(buf, sizeof buf, f.c_str(), v.front(), v[v.size() / 2], v.back());
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "child") == 0) return Child(1, argv, argv[2], argv[3], argv[4]);

    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char selfBuf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", selfBuf, sizeof selfBuf - 1);
    const std::string self = n > 0 ? std::string(selfBuf, static_cast<size_t>(n)) : argv[0];

    QTemporaryDir dir;
    const std::string file = QFile::encodeName(dir.filePath("customers.txt")).toStdString();
    const std::string out = QFile::encodeName(dir.filePath("saved.txt")).toStdString();
    size_t size = 0;
    int records = 0;
    {
        std::string text;
        text.reserve((megabytes << 20) + 200);
        while (text.size() < (megabytes << 20)) AppendCustomerRecord(text, records++);
        size = text.size();
        std::ofstream(file, std::ios::binary) << text;
    }
    const double fileMb = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("-- workspace tab, a %.1f MB customer file (%d records), %d interleaved rounds, min – median – max\n",
                fileMb, records, rounds);

    const char* kinds[] = {"widget", "open", "save"};
    std::vector<TSample> samples[3];
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 3; ++k) {
            // A save over an existing file would ask before replacing it.
            ::unlink(out.c_str());
            samples[k].push_back(RunChild(self, kinds[k], file, out));
        }

    bool same = false;
    {
        std::ifstream a(file, std::ios::binary), b(out, std::ios::binary);
        same = std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
    }
    const char* names[] = {"editor widget alone (setPlainText)", "open through the tab", "save through the tab"};
    std::vector<double> widgetSeconds;
    for (const TSample& s : samples[0]) widgetSeconds.push_back(s.Seconds);
    std::sort(widgetSeconds.begin(), widgetSeconds.end());
    const double widgetMedian = widgetSeconds[widgetSeconds.size() / 2];
    for (int k = 0; k < 3; ++k) {
        std::vector<double> seconds, peak, added, ratio, held, heldRatio;
        for (const TSample& s : samples[k]) {
            seconds.push_back(s.Seconds);
            peak.push_back(s.PeakMb);
            added.push_back(s.AddedMb);
            ratio.push_back(s.PeakMb / fileMb);
            held.push_back(s.HeldMb);
            heldRatio.push_back(s.HeldMb / fileMb);
        }
        std::printf("%s:\n  time %s s (median %.2fx the widget's)\n  peak memory %s MB = %s x the file "
                    "[target <= 6x]\n  of which added by the step %s MB\n"
                    "  held afterwards for the text (the editor's document) %s MB = %s x the file\n",
                    names[k], Spread(seconds, "%.2f").c_str(),
                    [&] { std::sort(seconds.begin(), seconds.end()); return seconds[seconds.size() / 2]; }() / widgetMedian,
                    Spread(peak, "%.0f").c_str(), Spread(ratio, "%.2f").c_str(), Spread(added, "%.0f").c_str(),
                    Spread(held, "%.0f").c_str(), Spread(heldRatio, "%.2f").c_str());
    }
    std::printf("saved file byte-identical to the opened one: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
