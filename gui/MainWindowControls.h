#pragma once
// The controls both tabs of the main window are made of, made alike: each named by its design
// name (also its object name), a label that knows its edit, a chooser button that never takes
// the focus, and label columns lined up across groups.

#include <QString>

#include <initializer_list>

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {});
QLabel* NewLabel(QWidget* parent, const QString& caption, QWidget* buddy);
QGroupBox* NewGroup(QWidget* parent, const char* name, const QString& title);
// A picture button beside an edit: opens a file chooser. Like the framework's speed buttons it
// never takes the input focus.
QToolButton* NewPictureButton(QWidget* parent, const char* name);
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption);
// The widest label in the first column of a grid.
int LabelColumnWidth(const QGridLayout* grid);
// Groups stacked in one column show their edits at one left edge.
void AlignLabelColumns(std::initializer_list<QGroupBox*> groups);
// Short numbers need no wide edit, even in a maximised window.
void KeepNarrow(QLineEdit* edit);
