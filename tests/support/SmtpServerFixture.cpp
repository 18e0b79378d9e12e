/*
 * Runs a Python SMTP server as a child process and talks to it through its arguments, its output
 * and a temporary directory. The constructor waits for the line that gives the port; if none
 * comes, the port stays 0 and Started() is false. Accepted messages are then read from numbered
 * files in the directory, which works even after the server has been killed.
 */
#include "SmtpServerFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<size_t>(all.size()));
}

} // namespace

SmtpServerFixture::SmtpServerFixture(const std::string& user, const std::string& password,
                                     const std::vector<std::pair<std::string, std::string>>& refusals,
                                     const FixtureTls& tls, const QStringList& extraArgs) {
    QStringList args{QStringLiteral(ORVANE_SOURCE_DIR "/tests/support/smtp_server.py"), "--dir", FDir.path()};
    if (!user.empty()) args << "--user" << QString::fromStdString(user) << "--password" << QString::fromStdString(password);
    for (const auto& [rcpt, reply] : refusals) args << "--refuse" << QString::fromStdString(rcpt + "=" + reply);
    if (tls.Mode != FixtureTls::None)
        args << "--tls" << (tls.Mode == FixtureTls::StartTls ? "starttls" : "implicit") << "--cert"
             << QString::fromStdString(tls.CertificateFile) << "--key" << QString::fromStdString(tls.KeyFile);
    args << extraArgs;
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start("/usr/bin/python3", args);
    if (!FProcess.waitForStarted(10000)) return;
    // One deadline covers all the reads, as the line may come in pieces. If the process ends
    // early, the wait fails and the loop stops.
    QDeadlineTimer deadline(15000);
    QByteArray line;
    while (!deadline.hasExpired() && !line.endsWith('\n')) {
        if (!FProcess.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
        line += FProcess.readLine();
    }
    // "PORT 2525\n" gives 2525.
    if (line.startsWith("PORT ")) FPort = line.mid(5).trimmed().toInt();
}

SmtpServerFixture::~SmtpServerFixture() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.closeWriteChannel();
        // The server gets 3 seconds to end by itself after its input closes, then it is killed.
        if (!FProcess.waitForFinished(3000)) {
            FProcess.kill();
            FProcess.waitForFinished(3000);
        }
    }
}

void SmtpServerFixture::Kill() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.kill();
    FProcess.waitForFinished(5000);
}

std::vector<ReceivedMessage> SmtpServerFixture::Messages() const {
    std::vector<ReceivedMessage> out;
    for (int n = 1;; ++n) {
        const QString base = FDir.path() + QString::asprintf("/%04d", n);
        // Numbers start at 0001, and the first one without a .from file ends the list.
        if (!QFile::exists(base + ".from")) break;
        ReceivedMessage m;
        m.MailFrom = ReadFile(base + ".from");
        m.MailOptions = ReadFile(base + ".opts");
        const std::string rcpt = ReadFile(base + ".rcpt");
        size_t start = 0;
        while (start < rcpt.size()) {
            const size_t end = rcpt.find('\n', start);
            // Without a final LF, end is npos and substr takes the rest: "a\nb" and "a\nb\n" both
            // give two recipients.
            m.RcptTo.push_back(rcpt.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        m.Content = ReadFile(base + ".eml");
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<ReceivedMessage> SmtpServerFixture::WaitForMessages(size_t count, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        auto messages = Messages();
        // After a timeout the result may hold fewer than count messages, so callers must check its
        // size.
        if (messages.size() >= count || deadline.hasExpired()) return messages;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when nothing is pending; the sleep keeps the loop from
        // rereading the files without a break.
        QThread::msleep(20);
    }
}
