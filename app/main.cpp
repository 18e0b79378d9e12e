// Start-up. Until the main window lands this shows a plain window with the program's title.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvane");
    QLabel window(QStringLiteral("Orvane"));
    window.setWindowTitle("Orvane");
    window.resize(713, 574);
    window.show();
    return QApplication::exec();
}
