// Start-up: the application titled "Orvane", the main window, one hidden frame window, and the
// event loop. Anything that escapes is shown by the standard exception display.
#include "gui/Application.h"
#include "gui/MessageBox.h"
#include "gui/mainmail.h"
#include "platform/Exceptions.h"

#include <QIcon>

#include <memory>

namespace {

// The icon the program carries inside, at the sizes a window system asks for.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/orvane/icons/orvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(ApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromUtf16(ApplicationTitle));
    QApplication::setDesktopFileName(QStringLiteral("orvane"));
    QApplication::setWindowIcon(ProgramIcon());
    InstallExceptionDisplay();
    try {
        // The first frame window created is the main window: closing it ends the program.
        auto FormMain = std::make_unique<TFormMain>();
        auto NeoForm = std::make_unique<TNeoForm>();
        FormMain->show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        ShowException(e);
        return 1;
    }
}
