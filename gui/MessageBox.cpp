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
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

IMessageBoxes* Installed = nullptr;

} // namespace

IMessageBoxes& MessageBoxes() {
    static TQtMessageBoxes qtBoxes;
    return Installed ? *Installed : qtBoxes;
}

void SetMessageBoxes(IMessageBoxes* boxes) {
    Installed = boxes;
}

void ShowMessageBox(QWidget* parent, const QString& text) {
    MessageBoxes().ShowMessage(parent, QString::fromUtf16(ApplicationTitle), text);
}

bool AskYesNo(QWidget* parent, const QString& text) {
    return MessageBoxes().AskYesNo(parent, QString::fromUtf16(ApplicationTitle), text);
}

void InstallExceptionDisplay() {
    // Exception messages are byte strings in the system code page, like every text of the core.
    SetExceptionDisplay([](const std::exception& e) {
        ShowMessageBox(QApplication::activeWindow(), CodePage::ToQString(e.what()));
    });
}
