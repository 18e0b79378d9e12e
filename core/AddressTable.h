#pragma once
// An address list kept as a table: a header row naming the columns, one row per recipient. Read
// from CSV (and .txt files that hold a header row) or from an Excel workbook (.xlsx); every cell,
// like every text of the program, in the system code page.

#include "core/CsvReader.h"

#include <string>
#include <string_view>
#include <vector>

struct TAddressTable {
    // The header's names, trimmed; a column that the header leaves unnamed has an empty name.
    std::vector<std::string> Columns;
    // The recipients' rows, each exactly as long as Columns; the address cell trimmed.
    std::vector<TTableRow> Rows;
    // Each row's place in the file as the user finds it there: the sheet's row number, or the
    // CSV line on which the row begins (from 1). For messages about one recipient's row.
    std::vector<int> RowNumbers;
    int AddressColumn = -1;
    int NameColumn = -1;      // -1 when no column gives a display name
    int EmptyAddressRows = 0; // rows left out because their address cell is empty
    int LossyCells = 0;       // cells holding characters the system code page cannot show
    std::string Encoding;     // the CSV's character set ("UTF-8", "GB18030" …) or "Excel"

    // The first column of that name (exact, after trimming); -1 when there is none.
    int ColumnIndex(std::string_view name) const;
    const std::string& Address(size_t row) const {
        return Rows[row][static_cast<size_t>(AddressColumn)];
    }
    // The display name of a row: empty without a name column.
    std::string Name(size_t row) const;
    // The named columns other than the address column: the fields a message can use.
    std::vector<std::string> FieldNames() const;
    // What was read, for the window: "收件人列：邮箱；字段：姓名、公司、城市；共 1,024
    // 行（UTF-8）", followed by what was left out or could not be kept, when there was any.
    std::string Summary() const;
};

// True when the list at path is read as a table: a .csv or Excel file always, a .txt file only
// when its first line holds a separator and no "@" (a header row). path: bytes.
bool IsAddressTableFile(const std::string& path);

// Reads the table at path (.csv, .txt, .xlsx; a legacy .xls is refused with the format to save
// it as). Raises Exception with a message for the user when the file cannot be read as a table.
TAddressTable ReadAddressTable(const std::string& path);

// The table of rows already split, cells in the system code page. The header is the first row
// with any content, or, where a caption stands above it, the first of the top rows (five with
// content) that names an address column; the rows above the header are no recipients. The address
// column is the one whose header names it (邮箱, 邮件地址, 电子邮件, 电子邮箱, Email, E-mail, Mail;
// case and blanks ignored), else the first column whose cells hold "@"; the name column is named
// 姓名, 名字, 称呼 or Name. Blank rows are dropped; rows with an empty address are dropped and
// counted.
// rowNumbers: each row's number in the file; without them, a row's index from 1.
TAddressTable AddressTableOfRows(std::vector<TTableRow> rows, std::string encoding,
                                 int lossyCells = 0, std::vector<int> rowNumbers = {});
// The table in the bytes of a CSV file.
TAddressTable AddressTableOfCsv(std::string_view fileBytes);
