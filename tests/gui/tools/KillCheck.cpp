// The program's window, started as the program starts it, with a scripted user at the keyboard:
// the kill check runs it in a process of its own, kills it with SIGKILL in the middle of a list
// send, and runs it again on the same folders.
//
//   orvane_killcheck send LIST PORT   types a message, opens LIST, clicks Send and sends until it
//                                     is killed (one message every 500 ms)
//   orvane_killcheck resume           prints what the window shows at start, presses Enter on
//                                     every question of a Send, prints how the send ended
//
// What it prints goes to standard output as "name=value" lines.
#include "gui/Application.h"
#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"
#include "gui/mainmail.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

// Leaks of the libraries below the window are not what this program checks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

void Say(const char* name, const QString& value) {
    std::printf("%s=%s\n", name, value.toUtf8().constData());
    std::fflush(stdout);
}

// The one file the scripted user chooses.
class TChosenFile : public IFileDialogs {
public:
    explicit TChosenFile(QString path) : FPath(std::move(path)) {}
    std::optional<QString> GetOpenFileName(QWidget*, const QString&, const QString&) override { return FPath; }
    std::optional<QString> GetSaveFileName(QWidget*, const QString&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> GetExistingDirectory(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }

private:
    QString FPath;
};

// Qt's own boxes, each question said on standard output before it is asked.
class TSaidBoxes : public IMessageBoxes {
public:
    void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override {
        Say("message", text);
        QtMessageBoxes().ShowMessage(parent, caption, text);
    }
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override {
        Say("question", text);
        return QtMessageBoxes().AskYesNo(parent, caption, text);
    }
    bool AskYesNoDefaultYes(QWidget* parent, const QString& caption, const QString& text) override {
        Say("question", text);
        return QtMessageBoxes().AskYesNoDefaultYes(parent, caption, text);
    }
};

// The user presses Enter on every message box that comes up.
void PressEnterOnEveryBox(QObject* owner) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            QTest::keyClick(box, Qt::Key_Return);
    });
    timer->start(50);
}

int Send(TFormMain& window, const QString& list, const QString& port) {
    window.sle_server->setText(QStringLiteral("127.0.0.1"));
    window.sle_port->setText(port);
    window.sle_timeout->setText(QStringLiteral("10000"));
    window.sle_from->setText(QStringLiteral("me@x.test"));
    window.sle_interval->setText(QStringLiteral("500"));
    static TChosenFile chosen(list);
    SetFileDialogs(&chosen);
    window.sb_open->click();
    // As an input method puts them in: QTest types only what a keyboard has keys for.
    window.sle_subject->insert(QStringLiteral("新品通知"));
    window.mle_body->insertPlainText(QStringLiteral("尊敬的客户："));
    // Long enough for the draft to be written.
    QTest::qWait(TFormMain::DraftSpacingMs + 300);
    Say("sending", window.sle_to->text());
    window.cb_send->click();
    Say("ended", window.StatusBar1->PanelText(2));
    return 0;
}

int Resume(TFormMain& window) {
    Say("to", window.sle_to->text());
    Say("subject", window.sle_subject->text());
    Say("body", window.mle_body->toPlainText());
    Say("count", window.StatusBar1->PanelText(0));
    Say("notice", window.StatusBar1->PanelText(2));
    PressEnterOnEveryBox(&window);
    window.cb_send->click();
    Say("end", window.StatusBar1->PanelText(2));
    Say("counts", window.StatusBar1->PanelText(1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(ApplicationTitle));
    InstallExceptionDisplay();
    TSaidBoxes boxes;
    SetMessageBoxes(&boxes);
    const bool send = argc == 4 && std::strcmp(argv[1], "send") == 0;
    const bool resume = argc == 2 && std::strcmp(argv[1], "resume") == 0;
    if (!send && !resume) {
        std::fprintf(stderr, "usage: orvane_killcheck send LIST PORT | resume\n");
        return 2;
    }
    int status = 0;
    {
        TFormMain window;
        window.show();
        // The scripted user goes on whether or not the window has said it is shown by then.
        (void)QTest::qWaitForWindowExposed(&window, 5000);
        status = send ? Send(window, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))
                      : Resume(window);
    }
    SetMessageBoxes(nullptr);
    return status;
}
