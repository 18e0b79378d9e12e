/*
 * Builds a form from one sender account and turns the form back into an account once every input
 * has passed its check. The constructor fills the fields from the account it is given and keeps
 * that account as the starting point. Pressing OK runs accept(), which calls Account(): it checks
 * the fields one after another, stops at the first bad one with a message, and closes the dialog
 * only when an account comes back. Account() changes nothing in the dialog, so the caller can run
 * it again after the dialog has closed to fetch the result.
 */
#include "gui/AccountDialog.h"

#include "core/SendSettings.h"
#include "gui/MainWindowControls.h"
#include "gui/MessageBox.h"
#include "platform/CodePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The largest limit the store reads back as written (nine digits).
constexpr int kLargestLimit = 999999999;

// Accepts ASCII digits only, where QChar::isDigit would also take digits of other scripts. Signs,
// blanks and the empty string fail too, so a text that passes needs only a length check before
// toInt().
bool AllDigits(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The category test adds controls that isSpace() does not count, such as NUL. Line breaks are
// caught as well; one of them inside an address would end the SMTP command early.
bool HasSpaceOrControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// A bare address: one "@" with something on each side, no blank, no brackets or separators,
// so that it goes into the From header and MAIL FROM as it stands.
bool IsBareAddress(const QString& address) {
    // indexOf gives -1 without an "@" and 0 when nothing stands before it, so "at <= 0" refuses
    // both "ab" and "@b". A differing lastIndexOf means a second "@", and "a@" fails because at is
    // 1, the last position.
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1) return false;
    if (HasSpaceOrControl(address)) return false;
    for (QChar c : address)
        if (QStringLiteral("<>()[],;:\"\\").contains(c)) return false;
    // Only the domain's dots are checked: "a@.b", "a@b." and "a@b..c" fail, while a domain without
    // a dot, as in "a@localhost", passes.
    const QString domain = address.mid(at + 1);
    return !domain.startsWith(u'.') && !domain.endsWith(u'.') && !domain.contains(QStringLiteral(".."));
}

} // namespace

TAccountDialog::TAccountDialog(QWidget* parent, const QString& title, const TSenderAccount& account,
                               std::vector<std::string> others, QStyle* passwordStyle)
    : QDialog(parent), FAccount(account), FOthers(std::move(others)) {
    setObjectName(QStringLiteral("AccountDialog"));
    setWindowTitle(title);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    int line = 0;
    // Puts caption and control on the same grid line; the increment comes with the second
    // addWidget, so the next call starts a new line. Qt's default tab order follows the order of
    // creation, so moving a row also moves its place in the tab order.
    const auto addRow = [&](QWidget* control, const QString& caption) {
        grid->addWidget(NewLabel(this, caption, control), line, 0);
        grid->addWidget(control, line++, 1);
    };
    const auto text = [](const std::string& bytes) { return CodePage::ToQString(bytes); };
    const auto number = [](int value) { return QString::number(value); };

    addRow(sle_name = NewEdit(this, "sle_name", text(account.Name)), QStringLiteral("名称："));
    addRow(sle_server = NewEdit(this, "sle_server", text(account.Server)), QStringLiteral("发送邮件服务器："));
    addRow(sle_port = NewEdit(this, "sle_port", number(account.Port)), QStringLiteral("端口："));
    KeepNarrow(sle_port);
    cmb_security = new QComboBox(this);
    cmb_security->setObjectName(QStringLiteral("cmb_security"));
    cmb_security->addItems({QStringLiteral("无"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
    // The enum's value serves as the list index here and is cast back in Account(), so the items
    // above must keep the order of TAccountSecurity. The ports in SecurityChosen() follow the same
    // order.
    cmb_security->setCurrentIndex(static_cast<int>(account.Security));
    // activated comes only from the user's choice, not from setCurrentIndex(), so opening an
    // account never rewrites its stored port.
    connect(cmb_security, &QComboBox::activated, this, &TAccountDialog::SecurityChosen);
    addRow(cmb_security, QStringLiteral("加密方式："));
    addRow(sle_certpin = NewEdit(this, "sle_certpin", text(account.CertPin)), QStringLiteral("信任证书指纹："));
    sle_certpin->setToolTip(QStringLiteral("服务器证书的 SHA-256 指纹：只信任这一张证书（用于没有证书机构签发的服务器）；空则按系统信任的证书机构检查"));
    addRow(sle_user = NewEdit(this, "sle_user", text(account.User)), QStringLiteral("用户邮箱名："));
    addRow(sle_passwd = NewEdit(this, "sle_passwd", text(account.Password)), QStringLiteral("邮箱口令："));
    // setStyle() does not take ownership: the style must outlive this field.
    if (passwordStyle) sle_passwd->setStyle(passwordStyle);
    sle_passwd->setEchoMode(QLineEdit::Password);
    // A placeholder shows only while the field is empty, so it vanishes as soon as a new password
    // is typed.
    if (account.Unread.count(PasswordValueName))
        sle_passwd->setPlaceholderText(QString::fromUtf8(UnreadablePasswordNote));
    addRow(sle_sendername = NewEdit(this, "sle_sendername", text(account.FromName)), QStringLiteral("发件人名字："));
    addRow(sle_from = NewEdit(this, "sle_from", text(account.FromAddress)), QStringLiteral("发件人邮箱："));
    addRow(sle_perminute = NewEdit(this, "sle_perminute", number(account.Limits.PerMinute)), QStringLiteral("每分钟最多："));
    addRow(sle_perhour = NewEdit(this, "sle_perhour", number(account.Limits.PerHour)), QStringLiteral("每小时最多："));
    addRow(sle_perday = NewEdit(this, "sle_perday", number(account.Limits.PerDay)), QStringLiteral("每天最多："));
    addRow(sle_perconnection = NewEdit(this, "sle_perconnection", number(account.Limits.PerConnection)),
           QStringLiteral("每个连接最多："));
    for (QLineEdit* edit : {sle_perminute, sle_perhour, sle_perday, sle_perconnection}) {
        KeepNarrow(edit);
        edit->setToolTip(QStringLiteral("0 表示不限"));
    }
    chk_enabled = new QCheckBox(QStringLiteral("启用"), this);
    chk_enabled->setObjectName(QStringLiteral("chk_enabled"));
    chk_enabled->setChecked(account.Enabled);
    grid->addWidget(chk_enabled, line++, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TAccountDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TAccountDialog::reject);
    auto* page = new QVBoxLayout(this);
    page->addLayout(grid);
    page->addWidget(buttons);
    setMinimumWidth(420);
}

void TAccountDialog::SecurityChosen(int index) {
    static const QString ports[] = {QStringLiteral("25"), QStringLiteral("587"), QStringLiteral("465")};
    if (index < 0 || index >= static_cast<int>(std::size(ports))) return;
    // The port is replaced only while it is one of the three defaults. With 587 in the field,
    // choosing SSL/TLS (index 2) gives 465; a port such as 2525 stays.
    if (std::find(std::begin(ports), std::end(ports), sle_port->text().trimmed()) != std::end(ports))
        sle_port->setText(ports[index]);
}

std::optional<TSenderAccount> TAccountDialog::Account(QString& problem) const {
    TSenderAccount account = FAccount;
    const QString server = sle_server->text().trimmed();
    if (server.isEmpty()) {
        problem = QStringLiteral("发送邮件服务器不能为空。");
        return std::nullopt;
    }
    if (HasSpaceOrControl(server)) {
        problem = QStringLiteral("发送邮件服务器“%1”不正确：服务器名中不能有空格。").arg(server);
        return std::nullopt;
    }
    const QString port = sle_port->text().trimmed();
    // The length check comes before toInt(), so at most 99999 is converted and the range check
    // settles the rest. Leading zeros pass within five characters: "00025" is port 25.
    if (!AllDigits(port) || port.size() > 5 || port.toInt() < 1 || port.toInt() > 65535) {
        problem = QStringLiteral("端口“%1”不正确：端口必须是 1 到 65535 之间的数字。").arg(port);
        return std::nullopt;
    }
    const QString certPin = sle_certpin->text().trimmed();
    if (!certPin.isEmpty() && !IsCertPin(CodePage::FromQString(certPin))) {
        problem = QStringLiteral("信任证书指纹“%1”不正确：应为证书的 SHA-256 指纹，即 64 个十六进制数字（可用冒号分隔）。").arg(certPin);
        return std::nullopt;
    }
    const QString from = sle_from->text().trimmed();
    if (!IsBareAddress(from)) {
        problem = from.isEmpty() ? QStringLiteral("发件人邮箱不能为空。")
                                 : QStringLiteral("发件人邮箱“%1”不正确，应为 name@example.com 这样的地址。").arg(from);
        return std::nullopt;
    }
    const struct {
        QLineEdit* Edit;
        const char16_t* Caption;
        int TAccountLimits::*Limit;
    } limits[] = {
        {sle_perminute, u"每分钟最多", &TAccountLimits::PerMinute},
        {sle_perhour, u"每小时最多", &TAccountLimits::PerHour},
        {sle_perday, u"每天最多", &TAccountLimits::PerDay},
        {sle_perconnection, u"每个连接最多", &TAccountLimits::PerConnection},
    };
    for (const auto& limit : limits) {
        const QString value = limit.Edit->text().trimmed();
        const QString caption = QString::fromUtf16(limit.Caption);
        if (value.startsWith(u'-')) {
            problem = QStringLiteral("%1“%2”不正确：不能为负数（0 表示不限）。").arg(caption, value);
            return std::nullopt;
        }
        // Nine digits give at most 999999999, which fits an int, so the toInt() below cannot
        // overflow. A minus sign was answered above with its own message.
        if (!value.isEmpty() && (!AllDigits(value) || value.size() > 9)) {
            problem = QStringLiteral("%1“%2”不正确：必须是 0 到 %3 之间的整数（0 表示不限）。")
                          .arg(caption, value)
                          .arg(kLargestLimit);
            return std::nullopt;
        }
        // An emptied field counts as 0, no limit. The member pointer from the table picks which
        // limit is written.
        account.Limits.*limit.Limit = value.isEmpty() ? 0 : value.toInt();
    }
    account.Server = CodePage::FromQString(server);
    account.Port = port.toInt();
    // currentIndex() is -1 when nothing is chosen; the clamp turns that into 0, the first item.
    account.Security = static_cast<TAccountSecurity>(std::clamp(cmb_security->currentIndex(), 0, 2));
    account.CertPin = CodePage::FromQString(certPin);
    account.User = CodePage::FromQString(sle_user->text().trimmed());
    // Unlike the other texts the password is not trimmed, since blanks at its ends may belong to
    // it.
    account.Password = CodePage::FromQString(sle_passwd->text());
    account.FromName = CodePage::FromQString(sle_sendername->text().trimmed());
    account.FromAddress = CodePage::FromQString(from);
    account.Enabled = chk_enabled->isChecked();
    // Without a name of its own the account goes by its login, or by its server.
    QString name = sle_name->text().trimmed();
    if (name.isEmpty()) name = account.User.empty() ? server : sle_user->text().trimmed();
    account.Name = CodePage::FromQString(name);
    // Checked after the fallback above, so two unnamed accounts with the same login also clash and
    // the user is asked for another name. The comparison is on the converted bytes, exact and
    // case-sensitive.
    if (std::find(FOthers.begin(), FOthers.end(), account.Name) != FOthers.end()) {
        problem = QStringLiteral("账户名称“%1”已被另一个账户使用，请换一个名称。").arg(name);
        return std::nullopt;
    }
    // A value the store could not read stays there as it was, unless its field was changed.
    DropUnreadEdited(account, FAccount);
    return account;
}

void TAccountDialog::accept() {
    QString problem;
    // The account built here is dropped; only whether there is one matters. Without one the base
    // accept() is not reached, and the dialog stays open with its inputs intact.
    if (Account(problem)) return QDialog::accept();
    ShowMessageBox(this, problem);
}
