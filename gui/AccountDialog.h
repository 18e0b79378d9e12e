#pragma once
// The dialog that adds or edits one sender account: every field of it, the password hidden as
// the settings tab hides the single server's. OK keeps the dialog open with a message while an
// input is wrong, so nothing half-checked reaches the accounts.

#include "core/SenderAccount.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStyle;

class TAccountDialog : public QDialog {
    Q_OBJECT
public:
    // others: the names of the other accounts, which this one must not take.
    TAccountDialog(QWidget* parent, const QString& title, const TSenderAccount& account,
                   std::vector<std::string> others, QStyle* passwordStyle);

    // The account as the fields give it, or nothing with problem set to why it cannot be.
    std::optional<TSenderAccount> Account(QString& problem) const;

    QLineEdit* sle_name;
    QLineEdit* sle_server;
    QLineEdit* sle_port;
    QComboBox* cmb_security;
    QLineEdit* sle_certpin;
    QLineEdit* sle_user;
    QLineEdit* sle_passwd;
    QLineEdit* sle_sendername;
    QLineEdit* sle_from;
    QLineEdit* sle_perminute;
    QLineEdit* sle_perhour;
    QLineEdit* sle_perday;
    QLineEdit* sle_perconnection;
    QCheckBox* chk_enabled;

    void accept() override;

private:
    // 加密方式 chosen: the port follows it unless the user typed one of their own.
    void SecurityChosen(int index);

    TSenderAccount FAccount; // what the dialog opened with: values it has no field for stay
    std::vector<std::string> FOthers;
};
