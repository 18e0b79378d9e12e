// Takes a picture of each tab of the main window, filled with sample inputs, at the design size
// and maximised, for looking at the layout by eye. Built only on request:
//   cmake --build <build> --target orvane_snapshots
//   xvfb-run -a -s "-screen 0 1280x800x24" <build>/tests/gui/orvane_snapshots /tmp/shots
// (or QT_QPA_PLATFORM=offscreen). It keeps its settings and draft in a folder of its own.
#include "core/SenderAccount.h"
#include "gui/AccountDialog.h"
#include "gui/Application.h"
#include "gui/HtmlEditor.h"
#include "gui/mainmail.h"

#include <QApplication>
#include <QComboBox>
#include <QStackedWidget>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// Writes the sample values straight into the window's widgets. main calls it once, before its
// loop, so the pictures at both sizes show the same contents.
void Fill(TFormMain& window) {
    window.sle_to->setText(QStringLiteral("/home/user/客户/地址列表.lst"));
    window.sle_cc->setText(QStringLiteral("manager@example.invalid"));
    window.sle_subject->setText(QStringLiteral("新品发布会邀请函"));
    window.sle_header->setText(QStringLiteral("/home/user/客户/抬头.txt"));
    window.lb_attach->addItem(QStringLiteral("/home/user/资料/产品目录.pdf"));
    window.lb_attach->addItem(QStringLiteral("/home/user/资料/报名表.doc"));
    window.mle_body->setPlainText(QStringLiteral(
        "尊敬的客户：\n\n    您好！我公司定于下月举行新品发布会，诚邀您拨冗出席。\n"
        "    随信附上产品目录与报名表，请查收。\n\n此致\n敬礼"));
    window.sle_server->setText(QStringLiteral("smtp.example.invalid"));
    window.sle_user->setText(QStringLiteral("sales@example.invalid"));
    window.sle_passwd->setText(QStringLiteral("secret"));
    window.sle_name->setText(QStringLiteral("销售部"));
    window.sle_from->setText(QStringLiteral("sales@example.invalid"));
    window.sle_logfile->setText(QStringLiteral("/home/user/日志/发送记录.log"));
    window.SetStatusText(0, "收件人数量：128");
    window.SetStatusText(1, "已发送：37 / 128 失败：1");
    // The final position 38 is the 37 sent plus the 1 failed of the status text above, out of 128.
    window.SetProgress(0, 128);
    window.SetProgress(38, 128);
    window.SetStatusText(2, "服务器登录验证失败，请确认登录用户与口令正确后再试！");
}

// The wait runs the event loop for 150 ms, so that the layout and repaint set off by a tab change,
// a resize or a scroll are done before the picture is taken.
QPixmap Picture(TFormMain& window) {
    QTest::qWait(150);
    QScreen* screen = window.screen();
    // Grabbing the screen takes what is really displayed in the window's rectangle. On the
    // offscreen platform, or without a screen, the widget renders itself instead.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && screen)
        return screen->grabWindow(0, window.x(), window.y(), window.width(), window.height());
    return window.grab();
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application and the window, so it is destroyed after them: the folder is
    // removed only when nothing of theirs can still write to it, whichever return ends main.
    QTemporaryDir settings;
    // These variables are set before the application, the accounts and the window exist, so that
    // paths worked out from them later lie in the temporary folder. The final 1 replaces a value
    // the caller's environment already has.
    setenv("XDG_CONFIG_HOME", QFile::encodeName(settings.filePath("config")).constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(settings.filePath("data")).constData(), 1);
    // The draft of the sample message goes there too.
    setenv("XDG_STATE_HOME", QFile::encodeName(settings.filePath("state")).constData(), 1);
    TApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Makes missing parent folders too. If the folder cannot be made, the first save fails and the
    // run ends with 1.
    QDir().mkpath(folder);

    // Two sender accounts, so that the settings tab shows its table filled.
    std::vector<TSenderAccount> accounts(2);
    accounts[0].Name = "qq-1";
    accounts[0].Server = "smtp.qq.example";
    accounts[0].Port = 465;
    accounts[0].Security = TAccountSecurity::Ssl;
    accounts[0].User = accounts[0].FromAddress = "123456@qq.example";
    accounts[0].Password = "secret";
    accounts[0].FromName = "张三";
    accounts[0].Limits = {20, 300, 450, 50};
    // Unlike the first account, this one uses StartTls, leaves FromName unset, has zeros among its
    // limits and is disabled, so the table shows two different rows.
    accounts[1].Name = "网易-备用";
    accounts[1].Server = "smtp.163.example";
    accounts[1].Port = 587;
    accounts[1].Security = TAccountSecurity::StartTls;
    accounts[1].User = accounts[1].FromAddress = "sales@163.example";
    accounts[1].Password = "secret";
    accounts[1].Limits = {10, 0, 200, 0};
    accounts[1].Enabled = false;
    // Stored before the window is constructed, so the accounts are already there when it starts.
    WriteStoredAccounts(accounts);

    TFormMain window;
    window.show();
    window.activateWindow();
    // The result is not used: after at most 3 seconds the pictures are taken even if the window
    // never became active.
    QTest::qWaitForWindowActive(&window, 3000);
    Fill(window);
    for (const bool maximised : {false, true}) {
        // Clicked once, at the start of the second pass. The window then stays maximised for the
        // HTML picture after the loop.
        if (maximised) window.MaxImageClick();
        for (int tab = 0; tab < window.PageControl1->count(); ++tab) {
            window.PageControl1->setCurrentIndex(tab);
            // File names count tabs from 1: index 0 gives tab1.png in the first pass and
            // tab1-maximised.png in the second.
            const QString path = QStringLiteral("%1/tab%2%3.png")
                                     .arg(folder)
                                     .arg(tab + 1)
                                     .arg(maximised ? QStringLiteral("-maximised") : QString());
            if (!Picture(window).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            // A tab that scrolls is shown scrolled to its end as well.
            auto* scroller = window.PageControl1->widget(tab)->findChild<QScrollArea*>();
            // A scroll bar maximum of 0 means the contents fit, so an end picture would repeat the
            // first. A tab may thus have an end picture at the design size and none when
            // maximised.
            if (!scroller || scroller->verticalScrollBar()->maximum() == 0) continue;
            scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
            const QString end = QStringLiteral("%1/tab%2%3-end.png")
                                    .arg(folder)
                                    .arg(tab + 1)
                                    .arg(maximised ? QStringLiteral("-maximised") : QString());
            const bool written = Picture(window).save(end);
            // Scrolled back before the result is checked, so that the next pass photographs this
            // tab from its top again.
            scroller->verticalScrollBar()->setValue(0);
            if (!written) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(end));
                return 1;
            }
        }
    }
    // The sending tab with an HTML body in its editor.
    window.PageControl1->setCurrentIndex(0);
    window.cmb_bodyformat->setCurrentIndex(1);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // signal is sent by hand to run what is connected to it.
    emit window.cmb_bodyformat->activated(1);
    window.mle_html->SetHtml(QStringLiteral(
        "<h2 style=\"color:#1a5fb4\">新品发布会邀请函</h2><p>尊敬的 {{姓名}}：</p>"
        "<p>我公司定于下月举行<b>新品发布会</b>，诚邀您拨冗出席。<a href=\"https://example.invalid/\">报名</a></p>"
        "<ul><li>时间：12 月 28 日</li><li>地点：会展中心</li></ul>"));
    if (!Picture(window).save(folder + QStringLiteral("/tab1-html-maximised.png"))) return 1;
    // The dialog of an account, as 编辑 opens it.
    TAccountDialog dialog(&window, QStringLiteral("编辑发件账户"), accounts[0], {}, nullptr);
    // show() returns at once, where exec() would block until someone closed the dialog.
    dialog.show();
    QTest::qWait(150);
    const QString path = QStringLiteral("%1/account-dialog.png").arg(folder);
    // The dialog renders itself here on every platform, so the main window behind it stays out of
    // the picture.
    if (!dialog.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
