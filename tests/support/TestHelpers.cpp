/*
 * Gives tests ways to look at what the program wrote, to check it with a second program, and to
 * make its writes fail. Failures come back as values: a marker text in angle brackets, an empty
 * string or false. The time stamp check turns the system locale's date and time formats into one
 * regular expression, built on first use and kept for the process. The file size limit and its
 * signal handler belong to the whole process, so they also affect other threads while the action
 * runs.
 */
#include "tests/support/TestHelpers.h"

#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string RunPython(const std::string& script, const std::string& input, const std::string& args) {
    QProcess py;
    QStringList argv{"-c", QString::fromStdString(script)};
    if (!args.empty()) argv << QString::fromStdString(args);
    py.start("/usr/bin/python3", argv);
    if (!py.waitForStarted(10000)) return "<python did not start>";
    py.write(input.data(), static_cast<qint64>(input.size()));
    // Gives the script its end of input; one that reads to the end would otherwise wait until the
    // timeout.
    py.closeWriteChannel();
    if (!py.waitForFinished(60000)) {
        py.kill();
        py.waitForFinished(5000);
        return "<python timed out>";
    }
    // Errors follow all regular output, whatever order they were printed in. The exit code is not
    // looked at, so a failing script shows only by its text.
    const QByteArray out = py.readAllStandardOutput() + py.readAllStandardError();
    return out.toStdString();
}

namespace {

// A pattern for the texts that a Qt date or time format gives: numbers where the format has
// numbers, a word where it has names, its other characters as they stand.
QString PatternOf(const QString& format) {
    QString pattern;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') { // quoted text; '' is a quote
            // Without a closing quote, the rest of the format counts as quoted.
            const qsizetype end = format.indexOf(u'\'', i + 1);
            const QString quoted = end < 0 ? format.mid(i + 1) : format.mid(i + 1, end - i - 1);
            pattern += quoted.isEmpty() ? QStringLiteral("'") : QRegularExpression::escape(quoted);
            i = end < 0 ? format.size() : end + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        const bool ampm = (c == u'a' || c == u'A') && i + 1 < format.size() &&
                          (format[i + 1] == u'p' || format[i + 1] == u'P');
        // The two letters differ, so the run counted only the first; 2 skips the P as well.
        if (ampm) run = 2;
        if (ampm || c == u'a' || c == u'A') {
            pattern += QStringLiteral("\\S+");
        } else if (c == u't') {
            pattern += QStringLiteral("\\S+"); // the zone's abbreviation
        } else if (QStringLiteral("dMhHms").contains(c)) {
            // For example, d.MM.yyyy becomes \d{1,2}\.\d{2}\.-?\d{4}, while ddd or MMMM takes a
            // word without blanks.
            pattern += run == 1 ? QStringLiteral("\\d{1,2}") : run == 2 ? QStringLiteral("\\d{2}") : QStringLiteral("\\S+");
        } else if (c == u'y') {
            pattern += run == 2 ? QStringLiteral("\\d{2}") : QStringLiteral("-?\\d{4}");
        } else if (c == u'z') {
            pattern += run == 1 ? QStringLiteral("\\d{1,3}") : QStringLiteral("\\d{3}");
        } else {
            pattern += QRegularExpression::escape(QString(run, c));
        }
        i += run;
    }
    return pattern;
}

} // namespace

bool IsLogStamp(const std::string& line) {
    static const QRegularExpression shape = [] {
        const QLocale locale = QLocale::system();
        // Anchored, so a stamp with more text after it does not match.
        return QRegularExpression(QRegularExpression::anchoredPattern(
            PatternOf(locale.dateFormat(QLocale::ShortFormat)) + QLatin1Char(' ') +
            PatternOf(locale.timeFormat(QLocale::LongFormat))),
            QRegularExpression::UseUnicodePropertiesOption); // digits of every script
    }();
    return shape.match(CodePage::ToQString(line)).hasMatch();
}

bool WithFileSizeLimit(unsigned long limit, const std::function<void()>& action) {
    struct rlimit saved {};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
    struct rlimit small = saved;
    // Only the soft limit drops; the unchanged hard limit lets an unprivileged process raise it
    // again.
    small.rlim_cur = limit;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        std::signal(SIGXFSZ, oldHandler);
        return false;
    }
    // A destructor puts both back even when action throws.
    struct TRestore {
        rlimit Limit;
        void (*Handler)(int);
        ~TRestore() {
            ::setrlimit(RLIMIT_FSIZE, &Limit);
            std::signal(SIGXFSZ, Handler);
        }
    } restore{saved, oldHandler};
    action();
    return true;
}
