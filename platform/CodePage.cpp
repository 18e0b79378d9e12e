#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <clocale>
#include <langinfo.h>
#include <optional>
#include <vector>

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

// Characters the editor would not give back as they are: its own block and frame marks, a
// paragraph separator (a line break to it), and the escapes themselves.
bool CodePage::EditorKeeps(char32_t c) {
    if (c >= CodePage::EscapeBase + 0x80 && c <= CodePage::EscapeBase + 0xFF) return false;
    return c != 0x2029 && c != 0xFDD0 && c != 0xFDD1;
}

// The character of a strict UTF-8 sequence at pos (no overlong forms, no surrogates, nothing
// above U+10FFFF), and its length; NotAChar when the bytes there form none.
char32_t CodePage::DecodeUtf8(std::string_view s, size_t pos, size_t& length) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const unsigned char c = b(0);
    length = 1;
    if (c < 0x80) return c;
    size_t want;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) { want = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
        want = 3; cp = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        want = 4; cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else return NotAChar;
    if (s.size() - pos < want) return NotAChar;
    for (size_t k = 1; k < want; ++k) {
        const unsigned char t = b(k);
        if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return NotAChar;
        cp = (cp << 6) | (t & 0x3F);
    }
    length = want;
    return cp;
}

namespace {

constexpr char32_t NotAChar = CodePage::NotAChar;

// The double-byte characters of GBK or GB18030 that come back to the same bytes, decoded once
// by Qt's own converter: lead 0x81-0xFE, trail 0x40-0xFE without 0x7F. 0 where a pair is none.
struct TDoubleByteTable {
    std::vector<char16_t> Pairs;
    char16_t Single[256] = {};
    explicit TDoubleByteTable(const char* name) : Pairs(126 * 191, 0) {
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                Pairs[(lead - 0x81) * 191 + (trail - 0x40)] = RoundTrip(name, std::string_view(bytes, 2));
            }
        for (int c = 0x80; c <= 0xFF; ++c) {
            const char byte = static_cast<char>(c);
            Single[c] = RoundTrip(name, std::string_view(&byte, 1));
        }
    }
    // The one UTF-16 unit that the bytes decode to, when it encodes back to the same bytes.
    static char16_t RoundTrip(const char* name, std::string_view bytes) {
        QStringDecoder decoder(name, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (decoder.hasError() || text.size() != 1 || text[0] == QChar::ReplacementCharacter) return 0;
        QStringEncoder encoder(name, QStringConverter::Flag::Stateless);
        const QByteArray back = encoder.encode(text);
        if (encoder.hasError() || std::string_view(back.constData(), static_cast<size_t>(back.size())) != bytes) return 0;
        return text[0].unicode();
    }
};

const TDoubleByteTable& DoubleByteTable(CodePage::Kind kind) {
    static const TDoubleByteTable gbk("GBK");
    static const TDoubleByteTable gb18030("GB18030");
    return kind == CodePage::Kind::Gb18030 ? gb18030 : gbk;
}

// A GB18030 four-byte sequence, decoded on its own: they are rare, and their table would be
// large. NotAChar unless it comes back to the same bytes.
char32_t DecodeGb18030Four(std::string_view bytes) {
    QStringDecoder decoder("GB18030", QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), 4));
    if (decoder.hasError() || text.isEmpty() || text.size() > 2 || text[0] == QChar::ReplacementCharacter)
        return NotAChar;
    QStringEncoder encoder("GB18030", QStringConverter::Flag::Stateless);
    const QByteArray back = encoder.encode(text);
    if (std::string_view(back.constData(), static_cast<size_t>(back.size())) != bytes) return NotAChar;
    return text.size() == 2 ? QChar::surrogateToUcs4(text[0], text[1]) : text[0].unicode();
}

char32_t DecodeDoubleByte(CodePage::Kind kind, std::string_view s, size_t pos, size_t& length) {
    const auto c = static_cast<unsigned char>(s[pos]);
    length = 1;
    if (c < 0x80) return c;
    const TDoubleByteTable& table = DoubleByteTable(kind);
    const size_t charLength = CodePage::CharLength(s, pos);
    if (charLength == 2) {
        const auto t = static_cast<unsigned char>(s[pos + 1]);
        const char16_t u = table.Pairs[(c - 0x81) * 191 + (t - 0x40)];
        if (!u) return NotAChar;
        length = 2;
        return u;
    }
    if (charLength == 4) {
        const char32_t u = DecodeGb18030Four(s.substr(pos, 4));
        if (u != NotAChar) length = 4;
        return u;
    }
    return table.Single[c] ? table.Single[c] : NotAChar;
}

} // namespace

QString CodePage::ToQString(std::string_view bytes, size_t* undecodable) {
    const Kind kind = Current();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    size_t carried = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Plain ASCII, the bulk of most files, goes across as it is.
        const size_t asciiStart = pos;
        while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
        if (pos > asciiStart)
            out.append(QLatin1StringView(bytes.data() + asciiStart, static_cast<qsizetype>(pos - asciiStart)));
        if (pos >= bytes.size()) break;
        size_t length = 1;
        const char32_t c = kind == Kind::Utf8 ? CodePage::DecodeUtf8(bytes, pos, length)
                                              : DecodeDoubleByte(kind, bytes, pos, length);
        if (c == NotAChar || !CodePage::EditorKeeps(c)) {
            // Each byte of it on its own: one above 127 as its mark, an ASCII byte (the digits
            // inside a four-byte character) as itself, which goes back as the same byte.
            for (size_t k = 0; k < length; ++k) {
                const auto b = static_cast<unsigned char>(bytes[pos + k]);
                if (b < 0x80) {
                    out.append(QChar(static_cast<char16_t>(b)));
                    continue;
                }
                out.append(QChar(static_cast<char16_t>(EscapeBase + b)));
                ++carried;
            }
        } else if (c > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<char16_t>(c)));
        }
        pos += length;
    }
    if (undecodable) *undecodable = carried;
    return out;
}

std::string CodePage::FromQString(QStringView text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    const Kind kind = Current();
    std::optional<QStringEncoder> encoder;
    if (kind != Kind::Utf8) encoder.emplace(MimeName().c_str(), QStringConverter::Flag::Stateless);
    const auto encodeRun = [&](QStringView run) {
        if (run.isEmpty()) return;
        QByteArray bytes;
        if (kind == Kind::Utf8 || !encoder->isValid())
            bytes = kind == Kind::Utf8 ? run.toUtf8() : run.toLatin1();
        else
            bytes = encoder->encode(run);
        out.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    };
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsEscape(text[i])) continue;
        encodeRun(text.mid(runStart, i - runStart));
        out += static_cast<char>(text[i].unicode() - EscapeBase);
        runStart = i + 1;
    }
    encodeRun(text.mid(runStart));
    return out;
}
