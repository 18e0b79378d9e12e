#pragma once
// File dialogs and message boxes for the workspace benchmarks: a file dialog answers at once with
// Path, a message box is counted and its text printed. Header-only.

#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"

#include <QString>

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
