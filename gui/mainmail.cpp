#include "gui/mainmail.h"

#include "gui/MessageBox.h"
#include "gui/WorkspaceTab.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const std::string SettingsKey = "\\Software\\Kestrow\\Orvane";

// The settings kept between runs, in the order they are read and written, with the text that
// replaces an empty stored value.
struct TSetting {
    const char* Name;
    TSendEdit Edit;
    const char* Default;
};
constexpr TSetting Settings[] = {
    {"Server", TSendEdit::sle_server, ""}, {"Port", TSendEdit::sle_port, "25"},
    {"User", TSendEdit::sle_user, ""},     {"Password", TSendEdit::sle_passwd, ""},
    {"Timeout", TSendEdit::sle_timeout, "30000"}, {"Name", TSendEdit::sle_name, ""},
    {"From", TSendEdit::sle_from, ""},     {"LogFile", TSendEdit::sle_logfile, ""},
};
const std::string PasswordValue = "Password";

constexpr int ClientWidth = 713;
constexpr int ClientHeight = 574;
constexpr int FontPixels = 13;

// The password edit shows "*" for each character, whatever the style would choose.
class TStarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QLabel* NewLabel(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QStringLiteral("Label_") + buddy->objectName());
    label->setBuddy(buddy);
    return label;
}

QGroupBox* NewGroup(QWidget* parent, const char* name, const QString& title) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    return group;
}

// A picture button beside an edit: opens a file chooser. Like the framework's speed buttons it
// never takes the input focus.
QToolButton* NewPictureButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(button->style()->standardIcon(QStyle::SP_DirOpenIcon));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    return button;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Enter on a focused button presses that button; elsewhere it presses the default one.
    button->setAutoDefault(true);
    return button;
}

// The widest label in the first column of a grid.
int LabelColumnWidth(const QGridLayout* grid) {
    int width = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (const QLayoutItem* item = grid->itemAtPosition(row, 0); item && item->widget())
            width = std::max(width, item->widget()->sizeHint().width());
    }
    return width;
}

// Groups stacked in one column show their edits at one left edge.
void AlignLabelColumns(std::initializer_list<QGroupBox*> groups) {
    int width = 0;
    for (const QGroupBox* group : groups)
        width = std::max(width, LabelColumnWidth(static_cast<QGridLayout*>(group->layout())));
    for (QGroupBox* group : groups)
        static_cast<QGridLayout*>(group->layout())->setColumnMinimumWidth(0, width);
}

// Short numbers need no wide edit, even in a maximised window.
void KeepNarrow(QLineEdit* edit) {
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12 + 12);
}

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

// ---- Construction -----------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* owner)
    : TNeoForm(TNeoFormDesign{QString::fromUtf16(ApplicationTitle),
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                  Qt::WindowMaximizeButtonHint,
                              QSize(ClientWidth, ClientHeight)},
               owner),
      OpenDialog1(this), SaveDialog1(this) {
    setObjectName(QStringLiteral("FormMain"));
    QWidget* client = ClientArea();
    client->setFont(SongFont(FontPixels));

    PageControl1 = new QTabWidget(client);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    CreateSendingTab();
    CreateWorkspaceTab();
    CreateSettingsTab();
    PageControl1->setCurrentIndex(0);
    StatusBar1 = new TStatusBar(client, {150, 150, 500});
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));

    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(StatusBar1);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    FDriver = std::make_unique<SendDriver>(*this);
    // Like the framework's creation event: a failure while reading the settings is shown, and
    // the window comes up all the same with what was read up to then.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

TFormMain::~TFormMain() {
    try {
        FormDestroy();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TFormMain::CreateSendingTab() {
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("邮件发送"));

    GroupBox1 = NewGroup(TabSheet1, "GroupBox1", QStringLiteral("邮件信息"));
    sle_to = NewEdit(GroupBox1, "sle_to");
    sb_open = NewPictureButton(GroupBox1, "sb_open");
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
    cb_send = NewButton(TabSheet1, "cb_send", QStringLiteral("发送(&S)"));
    cb_send->setDefault(true);
    cb_stop = NewButton(TabSheet1, "cb_stop", QStringLiteral("终止(&T)"));
    spBody = new QToolButton(TabSheet1);
    spBody->setObjectName(QStringLiteral("spBody"));
    spBody->setText(QStringLiteral("邮件正文"));
    spBody->setAutoRaise(true);
    spBody->setFocusPolicy(Qt::NoFocus);
    QPalette blue = spBody->palette();
    blue.setColor(QPalette::ButtonText, Qt::blue);
    spBody->setPalette(blue);

    auto* message = FMessageGrid = new QGridLayout;
    message->setHorizontalSpacing(6);
    message->setVerticalSpacing(6);
    message->addWidget(NewLabel(TabSheet1, QStringLiteral("邮件标题: "), sle_subject), 0, 0);
    message->addWidget(sle_subject, 0, 1, 1, 2);
    message->addWidget(NewLabel(TabSheet1, QStringLiteral("邮件正文抬头: "), sle_header), 1, 0);
    message->addWidget(sle_header, 1, 1);
    message->addWidget(SpeedButton1, 1, 2);
    message->addItem(new QSpacerItem(16, 0), 0, 3);
    message->addWidget(cb_send, 0, 4);
    message->addWidget(cb_stop, 1, 4);
    message->setColumnStretch(1, 1);

    mle_body = new QPlainTextEdit(TabSheet1);
    mle_body->setObjectName(QStringLiteral("mle_body"));
    mle_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    mle_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setTabChangesFocus(false);

    auto* tab = new QVBoxLayout(TabSheet1);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(6);
    tab->addWidget(GroupBox1);
    tab->addLayout(message);
    auto* bodyBar = new QHBoxLayout;
    bodyBar->addWidget(spBody);
    bodyBar->addStretch(1);
    tab->addLayout(bodyBar);
    tab->addWidget(mle_body, 1);

    setTabOrder(sle_to, sle_cc);
    setTabOrder(sle_cc, sle_bcc);
    setTabOrder(sle_bcc, lb_attach);
    setTabOrder(lb_attach, cb_add);
    setTabOrder(cb_add, cb_del);
    setTabOrder(cb_del, sle_subject);
    setTabOrder(sle_subject, sle_header);
    setTabOrder(sle_header, cb_send);
    setTabOrder(cb_send, cb_stop);
    setTabOrder(cb_stop, mle_body);

    AlignSendingColumns();

    Bind(sb_open, &TFormMain::sb_openClick);
    Bind(SpeedButton1, &TFormMain::SpeedButton1Click);
    Bind(spBody, &TFormMain::spBodyClick);
    Bind(cb_add, &TFormMain::cb_addClick);
    Bind(cb_del, &TFormMain::cb_delClick);
    Bind(cb_send, &TFormMain::cb_sendClick);
    Bind(cb_stop, &TFormMain::cb_stopClick);
}

// The information-processing tab; the workspace fills it.
void TFormMain::CreateWorkspaceTab() {
    TabSheet2 = WorkspaceTab = new TWorkspaceTab(*this);
    PageControl1->addTab(TabSheet2, QStringLiteral("信息处理"));
}

void TFormMain::CreateSettingsTab() {
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, QStringLiteral("参数设置"));

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(CreateServerGroup());
    left->addWidget(CreateSenderGroup());
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(CreateExtractionGroup());
    right->addWidget(CreateInsertionGroup());
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(8);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    auto* tab = new QVBoxLayout(TabSheet3);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(8);
    tab->addLayout(columns);
    tab->addWidget(CreateLogGroup());
    tab->addStretch(1);
    AlignLabelColumns({GroupBox2, GroupBox3});
    AlignLabelColumns({GroupBox5, GroupBox6});
    for (QLineEdit* edit : {sle_port, sle_timeout, sle_row, sle_column}) KeepNarrow(edit);

    Bind(SpeedButton2, &TFormMain::SpeedButton2Click);
    Bind(SpeedButton3, &TFormMain::SpeedButton3Click);
    Bind(SpeedButton4, &TFormMain::SpeedButton4Click);
}

QGroupBox* TFormMain::CreateServerGroup() {
    GroupBox2 = NewGroup(TabSheet3, "GroupBox2", QStringLiteral("服务器设置"));
    sle_server = NewEdit(GroupBox2, "sle_server");
    sle_port = NewEdit(GroupBox2, "sle_port", QStringLiteral("25"));
    sle_user = NewEdit(GroupBox2, "sle_user");
    sle_passwd = NewEdit(GroupBox2, "sle_passwd");
    // The window owns the style; it outlives the edit, whose destruction still reads it.
    auto* starStyle = new TStarPasswordStyle;
    starStyle->setParent(this);
    sle_passwd->setStyle(starStyle);
    sle_passwd->setEchoMode(QLineEdit::Password);
    sle_timeout = NewEdit(GroupBox2, "sle_timeout", QStringLiteral("30000"));

    auto* grid = new QGridLayout(GroupBox2);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setVerticalSpacing(6);
    const std::pair<QLineEdit*, QString> rows[] = {
        {sle_server, QStringLiteral("发送邮件服务器: ")}, {sle_port, QStringLiteral("端口: ")},
        {sle_user, QStringLiteral("用户邮箱名: ")},       {sle_passwd, QStringLiteral("邮箱口令：")},
        {sle_timeout, QStringLiteral("超时(毫秒)：")},
    };
    int row = 0;
    for (const auto& [edit, caption] : rows) {
        grid->addWidget(NewLabel(GroupBox2, caption, edit), row, 0);
        grid->addWidget(edit, row++, 1);
    }
    return GroupBox2;
}

QGroupBox* TFormMain::CreateSenderGroup() {
    GroupBox3 = NewGroup(TabSheet3, "GroupBox3", QStringLiteral("发件人信息"));
    sle_name = NewEdit(GroupBox3, "sle_name");
    sle_from = NewEdit(GroupBox3, "sle_from");
    auto* grid = new QGridLayout(GroupBox3);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setVerticalSpacing(6);
    grid->addWidget(NewLabel(GroupBox3, QStringLiteral("名字: "), sle_name), 0, 0);
    grid->addWidget(sle_name, 0, 1);
    grid->addWidget(NewLabel(GroupBox3, QStringLiteral("回复邮箱: "), sle_from), 1, 0);
    grid->addWidget(sle_from, 1, 1);
    return GroupBox3;
}

QGroupBox* TFormMain::CreateLogGroup() {
    GroupBox4 = NewGroup(TabSheet3, "GroupBox4", QStringLiteral("日志文件"));
    sle_logfile = NewEdit(GroupBox4, "sle_logfile");
    SpeedButton2 = NewPictureButton(GroupBox4, "SpeedButton2");
    auto* row = new QHBoxLayout(GroupBox4);
    row->setContentsMargins(8, 6, 8, 8);
    row->addWidget(sle_logfile, 1);
    row->addWidget(SpeedButton2);
    return GroupBox4;
}

// The inputs of data extraction; the workspace tab acts on them.
QGroupBox* TFormMain::CreateExtractionGroup() {
    GroupBox5 = NewGroup(TabSheet3, "GroupBox5", QStringLiteral("数据提取设置"));
    sle_mailist = NewEdit(GroupBox5, "sle_mailist");
    SpeedButton3 = NewPictureButton(GroupBox5, "SpeedButton3");
    sle_infofile = NewEdit(GroupBox5, "sle_infofile");
    SpeedButton4 = NewPictureButton(GroupBox5, "SpeedButton4");
    sle_mailabel = NewEdit(GroupBox5, "sle_mailabel");
    auto* grid = new QGridLayout(GroupBox5);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setVerticalSpacing(6);
    grid->addWidget(NewLabel(GroupBox5, QStringLiteral("邮件列表："), sle_mailist), 0, 0);
    grid->addWidget(sle_mailist, 0, 1);
    grid->addWidget(SpeedButton3, 0, 2);
    grid->addWidget(NewLabel(GroupBox5, QStringLiteral("提取结果："), sle_infofile), 1, 0);
    grid->addWidget(sle_infofile, 1, 1);
    grid->addWidget(SpeedButton4, 1, 2);
    grid->addWidget(NewLabel(GroupBox5, QStringLiteral("邮件标签："), sle_mailabel), 2, 0);
    grid->addWidget(sle_mailabel, 2, 1, 1, 2);
    return GroupBox5;
}

// The inputs of group insertion; the workspace tab acts on them.
QGroupBox* TFormMain::CreateInsertionGroup() {
    GroupBox6 = NewGroup(TabSheet3, "GroupBox6", QStringLiteral("数据分组插入设置"));
    sle_row = NewEdit(GroupBox6, "sle_row", QStringLiteral("1"));
    sle_column = NewEdit(GroupBox6, "sle_column", QStringLiteral("1"));
    sle_insertcont = NewEdit(GroupBox6, "sle_insertcont");
    auto* grid = new QGridLayout(GroupBox6);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setVerticalSpacing(6);
    grid->addWidget(NewLabel(GroupBox6, QStringLiteral("每组行号："), sle_row), 0, 0);
    grid->addWidget(sle_row, 0, 1);
    grid->addWidget(NewLabel(GroupBox6, QStringLiteral("行中列号："), sle_column), 1, 0);
    grid->addWidget(sle_column, 1, 1);
    grid->addWidget(NewLabel(GroupBox6, QStringLiteral("插入内容："), sle_insertcont), 2, 0);
    grid->addWidget(sle_insertcont, 2, 1);
    return GroupBox6;
}

// The edits in the group "邮件信息" and the subject and heading edits below it start at one
// left edge; the group's frame, which the style decides, indents its labels.
void TFormMain::AlignSendingColumns() {
    const int inset = GroupBox1->contentsMargins().left() + FInfoGrid->contentsMargins().left();
    const int width = std::max(LabelColumnWidth(FInfoGrid) + inset, LabelColumnWidth(FMessageGrid));
    FInfoGrid->setColumnMinimumWidth(0, width - inset);
    FMessageGrid->setColumnMinimumWidth(0, width);
}

void TFormMain::FormShow() {
    AlignSendingColumns();
}

void TFormMain::Guarded(void (TFormMain::*handler)()) {
    // The handler may run inside the event dispatch (and a send pumps events inside its own
    // handler): what it raises is shown here and goes no further.
    try {
        (this->*handler)();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TFormMain::Bind(QPushButton* button, void (TFormMain::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
}

void TFormMain::Bind(QToolButton* button, void (TFormMain::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
}

// ---- Settings ---------------------------------------------------------------------------------

void TFormMain::FormCreate() {
    TRegistry registry;
    // A store that cannot be opened keeps the built-in texts, without a message.
    if (!registry.OpenKey(SettingsKey, true)) return;
    for (const TSetting& setting : Settings) {
        std::string value;
        if (setting.Name == PasswordValue &&
            registry.GetDataType(PasswordValue) == TRegDataType::rdBinary) {
            // Another user's value, or a damaged one, reads as no password.
            value = UnprotectData(registry.ReadBinaryData(PasswordValue)).value_or(std::string());
        } else {
            value = registry.ReadString(setting.Name);
        }
        if (value.empty()) value = setting.Default;
        Edit(setting.Edit)->setText(CodePage::ToQString(value));
    }
    registry.CloseKey();
}

void TFormMain::FormDestroy() {
    FDriver->AddressList.reset();
    FDriver->HeadingList.reset();

    TRegistry registry;
    // Nothing is saved, and nothing said, when the store cannot be opened.
    if (!registry.OpenKey(SettingsKey, true)) return;
    for (const TSetting& setting : Settings) {
        const std::string text = EditText(setting.Edit);
        if (setting.Name != PasswordValue) {
            registry.WriteString(setting.Name, text);
            continue;
        }
        // Never in the clear: without a key to protect it, the stored value stays as it was.
        const std::string protectedText = ProtectData(text);
        if (!protectedText.empty()) registry.WriteBinaryData(PasswordValue, protectedText);
    }
    registry.CloseKey();
}

// ---- Message inputs ---------------------------------------------------------------------------

void TFormMain::LoadLines(TStringList& list, const QString& path) {
    list.Clear();
    list.LoadFromFile(PathBytes(path));
}

void TFormMain::sb_openClick() {
    OpenDialog1.Filter = QStringLiteral("邮件地址列表文件(*.lst;*.txt)|*.lst;*.txt");
    if (!OpenDialog1.Execute()) return;
    sle_to->setText(OpenDialog1.FileName);
    TStringList& addresses = FDriver->EnsureAddressList();
    LoadLines(addresses, sle_to->text());
    StatusBar1->SetPanelText(0, QStringLiteral("收件人数量：%1").arg(addresses.Count()));
}

void TFormMain::SpeedButton1Click() {
    OpenDialog1.Filter = QStringLiteral("邮件正文抬头文件(*.txt;*.msg)|*.txt;*.msg");
    if (!OpenDialog1.Execute()) return;
    sle_header->setText(OpenDialog1.FileName);
    LoadLines(FDriver->EnsureHeadingList(), sle_header->text());
}

void TFormMain::spBodyClick() {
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

void TFormMain::SpeedButton2Click() {
    OpenDialog1.Filter = QStringLiteral("日志记录文件(*.txt;*.log)|*.txt;*.log");
    if (!OpenDialog1.Execute()) return;
    sle_logfile->setText(OpenDialog1.FileName);
}

// The extraction's choosers belong to the workspace, which uses what they choose.
void TFormMain::SpeedButton3Click() {
    WorkspaceTab->SpeedButton3Click();
}

void TFormMain::SpeedButton4Click() {
    WorkspaceTab->SpeedButton4Click();
}

void TFormMain::cb_sendClick() {
    FDriver->cb_sendClick();
}

void TFormMain::cb_stopClick() {
    FDriver->cb_stopClick();
}

// ---- The driver's window ----------------------------------------------------------------------

QLineEdit* TFormMain::Edit(TSendEdit edit) const {
    switch (edit) {
    case TSendEdit::sle_to: return sle_to;
    case TSendEdit::sle_cc: return sle_cc;
    case TSendEdit::sle_bcc: return sle_bcc;
    case TSendEdit::sle_subject: return sle_subject;
    case TSendEdit::sle_server: return sle_server;
    case TSendEdit::sle_port: return sle_port;
    case TSendEdit::sle_user: return sle_user;
    case TSendEdit::sle_passwd: return sle_passwd;
    case TSendEdit::sle_timeout: return sle_timeout;
    case TSendEdit::sle_name: return sle_name;
    case TSendEdit::sle_from: return sle_from;
    case TSendEdit::sle_logfile: return sle_logfile;
    case TSendEdit::mle_body: break;
    }
    return nullptr;
}

std::string TFormMain::EditText(TSendEdit edit) const {
    if (edit != TSendEdit::mle_body) return CodePage::FromQString(Edit(edit)->text());
    // The memo keeps its lines with a bare line feed; everything downstream wants CR LF.
    const std::string text = CodePage::FromQString(mle_body->toPlainText());
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

std::vector<std::string> TFormMain::AttachmentItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < lb_attach->count(); ++i) items.push_back(PathBytes(lb_attach->item(i)->text()));
    return items;
}

void TFormMain::ShowMessage(const std::string& text) {
    ShowMessageBox(this, CodePage::ToQString(text));
}

void TFormMain::SetStatusText(int panel, const std::string& text) {
    if (panel >= 0 && panel < StatusBar1->PanelCount())
        StatusBar1->SetPanelText(panel, CodePage::ToQString(text));
}

void TFormMain::SetSendEnabled(bool enabled) {
    cb_send->setEnabled(enabled);
}

void TFormMain::FocusEdit(TSendEdit edit) {
    QWidget* widget = edit == TSendEdit::mle_body ? static_cast<QWidget*>(mle_body) : Edit(edit);
    // An edit on another tab can only take the focus once its tab is in front.
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (PageControl1->widget(i)->isAncestorOf(widget)) PageControl1->setCurrentIndex(i);
    }
    widget->setFocus(Qt::OtherFocusReason);
}

void TFormMain::ProcessMessages() {
    ::ProcessMessages();
}

// ---- The workspace's window -------------------------------------------------------------------

QLineEdit* TFormMain::Edit(TWorkspaceEdit edit) const {
    switch (edit) {
    case TWorkspaceEdit::sle_mailist: return sle_mailist;
    case TWorkspaceEdit::sle_infofile: return sle_infofile;
    case TWorkspaceEdit::sle_mailabel: return sle_mailabel;
    case TWorkspaceEdit::sle_row: return sle_row;
    case TWorkspaceEdit::sle_column: return sle_column;
    case TWorkspaceEdit::sle_insertcont: return sle_insertcont;
    }
    return nullptr;
}

QString TFormMain::WorkspaceEditText(TWorkspaceEdit edit) const {
    return Edit(edit)->text();
}

void TFormMain::SetWorkspaceEditText(TWorkspaceEdit edit, const QString& text) {
    Edit(edit)->setText(text);
}

TOpenDialog& TFormMain::WorkspaceOpenDialog() {
    return OpenDialog1;
}

TSaveDialog& TFormMain::WorkspaceSaveDialog() {
    return SaveDialog1;
}

void TFormMain::ShowWorkspace() {
    PageControl1->setCurrentWidget(WorkspaceTab);
}

// ---- Window events ----------------------------------------------------------------------------

void TFormMain::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && cb_send->isVisible() && cb_send->isEnabled()) {
        event->accept();
        cb_send->click();
        return;
    }
    TNeoForm::keyPressEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (FDriver->Sending()) Guarded(&TFormMain::cb_stopClick);
    TNeoForm::closeEvent(event);
}
