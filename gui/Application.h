#pragma once
// The application object. Every event the program handles passes through notify, so this is the
// one place where an exception that a handler let escape is caught and shown by the standard
// exception display; it never unwinds through Qt's event dispatch.

#include <QApplication>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
