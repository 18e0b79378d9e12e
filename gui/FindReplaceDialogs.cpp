/*
 * Builds the find dialog and extends it into the replace dialog, leaving the searching itself to
 * the callbacks OnFind and OnReplace. The base constructor lays out the fields and the button
 * column and keeps both layouts, so that the derived constructor can add to them afterwards. Each
 * change of the search text goes through the virtual UpdateButtons, which enables the commands. A
 * click then calls the callback, if one is set, and the dialog stays open.
 */
#include "gui/FindReplaceDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Push buttons in a QDialog are auto-default, so the focused one would take Enter for itself.
// Turning that off leaves Enter to the one button made the default.
QPushButton* NewCommand(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewTextEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Room for a typical search text without making the dialog a banner.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 28);
    return edit;
}

// The buddy makes the caption's Alt key move the focus to the edit, so the edit has to be created
// before its label.
QLabel* NewFieldLabel(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// ---- Find -------------------------------------------------------------------------------------

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindDialog1"));
    setWindowTitle(QStringLiteral("查找"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);

    FindEdit = NewTextEdit(this, "FindEdit");
    WholeWordBox = new QCheckBox(QStringLiteral("全字匹配(&W)"), this);
    WholeWordBox->setObjectName(QStringLiteral("WholeWordBox"));
    MatchCaseBox = new QCheckBox(QStringLiteral("区分大小写(&C)"), this);
    MatchCaseBox->setObjectName(QStringLiteral("MatchCaseBox"));
    FindNextButton = NewCommand(this, "FindNextButton", QStringLiteral("查找下一个(&F)"));
    // Enter in the search text finds the next match, as in every find dialog.
    FindNextButton->setDefault(true);
    CancelButton = NewCommand(this, "CancelButton", QStringLiteral("取消"));

    // Only row 0 is filled here; the replace dialog relies on row 1 being free.
    FFields = new QGridLayout;
    FFields->setHorizontalSpacing(6);
    FFields->setVerticalSpacing(8);
    FFields->addWidget(NewFieldLabel(this, QStringLiteral("查找内容(&N):"), FindEdit), 0, 0);
    FFields->addWidget(FindEdit, 0, 1);

    auto* options = new QVBoxLayout;
    options->setSpacing(4);
    options->addWidget(WholeWordBox);
    options->addWidget(MatchCaseBox);
    auto* left = new QVBoxLayout;
    left->addLayout(FFields);
    left->addSpacing(6);
    left->addLayout(options);
    left->addStretch(1);

    FButtons = new QVBoxLayout;
    FButtons->setSpacing(6);
    FButtons->addWidget(FindNextButton);
    FButtons->addWidget(CancelButton);
    FButtons->addStretch(1);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(10, 10, 10, 10);
    columns->setSpacing(12);
    columns->addLayout(left, 1);
    columns->addLayout(FButtons);
    // The dialog keeps to its layout's size hint, so it grows by itself when the derived
    // constructor adds a row and buttons, and the user can't resize it.
    columns->setSizeConstraint(QLayout::SetFixedSize);

    connect(FindEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(FindNextButton, &QPushButton::clicked, this, [this] {
        if (OnFind) OnFind();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // During this constructor the call reaches TFindDialog's own version, even when a
    // TReplaceDialog is being built; that class calls UpdateButtons again once its buttons exist.
    UpdateButtons();
}

QString TFindDialog::FindText() const {
    return FindEdit->text();
}

void TFindDialog::SetFindText(const QString& text) {
    FindEdit->setText(text);
}

TFindOptions TFindDialog::Options() const {
    TFindOptions options;
    options.MatchCase = MatchCaseBox->isChecked();
    options.WholeWord = WholeWordBox->isChecked();
    return options;
}

// A dialog already open isn't moved by show, hence raise and activateWindow, which need a visible
// window and so come after it. The focus is set explicitly because it may have been left on a
// button or check box.
void TFindDialog::Execute() {
    show();
    raise();
    activateWindow();
    FindEdit->setFocus(Qt::OtherFocusReason);
    FindEdit->selectAll();
}

// Only an empty text disables the button; a single space can be searched for.
void TFindDialog::UpdateButtons() {
    FindNextButton->setEnabled(!FindEdit->text().isEmpty());
}

// ---- Replace ----------------------------------------------------------------------------------

TReplaceDialog::TReplaceDialog(QWidget* parent) : TFindDialog(parent) {
    setObjectName(QStringLiteral("ReplaceDialog1"));
    setWindowTitle(QStringLiteral("替换"));

    ReplaceEdit = NewTextEdit(this, "ReplaceEdit");
    FFields->addWidget(NewFieldLabel(this, QStringLiteral("替换为(&P):"), ReplaceEdit), 1, 0);
    FFields->addWidget(ReplaceEdit, 1, 1);
    // Tab follows the order of creation, which would put this edit after all the base's controls.
    setTabOrder(FindEdit, ReplaceEdit);

    ReplaceButton = NewCommand(this, "ReplaceButton", QStringLiteral("替换(&R)"));
    ReplaceAllButton = NewCommand(this, "ReplaceAllButton", QStringLiteral("全部替换(&A)"));
    // The column holds find next at 0, cancel at 1 and the stretch at 2. The first insertion moves
    // cancel to 2, the second to 3, so the order becomes find next, replace, replace all, cancel.
    FButtons->insertWidget(1, ReplaceButton);
    FButtons->insertWidget(2, ReplaceAllButton);

    connect(ReplaceButton, &QPushButton::clicked, this, [this] {
        if (OnReplace) OnReplace(false);
    });
    connect(ReplaceAllButton, &QPushButton::clicked, this, [this] {
        if (OnReplace) OnReplace(true);
    });
    UpdateButtons();
}

QString TReplaceDialog::ReplaceText() const {
    return ReplaceEdit->text();
}

void TReplaceDialog::SetReplaceText(const QString& text) {
    ReplaceEdit->setText(text);
}

// The replacement text plays no part here: leaving it empty is allowed, which replaces a match
// with nothing.
void TReplaceDialog::UpdateButtons() {
    TFindDialog::UpdateButtons();
    // UpdateButtons runs from the base's constructor before these exist.
    const bool any = !FindEdit->text().isEmpty();
    if (ReplaceButton) ReplaceButton->setEnabled(any);
    if (ReplaceAllButton) ReplaceAllButton->setEnabled(any);
}
