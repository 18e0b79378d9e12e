#include "gui/mainmail.h"

#include "core/AtomicFile.h"
#include "core/SendJournal.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceTab.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <variant>

#include <cerrno>
#include <sys/stat.h>

namespace {

const std::string SettingsKey = "\\Software\\Kestrow\\Orvane";

constexpr int ClientWidth = 713;
constexpr int ClientHeight = 574;
constexpr int FontPixels = 13;

// How a settings control looks and keeps its value: an edit narrow for short numbers, or hiding
// what is typed; a combo box that keeps the number of its item rather than the item's text.
enum TSettingLook : unsigned { Narrow = 1, Secret = 2, ByIndex = 4 };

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

// How each kind of control on the settings tab gives its value as the store keeps it (bytes of
// the system code page), and takes a stored one back; false when the control cannot show it.
std::string ControlText(const QLineEdit* edit, unsigned) {
    return CodePage::FromQString(edit->text());
}

bool ShowControlText(QLineEdit* edit, const std::string& text, unsigned) {
    edit->setText(CodePage::ToQString(text));
    return true;
}

std::string ControlText(const QComboBox* box, unsigned look) {
    if (look & ByIndex) return std::to_string(box->currentIndex());
    return CodePage::FromQString(box->currentText());
}

bool ShowControlText(QComboBox* box, const std::string& text, unsigned look) {
    int index = -1;
    if (look & ByIndex) {
        // Only the digits of an item's number: " 1", "1x" or "01" are not what this program wrote.
        for (int i = 0; i < box->count(); ++i)
            if (text == std::to_string(i)) index = i;
    } else {
        index = box->findText(CodePage::ToQString(text));
    }
    if (index < 0) return false;
    box->setCurrentIndex(index);
    return true;
}

std::string ControlText(const QCheckBox* box, unsigned) {
    return box->isChecked() ? "1" : "0";
}

bool ShowControlText(QCheckBox* box, const std::string& text, unsigned) {
    if (text != "0" && text != "1") return false;
    box->setChecked(text == "1");
    return true;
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

// ---- The settings tab's table -----------------------------------------------------------------

struct TSettingsGroup {
    QGroupBox* TFormMain::*Box;
    const char* Name;
    const char16_t* Title;
};

constexpr TSettingsGroup SettingsGroups[] = {
    {&TFormMain::GroupBox2, "GroupBox2", u"服务器设置"},
    {&TFormMain::GroupBox3, "GroupBox3", u"发件人信息"},
    {&TFormMain::GroupBox4, "GroupBox4", u"日志文件"},
    {&TFormMain::GroupBox5, "GroupBox5", u"数据提取设置"},
    {&TFormMain::GroupBox6, "GroupBox6", u"数据分组插入设置"},
};

// Every control of the settings tab, in the order the tab shows them and the store reads and
// writes them. A row names its control, the group it sits in, its label, the text it starts
// with (also what an empty or unreadable stored value shows), and the value that keeps it
// between runs (none: it lives for the run only). A check box keeps "1" or "0", a combo box the
// text of its item, or with ByIndex its number ("0" the first). Texts here are UTF-8, as in the
// rest of the source. A row of another kind reads best with designated members, for instance
//   {.Control = &TFormMain::cmb_x, .Name = "cmb_x", .Group = &TFormMain::GroupBox2,
//    .Caption = u"…：", .Default = "A", .Value = "X", .Items = u"A|B"},
// where cmb_x is a QComboBox* member of the window.
struct TSettingRow {
    std::variant<QLineEdit* TFormMain::*, QComboBox* TFormMain::*, QCheckBox* TFormMain::*> Control;
    const char* Name;
    QGroupBox* TFormMain::*Group;
    const char16_t* Caption = nullptr;
    const char* Default = "";
    const char* Value = nullptr;
    unsigned Look = 0; // TSettingLook bits
    const char16_t* Items = nullptr; // a combo box's items, separated by "|"
    QToolButton* TFormMain::*Chooser = nullptr;
    const char* ChooserName = nullptr;
    void (TFormMain::*ChooserClick)() = nullptr;
    const char16_t* ChooserTip = u"";
};

const TSettingRow SettingRows[] = {
    {&TFormMain::sle_server, "sle_server", &TFormMain::GroupBox2, u"发送邮件服务器: ", "", "Server"},
    {&TFormMain::sle_port, "sle_port", &TFormMain::GroupBox2, u"端口: ", "25", "Port", Narrow},
    {.Control = &TFormMain::cmb_security, .Name = "cmb_security", .Group = &TFormMain::GroupBox2,
     .Caption = u"加密方式：", .Default = "0", .Value = "Security", .Look = ByIndex,
     .Items = u"无|STARTTLS|SSL/TLS"},
    {&TFormMain::sle_certpin, "sle_certpin", &TFormMain::GroupBox2, u"信任证书指纹：", "", "CertPin"},
    {&TFormMain::sle_user, "sle_user", &TFormMain::GroupBox2, u"用户邮箱名: ", "", "User"},
    {&TFormMain::sle_passwd, "sle_passwd", &TFormMain::GroupBox2, u"邮箱口令：", "", "Password",
     Secret},
    {&TFormMain::sle_timeout, "sle_timeout", &TFormMain::GroupBox2, u"超时(毫秒)：", "30000",
     "Timeout", Narrow},
    // Off for a server that offers PIPELINING and then stumbles over it.
    {&TFormMain::chk_pipelining, "chk_pipelining", &TFormMain::GroupBox2, u"命令流水线", "1", "Pipelining"},
    {&TFormMain::sle_rate, "sle_rate", &TFormMain::GroupBox2, u"每分钟最多发送：", "0", "RatePerMinute", Narrow},
    {&TFormMain::sle_interval, "sle_interval", &TFormMain::GroupBox2, u"每封间隔(毫秒)：", "0", "IntervalMs",
     Narrow},
    {&TFormMain::sle_name, "sle_name", &TFormMain::GroupBox3, u"名字: ", "", "Name"},
    {&TFormMain::sle_from, "sle_from", &TFormMain::GroupBox3, u"回复邮箱: ", "", "From"},
    {&TFormMain::sle_logfile, "sle_logfile", &TFormMain::GroupBox4, nullptr, "", "LogFile", 0,
     nullptr, &TFormMain::SpeedButton2, "SpeedButton2", &TFormMain::SpeedButton2Click, u"选择日志文件"},
    {&TFormMain::sle_mailist, "sle_mailist", &TFormMain::GroupBox5, u"邮件列表：", "", nullptr, 0,
     nullptr, &TFormMain::SpeedButton3, "SpeedButton3", &TFormMain::SpeedButton3Click, u"打开邮件列表文件"},
    {&TFormMain::sle_infofile, "sle_infofile", &TFormMain::GroupBox5, u"提取结果：", "", nullptr,
     0, nullptr, &TFormMain::SpeedButton4, "SpeedButton4", &TFormMain::SpeedButton4Click, u"选择提取结果文件"},
    {&TFormMain::sle_mailabel, "sle_mailabel", &TFormMain::GroupBox5, u"邮件标签："},
    {&TFormMain::sle_row, "sle_row", &TFormMain::GroupBox6, u"每组行号：", "1", nullptr, Narrow},
    {&TFormMain::sle_column, "sle_column", &TFormMain::GroupBox6, u"行中列号：", "1", nullptr,
     Narrow},
    {&TFormMain::sle_insertcont, "sle_insertcont", &TFormMain::GroupBox6, u"插入内容："},
};

// The row's default as bytes of the system code page.
std::string DefaultText(const TSettingRow& row) {
    return CodePage::FromQString(QString::fromUtf8(row.Default));
}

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
    StatusBar1 = new TStatusBar(client, {150, 210, 500});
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
    RunGuarded([this] { FormCreate(); });
    ConnectSettingSaves();
    FDraftTimer.setSingleShot(true);
    connect(&FDraftTimer, &QTimer::timeout, this, [this] { WriteDraft(); });
    RunGuarded([this] { RestoreDraft(); });
    ShowRecipientCount();
    RunGuarded([this] { ShowUnfinishedSend(); });
    ConnectDraft();
}

TFormMain::~TFormMain() {
    // What was typed in the last second is not lost either.
    if (FDraftTimer.isActive()) RunGuarded([this] { WriteDraft(); });
    RunGuarded([this] { FormDestroy(); });
    // The controls go after this window's own members: what they signal as they go (a focus that
    // leaves an edit, the rows of the attachment list) must not reach it any more.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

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
    message->setColumnStretch(1, 1);

    mle_body = new QPlainTextEdit(TabSheet1);
    mle_body->setObjectName(QStringLiteral("mle_body"));
    mle_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    mle_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mle_body->setTabChangesFocus(false);
    connect(mle_body, &QPlainTextEdit::textChanged, this, [this] { FBodyTextValid = false; });
    cb_fieldBody = NewFieldButton("cb_fieldBody", mle_body);

    auto* tab = new QVBoxLayout(TabSheet1);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(6);
    tab->addWidget(GroupBox1);
    tab->addLayout(message);
    auto* bodyBar = new QHBoxLayout;
    bodyBar->addWidget(spBody);
    bodyBar->addWidget(cb_fieldBody);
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
    setTabOrder(cb_stop, cb_preview);
    setTabOrder(cb_preview, mle_body);

    AlignSendingColumns();

    Bind(sb_open, &TFormMain::sb_openClick);
    Bind(SpeedButton1, &TFormMain::SpeedButton1Click);
    Bind(spBody, &TFormMain::spBodyClick);
    Bind(cb_add, &TFormMain::cb_addClick);
    Bind(cb_del, &TFormMain::cb_delClick);
    Bind(cb_send, &TFormMain::cb_sendClick);
    Bind(cb_stop, &TFormMain::cb_stopClick);
    Bind(cb_preview, &TFormMain::cb_previewClick);
}

// Writes the messages a Send would deliver into a folder the user picks, the first hundred and
// then, when there are more, all of them if asked; nothing connects.
void TFormMain::cb_previewClick() {
    const std::optional<QString> folder =
        FileDialogs().GetExistingDirectory(this, QStringLiteral("预览邮件存放的文件夹"), FPreviewFolder);
    if (!folder) return;
    FPreviewFolder = *folder;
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

// The information-processing tab; the workspace fills it.
void TFormMain::CreateWorkspaceTab() {
    TabSheet2 = WorkspaceTab = new TWorkspaceTab(*this);
    PageControl1->addTab(TabSheet2, QStringLiteral("信息处理"));
}

void TFormMain::CreateSettingsTab() {
    // The tab scrolls where the window is too low for its groups: an edit squeezed below its
    // height cuts its text.
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, QStringLiteral("参数设置"));
    auto* scroller = new QScrollArea(TabSheet3);
    scroller->setObjectName(QStringLiteral("SettingsScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SettingsContent"));
    scroller->setWidget(content);
    auto* page = new QVBoxLayout(TabSheet3);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroller);
    // The window owns the password style; it outlives the edit, whose destruction still reads it.
    FStarStyle = new TStarPasswordStyle;
    FStarStyle->setParent(this);
    for (const TSettingsGroup& group : SettingsGroups) CreateSettingsGroup(group);
    // Only a choice of the user moves the port; reading the store shows the mode as it was.
    connect(cmb_security, &QComboBox::activated, this, &TFormMain::cmb_securityChange);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(GroupBox2);
    left->addWidget(GroupBox3);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(GroupBox5);
    right->addWidget(GroupBox6);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(8);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    auto* tab = new QVBoxLayout(content);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(8);
    tab->addLayout(columns);
    tab->addWidget(GroupBox4);
    tab->addStretch(1);
    AlignLabelColumns({GroupBox2, GroupBox3});
    AlignLabelColumns({GroupBox5, GroupBox6});
}

// A group of the settings tab with its rows of the table, in table order: the label, the control
// and its chooser, if any.
void TFormMain::CreateSettingsGroup(const TSettingsGroup& group) {
    QGroupBox* box = this->*group.Box = NewGroup(TabSheet3, group.Name, QString::fromUtf16(group.Title));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setVerticalSpacing(6);
    int line = 0;
    for (const TSettingRow& row : SettingRows) {
        if (row.Group != group.Box) continue;
        QWidget* control = CreateSettingControl(row, box);
        const int chooserColumn = 2;
        int column = 0;
        if (row.Caption && !qobject_cast<QCheckBox*>(control))
            grid->addWidget(NewLabel(box, QString::fromUtf16(row.Caption), control), line, column++);
        const int span = (row.Chooser ? chooserColumn : chooserColumn + 1) - column;
        grid->addWidget(control, line, column, 1, span);
        if (row.Chooser) {
            QToolButton* chooser = this->*row.Chooser = NewPictureButton(box, row.ChooserName);
            chooser->setToolTip(QString::fromUtf16(row.ChooserTip));
            grid->addWidget(chooser, line, chooserColumn);
            Bind(chooser, row.ChooserClick);
        }
        ++line;
    }
    grid->setColumnStretch(1, 1);
}

// Makes the row's control, of the kind its member holds, and shows the row's default in it.
QWidget* TFormMain::CreateSettingControl(const TSettingRow& row, QWidget* parent) {
    QWidget* control = std::visit(
        [&](auto member) -> QWidget* {
            using TControl = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
            auto* made = new TControl(parent);
            this->*member = made;
            PrepareControl(made, row);
            return made;
        },
        row.Control);
    control->setObjectName(QLatin1String(row.Name));
    ShowSettingText(row, DefaultText(row));
    return control;
}

void TFormMain::PrepareControl(QLineEdit* edit, const TSettingRow& row) {
    if (row.Look & Narrow) KeepNarrow(edit);
    if (row.Look & Secret) {
        edit->setStyle(FStarStyle);
        edit->setEchoMode(QLineEdit::Password);
    }
}

void TFormMain::PrepareControl(QComboBox* box, const TSettingRow& row) {
    box->setEditable(false);
    if (row.Items)
        box->addItems(QString::fromUtf16(row.Items).split(QLatin1Char('|')));
}

void TFormMain::PrepareControl(QCheckBox* box, const TSettingRow& row) {
    if (row.Caption) box->setText(QString::fromUtf16(row.Caption));
}

std::string TFormMain::SettingText(const TSettingRow& row) const {
    return std::visit([&](auto member) { return ControlText(this->*member, row.Look); }, row.Control);
}

bool TFormMain::ShowSettingText(const TSettingRow& row, const std::string& text) {
    return std::visit([&](auto member) { return ShowControlText(this->*member, text, row.Look); },
                      row.Control);
}

// The edits in the group "邮件信息" and the subject and heading edits below it start at one
// left edge; the group's frame, which the style decides, indents its labels.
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
            if (auto* line = qobject_cast<QLineEdit*>(edit))
                line->insert(field);
            else if (auto* text = qobject_cast<QPlainTextEdit*>(edit))
                text->insertPlainText(field);
            edit->setFocus();
        });
    }
}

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
    RunGuarded([this, handler] { (this->*handler)(); });
}

void TFormMain::Bind(QPushButton* button, void (TFormMain::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
}

void TFormMain::Bind(QToolButton* button, void (TFormMain::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
}

// ---- Settings ---------------------------------------------------------------------------------

QString TFormMain::StoreProblem(const TRegistry& registry) {
    return QStringLiteral("设置无法保存到 %1：%2")
        .arg(QFile::decodeName(registry.FilePath().c_str()), QString::fromLocal8Bit(registry.ErrorText().c_str()));
}

void TFormMain::FormCreate() {
    FSettingsRead.assign(std::size(SettingRows), {});
    QStringList notes;
    if (const std::string key = CheckUserKey(); !key.empty()) notes << QString::fromStdString(key);
    TRegistry registry;
    if (registry.OpenKey(SettingsKey, true)) {
        for (size_t i = 0; i < std::size(SettingRows); ++i) ReadSetting(registry, i, notes);
        registry.CloseKey();
        // Said now, before the user edits anything that could not be kept.
        if (!registry.CanSave()) notes << (FStoreReported = StoreProblem(registry));
    } else {
        notes << (FStoreReported = StoreProblem(registry));
        // Whatever the store holds was not read: none of it may be replaced by a default.
        for (size_t i = 0; i < std::size(SettingRows); ++i)
            FSettingsRead[i] = {true, SettingText(SettingRows[i])};
    }
    if (!notes.isEmpty()) ShowMessageBox(this, notes.join(QLatin1Char('\n')));
}

// Reads one row's value on its own: a value that cannot be read or shown leaves the row at its
// default, says why, and is remembered so that the store keeps it unless the user edits the row.
void TFormMain::ReadSetting(const TRegistry& registry, size_t index, QStringList& notes) {
    const TSettingRow& row = SettingRows[index];
    if (!row.Value) return;
    std::optional<std::string> value;
    try {
        value = ReadStoredText(registry, row, notes);
    } catch (const std::exception& e) {
        notes << QString::fromUtf8(e.what());
    }
    // A protected value shown unedited is left as stored: protecting it again would change
    // its bytes for nothing.
    const bool keepProtected = value && (row.Look & Secret) &&
                               registry.GetDataType(row.Value) == TRegDataType::rdBinary;
    if (value && value->empty()) value = DefaultText(row);
    if (value && ShowSettingText(row, *value)) {
        if (keepProtected) FSettingsRead[index] = {true, SettingText(row)};
        return;
    }
    if (value) notes << QStringLiteral("设置“%1”的值无法识别，已使用默认值").arg(QLatin1String(row.Value));
    ShowSettingText(row, DefaultText(row));
    FSettingsRead[index] = {true, SettingText(row)};
}

// The stored text of a row; nothing when a protected value cannot be unprotected.
std::optional<std::string> TFormMain::ReadStoredText(const TRegistry& registry, const TSettingRow& row,
                                                     QStringList& notes) {
    const std::string name = row.Value;
    if (!(row.Look & Secret) || registry.GetDataType(name) != TRegDataType::rdBinary)
        return registry.ReadString(name);
    if (auto plain = UnprotectData(registry.ReadBinaryData(name))) return plain;
    notes << QStringLiteral("保存的邮箱口令无法读取，已原样保留；输入新口令后才会替换它。");
    return std::nullopt;
}

void TFormMain::FormDestroy() {
    FDriver->AddressList.reset();
    FDriver->HeadingList.reset();
    // Whatever could not be written earlier is tried once more here, and said.
    FSettingsWritten.assign(std::size(SettingRows), std::nullopt);
    const QString problem = SaveSettings();
    // What was said at start-up is not said again.
    if (!problem.isEmpty() && FStoreReported.isEmpty()) ShowMessageBox(this, problem);
}

// Called when an edit of the settings is finished and before every Send, so that a crash loses
// no setting. It says nothing: the store's trouble was said at start-up, or is said at close.
QString TFormMain::SaveSettings() {
    if (FSettingsWritten.size() != std::size(SettingRows)) FSettingsWritten.assign(std::size(SettingRows), std::nullopt);
    bool changed = false;
    for (size_t i = 0; i < std::size(SettingRows) && !changed; ++i)
        changed = SettingRows[i].Value && FSettingsWritten[i] != SettingText(SettingRows[i]);
    if (!changed) return {};
    QString problem;
    TRegistry registry;
    if (!registry.OpenKey(SettingsKey, true)) return StoreProblem(registry);
    std::vector<std::optional<std::string>> written = FSettingsWritten;
    for (size_t i = 0; i < std::size(SettingRows); ++i) {
        if (!SettingRows[i].Value) continue;
        const std::string text = SettingText(SettingRows[i]);
        if (written[i] == text) continue;
        QString rowProblem;
        WriteSetting(registry, i, rowProblem);
        if (rowProblem.isEmpty())
            written[i] = text;
        else
            problem = rowProblem;
    }
    if (!registry.CloseKey()) return StoreProblem(registry);
    FSettingsWritten = std::move(written);
    return problem;
}

void TFormMain::ConnectSettingSaves() {
    for (const TSettingRow& row : SettingRows) {
        if (!row.Value) continue;
        const auto save = [this] { RunGuarded([this] { SaveSettings(); }); };
        // Only what the user does: reading the store at start-up changes the controls too.
        std::visit(
            [&](auto member) {
                auto* control = this->*member;
                using TControl = std::remove_pointer_t<decltype(control)>;
                if constexpr (std::is_same_v<TControl, QLineEdit>)
                    connect(control, &QLineEdit::editingFinished, this, save);
                else if constexpr (std::is_same_v<TControl, QComboBox>)
                    connect(control, &QComboBox::activated, this, save);
                else
                    connect(control, &QCheckBox::clicked, this, save);
            },
            row.Control);
    }
}

void TFormMain::WriteSetting(TRegistry& registry, size_t index, QString& problem) {
    const TSettingRow& row = SettingRows[index];
    if (!row.Value) return;
    const std::string text = SettingText(row);
    // A value never read, or a protected one, that was not edited stays in the store as it was.
    const TSettingRead& read = FSettingsRead[index];
    if (read.Kept && text == read.Shown) return;
    if (!(row.Look & Secret)) return registry.WriteString(row.Value, text);
    // Never in the clear: without a key to protect it, the stored value stays as it was.
    const std::string protectedText = ProtectData(text);
    if (!protectedText.empty()) return registry.WriteBinaryData(row.Value, protectedText);
    problem = QStringLiteral("设置无法保存到 %1：%2")
                  .arg(QFile::decodeName(registry.FilePath().c_str()),
                       QStringLiteral("口令无法加密，没有可用的密钥"));
}

// ---- The draft of the message inputs ----------------------------------------------------------

namespace {

// Folders made on the way to path are the user's own: a draft holds the message.
bool MakeFolders(const std::string& folder) {
    for (size_t k = folder.find('/', 1);; k = folder.find('/', k + 1)) {
        const std::string part = folder.substr(0, k);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (k == std::string::npos) return true;
    }
}

const QLatin1String DraftKeys[] = {QLatin1String("to"), QLatin1String("cc"), QLatin1String("bcc"),
                                   QLatin1String("subject"), QLatin1String("header")};

} // namespace

QString TFormMain::DraftPath() {
    return QFile::decodeName(SendJournal::Folder().c_str()) + QStringLiteral("/draft.json");
}

void TFormMain::ConnectDraft() {
    for (QLineEdit* edit : {sle_to, sle_cc, sle_bcc, sle_subject, sle_header})
        connect(edit, &QLineEdit::textChanged, this, &TFormMain::DraftChanged);
    connect(mle_body, &QPlainTextEdit::textChanged, this, &TFormMain::DraftChanged);
    QAbstractItemModel* items = lb_attach->model();
    connect(items, &QAbstractItemModel::rowsInserted, this, &TFormMain::DraftChanged);
    connect(items, &QAbstractItemModel::rowsRemoved, this, &TFormMain::DraftChanged);
    connect(items, &QAbstractItemModel::dataChanged, this, &TFormMain::DraftChanged);
    connect(sle_to, &QLineEdit::textChanged, this, &TFormMain::ShowRecipientCount);
}

// A burst of typing is written once: at once when the last write is a second old, else when the
// second is over.
void TFormMain::DraftChanged() {
    if (FDraftTimer.isActive()) return;
    const qint64 since = FDraftWritten.isValid() ? FDraftWritten.elapsed() : DraftSpacingMs;
    FDraftTimer.start(static_cast<int>(std::max<qint64>(0, DraftSpacingMs - since)));
}

void TFormMain::WriteDraft() {
    FDraftTimer.stop();
    FDraftWritten.start();
    QJsonObject draft;
    const QLineEdit* edits[] = {sle_to, sle_cc, sle_bcc, sle_subject, sle_header};
    for (size_t i = 0; i < std::size(edits); ++i) draft.insert(DraftKeys[i], edits[i]->text());
    // The memo's text as the send takes it: plain text would turn non-breaking spaces into spaces.
    QString body = mle_body->document()->toRawText();
    body.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    draft.insert(QLatin1String("body"), body);
    QJsonArray attachments;
    for (int i = 0; i < lb_attach->count(); ++i) attachments.append(lb_attach->item(i)->text());
    draft.insert(QLatin1String("attachments"), attachments);
    const QByteArray bytes = QJsonDocument(draft).toJson(QJsonDocument::Indented);
    try {
        if (!MakeFolders(SendJournal::Folder())) RaiseCreateError(SendJournal::Folder());
        WriteFileAtomically(QFile::encodeName(DraftPath()).toStdString(), std::string_view(bytes.constData(), bytes.size()));
    } catch (const std::exception& e) {
        // Said once, where it does not stop the typing.
        if (FDraftProblemShown) return;
        FDraftProblemShown = true;
        StatusBar1->SetPanelText(2, QStringLiteral("草稿无法保存：") + CodePage::ToQString(e.what()));
    }
}

void TFormMain::RestoreDraft() {
    QFile file(DraftPath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject draft = QJsonDocument::fromJson(file.readAll()).object();
    if (draft.isEmpty()) return;
    QLineEdit* edits[] = {sle_to, sle_cc, sle_bcc, sle_subject, sle_header};
    for (size_t i = 0; i < std::size(edits); ++i) edits[i]->setText(draft.value(DraftKeys[i]).toString());
    mle_body->setPlainText(draft.value(QLatin1String("body")).toString());
    for (const QJsonValue& item : draft.value(QLatin1String("attachments")).toArray())
        lb_attach->addItem(item.toString());
    // The files go back into the lists as when they were chosen; one that is gone leaves its
    // path standing and its list empty, as a file that cannot be read does.
    const auto load = [](TStringList& list, const QString& path) {
        try {
            LoadLines(list, path);
        } catch (const std::exception&) {
            list.Clear();
        }
    };
    if (!SendDriver::IsBlank(EditText(TSendEdit::sle_to)) && !sle_to->text().contains(QLatin1Char('@'))) {
        try {
            FDriver->LoadAddressList(PathBytes(sle_to->text()));
        } catch (const std::exception&) {
            FDriver->EnsureAddressList().Clear();
        }
    }
    if (!SendDriver::IsBlank(EditText(TSendEdit::sle_header))) load(FDriver->EnsureHeadingList(), sle_header->text());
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

// A mode brings its usual port along, unless the port is one the user typed: only the usual
// port of one of the modes is replaced.
void TFormMain::cmb_securityChange(int index) {
    static const QString ports[] = {QStringLiteral("25"), QStringLiteral("587"), QStringLiteral("465")};
    if (index < 0 || index >= static_cast<int>(std::size(ports))) return;
    if (std::find(std::begin(ports), std::end(ports), sle_port->text()) != std::end(ports))
        sle_port->setText(ports[index]);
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

// The log file is only ever appended to, so the chooser names a new file as readily as an old
// one, and choosing an old one is no reason to warn about overwriting it.
void TFormMain::SpeedButton2Click() {
    SaveDialog1.Filter = QStringLiteral("日志记录文件(*.txt;*.log)|*.txt;*.log");
    SaveDialog1.OverwritePrompt = false;
    const bool chosen = SaveDialog1.Execute();
    SaveDialog1.OverwritePrompt = true;
    if (chosen) sle_logfile->setText(SaveDialog1.FileName);
}

// The extraction's choosers belong to the workspace, which uses what they choose.
void TFormMain::SpeedButton3Click() {
    WorkspaceTab->SpeedButton3Click();
}

void TFormMain::SpeedButton4Click() {
    WorkspaceTab->SpeedButton4Click();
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
    FDriver->cb_sendClick();
}

void TFormMain::cb_stopClick() {
    FDriver->cb_stopClick();
    StatusBar1->Flush();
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
    case TSendEdit::sle_certpin: return sle_certpin;
    case TSendEdit::sle_header: return sle_header;
    case TSendEdit::sle_rate: return sle_rate;
    case TSendEdit::sle_interval: return sle_interval;
    case TSendEdit::mle_body:
    case TSendEdit::cmb_security:
    case TSendEdit::chk_pipelining: break;
    }
    return nullptr;
}

std::string TFormMain::EditText(TSendEdit edit) const {
    if (edit == TSendEdit::chk_pipelining) return ControlText(chk_pipelining, 0);
    // The driver takes the mode by its number: "0" none, "1" STARTTLS, "2" SSL/TLS.
    if (edit == TSendEdit::cmb_security) return std::to_string(cmb_security->currentIndex());
    if (edit != TSendEdit::mle_body) return CodePage::FromQString(Edit(edit)->text());
    // A list send asks for the body at every pass: it is converted again only when the memo
    // (or the code page) has changed since, so an edit during a send still counts from the next
    // pass.
    const std::string codePage = CodePage::MimeName();
    if (FBodyTextValid && codePage == FBodyCodePage) return FBodyText;
    // The memo keeps its lines with a bare line feed; everything downstream wants CR LF.
    // The raw text: plain text would turn non-breaking spaces into spaces.
    QString raw = mle_body->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const std::string text = CodePage::FromQString(raw);
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    FBodyText = std::move(lines);
    FBodyCodePage = codePage;
    FBodyTextValid = true;
    return FBodyText;
}

std::vector<std::string> TFormMain::AttachmentItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < lb_attach->count(); ++i) items.push_back(PathBytes(lb_attach->item(i)->text()));
    return items;
}

void TFormMain::ShowMessage(const std::string& text) {
    QString shown = CodePage::ToQString(text);
    // A failure that the status panel cannot show whole is read whole in the box that follows it.
    const QString failure = CodePage::ToQString(FDriver->ShownFailure());
    if (!failure.isEmpty() && StatusBar1->PanelText(2) == failure && StatusBar1->IsCut(2) && !shown.contains(failure))
        shown += QStringLiteral("\n\n") + failure;
    ShowMessageBox(this, shown);
}

bool TFormMain::AskYesNo(const std::string& text) { return ::AskYesNo(this, CodePage::ToQString(text)); }

bool TFormMain::AskSendQuestion(TSendQuestion question, const std::string& text) {
    return ::AskYesNo(this, CodePage::ToQString(text), YesIsDefault(question));
}

void TFormMain::SetStatusText(int panel, const std::string& text) {
    if (panel < 0 || panel >= StatusBar1->PanelCount()) return;
    // A list send says the same few texts for every message ("正在发送。。。", then how it went):
    // the latest ones are kept converted.
    const std::string codePage = CodePage::MimeName();
    for (const TConvertedText& known : FStatusTexts)
        if (known.Bytes == text && known.CodePage == codePage) {
            StatusBar1->SetPanelText(panel, known.Text);
            return;
        }
    TConvertedText& fresh = FStatusTexts[FStatusNext];
    FStatusNext = (FStatusNext + 1) % FStatusTexts.size();
    fresh = {text, codePage, CodePage::ToQString(text)};
    StatusBar1->SetPanelText(panel, fresh.Text);
}

void TFormMain::SetSendEnabled(bool enabled) {
    cb_send->setEnabled(enabled);
}

void TFormMain::SetProgress(int done, int total) {
    StatusBar1->SetProgress(done, total);
}

void TFormMain::FocusEdit(TSendEdit edit) {
    QWidget* widget = edit == TSendEdit::mle_body       ? static_cast<QWidget*>(mle_body)
                      : edit == TSendEdit::cmb_security ? static_cast<QWidget*>(cmb_security)
                                                        : Edit(edit);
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

void TFormMain::ShowWorkspaceStatus(const QString& text) {
    StatusBar1->SetPanelText(2, text);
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
    if (FDriver->Sending()) {
        const QString question = QStringLiteral("正在发送（已发送 %1 / %2 封），确定要停止并退出吗？")
                                     .arg(FDriver->DeliveredSoFar())
                                     .arg(FDriver->EntriesToSend());
        if (!::AskYesNo(this, question)) {
            event->ignore();
            return;
        }
        // The send stops at once; it closes its journal, synced, as it unwinds.
        if (FDriver->Sending()) Guarded(&TFormMain::cb_stopClick);
    }
    TNeoForm::closeEvent(event);
}
