// Figures of the tab "信息处理" on a 20 MB customer file, on the offscreen platform: opening it
// next to what a plain-text widget needs to take the same text (measured in the same run),
// and replace all, extraction and group insertion as the user starts them with their buttons.
// Each figure is the best of a few runs (the machine is shared and noisy).

#include "bench/support/BenchDialogs.h"
#include "gui/FindReplaceDialogs.h"
#include "core/TextSearch.h"
#include "gui/WorkspaceTab.h"
#include "gui/mainmail.h"
#include "bench/support/Figures.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace {

// A click's figure includes what it left for the event loop (layout, repaint).
TFigure MeasureClick(const std::function<void()>& prepare, const std::function<void()>& f, int runs = 3) {
    return Measure(prepare, f, [] { QApplication::processEvents(); }, runs);
}

// Records of four lines and a rule line below each, until the text holds `bytes`.
std::string CustomerFile(size_t bytes, int& records) {
    std::string text;
    text.reserve(bytes + 200);
    records = 0;
    for (int c = 0; text.size() < bytes; ++c, ++records) {
        AppendCustomerRecord(text, c);
    }
    return text;
}

// Every third customer, from the last one backwards, and one in ten of nobody at all.
std::string MailList(int records) {
    std::string list;
    int k = 0;
    for (int c = records - 1; c >= 0; c -= 3, ++k)
        list += (k % 10 == 9 ? "nobody" + std::to_string(k) + "@example.invalid" : Address(c)) + "\r\n";
    return list;
}

void WriteBytes(const QString& path, const std::string& bytes) {
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: the figures are the program's work, not a display's.
    TBenchApplication bench(argc, argv);
    const QTemporaryDir& dir = bench.Dir;
    TBenchDialogs& dialogs = bench.Dialogs;

    int records = 0;
    const std::string bytes = CustomerFile(20u << 20, records);
    const QString customers = dir.filePath("customers.txt");
    WriteBytes(customers, bytes);
    const QString mailList = dir.filePath("list.lst");
    WriteBytes(mailList, MailList(records));

    auto window = std::make_unique<TFormMain>();
    window->show();
    window->PageControl1->setCurrentWidget(window->TabSheet2);
    QApplication::processEvents();
    TWorkspaceTab& tab = *window->WorkspaceTab;
    // The plain-text widget the workspace was built on before, for comparison.
    QPlainTextEdit plain;
    plain.resize(tab.RichEdit1->size());
    plain.show();
    const auto clear = [&] {
        plain.clear();
        tab.RichEdit1->ReplaceDocument(false, 0);
        QApplication::processEvents();
    };
    const auto open = [&] {
        dialogs.Path = customers;
        tab.cb_openClick();
        QApplication::processEvents();
    };

    std::printf("-- workspace tab, %.1f MB, %d records, %d lines\n", static_cast<double>(bytes.size()) / 1e6,
                records, records * 5);
    const QString text = CodePage::ToQString(bytes);
    TFigure widget, opened;
    // Taken in turns, so both see the same state of the machine.
    for (int round = 0; round < 3; ++round) {
        const TFigure w = MeasureClick(clear, [&] { plain.setPlainText(text); }, 1);
        const TFigure o = MeasureClick(clear, [&] { open(); }, 1);
        if (w.Wall < widget.Wall) widget = w;
        if (o.Wall < opened.Wall) opened = o;
    }
    const bool same = tab.Text() == bytes;
    std::printf("plain-text widget takes the text: %s\n", Text(widget).c_str());
    std::printf("open (dialog, read, take): %s = %.2fx the plain-text widget; bytes kept: %s\n",
                Text(opened).c_str(), opened.Wall / widget.Wall, same ? "yes" : "NO");

    tab.ReplaceDialog1->SetFindText("@example.invalid");
    tab.ReplaceDialog1->SetReplaceText("@mail.example.invalid");
    const TFigure replace = MeasureClick(open, [&] { tab.ReplaceDialog1->ReplaceAllButton->click(); });
    const bool replaced = tab.Text().find("@mail.example.invalid") != std::string::npos;
    std::printf("replace all '@example.invalid' (%d matches): %s [target <= 3 s]%s\n",
                ReplaceAllMatches(bytes, "@example.invalid", "", TFindOptions{}).Count,
                Text(replace).c_str(), replaced ? "" : " NOTHING REPLACED");

    tab.ReplaceDialog1->SetFindText("e");
    tab.ReplaceDialog1->SetReplaceText("ee");
    const TFigure replaceDense = MeasureClick(open, [&] { tab.ReplaceDialog1->ReplaceAllButton->click(); }, 1);
    std::printf("replace all 'e' -> 'ee', match case off (%d matches): %s\n",
                ReplaceAllMatches(bytes, "e", "", TFindOptions{}).Count,
                Text(replaceDense).c_str());

    open();
    window->sle_mailist->setText(mailList);
    window->sle_infofile->setText(dir.filePath("result.txt"));
    window->sle_mailabel->setText("Email: ");
    const TFigure pick = MeasureClick([] {}, [&] { tab.cb_pick->click(); });
    std::printf("extraction of %d mail-list entries: %s [target <= 3 s]; result %.1f MB\n", (records + 2) / 3,
                Text(pick).c_str(), static_cast<double>(QFile(dir.filePath("result.txt")).size()) / 1e6);

    window->sle_row->setText("2");
    window->sle_column->setText("4");
    window->sle_insertcont->setText(QStringLiteral("★"));
    const TFigure insert = MeasureClick(open, [&] { tab.cb_analyse->click(); });
    std::printf("group insertion, row 2, column 4 (%d lines changed): %s [target <= 3 s]\n", records,
                Text(insert).c_str());

    if (dialogs.Messages) std::printf("%d message boxes were shown: the figures are not valid\n", dialogs.Messages);
    return 0;
}
