/*
 * Turns a stored mail message into a browser screenshot and measures that image by colour. The
 * message is piped through a Python script that lays the page out on disk, then a separate
 * chromium process loads it by file URL and writes the shot. The caller loads the shot and hands
 * it to the pixel counters, whose red test matches the solid colour the PNG maker paints.
 */
#include "tests/core/HtmlRender.h"

#include "tests/support/TestHelpers.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Writes every picture part under its Content-ID's place and the HTML part, its cid: links
// pointing at those files, as index.html; prints the page's path.
const char kUnpack[] = R"PY(
import sys, os, email, mimetypes
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
m = email.message_from_bytes(sys.stdin.buffer.read())
html, files = None, {}
for p in m.walk():
    if p.is_multipart(): continue
    if p.get_content_type() == 'text/html' and html is None:
        html = p.get_payload(decode=True)
    elif p['Content-ID']:
        cid = p['Content-ID'].strip().strip('<>')
        name = 'part%d%s' % (len(files) + 1, mimetypes.guess_extension(p.get_content_type()) or '')
        with open(os.path.join(folder, name), 'wb') as f: f.write(p.get_payload(decode=True))
        files[cid] = name
if html is None:
    sys.exit('no text/html part')
for cid, name in files.items():
    html = html.replace(b'cid:' + cid.encode(), name.encode())
page = os.path.join(folder, 'index.html')
with open(page, 'wb') as f: f.write(html)
print(page)
)PY";

} // namespace

std::string ChromiumPath() {
    // The first executable path wins. Check for an empty result before rendering, since
    // RenderHtmlMail starts whatever this returns.
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (QFileInfo(path).isExecutable()) return path;
    return {};
}

std::string RedPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string RenderHtmlMail(const std::string& message, const std::string& folder, const std::string& shot) {
    std::string page = RunPython(kUnpack, message, folder);
    // Success is exactly one line, the page's path: the first newline must also be the last
    // character. Other output is returned as the error.
    if (page.empty() || page.back() != '\n' || page.find('\n') + 1 != page.size()) return "unpacking: " + page;
    page.pop_back();
    // Declared before the process, so the profile directory is removed only after QProcess is
    // destroyed.
    QTemporaryDir profile;
    QProcess chromium;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile.path());
    chromium.setProcessEnvironment(env);
    // Root (as in CI) has no sandbox; the page is one of ours.
    chromium.start(QString::fromStdString(ChromiumPath()),
                   {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
                    "--user-data-dir=" + profile.path(), "--window-size=800,600",
                    "--screenshot=" + QString::fromStdString(shot), "file://" + QString::fromStdString(page)});
    // Also false when chromium could not start, so that case gives the same message.
    if (!chromium.waitForFinished(90000)) {
        chromium.kill();
        chromium.waitForFinished(5000);
        return "chromium did not finish";
    }
    // The exit code is not consulted, only the file's existence, so shot must not exist
    // beforehand.
    if (!QFileInfo::exists(QString::fromStdString(shot)))
        return "no screenshot: " + chromium.readAllStandardError().right(2000).toStdString();
    return {};
}

int CountRedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Pure red (255, 0, 0) counts; an edge blended half with
            // white, about (255, 128, 128), does not.
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return n;
}

int CountDarkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red must be below 100 here and above 200 in CountRedPixels, so no pixel counts in
            // both.
            n += c.red() < 100 && c.green() < 100 && c.blue() < 100;
        }
    return n;
}
