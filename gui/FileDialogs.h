#pragma once
// The open and save dialogs the window shares between its choosers. The choosers never show a
// dialog themselves: they ask the installed IFileDialogs, which is Qt's file dialog in the
// program and a list of prepared answers in tests, so no test waits on a modal dialog.

#include <QString>

#include <optional>
#include <string>

class QWidget;

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen path, or nothing on Cancel. nameFilters are Qt name filters separated by ";;";
    // fileName is the name the dialog starts with (the last one chosen, or empty).
    virtual std::optional<QString> GetOpenFileName(QWidget* parent, const QString& nameFilters,
                                                   const QString& fileName) = 0;
    virtual std::optional<QString> GetSaveFileName(QWidget* parent, const QString& nameFilters,
                                                   const QString& fileName,
                                                   bool confirmOverwrite) = 0;
    // A folder chosen, or nothing on Cancel; the dialog starts in folder.
    virtual std::optional<QString> GetExistingDirectory(QWidget* parent, const QString& caption,
                                                        const QString& folder) = 0;
};

// The installed dialogs; Qt's own until SetFileDialogs installs others.
IFileDialogs& FileDialogs();
// Installs dialogs that the caller keeps alive; nullptr goes back to Qt's own.
void SetFileDialogs(IFileDialogs* dialogs);

// A filter of "description|patterns" pairs, patterns separated by ";", as Qt name filters:
// "文本(*.txt;*.log)|*.txt;*.log" becomes "文本(*.txt;*.log) (*.txt *.log)".
QString QtNameFilter(const QString& filter);

// A path from a dialog or an edit as the file system's bytes, as the core takes file names.
std::string PathBytes(const QString& path);

// The window's shared open dialog: each chooser sets Filter and calls Execute. FileName keeps
// the last choice, as the dialog then starts there again.
class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner) : FOwner(owner) {}
    QString Filter;
    QString FileName;
    // True on OK, with FileName holding the chosen path; Cancel leaves FileName alone.
    bool Execute();

private:
    QWidget* FOwner;
};

// The window's shared save dialog: asks before overwriting an existing file.
class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner) : FOwner(owner) {}
    QString Filter;
    QString FileName;
    bool OverwritePrompt = true;
    bool Execute();

private:
    QWidget* FOwner;
};
