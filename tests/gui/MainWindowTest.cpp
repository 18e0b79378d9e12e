// The main window: its controls, the default button, and the window side of the send driver.
#include "GuiFixture.h"

#include "gui/Application.h"
#include "platform/CodePage.h"
#include "smtp/NMsmtp.h"
#include "tests/support/ScriptedPeer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QTranslator>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

class MainWindow : public GuiTest {};

TEST_F(MainWindow, HasItsTabsGroupsAndControlsByTheirDesignNames) {
    auto window = NewWindow();
    EXPECT_EQ(window->objectName(), "FormMain");
    EXPECT_EQ(window->windowTitle(), "Orvane");
    EXPECT_EQ(window->CaptionLabel->text(), "Orvane");
    EXPECT_EQ(window->size(), QSize(713, 574));
    // The frame is measured and not the client area, so the title bar and borders count towards
    // the centring.
    EXPECT_EQ(window->frameGeometry().center(), QGuiApplication::primaryScreen()->geometry().center());

    ASSERT_EQ(window->PageControl1->count(), 3);
    EXPECT_EQ(window->PageControl1->tabText(0), QStringLiteral("邮件发送"));
    EXPECT_EQ(window->PageControl1->tabText(1), QStringLiteral("信息处理"));
    EXPECT_EQ(window->PageControl1->tabText(2), QStringLiteral("参数设置"));
    EXPECT_EQ(window->PageControl1->currentIndex(), 0);

    const char* names[] = {"sle_to", "sb_open", "sle_cc", "sle_bcc", "lb_attach", "cb_add",
                           "cb_del", "sle_subject", "sle_header", "SpeedButton1", "spBody",
                           "cb_send", "cb_stop", "mle_body", "sle_server", "sle_port", "cmb_security",
                           "sle_certpin", "sle_user",
                           "sle_passwd", "sle_timeout", "sle_name", "sle_from", "sle_logfile",
                           "SpeedButton2", "sle_mailist", "SpeedButton3", "sle_infofile",
                           "SpeedButton4", "sle_mailabel", "sle_row", "sle_column",
                           "sle_insertcont", "StatusBar1", "TabSheet2"};
    // Missing names are reported without stopping, so one run lists them all. The lookup is by
    // object name, which the label check below builds on too.
    for (const char* name : names)
        EXPECT_NE(window->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;

    QStringList groups;
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) groups << group->title();
    // Checks that these titles are present, not that they are alone: a further group would not
    // fail the test.
    for (const char* title : {"邮件信息", "服务器设置", "发件人信息", "日志文件", "数据提取设置",
                              "数据分组插入设置"})
        EXPECT_TRUE(groups.contains(QString::fromUtf8(title))) << title;

    // Each edit carries its label.
    const std::pair<QWidget*, const char*> labels[] = {
        {window->sle_to, "收件人: "},         {window->sle_cc, "抄送: "},
        {window->sle_bcc, "暗抄: "},          {window->lb_attach, "附件列表："},
        {window->sle_subject, "邮件标题: "},  {window->sle_header, "邮件正文抬头: "},
        {window->sle_server, "发送邮件服务器: "}, {window->sle_port, "端口: "},
        {window->cmb_security, "加密方式："}, {window->sle_certpin, "信任证书指纹："},
        {window->sle_user, "用户邮箱名: "},   {window->sle_passwd, "邮箱口令："},
        {window->sle_timeout, "超时(毫秒)："}, {window->sle_name, "名字: "},
        {window->sle_from, "回复邮箱: "},     {window->sle_mailist, "邮件列表："},
        {window->sle_infofile, "提取结果："}, {window->sle_mailabel, "邮件标签："},
        {window->sle_row, "每组行号："},      {window->sle_column, "行中列号："},
        {window->sle_insertcont, "插入内容："},
    };
    for (const auto& [edit, caption] : labels) {
        // A label is found by its edit's name, so sle_to needs a label called "Label_sle_to".
        // Renaming an edit without its label stops the test at the next line.
        const auto* label = window->findChild<QLabel*>("Label_" + edit->objectName());
        ASSERT_NE(label, nullptr) << caption;
        EXPECT_EQ(label->text(), QString::fromUtf8(caption));
        // The buddy is the widget that takes the focus when the label's shortcut is pressed.
        EXPECT_EQ(label->buddy(), edit);
    }

    EXPECT_EQ(window->cb_add->text(), QStringLiteral("增加(&A)"));
    EXPECT_EQ(window->cb_del->text(), QStringLiteral("删除(&D)"));
    EXPECT_EQ(window->cb_send->text(), QStringLiteral("发送(&S)"));
    EXPECT_EQ(window->cb_stop->text(), QStringLiteral("终止(&T)"));
    EXPECT_EQ(window->spBody->text(), QStringLiteral("邮件正文"));
    EXPECT_TRUE(window->cb_send->isDefault());
    EXPECT_EQ(window->sle_row->text(), "1");
    EXPECT_EQ(window->sle_column->text(), "1");
    EXPECT_EQ(window->sle_insertcont->text(), "");
}

TEST_F(MainWindow, EditsOfOneColumnStartAtOneLeftEdge) {
    auto window = NewWindow();
    // Activating the layout first applies what is still pending, so the position is the final one.
    // It is mapped to the page because the edits compared may sit in different group boxes, where
    // their own x values share no origin.
    const auto left = [&](QWidget* edit, QWidget* page) {
        page->layout()->activate();
        return edit->mapTo(page, QPoint()).x();
    };
    // The page is brought to the front before it is measured, as a page that has not been shown
    // may not have its real size yet.
    window->PageControl1->setCurrentWidget(window->TabSheet1);
    EXPECT_EQ(left(window->sle_to, window->TabSheet1), left(window->sle_subject, window->TabSheet1));
    EXPECT_EQ(left(window->sle_bcc, window->TabSheet1), left(window->sle_header, window->TabSheet1));
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    EXPECT_EQ(left(window->sle_server, window->TabSheet3), left(window->sle_from, window->TabSheet3));
    EXPECT_EQ(left(window->sle_server, window->TabSheet3), left(window->cmb_security, window->TabSheet3));
    EXPECT_EQ(left(window->sle_server, window->TabSheet3), left(window->sle_certpin, window->TabSheet3));
    EXPECT_EQ(left(window->sle_mailist, window->TabSheet3), left(window->sle_row, window->TabSheet3));
}

TEST_F(MainWindow, TabGoesThroughTheServerGroupInItsOrder) {
    auto window = NewWindow();
    window->activateWindow();
    // Focus is reported for an active window; without the wait focusWidget() could be null and the
    // key clicks would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    window->FocusEdit(TSendEdit::sle_server);
    const QWidget* order[] = {window->sle_server, window->sle_port,   window->cmb_security,
                              window->sle_certpin, window->sle_user, window->sle_passwd,
                              window->sle_timeout};
    // The focus is checked first and Tab pressed after, so the walk starts at sle_server. The Tab
    // pressed on sle_timeout leads out of the list and where it lands is not checked.
    for (const QWidget* expected : order) {
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(MainWindow, PasswordShowsStarsAndTheBodyTakesTabsAndScrollsBothWays) {
    auto window = NewWindow();
    window->sle_passwd->setText(QStringLiteral("密码ab"));
    // Four characters give four stars, two Chinese and two Latin. Counting bytes would show eight,
    // since the Chinese ones take three each in UTF-8.
    EXPECT_EQ(window->sle_passwd->displayText(), "****");

    EXPECT_EQ(window->mle_body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->mle_body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->mle_body->lineWrapMode(), QPlainTextEdit::NoWrap);
    window->mle_body->setFocus();
    QTest::keyClicks(window->mle_body, "a");
    QTest::keyClick(window->mle_body, Qt::Key_Tab);
    QTest::keyClicks(window->mle_body, "b");
    // The Tab key has to end up in the text and not move the focus on to the next control.
    EXPECT_EQ(window->mle_body->toPlainText(), "a\tb");
}

// The last panel ends at the window's right edge at every width, and every text can be read
// whole in its panel's tool tip.
TEST_F(MainWindow, StatusBarPanelsOf150And210AndTheRestShowTheirTextsAsToolTips) {
    auto window = NewWindow();
    // A fixed work area keeps the result from depending on the screen the test happens to run on.
    window->WorkAreaSource = [] { return QRect(0, 0, 1920, 1080); };
    ASSERT_EQ(window->StatusBar1->PanelCount(), 3);
    for (const int width : {713, 1400}) {
        window->resize(width, 574);
        QApplication::processEvents();
        const int barWidth = window->StatusBar1->width();
        ASSERT_EQ(barWidth, window->ClientArea()->width());
        // The panels start at 0, 150 and 360 and are drawn two pixels narrower than their share:
        // 150 gives 148 and 210 gives 208. The last takes the rest, so a bar of 713 pixels leaves
        // it 713 - 362 = 351.
        const QRect expected[] = {{0, 1, 148, 19}, {150, 1, 208, 19}, {360, 1, barWidth - 362, 19}};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(window->StatusBar1->Panel(i)->geometry(), expected[i]) << width << " " << i;
    }
    // A list send's progress goes before the last panel, which still ends at the right edge.
    window->SetProgress(3, 10);
    // The progress bar takes a share of 170 pixels, again drawn two narrower, which pushes the
    // last panel from 360 to 530.
    EXPECT_EQ(window->StatusBar1->Progress->geometry(), QRect(360, 1, 168, 19));
    EXPECT_EQ(window->StatusBar1->Panel(2)->geometry().left(), 530);
    // QRect::right() is left plus width minus one, so a panel that stops two pixels short of the
    // edge has its right at the bar's width minus three.
    EXPECT_EQ(window->StatusBar1->Panel(2)->geometry().right(), window->StatusBar1->width() - 3);
    // A total of zero means that no list send is running: the progress bar goes and the last panel
    // takes its place back.
    window->SetProgress(0, 0);
    EXPECT_TRUE(window->StatusBar1->Progress->isHidden());
    EXPECT_EQ(window->StatusBar1->Panel(2)->geometry().left(), 360);
    const QString stopped =
        QStringLiteral("连续3个收件人被服务器拒绝，发送已停止，请检查登录用户、口令和回复邮箱！");
    window->SetStatusText(2, Bytes(stopped));
    EXPECT_EQ(window->StatusBar1->PanelText(2), stopped);
    EXPECT_EQ(window->StatusBar1->Panel(2)->toolTip(), stopped);
    window->SetStatusText(1, "已发送：191 / 2000 失败：3");
    EXPECT_EQ(window->StatusBar1->PanelText(1), QStringLiteral("已发送：191 / 2000 失败：3"));
    EXPECT_EQ(window->StatusBar1->Panel(1)->toolTip(), QStringLiteral("已发送：191 / 2000 失败：3"));
    // The counts fit their panel.
    const QLabel* counts = window->StatusBar1->Panel(1);
    // The indent is counted twice to leave the same space on both sides of the text.
    EXPECT_LE(counts->fontMetrics().horizontalAdvance(counts->text()) + 2 * counts->indent(), counts->width());
}

TEST_F(MainWindow, AStatusBarUnderABurstOfTextsRepaintsSparinglyAndEndsOnTheLast) {
    auto window = NewWindow();
    TStatusBar& bar = *window->StatusBar1;
    QLabel* panel = bar.Panel(1);
    int shown = 0;
    int moved = 0;
    // The range is set before the loop, so the first step is not counted as the bar's appearance.
    window->SetProgress(0, 500);
    // Every text a label takes, and every value the bar takes, is a repaint.
    for (int i = 1; i <= 500; ++i) {
        const QString before = panel->text();
        const int value = bar.Progress->value();
        window->SetStatusText(1, "已发送数量：" + std::to_string(i));
        window->SetProgress(i, 500);
        // Comparing the label before and after the call counts the texts that were drawn at once.
        // Those held back do not count, even though PanelText already returns them.
        if (panel->text() != before) ++shown;
        if (bar.Progress->value() != value) ++moved;
        EXPECT_EQ(bar.PanelText(1), QStringLiteral("已发送数量：%1").arg(i));
        // The percentage is rounded down by integer division: 7 of 500 gives 1%, 499 gives 99%,
        // and 100% appears at the very last message.
        EXPECT_TRUE(bar.ProgressText().startsWith(QStringLiteral("%1%").arg(i / 5))) << Bytes(bar.ProgressText());
    }
    // The bound is loose on purpose of timing: how many texts get through depends on how fast the
    // loop runs, so it is enough that some were held back.
    EXPECT_LT(shown, 500);
    EXPECT_LT(moved, 500);
    // The last state reaches the label and the bar without anything more being set.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->text() == QStringLiteral("已发送数量：500"); }, 5000));
    EXPECT_EQ(bar.Progress->value(), 500);
    EXPECT_EQ(bar.Progress->text(), "100%");
    window->SetStatusText(2, "a");
    window->SetStatusText(2, "b");
    // Flush shows the waiting text at once. Of two texts set in a row the later one must win.
    bar.Flush();
    EXPECT_EQ(bar.Panel(2)->text(), "b");
}

TEST_F(MainWindow, EnterPressesSendUnlessTheFocusedControlTakesIt) {
    auto window = NewWindow();
    QSignalSpy clicks(window->cb_send, &QAbstractButton::clicked);
    QTest::keyClick(window->sle_subject, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
    // The keypad's Enter is a different key code from Return, so it needs a check of its own.
    QTest::keyClick(window->sle_subject, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks.count(), 2);
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    QTest::keyClick(window->sle_server, Qt::Key_Return);
    // The default button must not fire from a tab where the user cannot see it, so the count stays
    // at two.
    EXPECT_EQ(clicks.count(), 2) << "Send is not on the tab in front";
    window->PageControl1->setCurrentWidget(window->TabSheet1);

    // The memo takes Enter as a line break; a focused button presses itself.
    window->mle_body->setPlainText("x");
    window->mle_body->moveCursor(QTextCursor::End);
    QTest::keyClick(window->mle_body, Qt::Key_Return);
    EXPECT_EQ(window->mle_body->toPlainText(), "x\n");
    QSignalSpy stops(window->cb_stop, &QAbstractButton::clicked);
    // The focused button takes Return for itself; the count of Send clicks below shows that the
    // default button did not get it as well.
    QTest::keyClick(window->cb_stop, Qt::Key_Return);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(clicks.count(), 2);

    // During a send the button is disabled, and Enter must not start a second one.
    window->SetSendEnabled(false);
    QTest::keyClick(window->sle_subject, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(MainWindow, TextsCrossTheWidgetBoundaryThroughTheCodePage) {
    // Replaces the UTF-8 that SetUp chose, before the window is created.
    CodePage::Set("GBK");
    auto window = NewWindow();
    window->sle_subject->setText(QStringLiteral("中文"));
    // In GBK each of these characters is two bytes: D6 D0 and CE C4. The driver works with such
    // bytes, the widgets with Unicode.
    EXPECT_EQ(window->EditText(TSendEdit::sle_subject), "\xD6\xD0\xCE\xC4");
    window->mle_body->setPlainText(QStringLiteral("第一\n\n二"));
    // Line breaks leave the editor as "\r\n", and the empty line survives as two of them in a row.
    EXPECT_EQ(window->EditText(TSendEdit::mle_body), "\xB5\xDA\xD2\xBB\r\n\r\n\xB6\xFE");

    // The way back: bytes in the code page become the same two characters in the status bar and in
    // the message box.
    window->SetStatusText(2, "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("中文"));
    window->ShowMessage("\xD6\xD0\xCE\xC4");
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Caption, "Orvane");
    EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("中文"));
}

TEST_F(MainWindow, EveryEditReachesTheDriverUnderItsName) {
    auto window = NewWindow();
    const std::pair<TSendEdit, QLineEdit*> edits[] = {
        {TSendEdit::sle_to, window->sle_to},         {TSendEdit::sle_cc, window->sle_cc},
        {TSendEdit::sle_bcc, window->sle_bcc},       {TSendEdit::sle_subject, window->sle_subject},
        {TSendEdit::sle_server, window->sle_server}, {TSendEdit::sle_port, window->sle_port},
        {TSendEdit::sle_user, window->sle_user},     {TSendEdit::sle_passwd, window->sle_passwd},
        {TSendEdit::sle_timeout, window->sle_timeout}, {TSendEdit::sle_name, window->sle_name},
        {TSendEdit::sle_from, window->sle_from},     {TSendEdit::sle_logfile, window->sle_logfile},
        {TSendEdit::sle_certpin, window->sle_certpin},
    };
    for (const auto& [id, edit] : edits) {
        // Every edit gets a text made of its own name, such as "sle_cc text", so two edits swapped
        // in the mapping would show up at once.
        edit->setText(edit->objectName() + QStringLiteral(" text"));
        EXPECT_EQ(window->EditText(id), Bytes(edit->objectName()) + " text");
    }
}

TEST_F(MainWindow, PipeliningIsOnUntilTheUserTurnsItOffAndStaysSo) {
    auto window = NewWindow();
    EXPECT_EQ(window->chk_pipelining->text(), QStringLiteral("命令流水线"));
    EXPECT_TRUE(window->chk_pipelining->isChecked());
    EXPECT_EQ(window->EditText(TSendEdit::chk_pipelining), "1");
    window->chk_pipelining->setChecked(false);
    EXPECT_EQ(window->EditText(TSendEdit::chk_pipelining), "0");
    // Closing writes the settings and the new window reads them, so the unticked box has to
    // survive that round trip.
    CloseWindow(window);
    window = NewWindow();
    EXPECT_FALSE(window->chk_pipelining->isChecked());
    // Recipient and server are filled in because a blank one is refused before the send gets as
    // far as the SMTP object.
    window->sle_to->setText("a@y.test");
    window->sle_server->setText("127.0.0.1");
    // Nothing listens on this port, so the send ends without a server while the setting has
    // already been handed over.
    window->sle_port->setText(QString::number(ClosedPort().Port()));
    window->cb_sendClick();
    EXPECT_FALSE(window->Driver().Smtp1->Pipelining);
}

TEST_F(MainWindow, FocusOnAnEditOfAnotherTabBringsThatTabToTheFront) {
    auto window = NewWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    // A widget on a hidden page cannot take the focus, so the page has to come to the front first.
    window->FocusEdit(TSendEdit::sle_server);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet3);
    EXPECT_TRUE(window->sle_server->hasFocus());
    window->FocusEdit(TSendEdit::sle_to);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet1);
    EXPECT_TRUE(window->sle_to->hasFocus());
}

TEST_F(MainWindow, ABlankToIsRefusedWithAMessageBox) {
    auto window = NewWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    // Spaces and a tab count as blank. The server is filled in so that the missing recipient is
    // the one thing to complain about.
    window->sle_to->setText("  \t ");
    window->sle_server->setText("127.0.0.1");
    Click(window->cb_send);
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Caption, "Orvane");
    EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("请输入收件人地址!"));
    // A refused send must leave the button usable, or the user could not try again after filling
    // in the address.
    EXPECT_TRUE(window->cb_send->isEnabled());
    EXPECT_TRUE(window->sle_to->hasFocus());
}

TEST_F(MainWindow, ABlankServerIsRefusedWithAMessageBoxOnTheSettingsTab) {
    auto window = NewWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    window->sle_to->setText("someone@example.invalid");
    // Here the recipient is good and the server blank, and the window has to change tabs to show
    // the edit at fault.
    window->sle_server->setText(" ");
    Click(window->cb_send);
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Caption, "Orvane");
    EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("请输入邮件服务器!"));
    EXPECT_TRUE(window->cb_send->isEnabled());
    EXPECT_EQ(window->PageControl1->currentWidget(), window->TabSheet3);
    EXPECT_TRUE(window->sle_server->hasFocus());
}

// Qt's own dialogs speak the program's language: the start-up loads Qt's Chinese texts whatever
// the locale.
TEST_F(MainWindow, QtDialogsShowChineseButtonTexts) {
    const std::unique_ptr<QTranslator> qtTexts = LoadQtTranslation();
    ASSERT_NE(qtTexts, nullptr) << "the Qt translations are not installed";
    // Installed before the dialogs are built, because they take their button texts as they are
    // created.
    QCoreApplication::installTranslator(qtTexts.get());
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvane"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    const QString ok = box.button(QMessageBox::Ok)->text();
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    QFileDialog chooser(nullptr, QString(), QString(), QString());
    // A native dialog belongs to the desktop and has no Qt button box to look into.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    const auto* buttons = chooser.findChild<QDialogButtonBox*>();
    // Without a button box the text stays empty and the comparison below fails, instead of the
    // test crashing on a null pointer.
    const QString save = buttons ? buttons->button(QDialogButtonBox::Save)->text() : QString();
    // The texts have been copied by now, so the translator can go before the checks and later
    // tests run without it.
    QCoreApplication::removeTranslator(qtTexts.get());
    EXPECT_EQ(ok, QStringLiteral("确定"));
    EXPECT_EQ(cancel, QStringLiteral("取消"));
    EXPECT_EQ(save, QStringLiteral("保存(&S)"));
}

} // namespace

namespace {

class Layout : public GuiTest {};

// The settings tab never squeezes an edit below the height its text needs: at the design size
// the tab scrolls, maximised it has room. Every picture button says what it does.
TEST_F(Layout, SettingsEditsKeepTheirHeightAndPictureButtonsHaveToolTips) {
    auto window = NewWindow();
    window->PageControl1->setCurrentWidget(window->TabSheet3);
    // The design size comes first because the window stays maximised once MaxImageClick has run.
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "design size");
        if (maximised) window->MaxImageClick();
        // The new size reaches the edits through events, so the loop has to run before they are
        // measured.
        QTest::qWait(50);
        for (QLineEdit* edit : window->TabSheet3->findChildren<QLineEdit*>()) {
            // The edit inside a combo box gets its height from the box, which is measured in its
            // own loop below.
            if (edit->parent() && edit->parent()->inherits("QComboBox")) continue;
            EXPECT_GE(edit->height(), edit->sizeHint().height()) << edit->objectName().toStdString();
        }
        for (QComboBox* box : window->TabSheet3->findChildren<QComboBox*>())
            EXPECT_GE(box->height(), box->sizeHint().height()) << box->objectName().toStdString();
    }
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        // spBody is asked for by name because the rule for pictures would pass over it if it has
        // no icon.
        if (!button->icon().isNull() || button == window->spBody) {
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        }
    }
}

// A status text wider than its panel ends in "…" there and is whole in the panel's tool tip.
TEST_F(Layout, AStatusTextTooLongForItsPanelIsWholeInItsToolTip) {
    auto window = NewWindow();
    const QString text = QStringLiteral("登录失败：535 5.7.8 Authentication credentials invalid, please check "
                                        "the user name and the password of this account and try again");
    window->SetStatusText(2, Bytes(text));
    // The text may still be waiting for its turn, and the cut can be judged once the label has it.
    window->StatusBar1->Flush();
    EXPECT_TRUE(window->StatusBar1->IsCut(2));
    // Code point 2026 is the single character "…", not three dots.
    EXPECT_TRUE(window->StatusBar1->Panel(2)->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(window->StatusBar1->Panel(2)->toolTip(), text);
    // A text that fits must clear the cut left by the one before it.
    window->SetStatusText(2, "short");
    window->StatusBar1->Flush();
    EXPECT_FALSE(window->StatusBar1->IsCut(2));
    EXPECT_EQ(window->StatusBar1->Panel(2)->text(), "short");
}

} // namespace
