/*
 * Shows the stored sender accounts in a table and lets the user add, edit, copy, delete, switch
 * and test them. FAccounts is the list that counts and the table is redrawn from it, with row
 * numbers equal to list indexes. ReadAccounts() fills the list; after that a button's handler
 * finds the row with Selected(), changes the list, calls ShowAccounts() and then Save(), which
 * writes the whole list. A connection test runs inside its click handler while the event loop goes
 * on, so FTestClient marks the running client for AbortTest() to reach.
 */
#include "gui/AccountsGroup.h"

#include "core/SendOutcome.h"
#include "core/SendWindow.h"
#include "gui/AccountDialog.h"
#include "gui/GuardedHandler.h"
#include "gui/MainWindowControls.h"
#include "gui/MessageBox.h"
#include "platform/CodePage.h"
#include "smtp/NMsmtp.h"
#include "smtp/SmtpLogin.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The time-out of a test where the settings give none that a wait can use: a test that hangs
// is no answer.
constexpr int32_t kTestTimeOutMs = 30000;

QString Text(const std::string& bytes) { return CodePage::ToQString(bytes); }

// None leaves the switch and shares the final return with a value outside the enum, so the
// function gives a text in either case.
QString SecurityText(TAccountSecurity security) {
    switch (security) {
    case TAccountSecurity::StartTls: return QStringLiteral("STARTTLS");
    case TAccountSecurity::Ssl: return QStringLiteral("SSL/TLS");
    case TAccountSecurity::None: break;
    }
    return QStringLiteral("无");
}

// Zero and negative limits both read as "不限", in line with the dialog, where 0 means no limit.
QString LimitText(int limit) { return limit > 0 ? QString::number(limit) : QStringLiteral("不限"); }

// The sender as the From header shows it: "张三 <zs@example.com>", or the address alone.
QString SenderText(const TSenderAccount& account) {
    // Both texts go into one arg() call below, so a "%2" inside a sender's name stays text and is
    // not taken for a placeholder.
    if (account.FromName.empty()) return Text(account.FromAddress);
    return QStringLiteral("%1 <%2>").arg(Text(account.FromName), Text(account.FromAddress));
}

} // namespace

TAccountsGroup::TAccountsGroup(QWidget* parent, ISendWindow& window, QStyle* passwordStyle)
    : QGroupBox(QStringLiteral("发件账户"), parent), FWindow(window), FPasswordStyle(passwordStyle) {
    setObjectName(QStringLiteral("GroupBox7"));
    lv_accounts = new QTableWidget(0, ColumnCount, this);
    lv_accounts->setObjectName(QStringLiteral("lv_accounts"));
    // The labels must stand in the order of the cells that ShowAccounts() fills, with 启用 in the
    // column colEnabled.
    lv_accounts->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("服务器"), QStringLiteral("端口"),
                                            QStringLiteral("加密方式"), QStringLiteral("用户"),
                                            QStringLiteral("发件人"), QStringLiteral("每分钟最多"),
                                            QStringLiteral("每小时最多"), QStringLiteral("每天最多"),
                                            QStringLiteral("每个连接最多"), QStringLiteral("启用")});
    lv_accounts->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_accounts->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_accounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_accounts->verticalHeader()->hide();
    lv_accounts->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every column as wide as its content; the table scrolls sideways in a narrow window.
    lv_accounts->horizontalHeader()->setStretchLastSection(false);
    lv_accounts->setMinimumHeight(120);
    // itemChanged also fires when code changes an item, not just on a click; EnabledClicked()
    // sorts the two apart with FShowing.
    connect(lv_accounts, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        RunGuarded([this, item] { EnabledClicked(item); });
    });
    // The check box column is left out, so that quick clicks on a box toggle it without opening
    // the dialog.
    connect(lv_accounts, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem* item) {
        if (item->column() != colEnabled) RunHandler(this, &TAccountsGroup::cb_accountEditClick);
    });

    cb_accountAdd = NewButton(this, "cb_accountAdd", QStringLiteral("添加"));
    cb_accountEdit = NewButton(this, "cb_accountEdit", QStringLiteral("编辑"));
    cb_accountCopy = NewButton(this, "cb_accountCopy", QStringLiteral("复制"));
    cb_accountDel = NewButton(this, "cb_accountDel", QStringLiteral("删除"));
    cb_accountTest = NewButton(this, "cb_accountTest", QStringLiteral("测试连接"));
    BindHandler(cb_accountAdd, this, &TAccountsGroup::cb_accountAddClick);
    BindHandler(cb_accountEdit, this, &TAccountsGroup::cb_accountEditClick);
    BindHandler(cb_accountCopy, this, &TAccountsGroup::cb_accountCopyClick);
    BindHandler(cb_accountDel, this, &TAccountsGroup::cb_accountDelClick);
    BindHandler(cb_accountTest, this, &TAccountsGroup::cb_accountTestClick);
    lbl_accountTest = new QLabel(this);
    lbl_accountTest->setObjectName(QStringLiteral("lbl_accountTest"));
    lbl_accountTest->setWordWrap(true);
    // A server's words are shown as they came, never read as markup.
    lbl_accountTest->setTextFormat(Qt::PlainText);
    lbl_accountTest->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {cb_accountAdd, cb_accountEdit, cb_accountCopy, cb_accountDel, cb_accountTest})
        buttons->addWidget(button);
    // The stretch of 1 gives the label the width the buttons leave over, so a long test result has
    // room to wrap.
    buttons->addWidget(lbl_accountTest, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addWidget(lv_accounts);
    layout->addLayout(buttons);
}

TAccountsGroup::~TAccountsGroup() { AbortTest(); }

// Returns the text for the caller to show: the failure, or one line for each value that could not
// be read, or an empty string when all went well.
QString TAccountsGroup::ReadAccounts() {
    std::vector<std::string> unread;
    try {
        FAccounts = ReadStoredAccounts(&unread);
    } catch (const std::exception& e) {
        // What could not be read must not be replaced by whatever the user does next: the table
        // stays empty and closed until the store reads again.
        FAccounts.clear();
        // When the read throws, FAccounts still holds the earlier list, so it is cleared first and
        // the table then redrawn with no rows. Disabling the group keeps the buttons from saving
        // this empty list over the store.
        ShowAccounts(-1);
        setEnabled(false);
        return QStringLiteral("发件账户无法读取：%1").arg(Text(e.what()));
    }
    // Reopens the group after an earlier failed read. The first account is selected so that the
    // buttons have a row to work on.
    setEnabled(true);
    ShowAccounts(FAccounts.empty() ? -1 : 0);
    // What could not be read shows its default and stays in the store until its field is edited.
    QStringList notes;
    for (const std::string& note : unread) notes << Text(note);
    return notes.join(QLatin1Char('\n'));
}

void TAccountsGroup::ShowAccounts(int current) {
    // Filling the table raises itemChanged for its items. Without this flag an enabled account
    // whose box is not set yet would read as unchecked, and EnabledClicked() would turn it off and
    // save that.
    FShowing = true;
    lv_accounts->setRowCount(static_cast<int>(FAccounts.size()));
    for (int row = 0; row < static_cast<int>(FAccounts.size()); ++row) {
        const TSenderAccount& account = FAccounts[static_cast<size_t>(row)];
        // One text for each column, in the header's order. The loop below reads ColumnCount of
        // them, so a new column needs an entry here too; the last is empty because 启用 shows only
        // its box.
        const QString cells[] = {Text(account.Name),
                                 Text(account.Server),
                                 QString::number(account.Port),
                                 SecurityText(account.Security),
                                 Text(account.User),
                                 SenderText(account),
                                 LimitText(account.Limits.PerMinute),
                                 LimitText(account.Limits.PerHour),
                                 LimitText(account.Limits.PerDay),
                                 LimitText(account.Limits.PerConnection),
                                 QString()};
        for (int column = 0; column < ColumnCount; ++column) {
            // The table takes ownership of the item, and setItem() deletes the one that stood in
            // the cell before.
            auto* item = new QTableWidgetItem(cells[column]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            lv_accounts->setItem(row, column, item);
        }
        QTableWidgetItem* enabled = lv_accounts->item(row, colEnabled);
        enabled->setFlags(enabled->flags() | Qt::ItemIsUserCheckable);
        enabled->setCheckState(account.Enabled ? Qt::Checked : Qt::Unchecked);
    }
    // A current of -1, or one past the end, selects nothing.
    if (current >= 0 && current < lv_accounts->rowCount()) lv_accounts->selectRow(current);
    FShowing = false;
}

// The check box of 启用 in the table turns an account on or off without the dialog.
void TAccountsGroup::EnabledClicked(QTableWidgetItem* item) {
    if (FShowing || item->column() != colEnabled) return;
    const int row = item->row();
    if (row < 0 || row >= static_cast<int>(FAccounts.size())) return;
    const bool enabled = item->checkState() == Qt::Checked;
    // itemChanged does not say what changed in the item, so only a state that differs from the
    // list leads to a write.
    if (FAccounts[static_cast<size_t>(row)].Enabled == enabled) return;
    FAccounts[static_cast<size_t>(row)].Enabled = enabled;
    Save();
}

int TAccountsGroup::Selected() const {
    // Rows are selected whole and one at a time, so the first selected item gives the row. Without
    // a selection the current cell's row counts; the range check turns "none" into -1.
    const QList<QTableWidgetItem*> items = lv_accounts->selectedItems();
    const int row = items.isEmpty() ? lv_accounts->currentRow() : items.front()->row();
    return row >= 0 && row < static_cast<int>(FAccounts.size()) ? row : -1;
}

// Gives the names an account must not take. An edited account's own index is skipped, so it may
// keep its name; with -1 no index matches and every name is returned.
std::vector<std::string> TAccountsGroup::NamesBut(int index) const {
    std::vector<std::string> names;
    for (size_t i = 0; i < FAccounts.size(); ++i)
        if (static_cast<int>(i) != index) names.push_back(FAccounts[i].Name);
    return names;
}

// account is both the starting value and the result: it is overwritten only after OK, so on false
// the caller's copy is as it was.
bool TAccountsGroup::EditInDialog(const QString& title, TSenderAccount& account, int skip) {
    TAccountDialog dialog(this, title, account, NamesBut(skip), FPasswordStyle);
    if (dialog.exec() != QDialog::Accepted) return false;
    QString problem;
    // The dialog is closed but still exists in this scope, so its fields can be read once more.
    std::optional<TSenderAccount> edited = dialog.Account(problem);
    if (!edited) return false; // accept() lets no bad input through; this is only a guard
    account = std::move(*edited);
    return true;
}

void TAccountsGroup::Save() {
    // The whole list is written, and an empty string means success. A failure is shown but not
    // rolled back: FAccounts and the table keep the change, and the next Save() writes it again.
    const std::string problem = WriteStoredAccounts(FAccounts);
    if (!problem.empty()) ShowMessageBox(this, Text(problem));
    // Whether Stored goes out depends on AccountsStored(), not on the message above.
    if (AccountsStored()) emit Stored();
}

void TAccountsGroup::cb_accountAddClick() {
    TSenderAccount account;
    // The -1 skips no account, so the new name is checked against all of them.
    if (!EditInDialog(QStringLiteral("添加发件账户"), account, -1)) return;
    FAccounts.push_back(std::move(account));
    ShowAccounts(static_cast<int>(FAccounts.size()) - 1);
    Save();
}

void TAccountsGroup::cb_accountEditClick() {
    const int index = Selected();
    if (index < 0) return ShowMessageBox(this, QStringLiteral("请先在表中选择要编辑的账户。"));
    // The dialog works on a copy, which leaves the list untouched on Cancel and gives the
    // comparison below something to compare with.
    TSenderAccount account = FAccounts[static_cast<size_t>(index)];
    if (!EditInDialog(QStringLiteral("编辑发件账户"), account, index)) return;
    // Nothing changed, nothing written: the store keeps its bytes.
    if (account == FAccounts[static_cast<size_t>(index)]) return;
    FAccounts[static_cast<size_t>(index)] = std::move(account);
    ShowAccounts(index);
    Save();
}

// A copy starts the dialog from the chosen account under a name of its own; OK adds it below.
void TAccountsGroup::cb_accountCopyClick() {
    const int index = Selected();
    if (index < 0) return ShowMessageBox(this, QStringLiteral("请先在表中选择要复制的账户。"));
    TSenderAccount account = FAccounts[static_cast<size_t>(index)];
    const std::vector<std::string> names = NamesBut(-1);
    // The suffix goes through the code page conversion, so base is in the same bytes as the stored
    // names it is compared with.
    const std::string base = account.Name + CodePage::FromQString(QStringLiteral(" 副本"));
    account.Name = base;
    // Counts up from 2 until the name is free: with "A 副本" taken the copy becomes "A 副本2", and
    // with that taken too, "A 副本3".
    for (int n = 2; std::find(names.begin(), names.end(), account.Name) != names.end(); ++n)
        account.Name = base + std::to_string(n);
    if (!EditInDialog(QStringLiteral("复制发件账户"), account, -1)) return;
    // Placed right after its original: a copy of row 1 becomes row 2 and the later rows move down
    // by one.
    FAccounts.insert(FAccounts.begin() + index + 1, std::move(account));
    ShowAccounts(index + 1);
    Save();
}

void TAccountsGroup::cb_accountDelClick() {
    const int index = Selected();
    if (index < 0) return ShowMessageBox(this, QStringLiteral("请先在表中选择要删除的账户。"));
    const QString name = Text(FAccounts[static_cast<size_t>(index)].Name);
    if (!AskYesNo(this, QStringLiteral("确定要删除发件账户“%1”吗？").arg(name))) return;
    FAccounts.erase(FAccounts.begin() + index);
    // Selects the account that moved up into the gap, or the new last one: deleting index 2 of
    // three gives min(2, 1) = 1. Deleting the only account gives min(0, -1) = -1, no selection.
    ShowAccounts(std::min(index, static_cast<int>(FAccounts.size()) - 1));
    Save();
}

void TAccountsGroup::cb_accountTestClick() {
    // The event loop runs during a test, so this handler could be entered again before the first
    // call returns; only one test runs at a time.
    if (Testing()) return;
    const int index = Selected();
    if (index < 0) return ShowMessageBox(this, QStringLiteral("请先在表中选择要测试的账户。"));
    // A copy, not a reference: the table stays usable during the test, and an edit or deletion
    // could move or destroy the list's element.
    const TSenderAccount account = FAccounts[static_cast<size_t>(index)];
    lbl_accountTest->setText(QStringLiteral("正在连接 %1 …").arg(Text(account.Server)));
    cb_accountTest->setEnabled(false);
    // Must be reset before the test starts, since AbortTest() may set it at any wait and it is
    // read after the test returns.
    FTestAborted = false;
    const QString result = TestAccount(account);
    cb_accountTest->setEnabled(true);
    lbl_accountTest->setText(result);
    // A test ended because the window closes has nobody left to tell.
    if (!FTestAborted) ShowMessageBox(this, result);
}

void TAccountsGroup::AbortTest() {
    // Null while no test runs, so a call at any other time does nothing. The flag is set before
    // Abort(), so it already stands when the handler goes on.
    if (!FTestClient) return;
    FTestAborted = true;
    FTestClient->Abort();
}

// Connects as a send would (the same client, the same protection and certificate check, the
// account's trusted fingerprint, the window's time-out), logs in, and says goodbye with QUIT.
// The waits run the event loop, so the window stays live and closing it ends the test.
QString TAccountsGroup::TestAccount(const TSenderAccount& account) {
    TNMSMTP client;
    client.Host = account.Server;
    client.Port = account.Port;
    client.Security = account.Security == TAccountSecurity::StartTls ? secStartTls
                      : account.Security == TAccountSecurity::Ssl    ? secImplicitTls
                                                                      : secNone;
    client.CertPin = account.CertPin;
    bool ok = false;
    // Read as 64 bits so that a value too large for int32_t is recognised and not cut. "90000" is
    // used as it stands; an empty text, "abc", "0", "-5" or anything above INT32_MAX gives
    // kTestTimeOutMs.
    const long long timeOut = QString::fromStdString(FWindow.EditText(TSendEdit::sle_timeout)).trimmed().toLongLong(&ok);
    client.TimeOut = ok && timeOut > 0 && timeOut <= INT32_MAX ? static_cast<int32_t>(timeOut) : kTestTimeOutMs;
    const QString server = Text(account.Server);
    // Swallows what Disconnect() throws because it is also called inside the catch blocks below,
    // where a second exception would leave this function and lose the result already found.
    const auto close = [&client] {
        try {
            if (client.Connected) client.Disconnect();
        } catch (const std::exception&) {
            // Closed all the same; what the test found is already known.
        }
    };
    // Set before Connect(), so that AbortTest() can reach the client from the first wait on. clear
    // is declared after client and so destroyed before it: the pointer is null again before the
    // client goes, on every way out.
    FTestClient = &client;
    struct TClear {
        TNMSMTP*& Client;
        ~TClear() { Client = nullptr; }
    } clear{FTestClient};
    try {
        client.Connect();
        if (account.User.empty()) {
            // Called directly, not through close(), so an error while disconnecting reaches the
            // handlers below and becomes the test's result.
            client.Disconnect();
            return QStringLiteral("连接成功：%1 已应答（账户未设用户，未登录）").arg(server);
        }
        client.LogIn(account.User, account.Password);
        // Logged in is what the test asks; a QUIT answered oddly changes nothing of that.
        close();
        return QStringLiteral("连接成功：已登录 %1").arg(server);
    } catch (const ELoginRefused& e) {
        // Handlers are tried from top to bottom, so the specific errors must stay above
        // std::exception, which would otherwise take those derived from it and give only the
        // general message.
        close();
        return QStringLiteral("%1 拒绝登录：%2").arg(server, Text(e.Reply.Text()));
    } catch (const EReplyRefused& e) {
        close();
        return QStringLiteral("%1 拒绝了连接：%2").arg(server, Text(e.Reply.Text()));
    } catch (const ECertificateError& e) {
        close();
        return QStringLiteral("%1 的证书被拒绝：%2").arg(server, Text(e.what()));
    } catch (const ETlsError& e) {
        close();
        return QStringLiteral("与 %1 的加密连接失败：%2").arg(server, Text(e.what()));
    } catch (const ETimeoutError&) {
        close();
        return QStringLiteral("无法连接 %1 端口 %2：等待服务器应答超时").arg(server).arg(account.Port);
    } catch (const EAbortError&) {
        close();
        return QStringLiteral("测试连接已取消");
    } catch (const std::exception& e) {
        close();
        return QStringLiteral("无法连接 %1 端口 %2：%3").arg(server).arg(account.Port).arg(Text(DescribeFailure(e).Detail));
    }
}
