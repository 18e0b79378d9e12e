#include "core/AddressTable.h"

#include "core/LineRules.h"
#include "core/TableText.h"
#include "core/XlsxReader.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <QFile>

#include <algorithm>

namespace {

// Header names compare with case and blanks ignored ("E-mail", "e-mail", "E mail " differ only
// in those), so "Email" and " EMAIL" name the same column.
std::string HeaderKey(std::string_view name) {
    std::string key;
    for (const char c : name)
        if (static_cast<unsigned char>(c) > 32) key += FoldAscii(c);
    return key;
}

bool NamedAs(std::string_view header, std::initializer_list<const char*> names) {
    const std::string key = HeaderKey(header);
    for (const char* name : names)
        if (key == HeaderKey(CodePageText(name))) return true;
    return false;
}

const std::initializer_list<const char*> kAddressNames = {
    "邮箱", "邮件地址", "电子邮件", "电子邮箱", "Email", "E-mail", "Mail"};
const std::initializer_list<const char*> kNameNames = {"姓名", "名字", "称呼", "Name"};

// True when the text holds "@" as a character of its own (in GBK its byte can end another one).
bool HoldsAt(std::string_view s) {
    if (CodePage::Current() == CodePage::Kind::Utf8) return s.find('@') != std::string_view::npos;
    for (size_t p = 0; p < s.size(); p += CodePage::CharLength(s, p))
        if (s[p] == '@') return true;
    return false;
}

bool IsBlankRow(const TTableRow& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& c) { return IsBlank(c); });
}

// The first column whose non-empty cells mostly hold "@": a column of addresses with the odd
// slip in it still counts, a remarks column with the odd address does not.
int ColumnHoldingAddresses(const std::vector<TTableRow>& rows, size_t width) {
    for (size_t col = 0; col < width; ++col) {
        size_t filled = 0, withAt = 0;
        for (const TTableRow& row : rows) {
            if (col >= row.size() || IsBlank(row[col])) continue;
            ++filled;
            withAt += HoldsAt(row[col]);
        }
        if (filled > 0 && withAt * 2 > filled) return static_cast<int>(col);
    }
    return -1;
}

// A sheet often carries a caption above its header ("客户名单" in its first row): of the first few
// rows with content, the one that names an address column is the header; else the first of them.
std::vector<TTableRow>::iterator HeaderRow(std::vector<TTableRow>& rows) {
    constexpr int kCaptionRows = 5;
    const auto first =
        std::find_if(rows.begin(), rows.end(), [](const TTableRow& r) { return !IsBlankRow(r); });
    int seen = 0;
    for (auto it = first; it != rows.end() && seen < kCaptionRows; ++it) {
        if (IsBlankRow(*it)) continue;
        ++seen;
        for (const std::string& cell : *it)
            if (NamedAs(cell, kAddressNames)) return it;
    }
    return first;
}

// 1024 as "1,024".
std::string WithThousands(long long n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return LowerCaseAscii(path.substr(dot));
}

std::string ReadFileBytes(const std::string& path, qint64 limit = -1) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) RaiseOpenError(path);
    const QByteArray bytes = limit < 0 ? file.readAll() : file.read(limit);
    if (file.error() != QFileDevice::NoError) RaiseOpenError(path);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

constexpr std::string_view kZipMagic = "PK\x03\x04";

} // namespace

int TAddressTable::ColumnIndex(std::string_view name) const {
    const std::string_view wanted = TrimBlanks(name);
    if (wanted.empty()) return -1;
    for (size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i] == wanted) return static_cast<int>(i);
    return -1;
}

std::string TAddressTable::Name(size_t row) const {
    return NameColumn < 0 ? std::string()
                          : std::string(TrimBlanks(Rows[row][static_cast<size_t>(NameColumn)]));
}

std::vector<std::string> TAddressTable::FieldNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < Columns.size(); ++i)
        if (static_cast<int>(i) != AddressColumn && !Columns[i].empty())
            names.push_back(Columns[i]);
    return names;
}

std::string TAddressTable::Summary() const {
    std::string fields;
    for (const std::string& name : FieldNames())
        fields += (fields.empty() ? "" : CodePageText("、")) + name;
    if (fields.empty()) fields = CodePageText("无");
    const std::string& addressName = Columns[static_cast<size_t>(AddressColumn)];
    // A column found by its addresses may have no name: it is told by its place.
    std::string text =
        CodePageText("收件人列：") +
        (addressName.empty() ? CodePageText("第 " + std::to_string(AddressColumn + 1) + " 列")
                             : addressName) +
        CodePageText("；字段：") + fields + CodePageText("；共 ") +
        WithThousands(static_cast<long long>(Rows.size())) + CodePageText(" 行（") + Encoding +
        CodePageText("）");
    if (EmptyAddressRows > 0)
        text += CodePageText("；" + WithThousands(EmptyAddressRows) + " 行没有收件人地址，已略过");
    if (LossyCells > 0)
        text += CodePageText("；" + WithThousands(LossyCells) +
                             " 个单元格含有系统字符集不能显示的字符（显示为“?”）");
    return text;
}

TAddressTable AddressTableOfRows(std::vector<TTableRow> rows, std::string encoding, int lossyCells,
                                 std::vector<int> rowNumbers) {
    TAddressTable table;
    table.Encoding = std::move(encoding);
    table.LossyCells = lossyCells;
    const auto header = HeaderRow(rows);
    if (header == rows.end())
        throw Exception(CodePageText("地址列表是空的：文件中没有标题行，也没有收件人"));
    for (const std::string& name : *header)
        table.Columns.emplace_back(TrimBlanks(name));
    std::vector<TTableRow> data;
    std::vector<int> numbers;
    data.reserve(static_cast<size_t>(rows.end() - header));
    size_t width = table.Columns.size();
    for (auto it = header + 1; it != rows.end(); ++it) {
        if (IsBlankRow(*it)) continue;
        width = std::max(width, it->size());
        const auto index = static_cast<size_t>(it - rows.begin());
        numbers.push_back(index < rowNumbers.size() ? rowNumbers[index]
                                                    : static_cast<int>(index) + 1);
        data.push_back(std::move(*it));
    }
    // Cells beyond the header's last name keep a column of their own, with no name.
    table.Columns.resize(width);
    for (size_t i = 0; i < width && table.AddressColumn < 0; ++i)
        if (NamedAs(table.Columns[i], kAddressNames)) table.AddressColumn = static_cast<int>(i);
    if (table.AddressColumn < 0) table.AddressColumn = ColumnHoldingAddresses(data, width);
    if (table.AddressColumn < 0)
        throw Exception(CodePageText(
            "地址列表中找不到收件人地址列：请把邮件地址所在列的标题写成“邮箱”或“Email”"));
    for (size_t i = 0; i < width && table.NameColumn < 0; ++i)
        if (NamedAs(table.Columns[i], kNameNames)) table.NameColumn = static_cast<int>(i);
    const auto addressColumn = static_cast<size_t>(table.AddressColumn);
    table.Rows.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        TTableRow& row = data[i];
        row.resize(width);
        row[addressColumn] = std::string(TrimBlanks(row[addressColumn]));
        if (row[addressColumn].empty()) {
            ++table.EmptyAddressRows;
            continue;
        }
        table.Rows.push_back(std::move(row));
        table.RowNumbers.push_back(numbers[i]);
    }
    return table;
}

TAddressTable AddressTableOfCsv(std::string_view fileBytes) {
    TCsvRows csv = ReadCsvRows(fileBytes);
    return AddressTableOfRows(std::move(csv.Rows), std::move(csv.Encoding), csv.LossyCells,
                              std::move(csv.RowNumbers));
}

bool IsAddressTableFile(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext == ".csv" || ext == ".xlsx" || ext == ".xls") return true;
    if (ext != ".txt") return false;
    // The first line decides; a header row is short, so the file's start is enough.
    return TextFileHoldsTable(ReadFileBytes(path, 64 * 1024));
}

TAddressTable ReadAddressTable(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext == ".xlsx" || ext == ".xls") {
        const std::string head = ReadFileBytes(path, 8);
        // What the name says matters less than what the file is: a workbook saved under the
        // other extension is read all the same.
        if (head.substr(0, kZipMagic.size()) == kZipMagic || ext == ".xlsx") {
            TXlsxRows xlsx = ReadXlsxRows(path);
            return AddressTableOfRows(std::move(xlsx.Rows), "Excel", xlsx.LossyCells,
                                      std::move(xlsx.RowNumbers));
        }
        throw Exception(LegacyWorkbookMessage());
    }
    return AddressTableOfCsv(ReadFileBytes(path));
}
