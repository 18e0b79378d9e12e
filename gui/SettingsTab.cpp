#include "gui/mainmail.h"

#include "core/SendSettings.h"
#include "gui/AccountsGroup.h"
#include "gui/GuardedHandler.h"
#include "gui/MainWindowControls.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceTab.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <variant>

// The tab "参数设置": the server, the sender, the log file, extraction and group insertion. The
// values kept between runs are the core's stored settings; this tab binds its controls to them,
// reads them when the window is made and writes each as soon as the user has changed it. A
// new group (the sender accounts, say) is a row of SettingsGroups and, for its controls, rows
// of SettingRows or a control of its own made in CreateSettingsTab.

namespace {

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
    {&TFormMain::GroupBox8, "GroupBox8", u"群发设置"},
};

// Every control of the settings tab, in the order the tab shows them and the store reads and
// writes them. A row names its control, the group it sits in and its label; a control kept
// between runs names the stored setting that keeps it, whose value name and default (also what
// an empty or unreadable stored value shows) are the core's, so the headless sender reads the
// very same values. A control without one lives for the run only and starts with its
// RunDefault. A check box keeps "1" or "0", a combo box the text of its item, or with ByIndex its
// number ("0" the first). Texts here are UTF-8, as in the rest of the source. A row of another
// kind reads best with designated members, for instance
//   {.Control = &TFormMain::cmb_x, .Name = "cmb_x", .Group = &TFormMain::GroupBox2,
//    .Caption = u"…：", .Stored = TSendEdit::cmb_x, .Items = u"A|B"},
// where cmb_x is a QComboBox* member of the window and TSendEdit::cmb_x has its row in
// StoredSettings.
struct TSettingRow {
    std::variant<QLineEdit* TFormMain::*, QComboBox* TFormMain::*, QCheckBox* TFormMain::*> Control;
    const char* Name;
    QGroupBox* TFormMain::*Group;
    const char16_t* Caption = nullptr;
    std::optional<TSendEdit> Stored = std::nullopt;
    unsigned Look = 0; // TSettingLook bits
    const char16_t* Items = nullptr; // a combo box's items, separated by "|"
    QToolButton* TFormMain::*Chooser = nullptr;
    const char* ChooserName = nullptr;
    void (TFormMain::*ChooserClick)() = nullptr;
    const char16_t* ChooserTip = u"";
    const char* RunDefault = "";
};

const TSettingRow SettingRows[] = {
    {&TFormMain::sle_server, "sle_server", &TFormMain::GroupBox2, u"发送邮件服务器: ", TSendEdit::sle_server},
    {&TFormMain::sle_port, "sle_port", &TFormMain::GroupBox2, u"端口: ", TSendEdit::sle_port, Narrow},
    {.Control = &TFormMain::cmb_security, .Name = "cmb_security", .Group = &TFormMain::GroupBox2,
     .Caption = u"加密方式：", .Stored = TSendEdit::cmb_security, .Look = ByIndex,
     .Items = u"无|STARTTLS|SSL/TLS"},
    {&TFormMain::sle_certpin, "sle_certpin", &TFormMain::GroupBox2, u"信任证书指纹：", TSendEdit::sle_certpin},
    {&TFormMain::sle_user, "sle_user", &TFormMain::GroupBox2, u"用户邮箱名: ", TSendEdit::sle_user},
    {&TFormMain::sle_passwd, "sle_passwd", &TFormMain::GroupBox2, u"邮箱口令：", TSendEdit::sle_passwd, Secret},
    {&TFormMain::sle_timeout, "sle_timeout", &TFormMain::GroupBox2, u"超时(毫秒)：", TSendEdit::sle_timeout, Narrow},
    // Off for a server that offers PIPELINING and then stumbles over it.
    {&TFormMain::chk_pipelining, "chk_pipelining", &TFormMain::GroupBox2, u"命令流水线", TSendEdit::chk_pipelining},
    {&TFormMain::sle_rate, "sle_rate", &TFormMain::GroupBox2, u"每分钟最多发送：", TSendEdit::sle_rate, Narrow},
    {&TFormMain::sle_interval, "sle_interval", &TFormMain::GroupBox2, u"每封间隔(毫秒)：", TSendEdit::sle_interval,
     Narrow},
    {&TFormMain::sle_name, "sle_name", &TFormMain::GroupBox3, u"名字: ", TSendEdit::sle_name},
    {&TFormMain::sle_from, "sle_from", &TFormMain::GroupBox3, u"回复邮箱: ", TSendEdit::sle_from},
    {&TFormMain::sle_logfile, "sle_logfile", &TFormMain::GroupBox4, nullptr, TSendEdit::sle_logfile, 0, nullptr,
     &TFormMain::SpeedButton2, "SpeedButton2", &TFormMain::SpeedButton2Click, u"选择日志文件"},
    {&TFormMain::sle_mailist, "sle_mailist", &TFormMain::GroupBox5, u"邮件列表：", std::nullopt, 0, nullptr,
     &TFormMain::SpeedButton3, "SpeedButton3", &TFormMain::SpeedButton3Click, u"打开邮件列表文件"},
    {&TFormMain::sle_infofile, "sle_infofile", &TFormMain::GroupBox5, u"提取结果：", std::nullopt, 0, nullptr,
     &TFormMain::SpeedButton4, "SpeedButton4", &TFormMain::SpeedButton4Click, u"选择提取结果文件"},
    {&TFormMain::sle_mailabel, "sle_mailabel", &TFormMain::GroupBox5, u"邮件标签："},
    {.Control = &TFormMain::sle_row, .Name = "sle_row", .Group = &TFormMain::GroupBox6, .Caption = u"每组行号：",
     .Look = Narrow, .RunDefault = "1"},
    {.Control = &TFormMain::sle_column, .Name = "sle_column", .Group = &TFormMain::GroupBox6,
     .Caption = u"行中列号：", .Look = Narrow, .RunDefault = "1"},
    {&TFormMain::sle_insertcont, "sle_insertcont", &TFormMain::GroupBox6, u"插入内容："},
    {&TFormMain::sle_unsubscribe, "sle_unsubscribe", &TFormMain::GroupBox8, u"退订方式：", TSendEdit::sle_unsubscribe},
    {&TFormMain::sle_suppress, "sle_suppress", &TFormMain::GroupBox8, u"退订名单：", TSendEdit::sle_suppress, 0, nullptr,
     &TFormMain::SpeedButton5, "SpeedButton5", &TFormMain::SpeedButton5Click, u"选择退订名单文件"},
};

namespace {

// The stored setting that keeps the row's control; nullptr for a control of the run only.
const TStoredSetting* StoredOf(const TSettingRow& row) {
    return row.Stored ? FindStoredSetting(*row.Stored) : nullptr;
}

// The name of the value that keeps the row between runs; nullptr for none.
const char* ValueName(const TSettingRow& row) {
    const TStoredSetting* stored = StoredOf(row);
    return stored ? stored->Name : nullptr;
}

// Whether the row's value is kept protected for this user rather than as text.
bool IsProtected(const TSettingRow& row) {
    const TStoredSetting* stored = StoredOf(row);
    return stored && stored->Protected;
}

// The row's default as bytes of the system code page.
std::string DefaultText(const TSettingRow& row) {
    const TStoredSetting* stored = StoredOf(row);
    return CodePage::FromQString(QString::fromUtf8(stored ? stored->Default : row.RunDefault));
}

} // namespace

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
    GroupBox7 = new TAccountsGroup(TabSheet3, *this, FStarStyle);
    connect(GroupBox7, &TAccountsGroup::Stored, this, &TFormMain::ShowAccountsInUse);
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
    right->addWidget(GroupBox8);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(8);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    auto* tab = new QVBoxLayout(content);
    tab->setContentsMargins(8, 8, 8, 8);
    tab->setSpacing(8);
    tab->addLayout(columns);
    tab->addWidget(GroupBox7);
    tab->addWidget(GroupBox4);
    tab->addStretch(1);
    AlignLabelColumns({GroupBox2, GroupBox3});
    AlignLabelColumns({GroupBox5, GroupBox6, GroupBox8});
    sle_unsubscribe->setPlaceholderText(QStringLiteral("mailto:地址 和/或 https://链接"));
    sle_unsubscribe->setToolTip(QStringLiteral("列表邮件带上 List-Unsubscribe 信头：一个邮件地址和/或一个 https 链接，"
                                               "空格分开，可含 {{邮箱}} 等字段"));
    sle_suppress->setToolTip(QStringLiteral("每行一个地址的文本文件，或有地址列的表格：其中的地址不发送"));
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
            BindHandler(chooser, this, row.ChooserClick);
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

// ---- Settings ---------------------------------------------------------------------------------

QString TFormMain::StoreProblem(const TRegistry& registry) {
    return QStringLiteral("设置无法保存到 %1：%2")
        .arg(QFile::decodeName(registry.FilePath().c_str()), QString::fromLocal8Bit(registry.ErrorText().c_str()));
}

void TFormMain::ReadSettings() {
    FSettingsRead.assign(std::size(SettingRows), {});
    QStringList notes;
    if (const std::string key = CheckUserKey(); !key.empty()) notes << QString::fromStdString(key);
    TRegistry registry;
    if (registry.OpenKey(SendSettingsKey, true)) {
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
    if (const QString problem = GroupBox7->ReadAccounts(); !problem.isEmpty()) notes << problem;
    ShowAccountsInUse();
    if (!notes.isEmpty()) ShowMessageBox(this, notes.join(QLatin1Char('\n')));
}

// Once the accounts table is stored the send goes through its accounts: the one server's
// fields and the sender's are kept (an older version still reads them) but no longer used, and
// an edit there would seem to change what it does not.
void TFormMain::ShowAccountsInUse() {
    const bool table = AccountsStored();
    const QString tip = table ? QStringLiteral("已由“发件账户”表中的账户代替") : QString();
    for (QWidget* field : std::initializer_list<QWidget*>{sle_server, sle_port, cmb_security, sle_certpin, sle_user,
                                                          sle_passwd, sle_rate, sle_name, sle_from}) {
        field->setEnabled(!table);
        field->setToolTip(tip);
    }
}

// Reads one row's value on its own: a value that cannot be read or shown leaves the row at its
// default, says why, and is remembered so that the store keeps it unless the user edits the row.
void TFormMain::ReadSetting(const TRegistry& registry, size_t index, QStringList& notes) {
    const TSettingRow& row = SettingRows[index];
    const char* name = ValueName(row);
    if (!name) return;
    std::optional<std::string> value;
    try {
        value = ReadStoredText(registry, row, notes);
    } catch (const std::exception& e) {
        notes << QString::fromUtf8(e.what());
    }
    // A protected value shown unedited is left as stored: protecting it again would change
    // its bytes for nothing.
    const bool keepProtected = value && IsProtected(row) && registry.GetDataType(name) == TRegDataType::rdBinary;
    if (value && value->empty()) value = DefaultText(row);
    if (value && ShowSettingText(row, *value)) {
        if (keepProtected) FSettingsRead[index] = {true, SettingText(row)};
        return;
    }
    if (value) notes << QStringLiteral("设置“%1”的值无法识别，已使用默认值").arg(QLatin1String(name));
    ShowSettingText(row, DefaultText(row));
    FSettingsRead[index] = {true, SettingText(row)};
}

// The stored text of a row; nothing when a protected value cannot be unprotected.
std::optional<std::string> TFormMain::ReadStoredText(const TRegistry& registry, const TSettingRow& row,
                                                     QStringList& notes) {
    const std::string name = ValueName(row);
    if (!IsProtected(row)) return registry.ReadString(name);
    TStoredPassword password = ReadStoredPassword(registry, name);
    if (password.Unread.empty()) return std::move(password.Plain);
    notes << QString::fromUtf8(UnreadablePasswordNote);
    return std::nullopt;
}

void TFormMain::SaveSettingsAtClose() {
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
        changed = ValueName(SettingRows[i]) && FSettingsWritten[i] != SettingText(SettingRows[i]);
    if (!changed) return {};
    QString problem;
    TRegistry registry;
    if (!registry.OpenKey(SendSettingsKey, true)) return StoreProblem(registry);
    std::vector<std::optional<std::string>> written = FSettingsWritten;
    for (size_t i = 0; i < std::size(SettingRows); ++i) {
        if (!ValueName(SettingRows[i])) continue;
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
        if (!ValueName(row)) continue;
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
    const char* name = ValueName(row);
    if (!name) return;
    const std::string text = SettingText(row);
    // A value never read, or a protected one, that was not edited stays in the store as it was.
    const TSettingRead& read = FSettingsRead[index];
    if (read.Kept && text == read.Shown) return;
    if (!IsProtected(row)) return registry.WriteString(name, text);
    // Never in the clear: without a key to protect it, the stored value stays as it was.
    if (WriteStoredPassword(registry, name, text)) return;
    problem = QStringLiteral("设置无法保存到 %1：%2")
                  .arg(QFile::decodeName(registry.FilePath().c_str()),
                       QStringLiteral("口令无法加密，没有可用的密钥"));
}

// A mode brings its usual port along, unless the port is one the user typed: only the usual
// port of one of the modes is replaced.
void TFormMain::cmb_securityChange(int index) {
    static const QString ports[] = {QStringLiteral("25"), QStringLiteral("587"), QStringLiteral("465")};
    if (index < 0 || index >= static_cast<int>(std::size(ports))) return;
    if (std::find(std::begin(ports), std::end(ports), sle_port->text()) != std::end(ports))
        sle_port->setText(ports[index]);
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

void TFormMain::SpeedButton5Click() {
    OpenDialog1.Filter = QStringLiteral("退订名单文件(*.txt;*.lst;*.csv;*.xlsx)|*.txt;*.lst;*.csv;*.xlsx");
    if (OpenDialog1.Execute()) sle_suppress->setText(OpenDialog1.FileName);
}
