// The workspace on a big customer file, next to the workspace as it stood on a plain-text widget
// (QPlainTextEdit, kept in PlainTextWorkspace for this comparison), both measured in the same run:
//   - a generated UTF-8 file of CR LF lines with Chinese text, and the same records in GB18030
//     opened under a zh_CN.GB18030 locale (made with localedef into a folder of our own when the
//     system has none);
//   - open to first paint, and its peak memory (VmHWM) against the file's size;
//   - a find near the end (ASCII, case-insensitive), a keystroke at the end, a save with nothing
//     edited (byte-identical?) and one after the keystrokes (one line different?);
//   - three opens in a row: resident memory after each.
// Every step runs in a process of its own (this program started again with "child"), so no step's
// peak hides another's; editors and files take turns, round after round, and each figure is
// min–median–max over the rounds.
//
//   bench_big_file [megabytes] [rounds] [plain-reopen-rounds] [only]   defaults: 200 MB, 5 rounds, 1
// (only: "scintilla" or "plain" measures that workspace alone)
// The plain-text workspace takes most of a minute per open of 200 MB; its three opens in a row
// are measured in the first plain-reopen-rounds rounds only.

#include "bench/gui/PlainTextWorkspace.h"
#include "bench/support/BenchDialogs.h"
#include "bench/support/Figures.h"
#include "bench/support/Rounds.h"
#include "gui/FileDialogs.h"
#include "gui/FindReplaceDialogs.h"
#include "gui/WorkspaceTab.h"
#include "gui/WorkspaceWindow.h"
#include "gui/mainmail.h"
#include "platform/CodePage.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a step needs of a workspace, the same for both.
class TEditorUnderTest {
public:
    virtual ~TEditorUnderTest() = default;
    virtual void Open() = 0;
    virtual void Save() = 0;
    virtual void Find(const QString& text) = 0;
    // Puts the caret at the end of the last line that has text.
    virtual void GoToEnd() = 0;
    virtual QWidget* Editor() = 0;
    virtual QWidget* Viewport() = 0;
};

class TNewWorkspace : public TEditorUnderTest {
public:
    TNewWorkspace() : FWindow(std::make_unique<TFormMain>()) {
        FWindow->show();
        FWindow->PageControl1->setCurrentWidget(FWindow->TabSheet2);
        QApplication::processEvents();
    }
    void Open() override { Tab().cb_openClick(); }
    void Save() override { Tab().cb_saveClick(); }
    void Find(const QString& text) override {
        Tab().FindDialog1->SetFindText(text);
        Tab().RichEdit1->SetSelection(0, 0);
        Tab().FindDialog1Find();
    }
    void GoToEnd() override {
        TWorkspaceEditor& e = *Tab().RichEdit1;
        const int last = std::max(e.LineCount() - 2, 0);
        e.ShowSelection(e.LineEnd(last), e.LineEnd(last));
    }
    QWidget* Editor() override { return Tab().RichEdit1; }
    QWidget* Viewport() override { return Tab().RichEdit1->viewport(); }

private:
    TWorkspaceTab& Tab() { return *FWindow->WorkspaceTab; }
    std::unique_ptr<TFormMain> FWindow;
};

// The plain-text workspace in a window of its own, with the window's part played by a stand-in.
class TPlainWindow : public QWidget, public IWorkspaceWindow {
public:
    TPlainWindow() : FOpen(this), FSave(this) {}
    QString WorkspaceEditText(TWorkspaceEdit) const override { return {}; }
    void SetWorkspaceEditText(TWorkspaceEdit, const QString&) override {}
    TOpenDialog& WorkspaceOpenDialog() override { return FOpen; }
    TSaveDialog& WorkspaceSaveDialog() override { return FSave; }
    void ShowWorkspace() override {}
    void ShowWorkspaceStatus(const QString&) override {}

private:
    TOpenDialog FOpen;
    TSaveDialog FSave;
};

class TPlainWorkspace : public TEditorUnderTest {
public:
    TPlainWorkspace() {
        FTab = new TPlainTextWorkspace(FWindow);
        FTab->setParent(&FWindow);
        FWindow.resize(760, 560);
        FTab->resize(FWindow.size());
        FWindow.show();
        QApplication::processEvents();
    }
    void Open() override { FTab->cb_openClick(); }
    void Save() override { FTab->cb_saveClick(); }
    void Find(const QString& text) override {
        FTab->FindDialog1->SetFindText(text);
        FTab->RichEdit1->moveCursor(QTextCursor::Start);
        FTab->FindDialog1Find();
    }
    void GoToEnd() override {
        FTab->RichEdit1->moveCursor(QTextCursor::End);
        FTab->RichEdit1->moveCursor(QTextCursor::PreviousBlock);
        FTab->RichEdit1->moveCursor(QTextCursor::EndOfBlock);
    }
    QWidget* Editor() override { return FTab->RichEdit1; }
    QWidget* Viewport() override { return FTab->RichEdit1->viewport(); }

private:
    TPlainWindow FWindow;
    TPlainTextWorkspace* FTab = nullptr;
};

// Events handled and the editor painted: what the user waits for.
void Settle(TEditorUnderTest& editor) {
    QApplication::processEvents();
    editor.Viewport()->repaint();
}

void Type(TEditorUnderTest& editor, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(editor.Editor(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(editor.Editor(), &release);
}

// One step in this process; prints its figures on one line.
int Child(int argc, char** argv) {
    const std::string editorKind = argv[2], step = argv[3];
    const QString file = QFile::decodeName(argv[4]), out = QFile::decodeName(argv[5]);
    const std::string find = argv[6];
    TBenchApplication bench(argc, argv);
    // The code page of the locale the child was started in (GB18030 for that file).
    CodePage::Set("");
    TBenchDialogs& dialogs = bench.Dialogs;
    std::unique_ptr<TEditorUnderTest> editor;
    if (editorKind == "plain") editor = std::make_unique<TPlainWorkspace>();
    else editor = std::make_unique<TNewWorkspace>();
    Settle(*editor);
    dialogs.Path = file;

    if (step == "open") {
        ResetPeak();
        const long before = StatusKb("VmRSS");
        const auto t0 = Clock::now();
        editor->Open();
        Settle(*editor);
        const double seconds = Since(t0);
        std::printf("%.4f %ld %ld\n", seconds, StatusKb("VmHWM"), before);
    } else if (step == "reopen") {
        std::string rss;
        for (int k = 0; k < 3; ++k) {
            editor->Open();
            Settle(*editor);
            rss += std::to_string(StatusKb("VmRSS")) + " ";
        }
        std::printf("%s\n", rss.c_str());
    } else {
        editor->Open();
        Settle(*editor);
        auto t0 = Clock::now();
        editor->Find(QString::fromStdString(find));
        Settle(*editor);
        const double findSeconds = Since(t0);

        dialogs.Path = out;
        ResetPeak();
        const long before = StatusKb("VmRSS");
        t0 = Clock::now();
        editor->Save();
        const double saveSeconds = Since(t0);
        const long savePeak = StatusKb("VmHWM");

        editor->GoToEnd();
        Settle(*editor);
        std::vector<double> keys;
        for (int k = 0; k < 5; ++k) {
            t0 = Clock::now();
            Type(*editor, Qt::Key_Z, QStringLiteral("Z"));
            Settle(*editor);
            keys.push_back(Since(t0));
        }
        dialogs.Path = out + QStringLiteral(".edited");
        t0 = Clock::now();
        editor->Save();
        const double editedSeconds = Since(t0);
        std::printf("%.4f %.4f %ld %ld %.5f %.4f\n", findSeconds, saveSeconds, savePeak, before,
                    SpreadOf(keys).Median, editedSeconds);
    }
    std::fflush(stdout);
    if (dialogs.Messages) std::fprintf(stderr, "a message box was shown: the figures are not valid\n");
    // The window's teardown is no part of any figure.
    std::_Exit(0);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The number of lines (cut at LF) in which two texts differ, and whether they have as many.
size_t LinesDiffering(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    size_t differing = 0;
    for (;;) {
        const bool ga = static_cast<bool>(std::getline(x, la)), gb = static_cast<bool>(std::getline(y, lb));
        if (!ga && !gb) break;
        if (ga != gb || la != lb) ++differing;
    }
    return differing;
}

std::vector<double> RunChild(const std::string& self, const std::string& environment, const std::string& editor,
                             const std::string& step, const std::string& file, const std::string& out,
                             const std::string& find) {
    const std::string command = environment + " '" + self + "' child " + editor + " " + step + " '" + file + "' '" +
                                out + "' '" + find + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<double> values;
    if (pipe) {
        double v = 0;
        while (std::fscanf(pipe, "%lf", &v) == 1) values.push_back(v);
        ::pclose(pipe);
    }
    if (values.empty()) {
        std::fprintf(stderr, "measurement %s %s of %s failed\n", editor.c_str(), step.c_str(), file.c_str());
        std::exit(1);
    }
    return values;
}

// Where a zh_CN.GB18030 locale is found: the environment for the children ("" when the system
// has one), made with localedef into a folder of ours when it has none.
std::string Gb18030Environment() {
    FILE* list = ::popen("locale -a 2>/dev/null", "r");
    std::string names;
    if (list) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, list)) names += buf;
        ::pclose(list);
    }
    std::string lower = names;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("zh_cn.gb18030") != std::string::npos) return "LC_ALL=zh_CN.GB18030";
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-bench-locales";
    const std::string made = folder + "/zh_CN.GB18030";
    if (::access((made + "/LC_CTYPE").c_str(), R_OK) != 0) {
        std::printf("making the zh_CN.GB18030 locale in %s\n", folder.c_str());
        std::fflush(stdout);
        const std::string command = "mkdir -p '" + folder + "' && localedef -i zh_CN -f GB18030 '" + made + "'";
        if (std::system(command.c_str()) != 0 && ::access((made + "/LC_CTYPE").c_str(), R_OK) != 0) {
            std::fprintf(stderr, "localedef failed: no GB18030 figures\n");
            return {};
        }
    }
    return "LOCPATH='" + folder + "' LC_ALL=zh_CN.GB18030";
}

struct TFileUnderTest {
    std::string Name, Path, Environment, Find;
    double Mb = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::strcmp(argv[1], "child") == 0) return Child(argc, argv);

    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int plainReopenRounds = argc > 3 ? std::atoi(argv[3]) : 1;
    char selfBuf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", selfBuf, sizeof selfBuf - 1);
    const std::string self = n > 0 ? std::string(selfBuf, static_cast<size_t>(n)) : argv[0];

    QTemporaryDir dir;
    const size_t target = megabytes << 20;
    std::vector<TFileUnderTest> files;
    {
        // The same records in both; each file as large as asked.
        const std::string utf8Path = QFile::encodeName(dir.filePath("customers-utf8.txt")).toStdString();
        const std::string gbPath = QFile::encodeName(dir.filePath("customers-gb18030.txt")).toStdString();
        std::ofstream utf8(utf8Path, std::ios::binary), gb(gbPath, std::ios::binary);
        QStringEncoder encoder("GB18030");
        size_t utf8Size = 0, gbSize = 0;
        int utf8Records = 0, gbRecords = 0;
        std::string piece;
        for (int c = 0; utf8Size < target || gbSize < target; ++c) {
            piece.clear();
            AppendCustomerRecord(piece, c);
            if (utf8Size < target) {
                utf8 << piece;
                utf8Size += piece.size();
                utf8Records = c + 1;
            }
            if (gbSize < target) {
                const QByteArray bytes = encoder.encode(QString::fromStdString(piece));
                gb.write(bytes.constData(), bytes.size());
                gbSize += static_cast<size_t>(bytes.size());
                gbRecords = c + 1;
            }
        }
        files.push_back({"UTF-8", utf8Path, "LC_ALL=C.UTF-8", Address(utf8Records - 1), static_cast<double>(utf8Size) / 1048576.0});
        const std::string gbEnvironment = Gb18030Environment();
        if (!gbEnvironment.empty())
            files.push_back({"GB18030", gbPath, gbEnvironment, Address(gbRecords - 1), static_cast<double>(gbSize) / 1048576.0});
    }
    std::printf("-- workspace on a big customer file (CR LF lines, Chinese text), %d interleaved rounds, "
                "each step in a child process, min–median–max\n",
                rounds);
    for (const TFileUnderTest& f : files) std::printf("   %s file: %.1f MB\n", f.Name.c_str(), f.Mb);
    std::fflush(stdout);

    const std::string only = argc > 4 ? argv[4] : "";
    std::vector<const char*> editors;
    for (const char* e : {"scintilla", "plain"})
        if (only.empty() || only == e) editors.push_back(e);
    // figures[file][editor][name] -> one value per round
    std::map<std::string, std::vector<double>> figures;
    const auto key = [](const std::string& file, const std::string& editor, const std::string& name) {
        return file + "|" + editor + "|" + name;
    };
    bool allSame = true, allOneLine = true;
    for (int round = 0; round < rounds; ++round) {
        for (const TFileUnderTest& f : files)
            for (const char* editor : editors) {
                const std::string out = QFile::encodeName(dir.filePath("saved.txt")).toStdString();
                ::unlink(out.c_str());
                ::unlink((out + ".edited").c_str());
                const std::vector<double> open = RunChild(self, f.Environment, editor, "open", f.Path, out, f.Find);
                figures[key(f.Name, editor, "open s")].push_back(open.at(0));
                figures[key(f.Name, editor, "open peak x file")].push_back(open.at(1) / 1024.0 / f.Mb);
                figures[key(f.Name, editor, "open peak MB")].push_back(open.at(1) / 1024.0);
                figures[key(f.Name, editor, "open added MB")].push_back((open.at(1) - open.at(2)) / 1024.0);

                const std::vector<double> work = RunChild(self, f.Environment, editor, "work", f.Path, out, f.Find);
                figures[key(f.Name, editor, "find near the end s")].push_back(work.at(0));
                figures[key(f.Name, editor, "save s")].push_back(work.at(1));
                figures[key(f.Name, editor, "save peak x file")].push_back(work.at(2) / 1024.0 / f.Mb);
                figures[key(f.Name, editor, "keystroke at the end ms")].push_back(work.at(4) * 1000.0);
                figures[key(f.Name, editor, "save after an edit s")].push_back(work.at(5));
                const std::string original = ReadAll(f.Path);
                const bool same = ReadAll(out) == original;
                const size_t differing = LinesDiffering(original, ReadAll(out + ".edited"));
                allSame = allSame && same;
                allOneLine = allOneLine && differing == 1;
                if (!same || differing != 1)
                    std::printf("   %s %s round %d: unedited save %s, edited save differs in %zu lines\n",
                                f.Name.c_str(), editor, round + 1, same ? "identical" : "NOT IDENTICAL", differing);

                if (std::strcmp(editor, "plain") != 0 || round < plainReopenRounds) {
                    const std::vector<double> rss = RunChild(self, f.Environment, editor, "reopen", f.Path, out, f.Find);
                    figures[key(f.Name, editor, "RSS after 1st open MB")].push_back(rss.at(0) / 1024.0);
                    figures[key(f.Name, editor, "RSS after 3rd open MB")].push_back(rss.at(2) / 1024.0);
                    figures[key(f.Name, editor, "RSS 3rd / 1st")].push_back(rss.at(2) / rss.at(0));
                }
                std::printf("   round %d: %s %s done\n", round + 1, f.Name.c_str(), editor);
                std::fflush(stdout);
            }
    }

    struct TRow {
        const char* Name;
        const char* Target;
        int Decimals;
    };
    const TRow rows[] = {
        {"open s", "<= 3 s (UTF-8), <= 6 s (GB18030), to first paint", 2},
        {"open peak x file", "<= 3x", 2},
        {"open peak MB", "whole process", 0},
        {"open added MB", "above the process before the open", 0},
        {"find near the end s", "<= 0.5 s", 3},
        {"keystroke at the end ms", "<= 20 ms", 1},
        {"save s", "<= 3 s", 2},
        {"save peak x file", "", 2},
        {"save after an edit s", "", 2},
        {"RSS after 1st open MB", "", 0},
        {"RSS after 3rd open MB", "", 0},
        {"RSS 3rd / 1st", "<= 1.2", 2},
    };
    for (const TFileUnderTest& f : files) {
        std::printf("\n%s file, %.1f MB:            workspace (QScintilla)   |   plain-text workspace (QPlainTextEdit)\n",
                    f.Name.c_str(), f.Mb);
        for (const TRow& row : rows) {
            const auto& ours = figures[key(f.Name, "scintilla", row.Name)];
            const auto& plain = figures[key(f.Name, "plain", row.Name)];
            std::printf("  %-26s %-22s | %-22s %s\n", row.Name, SpreadText(SpreadOf(ours), row.Decimals).c_str(),
                        plain.empty() ? "-" : SpreadText(SpreadOf(plain), row.Decimals).c_str(), row.Target);
        }
    }
    std::printf("\nunedited saves byte-identical: %s; saves after typing at the end one line different: %s\n",
                allSame ? "yes" : "NO", allOneLine ? "yes" : "NO");
    return allSame && allOneLine ? 0 : 1;
}
