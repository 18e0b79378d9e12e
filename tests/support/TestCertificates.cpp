#include "TestCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace {

const char* const Names[] = {"trusted", "wrongname", "expired", "selfsigned", "otherself"};

bool RunOpenssl(const QString& dir, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("openssl", args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (out) *out = p.readAllStandardOutput();
    return true;
}

QStringList NewKey(const QString& key) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key};
}

} // namespace

const TestCertificates& TestCertificates::Get() {
    static const TestCertificates certificates;
    return certificates;
}

// Made at test time, once for all the test programs of a build that run within a few hours
// (each test runs in a process of its own): a fresh set goes to a temporary directory first and is
// renamed into place whole, so tests running side by side never see half a set.
TestCertificates::TestCertificates() {
    const QString shared = QStringLiteral(ORVANE_TEST_CERTIFICATES);
    auto fresh = [&shared] {
        const QFileInfo done(shared + "/done");
        return done.exists() && done.lastModified().secsTo(QDateTime::currentDateTime()) < 6 * 3600;
    };
    if (!fresh()) {
        QTemporaryDir made(shared + ".new-XXXXXX");
        made.setAutoRemove(false);
        FDir = made.path().toStdString();
        if (!made.isValid() || !Make()) return;
        QFile(made.path() + "/done").open(QIODevice::WriteOnly);
        // Another test may have put its set in place meanwhile: then that one serves.
        if (!fresh()) {
            QDir(shared).removeRecursively();
            QDir().rename(made.path(), shared);
        }
        QDir(made.path()).removeRecursively();
    }
    FDir = shared.toStdString();
    FMade = fresh();
}

std::string TestCertificates::CertificateFile(Kind kind) const { return FDir + "/" + Names[kind] + ".pem"; }
std::string TestCertificates::KeyFile(Kind kind) const { return FDir + "/" + Names[kind] + ".key"; }

bool TestCertificates::Make() {
    const QString dir = QString::fromStdString(FDir);
    QFile names(dir + "/local.ext");
    QFile other(dir + "/other.ext");
    if (!names.open(QIODevice::WriteOnly) || !other.open(QIODevice::WriteOnly)) return false;
    names.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    other.write("subjectAltName=DNS:other.example\n");
    names.close();
    other.close();
    if (!RunOpenssl(dir, QStringList{"req", "-x509"} + NewKey("ca.key") +
                             QStringList{"-out", "ca.pem", "-subj", "/CN=Throw-away Test CA", "-days", "2"}))
        return false;
    // Signed by the authority: for this machine, for another name, and one whose time is over.
    const struct {
        Kind kind;
        const char* ext;
        const char* days;
    } signedOnes[] = {{Trusted, "local.ext", "2"}, {WrongName, "other.ext", "2"}, {Expired, "local.ext", "-1"}};
    for (const auto& c : signedOnes) {
        const QString base = Names[c.kind];
        if (!RunOpenssl(dir, QStringList{"req"} + NewKey(base + ".key") +
                                 QStringList{"-out", base + ".csr", "-subj", "/CN=localhost"}))
            return false;
        if (!RunOpenssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                              "-CAcreateserial", "-days", c.days, "-extfile", c.ext, "-out", base + ".pem"}))
            return false;
    }
    for (Kind kind : {SelfSigned, OtherSelfSigned}) {
        const QString base = Names[kind];
        if (!RunOpenssl(dir, QStringList{"req", "-x509"} + NewKey(base + ".key") +
                                 QStringList{"-out", base + ".pem", "-subj", "/CN=localhost", "-days", "2",
                                             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}))
            return false;
    }
    return true;
}

std::string TestCertificates::Fingerprint(Kind kind) const {
    QByteArray out;
    if (!RunOpenssl(QString::fromStdString(FDir),
                    {"x509", "-noout", "-fingerprint", "-sha256", "-in", QString::fromStdString(CertificateFile(kind))}, &out))
        return {};
    // "sha256 Fingerprint=AB:CD:…"
    const int eq = out.indexOf('=');
    return out.mid(eq + 1).trimmed().toStdString();
}
