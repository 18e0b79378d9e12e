// The settings tab's table of sender accounts: every change made through its buttons and its
// dialog lands in the store exactly as read back, bad input changes nothing, the single server of
// older versions is the first account, and "测试连接" says how a real server answered.
#include "GuiFixture.h"

#include "core/SendSettings.h"
#include "core/SenderAccount.h"
#include "gui/AccountDialog.h"
#include "gui/AccountsGroup.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

std::string B(const QString& text) { return CodePage::FromQString(text); }

// A SHA-256 fingerprint in the form a certificate viewer shows it.
const std::string kPin = "0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0";

// Every field of an account, the password too, for comparing what was stored with what was meant.
std::string Describe(const TSenderAccount& a) {
    return a.Name + "|" + a.Server + "|" + std::to_string(a.Port) + "|" +
           std::to_string(static_cast<int>(a.Security)) + "|" + a.User + "|" + a.Password + "|" + a.FromName +
           "|" + a.FromAddress + "|" + std::to_string(a.Limits.PerMinute) + "/" +
           std::to_string(a.Limits.PerHour) + "/" + std::to_string(a.Limits.PerDay) + "/" +
           std::to_string(a.Limits.PerConnection) + "|" + a.TimeZone + "|" + a.CertPin + "|" + (a.Enabled ? "on" : "off");
}

std::vector<std::string> Describe(const std::vector<TSenderAccount>& accounts) {
    std::vector<std::string> described;
    for (const TSenderAccount& account : accounts) described.push_back(Describe(account));
    return described;
}

TSenderAccount Account(const std::string& name, const std::string& server, int port, const std::string& user,
                       const std::string& password) {
    TSenderAccount account;
    account.Name = name;
    account.Server = server;
    account.Port = port;
    account.User = user;
    account.Password = password;
    account.FromAddress = user.find('@') != std::string::npos ? user : "sender@x.test";
    return account;
}

class Accounts : public GuiTest {
protected:
    // Answers the next account dialog with fill, which clicks what it wants; a dialog still open
    // afterwards (its input refused) is cancelled, so no test waits on it.
    void AnswerDialog(std::function<void(TAccountDialog&)> fill) {
        auto answered = std::make_shared<bool>(false);
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, qApp, [timer, fill, answered] {
            auto* dialog = qobject_cast<TAccountDialog*>(QApplication::activeModalWidget());
            if (!dialog || *answered) return;
            *answered = true;
            timer->stop();
            timer->deleteLater();
            fill(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        timer->start();
        FDialogsOpened.push_back(answered);
    }

    // Whether every dialog prepared for was shown.
    bool AllAnswered() const {
        return std::all_of(FDialogsOpened.begin(), FDialogsOpened.end(), [](const auto& a) { return *a; });
    }

    static void Retype(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static void Ok(TAccountDialog& dialog) {
        Click(dialog.findChild<QDialogButtonBox*>(QStringLiteral("Buttons"))->button(QDialogButtonBox::Ok));
    }
    static void Select(TFormMain& window, int row) { window.GroupBox7->lv_accounts->selectRow(row); }

    std::vector<std::shared_ptr<bool>> FDialogsOpened;
};

// The single server as an older version stored it: its values, the password protected.
void StoreSingleServer() {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
    const auto name = [](TSendEdit edit) { return std::string(FindStoredSetting(edit)->Name); };
    registry.WriteString(name(TSendEdit::sle_server), "smtp.old.test");
    registry.WriteString(name(TSendEdit::sle_port), "587");
    registry.WriteString(name(TSendEdit::cmb_security), "1");
    registry.WriteString(name(TSendEdit::sle_user), "old@old.test");
    registry.WriteBinaryData(name(TSendEdit::sle_passwd), ProtectData("old secret"));
    registry.WriteString(name(TSendEdit::sle_name), B(QStringLiteral("老服务器")));
    registry.WriteString(name(TSendEdit::sle_from), "reply@old.test");
    registry.WriteString(name(TSendEdit::sle_rate), "12");
    ASSERT_TRUE(registry.CloseKey());
}

TEST_F(Accounts, TheSingleServerOfOlderVersionsIsTheFirstAccountAndStaysWhereItWas) {
    StoreSingleServer();
    const std::string before = ReadStoreFile();
    auto window = NewWindow();
    QTableWidget* table = window->GroupBox7->lv_accounts;
    ASSERT_EQ(table->rowCount(), 1);
    const QStringList expected = {"old@old.test", "smtp.old.test", "587", "STARTTLS", "old@old.test",
                                  QStringLiteral("老服务器 <reply@old.test>"), "12", QStringLiteral("不限"),
                                  QStringLiteral("不限"), QStringLiteral("不限"), ""};
    for (int column = 0; column < table->columnCount(); ++column)
        EXPECT_EQ(table->item(0, column)->text(), expected[column]) << column;
    EXPECT_EQ(table->item(0, TAccountsGroup::colEnabled)->checkState(), Qt::Checked);
    ASSERT_EQ(window->GroupBox7->Accounts().size(), 1u);
    EXPECT_EQ(window->GroupBox7->Accounts()[0].Password, "old secret");
    // Only showing it writes nothing: an older version still finds its server as it left it.
    EXPECT_EQ(ReadStoreFile(), before);
    EXPECT_TRUE(FDialogs.Messages.empty());
}

// A single server with a value that cannot be read (of another kind) is still the first account:
// the value shows its default and is said; the rest reads as stored.
TEST_F(Accounts, AValueThatCannotBeReadShowsItsDefaultAndIsSaid) {
    StoreSingleServer();
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        registry.WriteBinaryData(FindStoredSetting(TSendEdit::sle_port)->Name, "\x01\x02");
        ASSERT_TRUE(registry.CloseKey());
    }
    auto window = NewWindow();
    EXPECT_TRUE(window->GroupBox7->isEnabled());
    ASSERT_EQ(window->GroupBox7->lv_accounts->rowCount(), 1);
    EXPECT_EQ(window->GroupBox7->lv_accounts->item(0, TAccountsGroup::colPort)->text(), "587");
    EXPECT_EQ(window->GroupBox7->Accounts().at(0).Password, "old secret");
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_TRUE(FDialogs.Messages[0].Text.contains(QStringLiteral("发件账户 old@old.test：Invalid data type for 'Port'")))
        << Bytes(FDialogs.Messages[0].Text);
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(AccountsKey, false));
}

// A stored password that cannot be unprotected stays in the store through an edit of the account
// that leaves the password field empty; a password typed in the dialog replaces it.
TEST_F(Accounts, APasswordThatCannotBeReadIsOnlyReplacedByOneTyped) {
    ASSERT_EQ(WriteStoredAccounts({Account("a", "smtp.a.test", 25, "a@a.test", "pw")}), "");
    std::string damaged;
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(AccountsKey + "\\1", false));
        damaged = registry.ReadBinaryData("Password");
        damaged.back() ^= 0x01;
        registry.WriteBinaryData("Password", damaged);
        ASSERT_TRUE(registry.CloseKey());
    }
    const auto storedPassword = [] {
        TRegistry registry;
        EXPECT_TRUE(registry.OpenKey(AccountsKey + "\\1", false));
        return registry.ReadBinaryData("Password");
    };
    auto window = NewWindow();
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_TRUE(FDialogs.Messages[0].Text.contains(QStringLiteral("发件账户 a：保存的邮箱口令无法读取")))
        << Bytes(FDialogs.Messages[0].Text);
    TAccountsGroup& group = *window->GroupBox7;
    Select(*window, 0);
    AnswerDialog([](TAccountDialog& d) {
        EXPECT_EQ(d.sle_passwd->text(), "");
        EXPECT_FALSE(d.sle_passwd->placeholderText().isEmpty());
        Retype(d.sle_perday, "40");
        QTest::keyClicks(d.sle_passwd, "x");
        d.sle_passwd->clear(); // typed and taken back: no password given
        Ok(d);
    });
    Click(group.cb_accountEdit);
    EXPECT_EQ(ReadStoredAccounts().at(0).Limits.PerDay, 40);
    EXPECT_EQ(storedPassword(), damaged);

    Select(*window, 0);
    AnswerDialog([](TAccountDialog& d) {
        Retype(d.sle_passwd, "typed anew");
        Ok(d);
    });
    Click(group.cb_accountEdit);
    EXPECT_EQ(ReadStoredAccounts().at(0).Password, "typed anew");
    EXPECT_TRUE(AllAnswered());
}

TEST_F(Accounts, AddEditCopyAndRemoveReachTheStoreExactly) {
    auto window = NewWindow();
    TAccountsGroup& group = *window->GroupBox7;
    ASSERT_EQ(group.lv_accounts->rowCount(), 0);
    // The one server's fields are what a send uses until an accounts table is stored, and only
    // then do they give way to it.
    const auto serverFields = [&window] {
        return std::vector<QWidget*>{window->sle_server, window->sle_port, window->cmb_security, window->sle_certpin,
                                     window->sle_user,   window->sle_passwd, window->sle_rate,   window->sle_name,
                                     window->sle_from};
    };
    for (QWidget* field : serverFields()) EXPECT_TRUE(field->isEnabled()) << B(field->objectName());

    AnswerDialog([](TAccountDialog& d) {
        d.sle_name->setText(QStringLiteral("企业邮-1"));
        Retype(d.sle_server, "smtp.qq.test");
        d.cmb_security->setFocus();
        QTest::keyClick(d.cmb_security, Qt::Key_Down);
        QTest::keyClick(d.cmb_security, Qt::Key_Down);
        EXPECT_EQ(d.sle_port->text(), "465"); // the usual port came along with the mode
        Retype(d.sle_user, "123456@qq.test");
        Retype(d.sle_passwd, "pa55 word");
        EXPECT_EQ(d.sle_passwd->echoMode(), QLineEdit::Password);
        d.sle_sendername->setText(QStringLiteral("张三"));
        Retype(d.sle_from, "123456@qq.test");
        Retype(d.sle_perminute, "20");
        Retype(d.sle_perhour, "300");
        Retype(d.sle_perday, "450");
        Retype(d.sle_perconnection, "50");
        Retype(d.sle_certpin, QString::fromStdString("  sha256 Fingerprint=" + kPin + " "));
        Ok(d);
    });
    Click(group.cb_accountAdd);
    for (QWidget* field : serverFields()) EXPECT_FALSE(field->isEnabled()) << B(field->objectName());
    EXPECT_TRUE(window->sle_timeout->isEnabled()) << "the time-out still holds for every account";
    TSenderAccount first;
    first.Name = B(QStringLiteral("企业邮-1"));
    first.Server = "smtp.qq.test";
    first.Port = 465;
    first.Security = TAccountSecurity::Ssl;
    first.User = "123456@qq.test";
    first.Password = "pa55 word";
    first.FromName = B(QStringLiteral("张三"));
    first.FromAddress = "123456@qq.test";
    first.Limits = {20, 300, 450, 50};
    first.CertPin = "sha256 Fingerprint=" + kPin;
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first}));
    EXPECT_EQ(ReadStoreFile().find("pa55 word"), std::string::npos) << "the password is stored protected";
    ASSERT_EQ(group.lv_accounts->rowCount(), 1);
    EXPECT_EQ(group.lv_accounts->item(0, TAccountsGroup::colSender)->text(), QStringLiteral("张三 <123456@qq.test>"));

    // Edit: a day's limit and the password change, the rest stays.
    Select(*window, 0);
    AnswerDialog([](TAccountDialog& d) {
        EXPECT_EQ(d.sle_passwd->text(), "pa55 word");
        Retype(d.sle_perday, "");
        Retype(d.sle_passwd, "new secret");
        Ok(d);
    });
    Click(group.cb_accountEdit);
    first.Limits.PerDay = 0;
    first.Password = "new secret";
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first}));

    // An edit of the pin alone is an edit too.
    Select(*window, 0);
    AnswerDialog([](TAccountDialog& d) {
        EXPECT_EQ(d.sle_certpin->text(), QString::fromStdString("sha256 Fingerprint=" + kPin));
        Retype(d.sle_certpin, QString::fromStdString(kPin));
        Ok(d);
    });
    Click(group.cb_accountEdit);
    first.CertPin = kPin;
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first}));

    // Copy: the dialog starts from the chosen account under a new name; OK adds it below it.
    Select(*window, 0);
    AnswerDialog([](TAccountDialog& d) {
        EXPECT_EQ(d.sle_name->text(), QStringLiteral("企业邮-1 副本"));
        Retype(d.sle_user, "654321@qq.test");
        Retype(d.sle_from, "654321@qq.test");
        d.chk_enabled->setChecked(false);
        Ok(d);
    });
    Click(group.cb_accountCopy);
    TSenderAccount copy = first;
    copy.Name = B(QStringLiteral("企业邮-1 副本"));
    copy.User = copy.FromAddress = "654321@qq.test";
    copy.Enabled = false;
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first, copy}));
    EXPECT_EQ(group.lv_accounts->item(1, TAccountsGroup::colEnabled)->checkState(), Qt::Unchecked);

    // 启用 in the table turns the copy on without the dialog.
    group.lv_accounts->item(1, TAccountsGroup::colEnabled)->setCheckState(Qt::Checked);
    copy.Enabled = true;
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first, copy}));

    // Remove asks first; No keeps the account, Yes removes it and its password with it.
    Select(*window, 0);
    FDialogs.Answers = {false};
    Click(group.cb_accountDel);
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{first, copy}));
    FDialogs.Answers = {true};
    Click(group.cb_accountDel);
    EXPECT_EQ(Describe(ReadStoredAccounts()), Describe(std::vector{copy}));
    ASSERT_EQ(FDialogs.Questions.size(), 2u);
    EXPECT_EQ(FDialogs.Questions[1].Text, QStringLiteral("确定要删除发件账户“企业邮-1”吗？"));
    EXPECT_TRUE(AllAnswered());
    EXPECT_TRUE(FDialogs.Messages.empty());

    // A new window shows what the store holds.
    CloseWindow(window);
    window = NewWindow();
    ASSERT_EQ(window->GroupBox7->lv_accounts->rowCount(), 1);
    EXPECT_EQ(window->GroupBox7->lv_accounts->item(0, TAccountsGroup::colName)->text(), QStringLiteral("企业邮-1 副本"));
    EXPECT_EQ(Describe(window->GroupBox7->Accounts()), Describe(std::vector{copy}));
}

// A wrong input is refused with its message while the dialog stays open; cancelled, it leaves
// the store's bytes as they were, when adding and when editing.
TEST_F(Accounts, BadInputIsRefusedWithItsMessageAndChangesNothing) {
    ASSERT_EQ(WriteStoredAccounts({Account("a", "smtp.a.test", 25, "a@a.test", "pw"),
                                   Account("b", "smtp.b.test", 25, "b@b.test", "pw")}),
              "");
    struct TCase {
        QLineEdit* TAccountDialog::*Edit;
        QString Value;
        QString Message;
    };
    const TCase cases[] = {
        {&TAccountDialog::sle_server, "  ", QStringLiteral("发送邮件服务器不能为空。")},
        {&TAccountDialog::sle_server, "smtp a.test", QStringLiteral("发送邮件服务器“smtp a.test”不正确：服务器名中不能有空格。")},
        {&TAccountDialog::sle_port, "0", QStringLiteral("端口“0”不正确：端口必须是 1 到 65535 之间的数字。")},
        {&TAccountDialog::sle_port, "65536", QStringLiteral("端口“65536”不正确：端口必须是 1 到 65535 之间的数字。")},
        {&TAccountDialog::sle_port, "25x", QStringLiteral("端口“25x”不正确：端口必须是 1 到 65535 之间的数字。")},
        {&TAccountDialog::sle_from, "", QStringLiteral("发件人邮箱不能为空。")},
        {&TAccountDialog::sle_from, "a@@a.test", QStringLiteral("发件人邮箱“a@@a.test”不正确，应为 name@example.com 这样的地址。")},
        {&TAccountDialog::sle_from, "A <a@a.test>", QStringLiteral("发件人邮箱“A <a@a.test>”不正确，应为 name@example.com 这样的地址。")},
        {&TAccountDialog::sle_from, "a@", QStringLiteral("发件人邮箱“a@”不正确，应为 name@example.com 这样的地址。")},
        {&TAccountDialog::sle_perminute, "-1", QStringLiteral("每分钟最多“-1”不正确：不能为负数（0 表示不限）。")},
        {&TAccountDialog::sle_perhour, "-5", QStringLiteral("每小时最多“-5”不正确：不能为负数（0 表示不限）。")},
        {&TAccountDialog::sle_perday, "1000000000", QStringLiteral("每天最多“1000000000”不正确：必须是 0 到 999999999 之间的整数（0 表示不限）。")},
        {&TAccountDialog::sle_perconnection, "5.5", QStringLiteral("每个连接最多“5.5”不正确：必须是 0 到 999999999 之间的整数（0 表示不限）。")},
        {&TAccountDialog::sle_name, "b", QStringLiteral("账户名称“b”已被另一个账户使用，请换一个名称。")},
        {&TAccountDialog::sle_certpin, "AB:CD", QStringLiteral("信任证书指纹“AB:CD”不正确：应为证书的 SHA-256 指纹，即 64 个十六进制数字（可用冒号分隔）。")},
        {&TAccountDialog::sle_certpin, QString::fromStdString(kPin + ":00"),
         QString::fromStdString("信任证书指纹“" + kPin + ":00”不正确：应为证书的 SHA-256 指纹，即 64 个十六进制数字（可用冒号分隔）。")},
        {&TAccountDialog::sle_certpin, QString::fromStdString("sha1/" + kPin),
         QString::fromStdString("信任证书指纹“sha1/" + kPin + "”不正确：应为证书的 SHA-256 指纹，即 64 个十六进制数字（可用冒号分隔）。")},
    };
    auto window = NewWindow();
    const std::string before = ReadStoreFile();
    for (QPushButton* button : {window->GroupBox7->cb_accountAdd, window->GroupBox7->cb_accountEdit}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(button->text().toStdString() + " " + c.Message.toStdString());
            FDialogs.Messages.clear();
            Select(*window, 0);
            bool stayedOpen = false;
            AnswerDialog([&](TAccountDialog& d) {
                Retype(d.sle_name, "new");
                Retype(d.sle_server, "smtp.new.test");
                Retype(d.sle_from, "new@new.test");
                Retype(d.*c.Edit, c.Value);
                Ok(d);
                stayedOpen = d.isVisible();
            });
            Click(button);
            EXPECT_TRUE(stayedOpen);
            ASSERT_EQ(FDialogs.Messages.size(), 1u);
            EXPECT_EQ(FDialogs.Messages[0].Text, c.Message);
            EXPECT_EQ(ReadStoreFile(), before);
        }
    }
    EXPECT_EQ(window->GroupBox7->lv_accounts->rowCount(), 2);
    EXPECT_TRUE(AllAnswered());
}

// "测试连接" against a real server: a login taken, a login refused with the server's reason, a
// port where nobody listens, a certificate no authority signed (refused, also with the tab's
// fingerprint set to it, which is the single server's; then trusted by the fingerprint the
// account pins, typed in its dialog).
TEST_F(Accounts, TestConnectionSaysHowTheServerAnswered) {
    SmtpServerFixture server("user@x.test", "secret");
    ASSERT_TRUE(server.Started());
    const auto& certificates = TestCertificates::Get();
    ASSERT_TRUE(certificates.Made());
    SmtpServerFixture tlsServer("user@x.test", "secret", {},
                                {FixtureTls::StartTls, certificates.CertificateFile(TestCertificates::SelfSigned),
                                 certificates.KeyFile(TestCertificates::SelfSigned)});
    ASSERT_TRUE(tlsServer.Started());
    int closedPort = 0;
    {
        SmtpServerFixture gone;
        ASSERT_TRUE(gone.Started());
        closedPort = gone.Port();
        gone.Kill();
    }
    TSenderAccount tls = Account("tls", "localhost", tlsServer.Port(), "user@x.test", "secret");
    tls.Security = TAccountSecurity::StartTls;
    ASSERT_EQ(WriteStoredAccounts({Account("good", "127.0.0.1", server.Port(), "user@x.test", "secret"),
                                   Account("bad", "127.0.0.1", server.Port(), "user@x.test", "wrong"),
                                   Account("none", "127.0.0.1", closedPort, "user@x.test", "secret"), tls}),
              "");
    auto window = NewWindow();
    window->sle_timeout->setText("10000");
    TAccountsGroup& group = *window->GroupBox7;
    const auto test = [&](int row) {
        FDialogs.Messages.clear();
        Select(*window, row);
        Click(group.cb_accountTest);
        EXPECT_TRUE(group.cb_accountTest->isEnabled());
        EXPECT_EQ(FDialogs.Messages.size(), 1u);
        return group.lbl_accountTest->text();
    };
    EXPECT_EQ(test(0), QStringLiteral("连接成功：已登录 127.0.0.1"));
    EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("连接成功：已登录 127.0.0.1"));
    const QString refused = test(1);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("127.0.0.1 拒绝登录：535"))) << refused.toStdString();
    const QString unreachable = test(2);
    EXPECT_TRUE(unreachable.startsWith(QStringLiteral("无法连接 127.0.0.1 端口 %1：").arg(closedPort)))
        << unreachable.toStdString();
    const QString certificate = test(3);
    EXPECT_TRUE(certificate.startsWith(QStringLiteral("localhost 的证书被拒绝：")) &&
                certificate.contains(QString::fromStdString(certificates.Fingerprint(TestCertificates::SelfSigned))))
        << certificate.toStdString();
    const QString fingerprint = QString::fromStdString(certificates.Fingerprint(TestCertificates::SelfSigned));
    window->sle_certpin->setText(fingerprint);
    EXPECT_TRUE(test(3).startsWith(QStringLiteral("localhost 的证书被拒绝：")));
    Select(*window, 3);
    AnswerDialog([&](TAccountDialog& d) {
        Retype(d.sle_certpin, fingerprint);
        Ok(d);
    });
    Click(group.cb_accountEdit);
    EXPECT_EQ(ReadStoredAccounts().at(3).CertPin, B(fingerprint));
    window->sle_certpin->clear();
    EXPECT_EQ(test(3), QStringLiteral("连接成功：已登录 localhost"));
    // Another certificate than the one pinned is refused, whatever an authority says of it.
    Select(*window, 3);
    AnswerDialog([&](TAccountDialog& d) {
        Retype(d.sle_certpin, QString::fromStdString(certificates.Fingerprint(TestCertificates::OtherSelfSigned)));
        Ok(d);
    });
    Click(group.cb_accountEdit);
    EXPECT_EQ(test(3), QStringLiteral("localhost 的证书被拒绝：服务器证书未通过检查：证书与设置的信任证书指纹不符。证书的 SHA-256 指纹：") + fingerprint);
    // Testing sends nothing and changes no account.
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_EQ(Describe(ReadStoredAccounts()).size(), 4u);
    EXPECT_TRUE(AllAnswered());
}

// A server that takes the connection and never greets: closing the window ends the test at once,
// without a box left behind, and the window goes.
TEST_F(Accounts, ClosingTheWindowEndsATestUnderWay) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ASSERT_EQ(WriteStoredAccounts({Account("silent", "127.0.0.1", silent.serverPort(), "user@x.test", "pw")}), "");
    auto window = NewWindow();
    window->sle_timeout->setText("60000");
    Select(*window, 0);
    QTimer::singleShot(300, window.get(), [&] { window->close(); });
    Click(window->GroupBox7->cb_accountTest);
    EXPECT_EQ(window->GroupBox7->lbl_accountTest->text(), QStringLiteral("测试连接已取消"));
    EXPECT_FALSE(window->GroupBox7->Testing());
    EXPECT_TRUE(FDialogs.Messages.empty());
    EXPECT_FALSE(window->isVisible());
}

} // namespace

// A stored table whose accounts are all switched off sends nothing, neither the list nor a test
// mail: the one server it replaced is not used behind its back.
TEST_F(Accounts, WithEveryAccountSwitchedOffNothingGoesOutAndTheUserIsTold) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    StoreSingleServer();
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        registry.WriteString(FindStoredSetting(TSendEdit::sle_server)->Name, "127.0.0.1");
        registry.WriteString(FindStoredSetting(TSendEdit::sle_port)->Name, std::to_string(server.Port()));
        registry.WriteString(FindStoredSetting(TSendEdit::cmb_security)->Name, "0");
        registry.WriteString(FindStoredSetting(TSendEdit::sle_user)->Name, "");
        ASSERT_TRUE(registry.CloseKey());
    }
    TSenderAccount off;
    off.Name = "off";
    off.Server = "127.0.0.1";
    off.Port = server.Port();
    off.FromAddress = "off@x.test";
    off.Enabled = false;
    ASSERT_EQ(WriteStoredAccounts({off}), "");
    auto window = NewWindow();
    window->sle_to->setText(QStringLiteral("someone@y.test"));
    window->sle_subject->setText(QStringLiteral("s"));
    window->mle_body->setPlainText(QStringLiteral("b"));
    const QString said = QStringLiteral("没有启用的发件账户：请在“参数设置”的“发件账户”中添加或启用一个账户。");
    Click(window->cb_send);
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Text, said);
    Click(window->cb_testmail);
    ASSERT_EQ(FDialogs.Messages.size(), 2u);
    EXPECT_EQ(FDialogs.Messages[1].Text, said);
    QTest::qWait(200);
    EXPECT_TRUE(server.Messages().empty());
    CloseWindow(window);
}
