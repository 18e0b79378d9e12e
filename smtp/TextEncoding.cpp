#include "smtp/TextEncoding.h"

#include "platform/CodePage.h"
#include "smtp/MimeHeader.h"

namespace {

// Encoded characters on one line before its soft break "=".
constexpr size_t kQpLineChars = 75;

// Calls line(text) for every line of an entry, cut at CR LF, lone CR and lone LF; an entry
// always has at least one line, and a break at its end starts a further, empty one.
template <class OnLine> void ForEachEntryLine(std::string_view entry, OnLine&& line) {
    size_t start = 0;
    for (size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (c != '\r' && c != '\n') continue;
        line(entry.substr(start, i - start));
        if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
        start = i + 1;
    }
    line(entry.substr(start));
}

void AppendHex(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// One line of text, quoted-printable, each physical line ended by CR LF.
void AppendQuotedPrintableLine(std::string& out, std::string_view line) {
    std::string encoded;
    size_t lineStart = out.size();
    for (size_t pos = 0; pos < line.size();) {
        const size_t len = CodePage::CharLength(line, pos);
        encoded.clear();
        for (size_t k = pos; k < pos + len; ++k) {
            const auto c = static_cast<unsigned char>(line[k]);
            const bool last = k + 1 == line.size();
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) encoded += static_cast<char>(c);
            else AppendHex(encoded, c);
        }
        // A soft break goes between characters, never inside one.
        if (out.size() > lineStart && out.size() - lineStart + encoded.size() > kQpLineChars) {
            out += "=\r\n";
            lineStart = out.size();
        }
        // The transparency rule holds for encoded lines as for any other.
        if (out.size() == lineStart && encoded[0] == '.') {
            out += '.';
            ++lineStart;
        }
        out += encoded;
        pos += len;
    }
    out += "\r\n";
}

} // namespace

TTextEncoding TextEncodingOf(const std::vector<std::string>& entries) {
    bool eightBit = false;
    bool tooLong = false;
    for (const std::string& entry : entries) {
        for (const char c : entry) eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
        ForEachEntryLine(entry, [&tooLong](std::string_view line) {
            // A line that begins with "." gets one more on the wire.
            const size_t wire = line.size() + (!line.empty() && line[0] == '.' ? 1 : 0);
            tooLong = tooLong || wire > MaxWireLine;
        });
        if (tooLong) return TTextEncoding::QuotedPrintable;
    }
    return eightBit ? TTextEncoding::EightBit : TTextEncoding::SevenBit;
}

std::string TransferEncodingLine(TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::EightBit: return "Content-Transfer-Encoding: 8bit";
    case TTextEncoding::QuotedPrintable: return "Content-Transfer-Encoding: quoted-printable";
    case TTextEncoding::SevenBit: break;
    }
    return {};
}

void AppendQuotedPrintableEntry(std::string& out, std::string_view entry) {
    ForEachEntryLine(entry, [&out](std::string_view line) { AppendQuotedPrintableLine(out, line); });
}
