/*
 * Parses texts with {{name}} fields into pieces and rebuilds them with the cells of a table row.
 * The constructor of TMergeText does the parsing, Merge looks up each field's column, and
 * MergeValue fits the cell to the place it goes to. The checks before a send (FieldsUsed,
 * MissingFieldMessage, CountEmptyFields) parse with the same class, so they see the same fields as
 * the merge.
 */
#include "core/MergeFields.h"

#include "core/HtmlBody.h"
#include "core/LineRules.h"
#include "core/TableText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "smtp/MimeHeader.h"

namespace {

bool OpensAt(std::string_view s, size_t p) {
    return p + 1 < s.size() && s[p] == '{' && s[p + 1] == '{';
}
bool ClosesAt(std::string_view s, size_t p) {
    return p + 1 < s.size() && s[p] == '}' && s[p + 1] == '}';
}

// Where the field whose braces open at open ends (the position of its "}}"), walking whole
// characters (in GBK a brace's byte can end a double-byte character); npos when the braces hold
// no field: nothing closes them, or a brace or line break comes first.
size_t FieldEnd(std::string_view s, size_t open) {
    // The walk starts just past the opening braces, so "{{}}" closes at once and gives an empty
    // name.
    for (size_t p = open + 2; p < s.size(); p += CodePage::CharLength(s, p)) {
        if (ClosesAt(s, p)) return p;
        const char c = s[p];
        if (c == '{' || c == '}' || c == '\r' || c == '\n') return std::string_view::npos;
    }
    return std::string_view::npos;
}

void AddUnique(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return;
    names.push_back(name);
}

std::string FieldMark(const std::string& name) {
    return "{{" + name + "}}";
}

} // namespace

// Bytes gather in literal until a field is found; flush then stores them first, which keeps the
// pieces in text order. "Hi {{ a }}!" becomes "Hi ", the field a and "!".
TMergeText::TMergeText(std::string_view text) {
    std::string literal;
    const auto flush = [&] {
        if (!literal.empty()) FPieces.push_back({std::move(literal), false});
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        literal.clear();
    };
    for (size_t p = 0; p < text.size();) {
        if (OpensAt(text, p)) {
            // Tested before the field itself: "{{{{a}}" gives the literal "{{a}}", not a field.
            if (OpensAt(text, p + 2)) { // "{{{{" writes "{{"
                literal += "{{";
                p += 4;
                continue;
            }
            const size_t close = FieldEnd(text, p);
            const std::string_view name = close == std::string_view::npos
                                              ? std::string_view()
                                              : TrimBlanks(text.substr(p + 2, close - p - 2));
            // Braces around nothing but blanks are no field and stay in the text as written.
            if (!name.empty()) {
                flush();
                FPieces.push_back({std::string(name), true});
                AddUnique(FFields, std::string(name));
                p = close + 2;
                continue;
            }
            // Only one brace is taken as literal, so the next one can still open a field: "{{{a}}"
            // gives "{" and then the field a.
            literal += '{';
            ++p;
            continue;
        }
        // Copying whole characters keeps a second byte that equals a brace from being taken for
        // one.
        const size_t len = CodePage::CharLength(text, p);
        literal.append(text.data() + p, len);
        p += len;
    }
    flush();
}

// row must be an index into table.Rows, and that row must have a cell for each column used;
// neither is checked here.
std::string TMergeText::Merge(const TAddressTable& table, size_t row, TMergePlace place) const {
    std::string out;
    for (const TPiece& piece : FPieces) {
        if (!piece.Field) {
            out += piece.Text;
            continue;
        }
        const int col = table.ColumnIndex(piece.Text);
        if (col >= 0)
            out += MergeValue(table.Rows[row][static_cast<size_t>(col)], place, piece.Text);
    }
    return out;
}

std::string MergeValue(std::string_view cell, TMergePlace place, std::string_view field) {
    if (place == TMergePlace::Header) return SanitizeHeaderValue(cell);
    // Only a whole value of "." or ".." is refused, so "v..2" passes while "a/b" raises. The
    // message shows the cell through SanitizeHeaderValue, which keeps its line breaks out of the
    // error text.
    if (place == TMergePlace::Path) {
        // "/" and NUL are single bytes in every code page the program knows, never the second
        // half of a character, so a byte search is exact.
        if (cell.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
            cell == "." || cell == "..")
            throw Exception(CodePageText("字段 ") + FieldMark(std::string(field)) +
                            CodePageText(" 的值“") + SanitizeHeaderValue(cell) +
                            CodePageText("”不能用在附件路径中：它只能是文件名的一部分"));
        return std::string(cell);
    }
    const bool html = place == TMergePlace::Html;
    std::string out;
    out.reserve(cell.size());
    // Going byte by byte splits no GBK character: its second bytes start at 0x40, above the codes
    // of all the characters tested here.
    for (size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (html && (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')) {
            out += HtmlEscape(std::string_view(&cell[i], 1));
        } else if (c == '\r' || c == '\n') {
            out += html ? "<br>\r\n" : "\r\n";
            // CR LF counts as one break: "a\r\nb" gives one, "a\n\nb" two.
            if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') ++i;
        } else {
            out += c == '\0' ? ' ' : c;
        }
    }
    return out;
}

// Names are made unique across the texts as well, so a field in both the HTML and the plain form
// is listed once.
std::vector<std::string> FieldsUsed(const std::vector<std::string_view>& texts) {
    std::vector<std::string> names;
    for (const std::string_view text : texts) {
        const TMergeText parsed(text);
        for (const std::string& name : parsed.Fields())
            AddUnique(names, name);
    }
    return names;
}

std::string MissingFieldMessage(const std::vector<std::string_view>& texts,
                                const TAddressTable& table) {
    for (const std::string& name : FieldsUsed(texts)) {
        // Only the first field without a column is reported, along with the columns that could be
        // used.
        if (table.ColumnIndex(name) >= 0) continue;
        std::string available;
        for (const std::string& column : table.FieldNames())
            available += (available.empty() ? "" : CodePageText("、")) + column;
        return CodePageText("邮件中的字段 ") + FieldMark(name) +
               CodePageText(" 在地址列表中没有对应的列（可用的列：") + available +
               CodePageText("）");
    }
    return {};
}

std::vector<TEmptyFieldCount> CountEmptyFields(const std::vector<std::string_view>& texts,
                                               const TAddressTable& table) {
    std::vector<TEmptyFieldCount> counts;
    for (const std::string& name : FieldsUsed(texts)) {
        const int col = table.ColumnIndex(name);
        // A field without a column has no cells to count; MissingFieldMessage reports it.
        if (col < 0) continue;
        TEmptyFieldCount count{name, 0};
        // IsBlank adds 1 for each blank cell: "A", "" and "  " count 2.
        for (const TTableRow& row : table.Rows)
            count.Rows += IsBlank(row[static_cast<size_t>(col)]);
        counts.push_back(std::move(count));
    }
    return counts;
}

std::string EmptyFieldsText(const std::vector<TEmptyFieldCount>& counts) {
    std::string list;
    for (const TEmptyFieldCount& c : counts) {
        // Fields filled in every row are kept in counts but left out of the text.
        if (c.Rows == 0) continue;
        list += (list.empty() ? "" : CodePageText("、")) + FieldMark(c.Field) + " " +
                std::to_string(c.Rows) + CodePageText(" 行");
    }
    // The lead-in is added only when some field was listed, so an empty result means there is
    // nothing to report.
    return list.empty() ? list : CodePageText("字段为空的行：") + list;
}
