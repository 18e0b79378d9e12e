/*
 * Turns a chooser's filter and starting name into a call of the current IFileDialogs and stores
 * the answer. Execute passes Filter through QtNameFilter, asks the object FileDialogs() returns
 * and overwrites FileName only when a path came back. The pointer Installed is read on each
 * Execute, so a change made by SetFileDialogs counts from the next call.
 */
#include "gui/FileDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace {

// Qt's file dialogs. The description already lists its patterns, so the dialog shows it alone.
class TQtFileDialogs : public IFileDialogs {
public:
    std::optional<QString> GetOpenFileName(QWidget* parent, const QString& nameFilters,
                                           const QString& fileName) override {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), fileName, nameFilters,
                                                          nullptr, QFileDialog::HideNameFilterDetails);
        // Qt reports Cancel as an empty string; here and in the two methods below it becomes
        // nullopt.
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    std::optional<QString> GetSaveFileName(QWidget* parent, const QString& nameFilters,
                                           const QString& fileName, bool confirmOverwrite) override {
        QFileDialog::Options options = QFileDialog::HideNameFilterDetails;
        // Qt asks before overwriting by default, so the option is needed only to turn the question
        // off.
        if (!confirmOverwrite) options |= QFileDialog::DontConfirmOverwrite;
        const QString path =
            QFileDialog::getSaveFileName(parent, QString(), fileName, nameFilters, nullptr, options);
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
    std::optional<QString> GetExistingDirectory(QWidget* parent, const QString& caption,
                                                const QString& folder) override {
        const QString path = QFileDialog::getExistingDirectory(parent, caption, folder);
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
};

IFileDialogs* Installed = nullptr;

} // namespace

IFileDialogs& FileDialogs() {
    static TQtFileDialogs qtDialogs;
    return Installed ? *Installed : qtDialogs;
}

void SetFileDialogs(IFileDialogs* dialogs) {
    Installed = dialogs;
}

// Takes the parts two at a time: "A|*.a;*.b|B|*.c" splits into four and gives "A (*.a *.b);;B
// (*.c)". A last description without patterns is dropped, and an empty filter, being a single
// part, gives an empty result.
QString QtNameFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

bool TOpenDialog::Execute() {
    const auto path = FileDialogs().GetOpenFileName(FOwner, QtNameFilter(Filter), FileName);
    if (!path) return false;
    FileName = *path;
    return true;
}

bool TSaveDialog::Execute() {
    const auto path =
        FileDialogs().GetSaveFileName(FOwner, QtNameFilter(Filter), FileName, OverwritePrompt);
    if (!path) return false;
    FileName = *path;
    return true;
}

std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
