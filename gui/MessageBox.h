#pragma once
// The program's message boxes: modal, one OK button, captioned with the application title.
// Handlers ask the installed IMessageBoxes, which is Qt's message box in the program and a
// recorder in tests, so no test waits on a modal box.

#include <QString>

class QWidget;

// The application title; every message box carries it as its caption.
inline constexpr char16_t ApplicationTitle[] = u"Orvane";

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A modal question with Yes and No; true on Yes. Boxes that cannot ask answer No, which
    // never destroys anything.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
        return false;
    }
    // The same question where Yes is the answer Enter gives: where going on is the safe choice.
    // Boxes that have no default button of their own ask AskYesNo.
    virtual bool AskYesNoDefaultYes(QWidget* parent, const QString& caption, const QString& text) {
        return AskYesNo(parent, caption, text);
    }
};

// Qt's own message boxes, whichever are installed.
IMessageBoxes& QtMessageBoxes();

// The installed message boxes; Qt's own until SetMessageBoxes installs others.
IMessageBoxes& MessageBoxes();
// Installs message boxes that the caller keeps alive; nullptr goes back to Qt's own.
void SetMessageBoxes(IMessageBoxes* boxes);

// A modal box with the text and an OK button, captioned with the application title.
void ShowMessageBox(QWidget* parent, const QString& text);

// A modal question with Yes and No, captioned with the application title; true on Yes. Enter
// answers No, unless yesIsDefault.
bool AskYesNo(QWidget* parent, const QString& text, bool yesIsDefault = false);

// Makes the standard exception display show the exception's message in such a box, over the
// active window.
void InstallExceptionDisplay();
