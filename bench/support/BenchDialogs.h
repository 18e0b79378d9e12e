#pragma once
// File dialogs and message boxes for the workspace benchmarks: a file dialog answers at once with
// Path, a message box is counted and its text printed. Header-only.

#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"
#include "platform/CodePage.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

class TBenchDialogs : public IFileDialogs, public IMessageBoxes {
public:
    QString Path;
    int Messages = 0;
    std::optional<QString> GetOpenFileName(QWidget*, const QString&, const QString&) override { return Path; }
    std::optional<QString> GetSaveFileName(QWidget*, const QString&, const QString&, bool) override {
        return Path;
    }
    std::optional<QString> GetExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    void ShowMessage(QWidget*, const QString&, const QString& text) override {
        ++Messages;
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    }
};

// What a workspace benchmark runs in: offscreen unless told otherwise, settings in a folder of its
// own (Dir), UTF-8 as the code page, exceptions shown as the program shows them, and Dialogs in
// place of the real dialogs for as long as it lives.
class TBenchApplication {
public:
    TBenchApplication(int& argc, char** argv) : FApplication((Prepare(Dir), argc), argv) {
        CodePage::Set("UTF-8");
        InstallExceptionDisplay();
        SetFileDialogs(&Dialogs);
        SetMessageBoxes(&Dialogs);
    }
    ~TBenchApplication() {
        SetMessageBoxes(nullptr);
        SetFileDialogs(nullptr);
    }
    TBenchApplication(const TBenchApplication&) = delete;
    TBenchApplication& operator=(const TBenchApplication&) = delete;

    QTemporaryDir Dir;
    TBenchDialogs Dialogs;

private:
    static void Prepare(const QTemporaryDir& dir) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    }
    QApplication FApplication;
};
