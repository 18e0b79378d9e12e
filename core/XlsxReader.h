#pragma once
// Address tables saved by a spreadsheet as an Excel workbook (.xlsx): a zip of XML parts, read
// with QuaZip and QXmlStreamReader. The first sheet's cells come out as a person sees them in the
// sheet: long digit strings whole, 3 as "3", dates as 2026-12-15, TRUE and FALSE.

#include "core/CsvReader.h"

#include <string>
#include <string_view>
#include <vector>

struct TXlsxRows {
    std::vector<TTableRow> Rows; // in the system code page; a row's missing cells are empty
    std::vector<int> RowNumbers; // each row's number in the sheet (from 1)
    int LossyCells = 0;          // cells holding a character the system code page cannot show
};

// The rows of the first sheet, in sheet order (rows that the file leaves out are left out here
// too). path: bytes, as every path of the program. Raises Exception with a message for the user
// when the file is no workbook, is damaged, or is a legacy .xls or encrypted one.
TXlsxRows ReadXlsxRows(const std::string& path);

// How a number format (the format code of a cell's style) shows a number. Exposed for tests.
struct TNumberStyle {
    bool Date = false, Time = false, Seconds = false;
    bool Percent = false, Thousands = false;
    int Decimals = -1; // -1: as many as the number needs (the General format)
};
TNumberStyle NumberStyleOf(std::string_view formatCode);
// The style of one of the formats built into every workbook, by its number.
TNumberStyle BuiltInNumberStyle(int numFmtId);
// A cell's number (the text of its <v>) as the style shows it; date1904 for workbooks that count
// their days from 1904.
std::string FormatCellNumber(std::string_view value, const TNumberStyle& style,
                             bool date1904 = false);

// The text of a legacy-workbook refusal: what the file is, and what to save it as instead.
std::string LegacyWorkbookMessage();
