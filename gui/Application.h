#pragma once
// The application object. Every event the program handles passes through notify, so this is the
// one place where an exception that a handler let escape is caught and shown by the standard
// exception display; it never unwinds through Qt's event dispatch. It also puts Qt's own texts
// (file choosers, message-box buttons) into Chinese, like the rest of the program.

#include <QApplication>

#include <memory>

class QTranslator;

// Qt's own texts in Chinese (zh_CN), whatever the locale: the program's texts are Chinese, and a
// dialog in another language beside them would be out of place. Nothing when the translation is
// not installed; the dialogs then stay in English.
std::unique_ptr<QTranslator> LoadQtTranslation();

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::unique_ptr<QTranslator> FQtTexts;
};
