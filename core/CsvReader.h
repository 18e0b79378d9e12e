#pragma once
// Address tables saved as CSV: the character set told from the bytes, the separator from the
// header line, the cells by RFC 4180 (quoted cells may hold separators, quotes and line breaks).

#include <string>
#include <string_view>
#include <vector>

using TTableRow = std::vector<std::string>;

// The character set of a CSV file's bytes, by name ("UTF-8", "GB18030", "UTF-16LE", or what the
// detector named), and the length of its byte-order mark.
struct TCsvEncoding {
    std::string Name;
    size_t BomLength = 0;
};

// A UTF-8 or UTF-16 byte-order mark names the set; else bytes that are valid UTF-8 are UTF-8;
// else GB18030, which is what a spreadsheet on a Chinese system saves as "CSV" — unless the
// detector recognises Traditional Chinese (Big5), or the bytes are no GB18030 at all and the
// detector names a set that can be read.
TCsvEncoding DetectCsvEncoding(std::string_view bytes);

// The separator of a header line: whichever of comma, semicolon and tab it holds most of outside
// quotes (a tie goes to tab, then comma); comma when it holds none (a table of one column).
char CsvSeparator(std::string_view headerLine);

// The rows of CSV text (any bytes in which the separators, quotes and line ends are the ASCII
// ones). A line end is CR LF, CR or LF; a break at the very end starts no further row. Raises
// Exception for a quoted cell that never ends, which would otherwise swallow the rest of the file.
// lineNumbers, when given, receives the line on which each row begins (from 1).
std::vector<TTableRow> SplitCsv(std::string_view text, char separator,
                                std::vector<int>* lineNumbers = nullptr);

// The rows of a CSV file's bytes, cells in the system code page.
struct TCsvRows {
    std::vector<TTableRow> Rows;
    std::vector<int> RowNumbers; // the line of the file on which each row begins
    std::string Encoding;
    // Cells holding a character that the system code page cannot show.
    int LossyCells = 0;
};
TCsvRows ReadCsvRows(std::string_view fileBytes);

// A .txt file is a table only when its first line holds a separator (comma, semicolon or tab)
// and no "@": every plain address list stays a plain list. bytes: the file's first bytes.
bool TextFileHoldsTable(std::string_view bytes);
