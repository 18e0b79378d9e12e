#pragma once
// Merge fields: {{列名}} in a text of the message stands for the recipient's cell of that column.
// Blanks inside the braces do not count ({{ 姓名 }} is {{姓名}}), names match the columns exactly
// after trimming, and {{{{ writes a literal {{. Texts and cells are bytes of the system code page.

#include "core/AddressTable.h"

#include <string>
#include <string_view>
#include <vector>

// Where a merged text goes. A cell cannot change the message's structure: in a header its CR, LF
// and NUL become blanks (as every header value's do), in the body its line breaks become the
// body's CR LF and a NUL a blank. In an attachment's path a value fills in part of one file name
// and no more: a value holding "/" or NUL, or one that is "." or "..", would reach into other
// folders (a table's cell could attach any file the user can read) and is refused. In an HTML
// text a value is text, never markup: "&", "<", ">" and quotes become character references and
// a line break a <br>.
enum class TMergePlace { Header, Body, Path, Html };

// A text parsed once into its literal pieces and its fields.
class TMergeText {
public:
    explicit TMergeText(std::string_view text);

    bool HasFields() const { return !FFields.empty(); }
    // The names of the fields used, trimmed, in the order of first use, each once.
    const std::vector<std::string>& Fields() const { return FFields; }
    // The text with each field replaced by the row's cell of its column (a field without a
    // column, which MissingFieldMessage catches before a send, gives an empty text). In a path,
    // a value that is no part of a file name raises Exception, the failure of that row's entry.
    std::string Merge(const TAddressTable& table, size_t row, TMergePlace place) const;

private:
    struct TPiece {
        std::string Text; // the literal bytes, or the field's name
        bool Field = false;
    };
    std::vector<TPiece> FPieces;
    std::vector<std::string> FFields;
};

// The names of the fields used in any of the texts, in the order of first use, each once.
std::vector<std::string> FieldsUsed(const std::vector<std::string_view>& texts);

// Empty when every field used in the texts has a column of the table; else, for the first one
// that has none: "邮件中的字段 {{公司名}} 在地址列表中没有对应的列（可用的列：姓名、公司、城市）".
std::string MissingFieldMessage(const std::vector<std::string_view>& texts,
                                const TAddressTable& table);

// For each field used (with a column), the number of rows whose cell is empty or blank.
struct TEmptyFieldCount {
    std::string Field;
    int Rows = 0;
};
std::vector<TEmptyFieldCount> CountEmptyFields(const std::vector<std::string_view>& texts,
                                               const TAddressTable& table);
// Those counts for the preview and the log: "字段为空的行：{{公司}} 3 行、{{城市}} 1 行"; empty
// when no field used has an empty cell.
std::string EmptyFieldsText(const std::vector<TEmptyFieldCount>& counts);

// A cell's value made safe for its place (see TMergePlace); field names the field, for the
// message of a value refused in a path.
std::string MergeValue(std::string_view cell, TMergePlace place, std::string_view field = {});
