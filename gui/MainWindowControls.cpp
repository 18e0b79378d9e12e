/*
 * Makes the line edits, labels, group boxes and buttons of a window, each with a parent that owns
 * it and an object name, and evens out the label columns of grids. A label takes its object name
 * from its buddy, so the buddy has to be made and named first. Alignment measures the labels' size
 * hints as they are at the call, so it belongs after the grids are filled.
 */
#include "gui/MainWindowControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QLabel* NewLabel(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    // For a buddy named sle_to the label becomes Label_sle_to.
    label->setObjectName(QStringLiteral("Label_") + buddy->objectName());
    label->setBuddy(buddy);
    return label;
}

QGroupBox* NewGroup(QWidget* parent, const char* name, const QString& title) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    return group;
}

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

int LabelColumnWidth(const QGridLayout* grid) {
    int width = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        // An empty cell gives null and a spacer has no widget; both are passed over, so a column
        // without widgets measures 0.
        if (const QLayoutItem* item = grid->itemAtPosition(row, 0); item && item->widget())
            width = std::max(width, item->widget()->sizeHint().width());
    }
    return width;
}

void AlignLabelColumns(std::initializer_list<QGroupBox*> groups) {
    int width = 0;
    // The widest label of all groups has to be known before any column is set, hence two passes.
    // Each group must already have a QGridLayout, as the cast does not check.
    for (const QGroupBox* group : groups)
        width = std::max(width, LabelColumnWidth(static_cast<QGridLayout*>(group->layout())));
    for (QGroupBox* group : groups)
        static_cast<QGridLayout*>(group->layout())->setColumnMinimumWidth(0, width);
}

void KeepNarrow(QLineEdit* edit) {
    // Twelve zeros in the edit's current font plus 12 pixels: a digit 8 pixels wide gives 8 * 12 +
    // 12 = 108.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12 + 12);
}
