#include "smtp/TextEncoding.h"

#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "smtp/MimeHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

bool IsLiteral(unsigned char c) { return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t'; }

// Appends the quoted-printable form of byte c. A blank is written as it is unless it ends the
// line, where readers would drop it.
void EncodeByte(unsigned char c, bool lineEnd, std::string& out) {
    if (IsLiteral(c) && !(lineEnd && (c == ' ' || c == '\t'))) {
        out += static_cast<char>(c);
        return;
    }
    out += '=';
    AppendHexByte(out, c, true);
}

// One line of text, quoted-printable, each physical line ended by CR LF.
void AppendQuotedPrintableLine(std::string& out, std::string_view line) {
    size_t column = 0; // encoded characters on the current physical line
    const size_t size = line.size();
    for (size_t pos = 0; pos < size;) {
        if (column == kQpLineChars) {
            out += "=\r\n";
            column = 0;
        }
        // The transparency rule holds for encoded lines as for any other.
        if (column == 0 && line[pos] == '.') out += '.';
        // A run of bytes that stand for themselves goes in one piece; a blank at the very end
        // of the line does not stand for itself.
        size_t end = pos;
        const size_t limit = std::min(size - (size > 0 ? 1 : 0), pos + (kQpLineChars - column));
        while (end < limit && IsLiteral(static_cast<unsigned char>(line[end]))) ++end;
        if (end == pos && end + 1 == size && column < kQpLineChars && IsLiteral(static_cast<unsigned char>(line[end])) &&
            line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > pos) {
            out.append(line.data() + pos, end - pos);
            column += end - pos;
            pos = end;
            continue;
        }
        const auto first = static_cast<unsigned char>(line[pos]);
        const size_t len = first < 0x80 ? 1 : CodePage::CharLength(line, pos);
        std::string encoded; // a character has at most four bytes: short enough to stay in place
        for (size_t k = pos; k < pos + len; ++k) EncodeByte(static_cast<unsigned char>(line[k]), k + 1 == size, encoded);
        const size_t n = encoded.size();
        // A soft break goes between characters, never inside one.
        if (column > 0 && column + n > kQpLineChars) {
            out += "=\r\n";
            column = 0;
            if (encoded[0] == '.') out += '.';
        }
        out += encoded;
        column += n;
        pos += len;
    }
    out += "\r\n";
}

// Whether a line of the entry is longer than the wire takes, counting the "." that a line
// beginning with one gets on the wire.
bool HasOverlongLine(std::string_view entry) {
    const char* p = entry.data();
    const char* const end = p + entry.size();
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = lf ? lf : end;
        // A lone CR ends a line too; it is rare, so it is looked for within this stretch only.
        for (;;) {
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(lineEnd - p)));
            const char* stop = cr ? cr : lineEnd;
            if (static_cast<size_t>(stop - p) + (p < stop && *p == '.' ? 1 : 0) > MaxWireLine) return true;
            if (!cr) break;
            p = cr + 1;
        }
        p = lineEnd + 1;
    }
    return false;
}

} // namespace

bool HasEightBitBytes(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) return true;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    return false;
}

TTextEncoding TextEncodingOf(const std::vector<std::string>& entries) {
    bool eightBit = false;
    for (const std::string& entry : entries) {
        if (HasOverlongLine(entry)) return TTextEncoding::QuotedPrintable;
        eightBit = eightBit || HasEightBitBytes(entry);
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
