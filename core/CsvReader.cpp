#include "core/CsvReader.h"

#include "core/TableText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QString>
#include <QStringDecoder>

#include <uchardet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// The detector sees this much of a file: enough to be sure, little enough to stay quick.
constexpr size_t kDetectorSample = 256 * 1024;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool IsValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Runs of ASCII, the bulk of an address table, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t want;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            want = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            want = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            want = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else
            return false;
        if (static_cast<size_t>(end - p) <= want) return false;
        for (size_t k = 1; k <= want; ++k) {
            const unsigned char t = p[k];
            if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return false;
        }
        p += want + 1;
    }
    return true;
}

// True when the bytes form GB18030 characters throughout. A lone 0x80 counts: it is the euro
// sign of the Windows Chinese code page that spreadsheets save their "CSV" in.
bool IsValidGb18030(std::string_view s) {
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x80) {
            ++i;
            continue;
        }
        if (c == 0xFF || i + 1 >= n) return false;
        const auto c2 = static_cast<unsigned char>(s[i + 1]);
        if ((c2 >= 0x40 && c2 <= 0x7E) || (c2 >= 0x80 && c2 <= 0xFE)) {
            i += 2;
            continue;
        }
        if (c2 < 0x30 || c2 > 0x39 || i + 3 >= n) return false;
        const auto c3 = static_cast<unsigned char>(s[i + 2]);
        const auto c4 = static_cast<unsigned char>(s[i + 3]);
        if (c3 < 0x81 || c3 > 0xFE || c4 < 0x30 || c4 > 0x39) return false;
        i += 4;
    }
    return true;
}

// GB18030 writes the euro sign as A2 E3; the Windows code page wrote it as the single byte 0x80,
// which a GB18030 converter does not take. Only a byte that begins a character is one.
std::string WithGb18030Euro(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x80) {
            out += "\xA2\xE3";
            ++i;
            continue;
        }
        size_t len = 1;
        if (c > 0x80 && c < 0xFF && i + 1 < s.size()) {
            const auto c2 = static_cast<unsigned char>(s[i + 1]);
            len = (c2 >= 0x30 && c2 <= 0x39) ? 4 : 2;
        }
        len = std::min(len, s.size() - i);
        out.append(s.data() + i, len);
        i += len;
    }
    return out;
}

std::string Detected(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
        uchardet_new(), uchardet_delete);
    const std::string_view sample = bytes.substr(0, kDetectorSample);
    uchardet_handle_data(detector.get(), sample.data(), sample.size());
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? name : "";
}

bool IsGbFamily(const std::string& name) {
    return name == "GB18030" || name == "GBK" || name == "GB2312" || name == "HZ-GB-2312" ||
           name == "EUC-CN";
}

bool Readable(const std::string& name) {
    return !name.empty() && name != "ASCII" && QStringDecoder(name.c_str()).isValid();
}

// The text decoded from the named set, as UTF-8 bytes.
std::string DecodedAsUtf8(std::string_view bytes, const std::string& name) {
    const std::string prepared = name == "GB18030" ? WithGb18030Euro(bytes) : std::string(bytes);
    QStringDecoder decoder(name.c_str(), QStringConverter::Flag::Stateless);
    const QString text =
        decoder.decode(QByteArrayView(prepared.data(), static_cast<qsizetype>(prepared.size())));
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The file's text as UTF-8 bytes, or, where the file is already in the system code page, as it
// stands (then raw is set and no cell needs converting).
std::string PreparedText(std::string_view fileBytes, const TCsvEncoding& enc, bool& raw) {
    const std::string_view body = fileBytes.substr(enc.BomLength);
    const CodePage::Kind page = CodePage::Current();
    raw = (enc.Name == "UTF-8" && page == CodePage::Kind::Utf8) ||
          (enc.Name == "GB18030" && page == CodePage::Kind::Gb18030 &&
           body.find('\x80') == std::string_view::npos);
    if (raw) return std::string(body);
    if (enc.Name == "UTF-8") return std::string(body);
    return DecodedAsUtf8(body, enc.Name);
}

std::string_view FirstLine(std::string_view text) {
    const size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

} // namespace

TCsvEncoding DetectCsvEncoding(std::string_view bytes) {
    if (StartsWith(bytes, kUtf8Bom)) return {"UTF-8", kUtf8Bom.size()};
    if (StartsWith(bytes, kUtf16LeBom)) return {"UTF-16LE", kUtf16LeBom.size()};
    if (StartsWith(bytes, kUtf16BeBom)) return {"UTF-16BE", kUtf16BeBom.size()};
    if (IsValidUtf8(bytes)) return {"UTF-8", 0};
    // Short Chinese texts fool the detector into single-byte sets, so bytes that form GB18030
    // stay GB18030; only Big5, which shares its byte ranges, is told apart by the detector.
    const std::string detected = Detected(bytes);
    if (IsValidGb18030(bytes)) return {detected == "BIG5" ? detected : "GB18030", 0};
    if (!IsGbFamily(detected) && Readable(detected)) return {detected, 0};
    return {"GB18030", 0};
}

char CsvSeparator(std::string_view headerLine) {
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const char c : headerLine) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        commas += c == ',';
        semicolons += c == ';';
        tabs += c == '\t';
    }
    // A tab is rare in a column's name: one in the header is a separator.
    if (tabs > 0 && tabs >= commas && tabs >= semicolons) return '\t';
    if (semicolons > commas) return ';';
    return ',';
}

std::vector<TTableRow> SplitCsv(std::string_view text, char separator,
                                std::vector<int>* lineNumbers) {
    std::vector<TTableRow> rows;
    const char* p = text.data();
    const char* const end = p + text.size();
    TTableRow row;
    std::string cell;
    int line = 1, rowLine = 1;
    const auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        rows.push_back(std::move(row));
        row = TTableRow();
        row.reserve(rows.back().size());
        if (lineNumbers) lineNumbers->push_back(rowLine);
        rowLine = line;
    };
    while (p < end) {
        if (*p == '"') {
            const int startLine = line;
            ++p;
            for (;;) {
                const char* q = p;
                while (q < end && *q != '"') {
                    line += *q == '\n' || (*q == '\r' && (q + 1 == end || q[1] != '\n'));
                    ++q;
                }
                cell.append(p, static_cast<size_t>(q - p));
                if (q == end)
                    throw Exception(CodePageText("地址列表第 " + std::to_string(startLine) +
                                                 " 行的引号没有结束：文件不完整，或不是 CSV 格式"));
                p = q + 1;
                if (p < end && *p == '"') {
                    cell += '"';
                    ++p;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote before the separator: taken as it is.
        const char* q = p;
        while (q < end && *q != separator && *q != '\r' && *q != '\n')
            ++q;
        cell.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) break;
        if (*p == separator) {
            row.push_back(std::move(cell));
            cell.clear();
            ++p;
            // A separator at the very end still closes a last, empty cell.
            if (p == end) endRow();
            continue;
        }
        p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        ++line;
        endRow();
    }
    if (!row.empty() || !cell.empty()) endRow();
    return rows;
}

TCsvRows ReadCsvRows(std::string_view fileBytes) {
    TCsvRows out;
    const TCsvEncoding enc = DetectCsvEncoding(fileBytes);
    out.Encoding = enc.Name;
    bool raw = false;
    const std::string text = PreparedText(fileBytes, enc, raw);
    out.Rows = SplitCsv(text, CsvSeparator(FirstLine(text)), &out.RowNumbers);
    if (raw) return out;
    const bool utf8Page = CodePage::Current() == CodePage::Kind::Utf8;
    if (utf8Page) return out;
    for (TTableRow& row : out.Rows)
        for (std::string& cell : row) {
            bool lossy = false;
            cell = TableTextFromUtf8(cell, &lossy);
            out.LossyCells += lossy;
        }
    return out;
}

bool TextFileHoldsTable(std::string_view bytes) {
    // The first line is looked at in UTF-8, where "@" is never part of another character (in
    // GB18030 its byte can be the second half of one). Only that line decides its encoding: the
    // bytes given may end inside a character.
    std::string line;
    if (StartsWith(bytes, kUtf16LeBom) || StartsWith(bytes, kUtf16BeBom)) {
        const std::string_view body = bytes.substr(2, (bytes.size() - 2) & ~size_t{1});
        line = DecodedAsUtf8(body, StartsWith(bytes, kUtf16LeBom) ? "UTF-16LE" : "UTF-16BE");
    } else {
        const std::string_view first = FirstLine(bytes);
        const TCsvEncoding enc = DetectCsvEncoding(first);
        line = enc.Name == "UTF-8" ? std::string(first.substr(enc.BomLength))
                                   : DecodedAsUtf8(first.substr(enc.BomLength), enc.Name);
    }
    const std::string_view head = FirstLine(line);
    return head.find_first_of(",;\t") != std::string_view::npos &&
           head.find('@') == std::string_view::npos;
}
