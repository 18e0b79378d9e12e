/*
 * Turns Unicode or UTF-8 text into bytes of the current code page. When that is UTF-8 no character
 * needs replacing; otherwise all three functions end in the Qt encoder of TableTextFromUnicode,
 * which also detects loss.
 */
#include "core/TableText.h"

#include "platform/CodePage.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

std::string TableTextFromUnicode(QStringView text, bool* lossy) {
    if (lossy) *lossy = false;
    if (CodePage::Current() == CodePage::Kind::Utf8) {
        const QByteArray bytes = text.toUtf8();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    const std::string name = CodePage::MimeName();
    QStringEncoder encoder(name.c_str(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (lossy) {
        // The encoder puts "?" where it has no character; reading the bytes back finds those
        // places whichever way the converter reports them.
        QStringDecoder decoder(name.c_str(), QStringConverter::Flag::Stateless);
        // A character without a place comes back as "?" and differs from the original, whereas a
        // "?" that was in the text comes back equal and is not reported.
        const QString back = decoder.decode(bytes);
        *lossy = encoder.hasError() || back != text;
    }
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string TableTextFromUtf8(std::string_view utf8, bool* lossy) {
    if (CodePage::Current() == CodePage::Kind::Utf8) {
        if (lossy) *lossy = false;
        // Copied without a detour through QString, which would replace malformed UTF-8 sequences.
        return std::string(utf8);
    }
    return TableTextFromUnicode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())),
                                lossy);
}

std::string CodePageText(std::string_view utf8) {
    return TableTextFromUtf8(utf8);
}
