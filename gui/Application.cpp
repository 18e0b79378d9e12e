/*
 * Keeps one translator installed for the life of the application object, and reports an event
 * whose handler threw as not handled, so the event loop goes on with the next one.
 */
#include "gui/Application.h"

#include "platform/Exceptions.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

std::unique_ptr<QTranslator> LoadQtTranslation() {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    return translator;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    FQtTexts = LoadQtTranslation();
    if (FQtTexts) installTranslator(FQtTexts.get());
}

// Members are destroyed after this body, so the translator is taken out while both it and the
// application still exist.
TApplication::~TApplication() {
    if (FQtTexts) removeTranslator(FQtTexts.get());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
    return false;
}
