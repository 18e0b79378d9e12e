/*
 * Checks how the bytes of an address list become a table of recipients. CSV text goes through
 * ReadCsvRows and workbooks go through ReadXlsxRows; both yield rows of cells with their line or
 * row numbers, and the table functions then find the header, the address column and the name
 * column. Cells come out in the system code page, so a test sets a CodePageGuard before it reads
 * anything and compares with literals in that same encoding. Some tests feed rows or bytes
 * straight from memory, others write real files into a temporary folder, and the workbook tests
 * have Python build theirs first.
 */
#include "core/AddressTable.h"
#include "core/CsvReader.h"
#include "core/XlsxReader.h"

#include "platform/Exceptions.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>

namespace {

using TRows = std::vector<std::vector<std::string>>;

// Binary mode keeps CR LF as given, and the length is taken from the view, so zero bytes inside
// the content are written too.
void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- CSV dialects: the bytes of a file and the cells it must yield ----

struct TCsvCase {
    const char* Name;
    // A std::string and not a const char*, because the UTF-16 case holds zero bytes that would end
    // a C string early.
    std::string Bytes;
    const char* Encoding;
    // Expected cells as UTF-8 literals, which match only while the system code page is UTF-8.
    TRows Rows;
};

// GB18030 bytes, written out so that the test does not lean on the converter it checks:
// 姓名 邮箱 备注 / 黃小明 价格 and the euro sign (A2 E3; the Windows code page's 0x80).
const std::string kGbHeader = "\xd0\xd5\xc3\xfb,\xd3\xca\xcf\xe4,\xb1\xb8\xd7\xa2\r\n";
// The literal is split before the 5 because a hex escape takes every hex digit that follows it:
// \xe3 and 5 written together would be read as one escape too large for a char.
const std::string kGbRow = "\xfc\x53\xd0\xa1\xc3\xf7,a@b.cn,\xbc\xdb\xb8\xf1\xa2\xe3"
                           "5\r\n";

const std::vector<TCsvCase>& CsvCases() {
    // Rows keep their own length: the ragged case yields 3, 2 and 4 cells. A final line break
    // opens no new row, but an empty line before the end yields a row with one empty cell. The
    // UTF-16 case passes its length of 30, which is 2 bytes of mark and 14 units of 2 bytes; its
    // literal is split before the 1 because \0 and 1 together would be one octal escape.
    static const std::vector<TCsvCase> cases = {
        {"comma, CR LF",
         "姓名,邮箱\r\n张三,a@b.cn\r\n",
         "UTF-8",
         {{"姓名", "邮箱"}, {"张三", "a@b.cn"}}},
        {"semicolon, LF",
         "Name;Email\nLi;a@b.cn\n",
         "UTF-8",
         {{"Name", "Email"}, {"Li", "a@b.cn"}}},
        {"tab, no final break",
         "姓名\t邮箱\n张三\ta@b.cn",
         "UTF-8",
         {{"姓名", "邮箱"}, {"张三", "a@b.cn"}}},
        {"lone CR", "Email,X\ra@b.cn,1\r", "UTF-8", {{"Email", "X"}, {"a@b.cn", "1"}}},
        {"commas in a tab header do not count",
         "名称, 简称\t邮箱\nA, B\ta@b.cn\n",
         "UTF-8",
         {{"名称, 简称", "邮箱"}, {"A, B", "a@b.cn"}}},
        {"quoted separator, quote and line break",
         "Name,Email,Note\r\n\"Li, Lei\",a@b.cn,\"He said \"\"hi\"\"\r\nsecond line\"\r\n",
         "UTF-8",
         {{"Name", "Email", "Note"}, {"Li, Lei", "a@b.cn", "He said \"hi\"\r\nsecond line"}}},
        {"quoted header separator",
         "\"A;B\";Email\n1;a@b.cn\n",
         "UTF-8",
         {{"A;B", "Email"}, {"1", "a@b.cn"}}},
        {"empty quoted cells and a final separator",
         "Email,A,B\na@b.cn,\"\",\n",
         "UTF-8",
         {{"Email", "A", "B"}, {"a@b.cn", "", ""}}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "Email,姓名\r\na@b.cn,张三\r\n",
         "UTF-8",
         {{"Email", "姓名"}, {"a@b.cn", "张三"}}},
        {"GB18030 with 黃 and the euro sign",
         kGbHeader + kGbRow,
         "GB18030",
         {{"姓名", "邮箱", "备注"}, {"黃小明", "a@b.cn", "价格€5"}}},
        {"Windows code page euro as 0x80",
         kGbHeader + "\xfc\x53,a@b.cn,\x80"
                     "5\r\n",
         "GB18030",
         {{"姓名", "邮箱", "备注"}, {"黃", "a@b.cn", "€5"}}},
        {"UTF-16 with its mark",
         std::string("\xFF\xFE"
                     "E\0m\0a\0i\0l\0\t\0N\0\n\0a\0@\0b\0\t\0"
                     "1\0\n\0",
                     30),
         "UTF-16LE",
         {{"Email", "N"}, {"a@b", "1"}}},
        {"empty last line", "Email\r\na@b.cn\r\n\r\n", "UTF-8", {{"Email"}, {"a@b.cn"}, {""}}},
        {"ragged rows",
         "Name,Email,City\nA,a@b.cn\nB,b@b.cn,X,extra\n",
         "UTF-8",
         {{"Name", "Email", "City"}, {"A", "a@b.cn"}, {"B", "b@b.cn", "X", "extra"}}},
    };
    return cases;
}

TEST(CsvReader, DialectsYieldTheirCells) {
    CodePageGuard utf8("UTF-8");
    for (const TCsvCase& c : CsvCases()) {
        SCOPED_TRACE(c.Name);
        const TCsvRows csv = ReadCsvRows(c.Bytes);
        EXPECT_EQ(csv.Encoding, c.Encoding);
        EXPECT_EQ(csv.Rows, c.Rows);
        // No cell may lose a character here, since UTF-8 can hold everything that the cases decode
        // to.
        EXPECT_EQ(csv.LossyCells, 0);
    }
}

TEST(CsvReader, EachRowKnowsItsLine) {
    CodePageGuard utf8("UTF-8");
    const TCsvRows csv =
        ReadCsvRows("Email,Note\r\na@b.cn,\"two\r\nlines\"\r\n\r\nc@d.cn,\"x\ry\"\nd@e.cn,z");
    EXPECT_EQ(csv.RowNumbers, (std::vector<int>{1, 2, 4, 5, 7}));
    const TAddressTable t =
        AddressTableOfCsv("Email,Note\r\na@b.cn,\"two\r\nlines\"\r\n\r\nc@d.cn,\"x\ry\"\nd@e.cn,z");
    EXPECT_EQ(t.RowNumbers, (std::vector<int>{2, 5, 7}));
}

TEST(CsvReader, NeitherUtf8NorGb18030GoesToTheDetector) {
    CodePageGuard utf8("UTF-8");
    // Latin-1: E9 before a blank or comma forms no GB18030 character.
    const TCsvRows csv = ReadCsvRows("Nom,Email,Ville\nJos\xE9 Garc\xED"
                                     "a,a@b.fr,Besan\xE7on\n"
                                     "Ren\xE9"
                                     "e L\xE9vesque,c@d.fr,Montr\xE9"
                                     "al\n"
                                     "Fran\xE7ois M\xFCller,e@f.de,K\xF6ln\n");
    EXPECT_EQ(csv.Encoding, "ISO-8859-1");
    ASSERT_EQ(csv.Rows.size(), 4u);
    EXPECT_EQ(csv.Rows[1], (TTableRow{"José García", "a@b.fr", "Besançon"}));
    EXPECT_EQ(csv.Rows[3][2], "Köln");
}

// Valid bytes cannot settle the choice here, because the same text is well formed in both
// encodings. The cells are compared as well as the encoding's name, so a right name with wrongly
// converted text would still fail.
TEST(CsvReader, TraditionalChineseBig5IsToldFromGb18030) {
    CodePageGuard utf8("UTF-8");
    // 姓名,郵箱,城市 / 陳大文,…,臺北 / 黃小明,…,高雄 in Big5: valid GB18030 bytes too.
    const std::string big5 = "\xa9\x6d\xa6\x57,\xb6\x6c\xbd\x63,\xab\xb0\xa5\xab\n"
                             "\xb3\xaf\xa4\x6a\xa4\xe5,a@b.tw,\xbb\x4f\xa5\x5f\n"
                             "\xb6\xc0\xa4\x70\xa9\xfa,c@d.tw,\xb0\xaa\xb6\xaf\n";
    const TCsvRows csv = ReadCsvRows(big5);
    EXPECT_EQ(csv.Encoding, "BIG5");
    ASSERT_EQ(csv.Rows.size(), 3u);
    EXPECT_EQ(csv.Rows[1][0], "陳大文");
    EXPECT_EQ(csv.Rows[2][2], "高雄");
}

TEST(CsvReader, CellsComeInTheSystemCodePage) {
    {
        // Each block has its own guard, and the braces destroy the GBK one before the GB18030 one
        // is made.
        CodePageGuard gbk("GBK");
        const TCsvRows csv = ReadCsvRows("Email,姓名\na@b.cn,张三\nc@d.cn,笑😀\n");
        EXPECT_EQ(csv.Rows[1][1], "\xd5\xc5\xc8\xfd"); // 张三 in GBK
        EXPECT_EQ(csv.LossyCells, 1);                  // GBK has no emoji
    }
    {
        // A GB18030 file in a GB18030 code page stays as it is, euro sign and all.
        CodePageGuard gb18030("GB18030");
        const TCsvRows csv = ReadCsvRows(kGbHeader + kGbRow);
        EXPECT_EQ(csv.Rows[1][0], "\xfc\x53\xd0\xa1\xc3\xf7");
        EXPECT_EQ(csv.Rows[1][2], "\xbc\xdb\xb8\xf1\xa2\xe3"
                                  "5");
    }
}

TEST(CsvReader, AQuoteThatNeverEndsIsAnError) {
    CodePageGuard utf8("UTF-8");
    EXPECT_EQ(
        FailureOf<Exception>([] { ReadCsvRows("Email,Note\na@b.cn,ok\nc@d.cn,\"never\nends\n"); }),
        "地址列表第 3 行的引号没有结束：文件不完整，或不是 CSV 格式");
}

// The first line alone decides: it needs a separator and must hold no address. The titles need not
// be known ones, as N;M passes, and no data row has to follow. The case with the bytes 81 40 shows
// that the search for an @ has to respect character boundaries, because a plain byte search would
// take the second half of 丂 for one.
TEST(CsvReader, TextFileIsATableOnlyWithAHeaderRow) {
    CodePageGuard utf8("UTF-8");
    const struct {
        std::string Bytes;
        bool Table;
    } cases[] = {
        {"姓名,邮箱\r\n张三,a@b.cn\r\n", true},
        {"Name\tEmail\n", true},
        {"a@b.cn\r\nc@d.cn\r\n", false},                 // today's plain list
        {"a@b.cn, c@d.cn\r\n", false},                   // a separator, but an address: no header
        {"邮箱\r\na@b.cn,x\r\n", false},                 // only the first line counts
        {"\xd0\xd5\xc3\xfb,\xd3\xca\xcf\xe4\r\n", true}, // GB18030 header
        {"\x81\x40,\xd3\xca\xcf\xe4\r\n", true},         // 丂: its second byte is the byte of "@"
        {std::string("\xFF\xFE"
                     "N\0;\0M\0\n\0",
                     10),
         true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        EXPECT_EQ(TextFileHoldsTable(c.Bytes), c.Table);
    }
}

// ---- The table: header, address and name columns, what is left out ----

TEST(AddressTable, AddressColumnByNameCaseAndBlanksIgnored) {
    CodePageGuard utf8("UTF-8");
    for (const char* header : {"邮箱", "邮件地址", "电子邮件", "电子邮箱", "Email", "E-mail",
                               " e-MAIL ", "MAIL", "E mail"}) {
        SCOPED_TRACE(header);
        // The first column holds an address too, so picking by content would give column 0. The
        // result 1 shows that a known title wins over content, with case and blanks ignored both
        // around and inside the title.
        const TAddressTable t =
            AddressTableOfRows({{"备注", header}, {"x@y.cn", "a@b.cn"}}, "UTF-8");
        EXPECT_EQ(t.AddressColumn, 1);
    }
}

TEST(AddressTable, ElseTheFirstColumnThatHoldsAddresses) {
    CodePageGuard utf8("UTF-8");
    // None of these titles counts as an address title, so the cells decide. Column 1 has an
    // address only inside other text and is passed over; columns 2 and 3 both hold plain
    // addresses, and the one further left is taken.
    const TAddressTable t = AddressTableOfRows({{"称呼", "备注", "地址", "联系"},
                                                {"张三", "找 x@y.cn", "a@b.cn", "c@d.cn"},
                                                {"李四", "", "e@f.cn", "g@h.cn"},
                                                {"王五", "无", "i@j.cn", ""}},
                                               "UTF-8");
    EXPECT_EQ(t.AddressColumn, 2);
    EXPECT_EQ(t.NameColumn, 0);
    // Row indexes start at the first data row, so 1 is the second person and not the first row
    // below the title.
    EXPECT_EQ(t.Name(1), "李四");
}

TEST(AddressTable, ACaptionAboveTheHeaderIsNoRecipient) {
    CodePageGuard utf8("UTF-8");
    // The row with a known address title becomes the header, even with a caption and an empty row
    // above it. Its empty first title is kept, so column indexes still match the cells below.
    const TAddressTable t = AddressTableOfRows(
        {{"2026 年客户名单"}, {}, {"", "姓名", "Email"}, {"", "张三", "a@b.cn"}}, "UTF-8");
    EXPECT_EQ(t.Columns, (std::vector<std::string>{"", "姓名", "Email"}));
    ASSERT_EQ(t.Rows.size(), 1u);
    EXPECT_EQ(t.Address(0), "a@b.cn");
    // Without a named address column the first row with content stays the header.
    const TAddressTable u =
        AddressTableOfRows({{"客户", "地址"}, {"张三", "a@b.cn"}, {"李四", "c@d.cn"}}, "UTF-8");
    EXPECT_EQ(u.Rows.size(), 2u);
    EXPECT_EQ(u.Summary(), "收件人列：地址；字段：客户；共 2 行（UTF-8）");
    // The header has one title but the addresses stand in the second column. With no title to
    // show, the summary falls back on the column's position, counted from 1, so index 1 reads as 第
    // 2 列.
    const TAddressTable v = AddressTableOfRows({{"客户"}, {"张三", "a@b.cn"}}, "UTF-8");
    EXPECT_EQ(v.Summary(), "收件人列：第 2 列；字段：客户；共 1 行（UTF-8）");
}

TEST(AddressTable, BlankRowsDropEmptyAddressesAreCounted) {
    CodePageGuard utf8("UTF-8");
    // Of the seven rows, 1 is blank, 2 is the header, and 4 holds only blanks and is dropped
    // without being counted. Rows 5 and 6 have content but no address, which gives the count of 2,
    // and rows 3 and 7 remain.
    const TAddressTable t = AddressTableOfRows({{"", ""},
                                                {" Name ", "Email"},
                                                {"A", " a@b.cn "},
                                                {"  ", ""},
                                                {"B", "  "},
                                                {"C"},
                                                {"D", "d@e.cn", "extra"}},
                                               "UTF-8");
    // The widest row sets the width: the third cell of the last row adds a column with an empty
    // title, and shorter rows are filled up with empty cells to match. Titles and addresses lose
    // the blanks around them.
    EXPECT_EQ(t.Columns, (std::vector<std::string>{"Name", "Email", ""}));
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Address(0), "a@b.cn");
    EXPECT_EQ(t.Rows[0], (TTableRow{"A", "a@b.cn", ""}));
    EXPECT_EQ(t.Rows[1][2], "extra");
    EXPECT_EQ(t.EmptyAddressRows, 2);
    // The address column and columns without a title are not offered as fields.
    EXPECT_EQ(t.FieldNames(), std::vector<std::string>{"Name"});
    // When the caller passes no row numbers, rows are numbered from 1 by their position in the
    // input, header and blank rows included.
    EXPECT_EQ(t.RowNumbers, (std::vector<int>{3, 7}));
}

TEST(AddressTable, SummarySaysWhatWasRead) {
    CodePageGuard utf8("UTF-8");
    std::vector<TTableRow> rows = {{"姓名", "邮箱", "公司", "城市"}};
    // More than 999 recipients are needed to make the thousands separator appear in the summary.
    for (int i = 0; i < 1024; ++i)
        rows.push_back({"n", "u" + std::to_string(i) + "@b.cn", "c", "s"});
    TAddressTable t = AddressTableOfRows(rows, "UTF-8");
    EXPECT_EQ(t.Summary(), "收件人列：邮箱；字段：姓名、公司、城市；共 1,024 行（UTF-8）");
    // This row has no address, so the total stays at 1,024 and the skipped row gets a clause of
    // its own. The 2 passed below is the number of lossy cells; the clauses for skipped rows and
    // lossy cells are absent from the first summary, where both counts are zero.
    rows.push_back({"n", "", "c", "s"});
    t = AddressTableOfRows(rows, "GB18030", 2);
    EXPECT_EQ(t.Summary(), "收件人列：邮箱；字段：姓名、公司、城市；共 1,024 行（GB18030）；1 "
                           "行没有收件人地址，已略过；"
                           "2 个单元格含有系统字符集不能显示的字符（显示为“?”）");
}

TEST(AddressTable, SummaryInTheSystemCodePage) {
    CodePageGuard gbk("GBK");
    const TAddressTable t = AddressTableOfRows({{"Email"}, {"a@b.cn"}}, "UTF-8");
    // 收件人列： in GBK
    EXPECT_EQ(t.Summary().substr(0, 10), "\xca\xd5\xbc\xfe\xc8\xcb\xc1\xd0\xa3\xba");
}

TEST(AddressTable, RefusesWhatIsNoTable) {
    CodePageGuard utf8("UTF-8");
    // The two failures have different messages. Rows with nothing but blanks count as an empty
    // list, while a list that has content but neither a known title nor a column of addresses asks
    // the user to name the column.
    EXPECT_EQ(FailureOf<Exception>([] { AddressTableOfCsv("\r\n ,\r\n"); }),
              "地址列表是空的：文件中没有标题行，也没有收件人");
    EXPECT_EQ(FailureOf<Exception>([] { AddressTableOfCsv("姓名,公司\n张三,星光\n"); }),
              "地址列表中找不到收件人地址列：请把邮件地址所在列的标题写成“邮箱”或“Email”");
}

TEST(AddressTable, FilesByTheirKind) {
    CodePageGuard utf8("UTF-8");
    // The folder and the files in it are removed when this object is destroyed, so it has to
    // outlive every read below.
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    WriteFile(d + "list.txt", "a@b.cn\r\nc@d.cn\r\n");
    WriteFile(d + "table.txt", "姓名;邮箱\r\n张三;a@b.cn\r\n");
    WriteFile(d + "list.csv", "Email\r\na@b.cn\r\n");
    // For .txt the content decides, since it may be a plain list or a table. LIST.XLSX was never
    // written to disk, so for that extension the name is enough, whatever its case.
    EXPECT_FALSE(IsAddressTableFile(d + "list.txt"));
    EXPECT_TRUE(IsAddressTableFile(d + "table.txt"));
    EXPECT_TRUE(IsAddressTableFile(d + "list.csv"));
    EXPECT_TRUE(IsAddressTableFile(d + "LIST.XLSX"));
    EXPECT_FALSE(IsAddressTableFile(d + "heading.dat"));
    const TAddressTable t = ReadAddressTable(d + "table.txt");
    EXPECT_EQ(t.Summary(), "收件人列：邮箱；字段：姓名；共 1 行（UTF-8）");
    // Being taken for a table by its name does not mean that a file can be read; a missing one
    // fails here, with its full path in the message.
    EXPECT_EQ(FailureOf<Exception>([&] { ReadAddressTable(d + "none.csv"); }),
              "Cannot open file " + d + "none.csv");
}

TEST(AddressTable, LegacyAndDamagedWorkbooksAreRefusedWithAReason) {
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    // Eight leading bytes and 504 zeros make 512 in all. None of the eight is zero, so building
    // the first part from a C string keeps them whole.
    const std::string ole =
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + std::string(504, '\0');
    WriteFile(d + "old.xls", ole);
    WriteFile(d + "locked.xlsx", ole); // a workbook with a password is such a file too
    WriteFile(d + "text.xlsx", "Email\r\na@b.cn\r\n");
    const std::string legacy = LegacyWorkbookMessage();
    EXPECT_NE(legacy.find("另存为"), std::string::npos);
    EXPECT_NE(legacy.find("*.xlsx"), std::string::npos);
    // The content and not the extension selects this message: the same bytes are refused alike as
    // .xls and as .xlsx, while plain text under .xlsx is reported as not being a zip archive.
    EXPECT_EQ(FailureOf<Exception>([&] { ReadAddressTable(d + "old.xls"); }), legacy);
    EXPECT_EQ(FailureOf<Exception>([&] { ReadAddressTable(d + "locked.xlsx"); }), legacy);
    EXPECT_EQ(FailureOf<Exception>([&] { ReadAddressTable(d + "text.xlsx"); }),
              "无法读取 Excel 文件：文件已损坏，或不是 .xlsx 格式（不是 zip 压缩包）");
}

// ---- Excel workbooks written by openpyxl at test time ----

// Writes the workbooks and returns what Python said (empty when all went well).
std::string MakeWorkbooks(const std::string& dir) {
    // The script writes three workbooks. In hand.xlsx, cellStyleXfs comes before cellXfs as a
    // trap: style 1 must be counted within cellXfs alone, giving format 170 and a date. Counting
    // both lists together would give format 0 and the bare number 45275. The third file,
    // other.xlsx, is a sound zip archive without any workbook part.
    const std::string script = R"PY(
import sys, datetime, zipfile, openpyxl
d = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "名单"
ws.append(["邮箱", "姓名", "手机", "身份证", "数量", "日期", "备注", "是否"])
ws.append(["a@b.cn", "张三😀", 13800138000, 440104199001011234, 3, datetime.date(2026, 12, 15), "甲", True])
ws.append(["c@d.cn", "李四", "13800138000", "440104199001011234", 3.0, datetime.datetime(2026, 12, 15, 9, 30), None, False])
ws.append(["e@f.cn", "王五", 0.1 + 0.2, 1.38e10, -2.5, None, "尾", None])
ws["C4"].number_format = "0.00"
ws["D4"].number_format = "#,##0"
ws["E4"].number_format = "0%"
ws["A5"] = "g@h.cn"
ws["G5"] = "只有 A 和 G"
wb.create_sheet("第二页")["A1"] = "不读"
wb.save(d + "/book.xlsx")

# What openpyxl never writes: inline strings, rich text with a phonetic guide, 1904 dates, a
# custom date format, and a first sheet that is not sheet1.xml.
parts = {
 "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
 "xl/workbook.xml": '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><sheets><sheet name="S" sheetId="1" r:id="rId7"/></sheets></workbook>',
 "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/first.xml"/><Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
 "xl/strings.xml": '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Email</t></si><si><r><t>张</t></r><r><rPr><b/></rPr><t xml:space="preserve">三 丰</t></r><rPh sb="0" eb="1"><t>ZHANG</t></rPh></si></sst>',
 "xl/styles.xml": '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="170" formatCode="[$-804]yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts><cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="170"/></cellXfs></styleSheet>',
 "xl/worksheets/first.xml": '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>姓名</t></is></c><c r="C1" t="inlineStr"><is><t>Day</t></is></c></row><row r="3"><c r="A3" t="inlineStr"><is><t> x@y.cn </t></is></c><c r="B3" t="s"><v>1</v></c><c r="C3" s="1"><v>45275</v></c><c r="E3" t="str"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>',
}
with zipfile.ZipFile(d + "/hand.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text.encode("utf-8"))
with zipfile.ZipFile(d + "/other.xlsx", "w") as z:
    z.writestr("word/document.xml", "<w/>")
)PY";
    // The folder reaches the script as sys.argv[1].
    return RunPython(script, "", dir);
}

class XlsxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to read
        // workbooks that were not made. The folder is checked first because the script writes into
        // it, and since SetUp runs for each test, each gets fresh files.
        ASSERT_TRUE(Dir.isValid());
        ASSERT_EQ(MakeWorkbooks(D), "");
    }
    QTemporaryDir Dir;
    // Members are initialised in the order of their declaration, so D must stay below Dir, whose
    // path it copies.
    const std::string D = Dir.path().toStdString();
};

TEST_F(XlsxTest, CellsAsAPersonSeesThem) {
    CodePageGuard utf8("UTF-8");
    const TXlsxRows x = ReadXlsxRows(D + "/book.xlsx");
    // Gaps between cells are filled with empty strings, as in the last row, which has only A and
    // G. Nothing is added after a row's last cell, so the 王五 row ends after seven. Number formats
    // are applied: 0.1 + 0.2 under 0.00 gives 0.30, and -2.5 under 0% gives -250%. The second
    // sheet is not read.
    const TRows expected = {
        {"邮箱", "姓名", "手机", "身份证", "数量", "日期", "备注", "是否"},
        // A number keeps the fifteen digits a spreadsheet keeps, and shows them whole.
        {"a@b.cn", "张三😀", "13800138000", "440104199001011000", "3", "2026-12-15", "甲", "TRUE"},
        {"c@d.cn", "李四", "13800138000", "440104199001011234", "3", "2026-12-15 09:30:00", "",
         "FALSE"},
        {"e@f.cn", "王五", "0.30", "13,800,000,000", "-250%", "", "尾"},
        {"g@h.cn", "", "", "", "", "", "只有 A 和 G"},
    };
    EXPECT_EQ(x.Rows, expected);
    EXPECT_EQ(x.LossyCells, 0);
}

TEST_F(XlsxTest, InlineAndRichStringsDate1904AndTheFirstSheetByItsRelationship) {
    CodePageGuard utf8("UTF-8");
    const TXlsxRows x = ReadXlsxRows(D + "/hand.xlsx");
    // 45275 days from 1904-01-01 is 2027-12-16.
    const TRows expected = {{"Email", "姓名", "Day"},
                            {" x@y.cn ", "张三 丰", "2027-12-16", "", "2"}};
    EXPECT_EQ(x.Rows, expected);
    // Numbers come from the sheet itself: row 2 is absent there, so no row is made for it and the
    // next one is still 3.
    EXPECT_EQ(x.RowNumbers, (std::vector<int>{1, 3}));
    const TAddressTable t = ReadAddressTable(D + "/hand.xlsx");
    // Trimming is the table's work, not the reader's, so the same cell has lost its blanks here.
    EXPECT_EQ(t.Address(0), "x@y.cn");
    EXPECT_EQ(t.RowNumbers, std::vector<int>{3});
    EXPECT_EQ(t.Summary(), "收件人列：Email；字段：姓名、Day；共 1 行（Excel）");
}

TEST_F(XlsxTest, AWorkbookUnderTheOldExtensionIsReadAZipOfOtherPartsIsRefused) {
    CodePageGuard utf8("UTF-8");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(D + "/book.xlsx"),
                            QString::fromStdString(D + "/book.xls")));
    EXPECT_TRUE(IsAddressTableFile(D + "/book.xls"));
    // Five rows less the header. The .xls name does not stop the file from being read as the zip
    // archive it is.
    EXPECT_EQ(ReadAddressTable(D + "/book.xls").Rows.size(), 4u);
    EXPECT_EQ(FailureOf<Exception>([&] { ReadAddressTable(D + "/other.xlsx"); }),
              "无法读取 Excel 文件：文件已损坏，或不是 .xlsx 格式（没有 xl/workbook.xml）");
}

TEST_F(XlsxTest, TheTableOfAWorkbookInAGbkCodePage) {
    CodePageGuard gbk("GBK");
    // The titles 邮箱 and 姓名 have to be recognised while the cells are held in GBK, so the
    // comparison cannot rely on UTF-8 bytes. The reader's count of lossy cells is carried over
    // into the table.
    const TAddressTable t = ReadAddressTable(D + "/book.xlsx");
    EXPECT_EQ(t.AddressColumn, 0);
    EXPECT_EQ(t.NameColumn, 1);
    EXPECT_EQ(t.Rows.size(), 4u);
    EXPECT_EQ(t.Name(1), "\xc0\xee\xcb\xc4"); // 李四
    EXPECT_EQ(t.LossyCells, 1);               // the emoji of 张三😀
}

TEST(XlsxNumbers, FormatsAndValues) {
    // Whole digits are shown as stored, so the eighteen-digit number stays intact, while the form
    // with an exponent is rounded to fifteen significant digits and filled up with zeros. Dates
    // come out as year-month-day whatever order the format asks for, and a fraction is the time of
    // day: .75 of 24 hours is 18:00. Serial 60 stands for 29 February 1900, a day that never
    // existed, so 59 is 28 February and 61 is 1 March. Text that is no number is returned
    // unchanged.
    const struct {
        const char* Value;
        const char* Format; // nullptr: General
        const char* Shown;
    } cases[] = {
        {"13800138000", nullptr, "13800138000"},
        {"440104199001011234", nullptr, "440104199001011234"},
        {"4.401041990010113e+17", nullptr, "440104199001011000"},
        {"-1.5E-7", nullptr, "-0.00000015"},
        {"123456.789", nullptr, "123456.789"},
        {"1.3800138E+10", nullptr, "13800138000"},
        {"3", nullptr, "3"},
        {"3.0", nullptr, "3"},
        {"0.30000000000000004", nullptr, "0.3"},
        {"-0", nullptr, "0"},
        {"1E-3", nullptr, "0.001"},
        {"12.5", "0.00", "12.50"},
        {"1234567.891", "#,##0.00", "1,234,567.89"},
        {"0.256", "0.0%", "25.6%"},
        {"46371", "yyyy-mm-dd", "2026-12-15"},
        {"46371", "m/d/yy", "2026-12-15"},
        {"46371.75", "yyyy/m/d h:mm", "2026-12-15 18:00"},
        {"0.5", "h:mm:ss", "12:00:00"},
        {"46371", "[$-804]yyyy\"年\"m\"月\"d\"日\"", "2026-12-15"},
        {"46371", "\"day\" 0", "46371"}, // letters in quotes make no date
        {"61", "yyyy-mm-dd", "1900-03-01"},
        {"59", "yyyy-mm-dd", "1900-02-28"},
        {"1", "yyyy-mm-dd", "1900-01-01"},
        {"abc", nullptr, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Value) + " " + (c.Format ? c.Format : "General"));
        // A default TNumberStyle stands for General, the format of a cell that names no other.
        const TNumberStyle style = c.Format ? NumberStyleOf(c.Format) : TNumberStyle{};
        EXPECT_EQ(FormatCellNumber(c.Value, style), c.Shown);
    }
    // Built-in formats are known by their number alone, with no format text to parse, and must
    // lead to the same date form as the written-out ones above.
    EXPECT_EQ(FormatCellNumber("46371", BuiltInNumberStyle(14)), "2026-12-15");
    EXPECT_EQ(FormatCellNumber("46371", BuiltInNumberStyle(31)),
              "2026-12-15"); // yyyy"年"m"月"d"日"
}

} // namespace
