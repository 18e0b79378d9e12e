#include "tests/support/TestHelpers.h"

#include <QProcess>

std::string RunPython(const std::string& script, const std::string& input, const std::string& args) {
    QProcess py;
    QStringList argv{"-c", QString::fromStdString(script)};
    if (!args.empty()) argv << QString::fromStdString(args);
    py.start("/usr/bin/python3", argv);
    if (!py.waitForStarted(10000)) return "<python did not start>";
    py.write(input.data(), static_cast<qint64>(input.size()));
    py.closeWriteChannel();
    if (!py.waitForFinished(60000)) {
        py.kill();
        py.waitForFinished(5000);
        return "<python timed out>";
    }
    const QByteArray out = py.readAllStandardOutput() + py.readAllStandardError();
    return out.toStdString();
}
