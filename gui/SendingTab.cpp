#include "gui/mainmail.h"

#include "core/AccountsFile.h"
#include "core/HtmlBody.h"

#include "gui/GuardedHandler.h"
#include "gui/HtmlEditor.h"
#include "gui/MainWindowControls.h"
#include "gui/MessageBox.h"
#include "platform/CodePage.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

// The tab "邮件发送": what goes into a send (recipients, copies, attachments, subject, heading
// file, body) and the buttons that send, stop and preview it. A control added to the tab is made
// in CreateSendingTab, where the body's bar (spBody and the field menu) and the row of buttons
// beside the subject are laid out; its handler is a member of the window bound there.

namespace {

// Lines of bytes as the memo's text: each line followed by a line break.
QString MemoText(const TStringList& lines) {
    std::string text;
    for (const std::string& line : lines.Items()) {
        text += line;
        text += '\n';
    }
    return CodePage::ToQString(text);
}

} // namespace

void TFormMain::CreateSendingTab() {
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("邮件发送"));

    GroupBox1 = NewGroup(TabSheet1, "GroupBox1", QStringLiteral("邮件信息"));
    sle_to = NewEdit(GroupBox1, "sle_to");
    sb_open = NewPictureButton(GroupBox1, "sb_open");
    sb_open->setToolTip(QStringLiteral("打开邮件地址列表文件"));
    sle_cc = NewEdit(GroupBox1, "sle_cc");
    sle_bcc = NewEdit(GroupBox1, "sle_bcc");
    lb_attach = new QListWidget(GroupBox1);
    lb_attach->setObjectName(QStringLiteral("lb_attach"));
    lb_attach->setSelectionMode(QAbstractItemView::SingleSelection);
    cb_add = NewButton(GroupBox1, "cb_add", QStringLiteral("增加(&A)"));
    cb_del = NewButton(GroupBox1, "cb_del", QStringLiteral("删除(&D)"));

    auto* info = FInfoGrid = new QGridLayout(GroupBox1);
    info->setContentsMargins(8, 6, 8, 8);
    info->setHorizontalSpacing(6);
    info->setVerticalSpacing(6);
    info->addWidget(NewLabel(GroupBox1, QStringLiteral("收件人: "), sle_to), 0, 0);
    info->addWidget(sle_to, 0, 1);
    info->addWidget(sb_open, 0, 2);
    info->addWidget(NewLabel(GroupBox1, QStringLiteral("抄送: "), sle_cc), 1, 0);
    info->addWidget(sle_cc, 1, 1, 1, 2);
    info->addWidget(NewLabel(GroupBox1, QStringLiteral("暗抄: "), sle_bcc), 2, 0);
    info->addWidget(sle_bcc, 2, 1, 1, 2);
    info->addItem(new QSpacerItem(10, 0), 0, 3);
    info->addWidget(NewLabel(GroupBox1, QStringLiteral("附件列表："), lb_attach), 0, 4,
                    Qt::AlignTop);
    info->addWidget(lb_attach, 0, 5, 3, 1);
    info->addWidget(cb_add, 0, 6);
    info->addWidget(cb_del, 1, 6);
    info->setColumnStretch(1, 1);
    info->setColumnStretch(5, 1);

    sle_subject = NewEdit(TabSheet1, "sle_subject");
    sle_header = NewEdit(TabSheet1, "sle_header");
    SpeedButton1 = NewPictureButton(TabSheet1, "SpeedButton1");
    SpeedButton1->setToolTip(QStringLiteral("打开邮件正文抬头文件"));
    cb_send = NewButton(TabSheet1, "cb_send", QStringLiteral("发送(&S)"));
    cb_send->setDefault(true);
    cb_stop = NewButton(TabSheet1, "cb_stop", QStringLiteral("终止(&T)"));
    cb_preview = NewButton(TabSheet1, "cb_preview", QStringLiteral("预览"));
    cb_testmail = NewButton(TabSheet1, "cb_testmail", QStringLiteral("发送测试邮件"));
    cb_testmail->setToolTip(QStringLiteral("把第一个收件人将收到的邮件发一封到测试地址（空着就发给发件人自己），不计入发送"));
    sle_testto = NewEdit(TabSheet1, "sle_testto");
    sle_testto->setPlaceholderText(QStringLiteral("空着发给发件人自己"));
    sle_testto->setMinimumWidth(200);
    spBody = new QToolButton(TabSheet1);
    spBody->setObjectName(QStringLiteral("spBody"));
    spBody->setText(QStringLiteral("邮件正文"));
    spBody->setToolTip(QStringLiteral("从文件载入邮件正文"));
    spBody->setAutoRaise(true);
    spBody->setFocusPolicy(Qt::NoFocus);
    QPalette blue = spBody->palette();
    blue.setColor(QPalette::ButtonText, Qt::blue);
    spBody->setPalette(blue);

    cb_fieldSubject = NewFieldButton("cb_fieldSubject", sle_subject);

    auto* message = FMessageGrid = new QGridLayout;
    message->setHorizontalSpacing(6);
    message->setVerticalSpacing(6);
    message->addWidget(NewLabel(TabSheet1, QStringLiteral("邮件标题: "), sle_subject), 0, 0);
    message->addWidget(sle_subject, 0, 1);
    message->addWidget(NewLabel(TabSheet1, QStringLiteral("邮件正文抬头: "), sle_header), 1, 0);
    message->addWidget(sle_header, 1, 1);
    message->addWidget(SpeedButton1, 1, 2);
    message->addWidget(cb_fieldSubject, 0, 2);
    message->addItem(new QSpacerItem(16, 0), 0, 3);
    message->addWidget(cb_send, 0, 4);
    message->addWidget(cb_stop, 1, 4);
    message->addWidget(cb_preview, 0, 5);
    message->addWidget(cb_testmail, 1, 5);
    message->setColumnStretch(1, 1);

    mle_body = new QPlainTextEdit(TabSheet1);
    mle_body->setObjectName(QStringLiteral("mle_body"));
    mle_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    mle_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setTabChangesFocus(false);
    connect(mle_body, &QPlainTextEdit::textChanged, this, [this] { FBodyTextValid = false; });
    cb_fieldBody = NewFieldButton("cb_fieldBody", mle_body);
    cmb_bodyformat = new QComboBox(TabSheet1);
    cmb_bodyformat->setObjectName(QStringLiteral("cmb_bodyformat"));
    cmb_bodyformat->addItems({QStringLiteral("纯文本"), QStringLiteral("HTML")});
    mle_html = new THtmlEditor(TabSheet1);
    mle_html->setObjectName(QStringLiteral("mle_htmlEditor"));
    mle_html->AskPicture = [this]() -> std::optional<QString> {
        return FileDialogs().GetOpenFileName(
            this, QtNameFilter(QStringLiteral("图片(*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp)|*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp")),
            QString());
    };
    FBodyStack = new QStackedWidget(TabSheet1);
    FBodyStack->addWidget(mle_body);
    FBodyStack->addWidget(mle_html);

    auto* tab = new QVBoxLayout(TabSheet1);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(6);
    tab->addWidget(GroupBox1);
    tab->addLayout(message);
    auto* bodyBar = new QHBoxLayout;
    bodyBar->addWidget(spBody);
    bodyBar->addWidget(cb_fieldBody);
    bodyBar->addSpacing(12);
    bodyBar->addWidget(NewLabel(TabSheet1, QStringLiteral("正文格式: "), cmb_bodyformat));
    bodyBar->addWidget(cmb_bodyformat);
    bodyBar->addStretch(1);
    bodyBar->addWidget(NewLabel(TabSheet1, QStringLiteral("测试邮件发往: "), sle_testto));
    bodyBar->addWidget(sle_testto);
    tab->addLayout(bodyBar);
    tab->addWidget(FBodyStack, 1);

    setTabOrder(sle_to, sle_cc);
    setTabOrder(sle_cc, sle_bcc);
    setTabOrder(sle_bcc, lb_attach);
    setTabOrder(lb_attach, cb_add);
    setTabOrder(cb_add, cb_del);
    setTabOrder(cb_del, sle_subject);
    setTabOrder(sle_subject, sle_header);
    setTabOrder(sle_header, cb_send);
    setTabOrder(cb_send, cb_stop);
    setTabOrder(cb_stop, cb_preview);
    setTabOrder(cb_preview, cb_testmail);
    setTabOrder(cb_testmail, mle_body);

    AlignSendingColumns();

    BindHandler(sb_open, this, &TFormMain::sb_openClick);
    BindHandler(SpeedButton1, this, &TFormMain::SpeedButton1Click);
    BindHandler(spBody, this, &TFormMain::spBodyClick);
    BindHandler(cb_add, this, &TFormMain::cb_addClick);
    BindHandler(cb_del, this, &TFormMain::cb_delClick);
    BindHandler(cb_send, this, &TFormMain::cb_sendClick);
    BindHandler(cb_stop, this, &TFormMain::cb_stopClick);
    BindHandler(cb_preview, this, &TFormMain::cb_previewClick);
    BindHandler(cb_testmail, this, &TFormMain::cb_testmailClick);
    connect(cmb_bodyformat, &QComboBox::activated, this, [this](int index) { RunGuarded([&] { cmb_bodyformatChange(index); }); });
}

// Writes the messages a Send would deliver into a folder the user picks, the first hundred and
// then, when there are more, all of them if asked; nothing connects.
void TFormMain::cb_previewClick() {
    const std::optional<QString> folder =
        FileDialogs().GetExistingDirectory(this, QStringLiteral("预览邮件存放的文件夹"), FPreviewFolder);
    if (!folder) return;
    FPreviewFolder = *folder;
    if (!FDriver->Sending() && !TakeAccounts()) return;
    TPreviewResult result = FDriver->WritePreview(PathBytes(*folder));
    if (result.Written < result.Total &&
        ::AskYesNo(this, QStringLiteral("已写出前 %1 封邮件（共 %2 封），是否全部写出？").arg(result.Written).arg(result.Total)))
        result = FDriver->WritePreview(PathBytes(*folder), 0);
    // A blank To was said already.
    if (SendDriver::IsBlank(EditText(TSendEdit::sle_to))) return;
    QString said = QStringLiteral("已写出 %1 封邮件到 %2").arg(result.Written).arg(*folder);
    // Rows that will get an empty text where a field stands are worth a look before the send.
    if (const std::string empty = FDriver->EmptyFieldsNote(); !empty.empty())
        said += QLatin1Char('\n') + CodePage::ToQString(empty);
    ShowMessageBox(this, said);
}

QToolButton* TFormMain::NewFieldButton(const char* name, QWidget* edit) {
    auto* button = new QToolButton(TabSheet1);
    button->setObjectName(QLatin1String(name));
    button->setText(QStringLiteral("插入字段"));
    button->setToolTip(QStringLiteral("在光标处插入地址列表（表格）中某一列的字段，发送时换成每一行的值"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(button);
    menu->setObjectName(QLatin1String(name) + QStringLiteral("Menu"));
    // The columns are those of the list loaded when the menu opens, never a stale copy.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, edit] { FillFieldMenu(menu, edit); });
    button->setMenu(menu);
    return button;
}

void TFormMain::FillFieldMenu(QMenu* menu, QWidget* edit) {
    menu->clear();
    const TAddressTable* table = FDriver->AddressTable.get();
    if (!table || table->Columns.empty()) {
        menu->addAction(QStringLiteral("（地址列表不是表格，没有字段）"))->setEnabled(false);
        return;
    }
    for (const std::string& column : table->Columns) {
        const QString name = CodePage::ToQString(column).trimmed();
        if (name.isEmpty()) continue;
        connect(menu->addAction(name), &QAction::triggered, this, [this, name, edit] {
            const QString field = QStringLiteral("{{") + name + QStringLiteral("}}");
            // The body's field goes into the editor of the format in use.
            QWidget* target = edit == mle_body && HtmlBody() ? static_cast<QWidget*>(mle_html->Edit()) : edit;
            if (auto* line = qobject_cast<QLineEdit*>(target))
                line->insert(field);
            else if (auto* text = qobject_cast<QPlainTextEdit*>(target))
                text->insertPlainText(field);
            else if (auto* rich = qobject_cast<QTextEdit*>(target))
                rich->insertPlainText(field);
            target->setFocus();
        });
    }
}

// The edits in the group "邮件信息" and the subject and heading edits below it start at one
// left edge; the group's frame, which the style decides, indents its labels.
void TFormMain::AlignSendingColumns() {
    const int inset = GroupBox1->contentsMargins().left() + FInfoGrid->contentsMargins().left();
    const int width = std::max(LabelColumnWidth(FInfoGrid) + inset, LabelColumnWidth(FMessageGrid));
    FInfoGrid->setColumnMinimumWidth(0, width - inset);
    FMessageGrid->setColumnMinimumWidth(0, width);
}

void TFormMain::ShowUnfinishedSend() {
    const TJournalState earlier = FDriver->EarlierSend();
    if (!earlier.Exists || earlier.Done || earlier.Outcomes.empty()) return;
    StatusBar1->SetPanelText(2, QStringLiteral("上次的发送没有完成：已发送 %1 / %2 封。点击“发送”可从中断处继续。")
                                    .arg(earlier.Delivered())
                                    .arg(FDriver->ListEntries()));
}

// One address is one recipient; a list path counts the lines of the list loaded; nothing else
// has a count to show.
void TFormMain::ShowRecipientCount() {
    QString text;
    if (SendDriver::IsBlank(EditText(TSendEdit::sle_to)))
        text.clear();
    else if (sle_to->text().contains(QLatin1Char('@')))
        text = QStringLiteral("收件人数量：1");
    else if (FDriver->AddressList)
        text = QStringLiteral("收件人数量：%1").arg(FDriver->AddressList->Count());
    StatusBar1->SetPanelText(0, text);
}

// ---- Message inputs ---------------------------------------------------------------------------

void TFormMain::LoadLines(TStringList& list, const QString& path) {
    list.Clear();
    list.LoadFromFile(PathBytes(path));
}

void TFormMain::sb_openClick() {
    OpenDialog1.Filter = QStringLiteral("邮件地址列表文件(*.lst;*.txt;*.csv;*.xlsx)|*.lst;*.txt;*.csv;*.xlsx");
    if (!OpenDialog1.Execute()) return;
    sle_to->setText(OpenDialog1.FileName);
    // A table says what it was read as: its address column, its fields, its rows and encoding.
    const std::string summary = FDriver->LoadAddressList(PathBytes(sle_to->text()));
    StatusBar1->SetPanelText(0, QStringLiteral("收件人数量：%1").arg(FDriver->AddressList->Count()));
    if (!summary.empty()) StatusBar1->SetPanelText(2, CodePage::ToQString(summary));
}

void TFormMain::SpeedButton1Click() {
    OpenDialog1.Filter = QStringLiteral("邮件正文抬头文件(*.txt;*.msg)|*.txt;*.msg");
    if (!OpenDialog1.Execute()) return;
    sle_header->setText(OpenDialog1.FileName);
    LoadLines(FDriver->EnsureHeadingList(), sle_header->text());
}

void TFormMain::spBodyClick() {
    if (HtmlBody()) {
        // A page and the pictures beside it: its relative picture paths start at its folder.
        OpenDialog1.Filter = QStringLiteral("网页文件(*.html;*.htm)|*.html;*.htm");
        if (!OpenDialog1.Execute()) return;
        const std::string html = ReadHtmlFile(PathBytes(OpenDialog1.FileName));
        mle_html->SetHtml(CodePage::ToQString(html), QFileInfo(OpenDialog1.FileName).absolutePath());
        return;
    }
    OpenDialog1.Filter = QStringLiteral("邮件正文内容文件(*.txt;*.msg)|*.txt;*.msg");
    if (!OpenDialog1.Execute()) return;
    TStringList lines;
    lines.LoadFromFile(PathBytes(OpenDialog1.FileName));
    mle_body->setPlainText(MemoText(lines));
}

void TFormMain::cb_addClick() {
    OpenDialog1.Filter = QStringLiteral("所有文件(*.*)|*.*");
    if (!OpenDialog1.Execute()) return;
    lb_attach->addItem(OpenDialog1.FileName);
}

void TFormMain::cb_delClick() {
    const QList<QListWidgetItem*> selected = lb_attach->selectedItems();
    if (selected.isEmpty()) return;
    delete selected.first();
    // As with the framework's list box, nothing is selected after a removal.
    lb_attach->clearSelection();
    lb_attach->setCurrentRow(-1);
}

void TFormMain::cb_sendClick() {
    // However the send ends, its last word is on the screen at once, and the time it would still
    // have taken is gone.
    struct FlushStatus {
        TStatusBar* bar;
        bool sending;
        ~FlushStatus() {
            if (!sending) bar->EndProgress();
            bar->Flush();
        }
    } flush{StatusBar1, FDriver->Sending()};
    // The settings the send goes out with are kept, whatever happens to the program during it.
    if (!FDriver->Sending()) SaveSettings();
    if (!FDriver->Sending() && !TakeAccounts()) return;
    FDriver->cb_sendClick();
}

// With an accounts table the mail goes out through its enabled accounts; without one, through
// the server of the settings, as it always did. A table whose accounts are all removed or
// switched off sends nothing: the one server's fields it replaced are not used behind its back.
bool TFormMain::TakeAccounts() {
    FDriver->Accounts.clear();
    if (!AccountsStored()) return true;
    FDriver->Accounts = ChooseAccounts(ReadStoredAccounts(), {});
    if (!FDriver->Accounts.empty()) return true;
    ShowMessageBox(this, QStringLiteral("没有启用的发件账户：请在“参数设置”的“发件账户”中添加或启用一个账户。"));
    return false;
}

bool TFormMain::HtmlBody() const { return cmb_bodyformat->currentIndex() == 1; }

void TFormMain::cmb_bodyformatChange(int index) {
    const bool toHtml = index == 1;
    if (toHtml == (FBodyStack->currentWidget() == mle_html)) return;
    if (toHtml) {
        // The plain text goes over as it is, unless it is still what the HTML was made into:
        // then the HTML comes back with its formatting.
        const QString plain = mle_body->toPlainText();
        if (!FHtmlBeforePlain.isEmpty() && plain == FPlainFromHtml)
            mle_html->SetHtml(FHtmlBeforePlain, FHtmlFolderBeforePlain);
        else
            mle_html->SetPlainText(plain);
        FBodyStack->setCurrentWidget(mle_html);
        return;
    }
    if (!mle_html->IsEmpty() &&
        !::AskYesNo(this, QStringLiteral("改为纯文本会去掉正文的格式（字体、颜色、链接和图片），只留下文字。是否继续？"))) {
        cmb_bodyformat->setCurrentIndex(1);
        return;
    }
    FHtmlBeforePlain = mle_html->Html();
    FHtmlFolderBeforePlain = mle_html->Folder();
    // The text as a letter: paragraphs, list items, links with their addresses.
    std::string text = HtmlToPlainText(HtmlFromQString(FHtmlBeforePlain));
    std::string lines;
    for (char c : text)
        if (c != '\r') lines += c;
    FPlainFromHtml = CodePage::ToQString(lines);
    mle_body->setPlainText(FPlainFromHtml);
    FBodyStack->setCurrentWidget(mle_body);
}

// The first entry's message, merged with its row, to the test address or the sender's own; the
// send's counts, journal and log take no notice of it.
void TFormMain::cb_testmailClick() {
    if (FDriver->Sending()) return;
    SaveSettings();
    if (!TakeAccounts()) return;
    FDriver->SendTestMail(CodePage::FromQString(sle_testto->text().trimmed()));
    StatusBar1->Flush();
}

void TFormMain::cb_stopClick() {
    FDriver->cb_stopClick();
    StatusBar1->Flush();
}
