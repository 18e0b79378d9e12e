#include "core/Unsubscribe.h"

#include "core/MergeFields.h"
#include "core/TableText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <QString>

#include <algorithm>

namespace {

// The longest header line a server must take, CR LF not counted; lines are folded before 78.
constexpr size_t kMaxLine = 998;
constexpr size_t kFoldAt = 78;

// A value inside a URI: every byte but the unreserved ones percent-encoded, characters as UTF-8
// (RFC 3986, 6068), whatever the code page.
std::string PercentEncoded(const std::string& value) {
    const QByteArray utf8 = CodePage::Current() == CodePage::Kind::Utf8
                                ? QByteArray::fromStdString(value)
                                : CodePage::ToQString(value).toUtf8();
    return utf8.toPercentEncoding().toStdString();
}

bool StartsWithFolded(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

std::string AddressField() { return CodePageText("邮箱"); }

// The literal text of a URI template: printable ASCII, no blank, no angle bracket or quote that
// would end the <…> around it. Fields are checked apart.
std::string LiteralProblem(const std::string& text, const char* what) {
    std::string literal;
    const TMergeText merge(text);
    // The template with every field emptied: what stays is the template's own text.
    TAddressTable none;
    none.Rows.emplace_back();
    literal = merge.Merge(none, 0, TMergePlace::Header);
    for (const char ch : literal) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c >= 0x7F || c == '<' || c == '>' || c == '"')
            return CodePageText(what) + CodePageText("中只能有英文字母、数字和网址符号（不能有空格、中文或 <>\"），字段 {{…}} 除外：") + text;
    }
    return {};
}

std::string MailtoUri(const std::string& text) { return StartsWithFolded(text, "mailto:") ? text : "mailto:" + text; }

// The template with each field's value put in, percent-encoded.
std::string Filled(const std::string& text, const std::string& address, const TAddressTable* table, size_t row) {
    const TMergeText merge(text);
    if (!merge.HasFields()) return text;
    // The values go in through a table of one row whose cells are already encoded.
    TAddressTable values;
    values.Rows.emplace_back();
    for (const std::string& field : merge.Fields()) {
        std::string value;
        if (field == AddressField()) {
            value = address;
        } else if (table) {
            const int col = table->ColumnIndex(field);
            if (col >= 0 && row < table->Rows.size()) value = table->Rows[row][static_cast<size_t>(col)];
        }
        values.Columns.push_back(field);
        values.Rows[0].push_back(PercentEncoded(value));
    }
    return merge.Merge(values, 0, TMergePlace::Header);
}

} // namespace

std::string UnsubscribeProblem(const TUnsubscribe& u, const TAddressTable* table) {
    for (const auto& [text, what] : {std::pair{&u.Mailto, "退订邮箱"}, std::pair{&u.Link, "退订链接"}}) {
        if (text->empty()) continue;
        if (std::string problem = LiteralProblem(*text, what); !problem.empty()) return problem;
        const TMergeText merge(*text);
        for (const std::string& field : merge.Fields()) {
            if (field == AddressField() || (table && table->ColumnIndex(field) >= 0)) continue;
            return CodePageText(what) + CodePageText("中的字段 {{") + field +
                   CodePageText(table ? "}} 在地址列表中没有对应的列" : "}} 只能用于表格形式的地址列表（可用 {{邮箱}}）");
        }
    }
    if (!u.Mailto.empty()) {
        const std::string uri = MailtoUri(u.Mailto);
        const size_t at = uri.find('@');
        if (at == std::string::npos || at == 7 || uri.find('?') < at)
            return CodePageText("退订邮箱需要一个邮件地址，如 unsubscribe@example.com：") + u.Mailto;
    }
    if (!u.Link.empty()) {
        // One-click unsubscribing posts to the link; RFC 8058 allows it over HTTPS only.
        if (!StartsWithFolded(u.Link, "https://") || u.Link.size() <= 8 || u.Link[8] == '/')
            return CodePageText("退订链接必须以 https:// 开头并带有网站地址：") + u.Link;
    }
    return {};
}

std::string ReadUnsubscribe(const std::string& text, TUnsubscribe& into) {
    TUnsubscribe read;
    size_t start = 0;
    for (;;) {
        start = text.find_first_not_of(" \t,\r\n", start);
        if (start == std::string::npos) break;
        const size_t end = std::min(text.find_first_of(" \t,\r\n", start), text.size());
        std::string item = text.substr(start, end - start);
        start = end;
        // An http link is taken as a link, so that it is refused as one that is not https.
        const bool link = StartsWithFolded(item, "https:") || StartsWithFolded(item, "http:");
        std::string& slot = link ? read.Link : read.Mailto;
        if (!slot.empty()) return CodePageText("退订方式只能有一个邮件地址和一个 https 链接：") + text;
        slot = std::move(item);
    }
    into = std::move(read);
    return {};
}

std::vector<std::string> UnsubscribeHeaders(const TUnsubscribe& u, const std::string& address,
                                            const TAddressTable* table, size_t row) {
    std::vector<std::string> uris;
    if (!u.Mailto.empty()) uris.push_back("<" + MailtoUri(Filled(u.Mailto, address, table, row)) + ">");
    if (!u.Link.empty()) uris.push_back("<" + Filled(u.Link, address, table, row) + ">");
    if (uris.empty()) return {};
    // One line where it fits, else each URI on a line of its own: a fold may come between
    // them, never inside one.
    std::string line = "List-Unsubscribe: " + uris[0];
    size_t lineLength = line.size();
    for (size_t i = 1; i < uris.size(); ++i) {
        if (lineLength + 2 + uris[i].size() <= kFoldAt) {
            line += ", " + uris[i];
            lineLength += 2 + uris[i].size();
        } else {
            line += ",\r\n " + uris[i];
            lineLength = 1 + uris[i].size();
        }
    }
    for (size_t start = 0; start < line.size();) {
        const size_t end = std::min(line.find("\r\n", start), line.size());
        if (end - start > kMaxLine)
            throw Exception(CodePageText("退订地址填入字段后长于一行信头所能容纳的 998 个字节"));
        start = end + 2;
    }
    std::vector<std::string> headers{line};
    if (!u.Link.empty()) headers.push_back("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
    return headers;
}
