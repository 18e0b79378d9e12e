#pragma once
// The settings tab's group "发件账户": the table of sender accounts with add, edit, copy and
// remove, each change written to the store as soon as it is made, and "测试连接", which connects
// to the chosen account's server, logs in and says in words how it went.

#include "core/SenderAccount.h"

#include <QGroupBox>
#include <QString>

#include <vector>

class ISendWindow;
class QLabel;
class QPushButton;
class QStyle;
class QTableWidget;
class QTableWidgetItem;
class TNMSMTP;

class TAccountsGroup : public QGroupBox {
    Q_OBJECT
public:
    // The test trusts the certificate the account pins and takes the time-out from the window's
    // settings, as the send does; passwordStyle draws the dialog's password edit.
    TAccountsGroup(QWidget* parent, ISendWindow& window, QStyle* passwordStyle);
    ~TAccountsGroup() override;

    // Shows the stored accounts (the single server of older versions, where none were stored).
    // Returns why they could not be read, the group then closed to edits; empty when they were.
    QString ReadAccounts();
    const std::vector<TSenderAccount>& Accounts() const { return FAccounts; }

    // The table's columns, in order.
    enum TColumn {
        colName, colServer, colPort, colSecurity, colUser, colSender, colPerMinute, colPerHour, colPerDay,
        colPerConnection, colEnabled, ColumnCount
    };

    QTableWidget* lv_accounts;
    QPushButton* cb_accountAdd;
    QPushButton* cb_accountEdit;
    QPushButton* cb_accountCopy;
    QPushButton* cb_accountDel;
    QPushButton* cb_accountTest;
    // The last test's result, as it was said.
    QLabel* lbl_accountTest;

    void cb_accountAddClick();
    void cb_accountEditClick();
    void cb_accountCopyClick();
    void cb_accountDelClick();
    void cb_accountTestClick();

    bool Testing() const { return FTestClient != nullptr; }
    // Ends a test under way at once (the window closes).
    void AbortTest();

signals:
    // The accounts were written to the store: from now on the send goes through them.
    void Stored();

private:
    void ShowAccounts(int current);
    void EnabledClicked(QTableWidgetItem* item);
    // Opens the dialog on account; true when the user gave a valid account and OK.
    bool EditInDialog(const QString& title, TSenderAccount& account, int skip);
    // Writes the accounts to the store and says what went wrong, if anything did.
    void Save();
    int Selected() const;
    std::vector<std::string> NamesBut(int index) const;
    QString TestAccount(const TSenderAccount& account);

    ISendWindow& FWindow;
    QStyle* FPasswordStyle;
    std::vector<TSenderAccount> FAccounts;
    TNMSMTP* FTestClient = nullptr;
    bool FTestAborted = false;
    bool FShowing = false;
};
