#pragma once
// The workspace's find and replace dialogs. Both are modeless: they stay open while the user
// works in the text, and closing only hides them, so their texts and options are still there
// the next time they are shown. They search downwards only; the direction choice is not offered.

#include "core/TextSearch.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(QWidget* parent);

    QString FindText() const;
    void SetFindText(const QString& text);
    // Match case and whole word as the user set them.
    TFindOptions Options() const;

    // Shows the dialog without blocking, or brings it to the front when it is already open,
    // with the search text selected for typing over.
    void Execute();

    // Find next was chosen.
    std::function<void()> OnFind;

    QLineEdit* FindEdit;
    QCheckBox* WholeWordBox;
    QCheckBox* MatchCaseBox;
    QPushButton* FindNextButton;
    QPushButton* CancelButton;

protected:
    // The replace dialog puts its own rows and buttons between the search text and the options,
    // and between find next and cancel.
    QGridLayout* FFields;
    QVBoxLayout* FButtons;
    // The command buttons work only with something to search for.
    virtual void UpdateButtons();
};

class TReplaceDialog : public TFindDialog {
    Q_OBJECT
public:
    explicit TReplaceDialog(QWidget* parent);

    QString ReplaceText() const;
    void SetReplaceText(const QString& text);

    // Replace (all false) or replace all (all true) was chosen.
    std::function<void(bool all)> OnReplace;

    QLineEdit* ReplaceEdit = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;

protected:
    void UpdateButtons() override;
};
