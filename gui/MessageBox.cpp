/*
 * Sends message boxes and yes/no questions through one replaceable pointer, with Qt's modal boxes
 * as the fallback. The free functions add the caption and look the pointer up at each call, so a
 * replacement takes effect from the next box on. Exception messages take the same path once the
 * display is installed.
 */
#include "gui/MessageBox.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class TQtMessageBoxes : public IMessageBoxes {
public:
    void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override {
        return Ask(parent, caption, text, QMessageBox::No);
    }
    bool AskYesNoDefaultYes(QWidget* parent, const QString& caption, const QString& text) override {
        return Ask(parent, caption, text, QMessageBox::Yes);
    }

private:
    static bool Ask(QWidget* parent, const QString& caption, const QString& text,
                    QMessageBox::StandardButton byDefault) {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.setDefaultButton(byDefault);
        // Escape or closing the box counts as No, even when Yes is the default button, because Qt
        // takes the No button as the escape button here.
        return box.exec() == QMessageBox::Yes;
    }
};

// Not owned: nothing here deletes it, and null stands for Qt's own boxes.
IMessageBoxes* Installed = nullptr;

} // namespace

IMessageBoxes& QtMessageBoxes() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid while other boxes are installed and removed.
    static TQtMessageBoxes qtBoxes;
    return qtBoxes;
}

IMessageBoxes& MessageBoxes() {
    return Installed ? *Installed : QtMessageBoxes();
}

void SetMessageBoxes(IMessageBoxes* boxes) {
    Installed = boxes;
}

void ShowMessageBox(QWidget* parent, const QString& text) {
    MessageBoxes().ShowMessage(parent, QString::fromUtf16(ApplicationTitle), text);
}

bool AskYesNo(QWidget* parent, const QString& text, bool yesIsDefault) {
    const QString caption = QString::fromUtf16(ApplicationTitle);
    return yesIsDefault ? MessageBoxes().AskYesNoDefaultYes(parent, caption, text)
                        : MessageBoxes().AskYesNo(parent, caption, text);
}

void InstallExceptionDisplay() {
    // Exception messages are byte strings in the system code page, like every text of the core.
    SetExceptionDisplay([](const std::exception& e) {
        // The active window is looked up when the exception is shown, not at installation; it is
        // null when no window of the program is active, and the box then has no parent.
        ShowMessageBox(QApplication::activeWindow(), CodePage::ToQString(e.what()));
    });
}
