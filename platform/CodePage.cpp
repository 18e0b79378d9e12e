#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <clocale>
#include <langinfo.h>
#include <optional>

namespace {

std::optional<CodePage::Kind> gOverride;

std::optional<CodePage::Kind> KindOfName(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::string compact;
    for (char c : name)
        if (c != '-' && c != '_') compact += c;
    if (compact == "UTF8") return CodePage::Kind::Utf8;
    if (compact == "GBK" || compact == "GB2312" || compact == "CP936" || compact == "EUCCN")
        return CodePage::Kind::Gbk;
    if (compact == "GB18030") return CodePage::Kind::Gb18030;
    return std::nullopt;
}

CodePage::Kind LocaleKind() {
    static const CodePage::Kind kind = [] {
        // The C/POSIX locale (plain ASCII) counts as UTF-8.
        std::setlocale(LC_CTYPE, "");
        const char* set = nl_langinfo(CODESET);
        return KindOfName(set ? set : "").value_or(CodePage::Kind::Utf8);
    }();
    return kind;
}

size_t Utf8Length(unsigned char c) {
    if (c < 0xC2) return 1; // ASCII, or a stray continuation byte taken alone
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF5) return 4;
    return 1;
}

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

CodePage::Kind CodePage::Current() { return gOverride ? *gOverride : LocaleKind(); }

void CodePage::Set(std::string_view mimeName) {
    if (mimeName.empty()) {
        gOverride.reset();
        return;
    }
    gOverride = KindOfName(std::string(mimeName)).value_or(Kind::Utf8);
}

std::string CodePage::MimeName() {
    switch (Current()) {
    case Kind::Gbk: return "GBK";
    case Kind::Gb18030: return "GB18030";
    case Kind::Utf8: break;
    }
    return "UTF-8";
}

size_t CodePage::CharLength(std::string_view s, size_t pos) {
    if (pos >= s.size()) return 0;
    const size_t left = s.size() - pos;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (Current() == Kind::Utf8) {
        const size_t want = Utf8Length(c);
        // A truncated or broken sequence counts byte by byte, so no character swallows ASCII.
        for (size_t k = 1; k < want; ++k)
            if (k >= left || !IsUtf8Continuation(static_cast<unsigned char>(s[pos + k]))) return 1;
        return want;
    }
    if (c < 0x81 || c == 0xFF || left < 2) return 1;
    const auto c2 = static_cast<unsigned char>(s[pos + 1]);
    if (Current() == Kind::Gb18030 && c2 >= 0x30 && c2 <= 0x39) {
        // Four-byte sequence: lead, digit, lead, digit.
        if (left >= 4) {
            const auto c3 = static_cast<unsigned char>(s[pos + 2]);
            const auto c4 = static_cast<unsigned char>(s[pos + 3]);
            if (c3 >= 0x81 && c3 <= 0xFE && c4 >= 0x30 && c4 <= 0x39) return 4;
        }
        return 1;
    }
    if (c2 >= 0x40 && c2 <= 0xFE && c2 != 0x7F) return 2;
    return 1;
}

size_t CodePage::CharStart(std::string_view s, size_t pos) {
    if (pos >= s.size()) return pos;
    if (Current() == Kind::Utf8) {
        // UTF-8 marks its continuation bytes, so the start is found by walking back.
        size_t p = pos;
        while (p > 0 && pos - p < 3 && IsUtf8Continuation(static_cast<unsigned char>(s[p]))) --p;
        if (p + CharLength(s, p) > pos) return p;
        return pos;
    }
    // GBK trail bytes overlap ASCII and lead bytes: only a walk from the start is certain.
    size_t p = 0;
    for (;;) {
        const size_t len = CharLength(s, p);
        if (p + len > pos) return p;
        p += len;
    }
}

QString CodePage::ToQString(std::string_view bytes) {
    if (Current() == Kind::Utf8) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder decoder(MimeName().c_str());
    if (!decoder.isValid()) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string CodePage::FromQString(const QString& text) {
    QByteArray out;
    if (Current() == Kind::Utf8) {
        out = text.toUtf8();
    } else {
        QStringEncoder encoder(MimeName().c_str());
        out = encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
    }
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}
