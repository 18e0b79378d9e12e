/*
 * Turns the first listed sheet of a zipped Excel workbook into rows of text, close to what the
 * sheet shows. ReadXlsxRows opens the package, takes part names and the date system from the
 * workbook, loads the shared strings and cell styles, and then streams the sheet through
 * TSheetReader, which needs both tables before its first cell. Format codes are reduced to a
 * TNumberStyle, which steers how raw numbers, percentages and day serials are written. Malformed
 * XML ends in an exception, while an absent strings or styles part only leaves its table empty.
 */
#include "core/XlsxReader.h"

#include "core/TableText.h"
#include "platform/Exceptions.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QFile>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr std::string_view kOleMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

[[noreturn]] void Fail(const std::string& utf8) {
    throw Exception(CodePageText(utf8));
}

// detail must be UTF-8 as well, because the joined message is converted in one go; Qt strings
// therefore pass through Utf8 first.
[[noreturn]] void FailDamaged(const std::string& detail) {
    Fail("无法读取 Excel 文件：文件已损坏，或不是 .xlsx 格式（" + detail + "）");
}

std::string Utf8(QStringView s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// ---- Dates: serial day numbers of the workbook into the calendar ----

// Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    // Counts from 1 March of year 0 instead, so that a leap day is the last day of its year and
    // needs no special case below. For z = 0 this gives 719468, which ends as 1970-01-01.
    z += 719468;
    // An era is 400 years, always 146097 days. The subtraction makes the division round down for
    // days before the shifted origin, so doe is never negative.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The year within the era, with the leap days taken out before dividing by 365. For z = 0, era
    // is 4 and doe is 135080, so yoe is 369 and y becomes 1969 for now.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March = 0, and five of them in a row from March take 153 days. Day
    // 306 of the shifted year gives mp = 10 and d = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the shifted year but belong to the next calendar year: 1969 with
    // m = 1 becomes 1970.
    y += m <= 2;
}

std::string DateText(double serial, const TNumberStyle& style, bool date1904) {
    // Rounding down, not toward zero, keeps the fraction between 0 and 1 for a negative serial
    // too.
    long long days = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    if (style.Time && !style.Seconds) seconds = (seconds + 30) / 60 * 60; // shown to the minute
    // Rounding can fill up the day: 23:59:45 shown to the minute gives 86400 seconds, which must
    // become 00:00 of the next day and not 24:00. This has to happen before the date is worked
    // out.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    char buf[64];
    std::string out;
    if (style.Date) {
        // Day 0 of the 1900 system is 1899-12-31 and it counts a 29 February 1900 that never
        // was (day 60); from day 61 on, 1899-12-30 is the base that gives the right dates.
        long long sinceEpoch;
        if (date1904)
            sinceEpoch = days - 24107; // 1904-01-01 is day 0
        else
            sinceEpoch = days - (days < 61 ? 25568 : 25569); // 1970-01-01 is day 25569
        long long y;
        unsigned m, d;
        CivilFromDays(sinceEpoch, y, m, d);
        // Serials 60 and 61 both give -25508 above, which is 1 March 1900. Only 61 means that day,
        // so 60 gets the date the sheet shows.
        if (!date1904 && days == 60) m = 2, d = 29;
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
        out = buf;
    }
    if (style.Time) {
        if (!out.empty()) out += ' ';
        if (style.Seconds)
            std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600,
                          seconds / 60 % 60, seconds % 60);
        else
            std::snprintf(buf, sizeof buf, "%02lld:%02lld", seconds / 3600, seconds / 60 % 60);
        out += buf;
    }
    return out;
}

// ---- Numbers ----

bool IsIntegerText(std::string_view v) {
    const size_t start = !v.empty() && v[0] == '-' ? 1 : 0;
    // Empty text and a lone minus sign are no numbers. A plus sign, a point or an exponent fails
    // the loop below.
    if (v.size() == start) return false;
    for (size_t i = start; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// "1234567.5" as "1,234,567.5".
std::string Grouped(const std::string& number) {
    const size_t start = !number.empty() && number[0] == '-' ? 1 : 0;
    size_t intEnd = number.find('.');
    if (intEnd == std::string::npos) intEnd = number.size();
    std::string out = number.substr(0, start);
    for (size_t i = start; i < intEnd; ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: in 1234567 that is at 6 and at 3 left. The test i > start prevents a leading
        // comma, as in 123456.
        if (i > start && (intEnd - i) % 3 == 0) out += ',';
        out += number[i];
    }
    return out + number.substr(intEnd);
}

// The number as the General format of a sheet shows it: the fifteen significant digits a
// spreadsheet keeps, without an exponent and without trailing zeros (an 18-digit number written
// as 4.401041990010113e+17 shows as 440104199001011000, as it does in the sheet).
std::string GeneralNumber(double value) {
    char buf[64];
    // One digit before the point and fourteen after make the fifteen significant ones. 1234.5
    // gives the digits 12345 after trimming and the exponent 3, so the point goes after four
    // digits.
    std::snprintf(buf, sizeof buf, "%.14e", value); // "-d.dddddddddddddde+XX"
    const std::string_view text(buf);
    const bool negative = text[0] == '-';
    const size_t ePos = text.find('e');
    std::string digits;
    for (const char c : text.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    const int exponent = std::atoi(buf + ePos + 1);
    // At least one digit stays, so that zero is still "0".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (exponent < 0) {
        // 0.05 has the exponent -2 and the digit 5: one zero is put between the point and the 5.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto intDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intDigits)
            out = digits + std::string(intDigits - digits.size(), '0');
        else
            out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
    // Negative zero leaves here, before the sign would be added.
    if (out == "0") return out;
    return negative ? "-" + out : out;
}

// The first section of a format code (the one for positive numbers) with its quoted texts,
// escaped characters and bracketed colours and conditions taken out; elapsed-time brackets
// ([h], [mm], [ss]) keep their letters.
std::string FirstSection(std::string_view code) {
    std::string out;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // A semicolon inside quotes, brackets or after a backslash never gets here, because the
        // branches below jump over it.
        if (c == ';') break;
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            // An unclosed quote or bracket ends the section, and what was gathered so far still
            // counts.
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i; // an escaped character, or the width or fill that follows
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inner = code.substr(i + 1, end - i - 1);
            // "[h]:mm" becomes "h:mm", while "[Red]0.00" becomes "0.00". Without dropping the
            // colour, its d would be read as a day.
            if (inner.find_first_not_of("hHmMsS") == std::string_view::npos) out += inner;
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

TNumberStyle NumberStyleOf(std::string_view formatCode) {
    TNumberStyle style;
    const std::string code = FirstSection(formatCode);
    bool digits = false;
    // The letter m is not judged in this loop since it can be a month or a minute. In "mm:ss" the
    // s already settles it; only a code with no other sign of date, time or digits is decided by
    // its m afterwards.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = static_cast<char>(code[i] | 0x20); // ASCII letters folded
        if (c == 'y' || c == 'd')
            style.Date = true;
        else if (c == 'h')
            style.Time = true;
        else if (c == 's')
            style.Time = style.Seconds = true;
        else if (code[i] == '%')
            style.Percent = true;
        else if (code[i] == '0' || code[i] == '#' || code[i] == '?')
            digits = true;
        else if (code[i] == ',' && digits)
            style.Thousands = true;
        else if (code[i] == '.' && digits && style.Decimals < 0) {
            // Counts the placeholders after the first point and steps over them: "0.00" gives 2
            // and "0." gives 0. Later points are ignored because Decimals is no longer negative.
            int n = 0;
            while (i + 1 < code.size() &&
                   (code[i + 1] == '0' || code[i + 1] == '#' || code[i + 1] == '?'))
                ++n, ++i;
            style.Decimals = n;
        }
    }
    // "General" spells no placeholder; a month alone ("mmm") is a date.
    if (!style.Date && !style.Time && code.find_first_of("mM") != std::string::npos && !digits &&
        code.find("General") == std::string::npos && code.find("general") == std::string::npos)
        style.Date = true;
    // A date or time wins over any number marks found on the way. For the rest, placeholders
    // without a point mean no decimals, while Decimals stays -1 for a code without placeholders,
    // which later selects the General form.
    if (style.Date || style.Time)
        style.Percent = style.Thousands = false, style.Decimals = -1;
    else if (digits && style.Decimals < 0)
        style.Decimals = 0;
    return style;
}

TNumberStyle BuiltInNumberStyle(int id) {
    // clang-format off
    static const std::map<int, const char*> codes = {
        {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"}, {9, "0%"}, {10, "0.00%"},
        {14, "yyyy-mm-dd"}, {15, "d-mmm-yy"}, {16, "d-mmm"}, {17, "mmm-yy"}, {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"}, {20, "h:mm"}, {21, "h:mm:ss"}, {22, "yyyy-mm-dd h:mm"},
        {37, "#,##0"}, {38, "#,##0"}, {39, "#,##0.00"}, {40, "#,##0.00"}, {45, "mm:ss"},
        {46, "[h]:mm:ss"}, {47, "mm:ss"},
        // The Chinese locale's own dates and times.
        {27, "yyyy-mm"}, {28, "mm-dd"}, {29, "mm-dd"}, {30, "mm-dd-yy"}, {31, "yyyy-mm-dd"},
        {32, "h:mm"}, {33, "h:mm:ss"}, {34, "h:mm"}, {35, "h:mm:ss"}, {36, "yyyy-mm"},
        {50, "yyyy-mm"}, {51, "mm-dd"}, {52, "yyyy-mm"}, {53, "mm-dd"}, {54, "mm-dd"},
        {55, "h:mm"}, {56, "h:mm:ss"}, {57, "yyyy-mm"}, {58, "mm-dd"}};
    // clang-format on
    const auto it = codes.find(id);
    // The codes go through NumberStyleOf, so built-in and custom formats follow the same rules. An
    // id not in the table gets the default style, shown as General.
    return it == codes.end() ? TNumberStyle{} : NumberStyleOf(it->second);
}

std::string FormatCellNumber(std::string_view value, const TNumberStyle& style, bool date1904) {
    if (!style.Date && !style.Time && !style.Percent && style.Decimals <= 0 &&
        IsIntegerText(value)) {
        // Whole numbers as the file holds them: an identity number of 18 digits stays whole.
        std::string digits(value);
        // The sign of a zero is dropped here too, as it is for the numbers that go through a
        // double.
        if (digits == "-0") digits = "0";
        return style.Thousands ? Grouped(digits) : digits;
    }
    double number = 0;
    // from_chars ignores the locale, so the point is always the decimal sign. Text that is not
    // wholly a number, or is out of range or not finite, goes back as the file holds it, not as an
    // error.
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
        !std::isfinite(number))
        return std::string(value);
    if (style.Date || style.Time) return DateText(number, style, date1904);
    // Scaled before rounding, so 0.125 with one decimal becomes 12.5 and then "12.5%".
    if (style.Percent) number *= 100;
    std::string out;
    if (style.Decimals < 0) {
        out = GeneralNumber(number);
    } else {
        // The largest double has 309 digits before the point, so this leaves room for a sign and
        // the usual decimals; snprintf cuts whatever would go beyond.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", style.Decimals, number);
        out = buf;
    }
    // A small negative number can round to "-0.00". With no digit other than zero left, the sign
    // goes. Grouping and the percent sign come after this.
    if (out.find_first_of("123456789") == std::string::npos && !out.empty() && out[0] == '-')
        out.erase(0, 1);
    if (style.Thousands) out = Grouped(out);
    return style.Percent ? out + "%" : out;
}

std::string LegacyWorkbookMessage() {
    return CodePageText(
        "这个文件是旧版 Excel 工作簿（.xls）或设有密码，无法读取。请在 Excel 中用“另存为”保存为"
        "“Excel 工作簿（*.xlsx）”或“CSV UTF-8（逗号分隔）（*.csv）”后再选择。");
}

namespace {

// The workbook's zip, with its parts read by name.
class TXlsxPackage {
public:
    explicit TXlsxPackage(const std::string& path) : FZip(QFile::decodeName(path.c_str())) {
        // When the zip does not open, the file is read plainly to tell the user why: it cannot be
        // opened at all, it begins like the older container, or it is something else. A file
        // shorter than the signature just compares unequal.
        if (!FZip.open(QuaZip::mdUnzip)) {
            QFile file(QFile::decodeName(path.c_str()));
            if (!file.open(QIODevice::ReadOnly)) RaiseOpenError(path);
            const QByteArray head = file.read(static_cast<qint64>(kOleMagic.size()));
            if (std::string_view(head.constData(), static_cast<size_t>(head.size())) == kOleMagic)
                throw Exception(LegacyWorkbookMessage());
            FailDamaged("不是 zip 压缩包");
        }
    }

    // A hit also makes the part the archive's current one, which is what the QuaZipFile in Open
    // then reads. Case is ignored, so a relationship target spelled differently from its zip entry
    // is still found.
    bool Has(const QString& name) { return FZip.setCurrentFile(name, QuaZip::csInsensitive); }

    // The part opened for reading; nullptr when the package has none of that name.
    std::unique_ptr<QuaZipFile> Open(const QString& name) {
        // An absent part is left to the caller to judge, while one that is there but cannot be
        // unpacked raises. The returned file reads through FZip, so it must not outlive the
        // package.
        if (!Has(name)) return nullptr;
        auto file = std::make_unique<QuaZipFile>(&FZip);
        if (!file->open(QIODevice::ReadOnly)) FailDamaged("无法解压 " + Utf8(name));
        return file;
    }

private:
    QuaZip FZip;
};

void CheckXml(const QXmlStreamReader& xml, const QString& part) {
    // Must follow each reading loop: atEnd is also true after an error, so without this a sheet
    // cut off in the middle would pass for a shorter one.
    if (xml.hasError()) FailDamaged(Utf8(part) + "：" + Utf8(xml.errorString()));
}

QString Attr(const QXmlStreamReader& xml, const char* name) {
    // A missing attribute gives an empty string, which toInt in the callers reads as 0.
    return xml.attributes().value(QLatin1StringView(name)).toString();
}

// The relationship attribute r:id, whatever prefix the file gives its namespace.
QString RelationshipId(const QXmlStreamReader& xml) {
    // Only the end of the namespace is compared because the transitional and strict variants of
    // the format use different addresses with the same ending.
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (a.name() == u"id" && a.namespaceUri().endsWith(u"/relationships"))
            return a.value().toString();
    return {};
}

// A target of the workbook's relationships as a name inside the package.
QString PartName(const QString& target) {
    // A leading slash counts from the package root, anything else from the workbook's folder:
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    if (target.startsWith(u'/')) return target.mid(1);
    return QStringLiteral("xl/") + target;
}

struct TWorkbookParts {
    // The usual names, which stay in force when the relationships are absent or don't mention
    // these parts.
    QString FirstSheet, SharedStrings = QStringLiteral("xl/sharedStrings.xml"),
                        Styles = QStringLiteral("xl/styles.xml");
    bool Date1904 = false;
};

TWorkbookParts ReadWorkbook(TXlsxPackage& zip) {
    TWorkbookParts parts;
    QString sheetId;
    const QString workbook = QStringLiteral("xl/workbook.xml");
    auto file = zip.Open(workbook);
    if (!file) FailDamaged("没有 xl/workbook.xml");
    QXmlStreamReader xml(file.get());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"workbookPr") {
            const QString v = Attr(xml, "date1904");
            parts.Date1904 = v == u"1" || v == u"true";
        } else if (xml.name() == u"sheet" && sheetId.isEmpty()) {
            // Taken only while sheetId is empty, so later sheets are passed over.
            sheetId = RelationshipId(xml);
        }
    }
    CheckXml(xml, workbook);
    const QString relsName = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (auto rels = zip.Open(relsName)) {
        QXmlStreamReader r(rels.get());
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement || r.name() != u"Relationship")
                continue;
            const QString type = Attr(r, "Type"), target = PartName(Attr(r, "Target"));
            // The id is compared before the types. Without the test for an empty sheetId, a
            // relationship lacking an Id would match a workbook whose sheet has none.
            if (Attr(r, "Id") == sheetId && !sheetId.isEmpty())
                parts.FirstSheet = target;
            else if (type.endsWith(u"/sharedStrings"))
                parts.SharedStrings = target;
            else if (type.endsWith(u"/styles"))
                parts.Styles = target;
        }
        CheckXml(r, relsName);
    }
    if (parts.FirstSheet.isEmpty()) parts.FirstSheet = QStringLiteral("xl/worksheets/sheet1.xml");
    // Checked before the strings and styles are read, so a workbook without its sheet fails early
    // with a plain message.
    if (!zip.Has(parts.FirstSheet)) Fail("Excel 文件中没有工作表");
    return parts;
}

// The text of a string item (<si>, or a cell's <is>) that the reader stands on: its <t>
// pieces, without the phonetic guides (<rPh>) that some files carry beside the text.
QString StringItem(QXmlStreamReader& xml) {
    QString text;
    const QString itemName = xml.name().toString();
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Stops at the end tag of the element it began on, which lets one function serve both <si>
        // and <is>. Formatted text comes in several runs, so "Hel" and "lo" in two <t> pieces join
        // to "Hello".
        if (token == QXmlStreamReader::EndElement && xml.name() == itemName) break;
        if (token != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"rPh")
            xml.skipCurrentElement();
        else if (xml.name() == u"t")
            text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return text;
}

std::vector<std::string> ReadSharedStrings(TXlsxPackage& zip, const QString& part, int& lossy) {
    std::vector<std::string> strings;
    auto file = zip.Open(part);
    if (!file) return strings;
    QXmlStreamReader xml(file.get());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"sst") {
            const int count = Attr(xml, "uniqueCount").toInt();
            // The count is only a hint from the file. The bounds keep a wrong one from reserving a
            // huge block; the list still grows as needed.
            if (count > 0 && count < 10'000'000) strings.reserve(static_cast<size_t>(count));
        } else if (xml.name() == u"si") {
            bool lost = false;
            // Each item adds exactly one entry, even an empty one, because cells refer to strings
            // by position. A loss is counted once per item here, however many cells use it.
            strings.push_back(TableTextFromUnicode(StringItem(xml), &lost));
            lossy += lost;
        }
    }
    CheckXml(xml, part);
    return strings;
}

std::vector<TNumberStyle> ReadCellStyles(TXlsxPackage& zip, const QString& part) {
    std::vector<TNumberStyle> styles;
    auto file = zip.Open(part);
    if (!file) return styles;
    std::map<int, std::string> codes;
    QXmlStreamReader xml(file.get());
    // <xf> elements also occur under cellStyleXfs. Cells index only those under cellXfs, so taking
    // in the others would shift every style.
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"cellXfs") inCellXfs = false;
        if (token != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"numFmt") {
            codes[Attr(xml, "numFmtId").toInt()] = Utf8(Attr(xml, "formatCode"));
        } else if (xml.name() == u"cellXfs") {
            inCellXfs = true;
        } else if (xml.name() == u"xf" && inCellXfs) {
            const int id = Attr(xml, "numFmtId").toInt();
            // A code defined in the file wins over the built-in one of the same id. The
            // definitions stand before cellXfs in a styles part, so codes is filled by now.
            const auto it = codes.find(id);
            styles.push_back(it != codes.end() ? NumberStyleOf(it->second)
                                               : BuiltInNumberStyle(id));
        }
    }
    CheckXml(xml, part);
    return styles;
}

// The column of a cell reference ("C7" → 2); -1 when it has no letters.
int ColumnOf(QStringView ref) {
    int col = 0, letters = 0;
    for (const QChar ch : ref) {
        const char16_t c = ch.unicode();
        // Letters are digits from 1 to 26 with no zero: "AB7" gives 1 * 26 + 2 = 28, so column 27
        // counted from 0. The first character that is no letter ends the reading.
        if (c >= u'A' && c <= u'Z')
            col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z')
            col = col * 26 + (c - u'a' + 1);
        else
            break;
        if (++letters > 3) return -1; // beyond the last column a sheet can have
    }
    return letters ? col - 1 : -1;
}

// Streams one sheet with its own copies of the strings and styles, which cells address by index.
// FNextColumn carries the position from cell to cell within a row.
class TSheetReader {
public:
    TSheetReader(std::vector<std::string> strings, std::vector<TNumberStyle> styles, bool date1904)
        : FStrings(std::move(strings)), FStyles(std::move(styles)), FDate1904(date1904) {}

    void Read(QIODevice* sheet, const QString& part, TXlsxRows& out) {
        QXmlStreamReader xml(sheet);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == u"row") {
                out.Rows.emplace_back();
                const int number = xml.attributes().value(QLatin1StringView("r")).toInt();
                // Rows and RowNumbers grow together, one entry per <row>. Rows the file leaves out
                // are not filled in: rows 2 and 5 give two entries numbered 2 and 5. A row without
                // a number follows the previous one.
                out.RowNumbers.push_back(number > 0               ? number
                                         : out.RowNumbers.empty() ? 1
                                                                  : out.RowNumbers.back() + 1);
                // The width of the row before is a good guess for this one and saves regrowing.
                if (out.Rows.size() > 1)
                    out.Rows.back().reserve(out.Rows[out.Rows.size() - 2].size());
                FNextColumn = 0;
            } else if (xml.name() == u"c" && !out.Rows.empty()) {
                // Needs a row to exist, since the text is written into Rows.back(). The reader
                // comes back standing on the cell's end tag.
                ReadCell(xml, out);
            }
        }
        CheckXml(xml, part);
    }

private:
    void ReadCell(QXmlStreamReader& xml, TXlsxRows& out) {
        const QXmlStreamAttributes attrs = xml.attributes();
        int col = ColumnOf(attrs.value(QLatin1StringView("r")));
        // A cell without a usable reference stands right after the one before it.
        if (col < 0) col = FNextColumn;
        FNextColumn = col + 1;
        const QStringView type = attrs.value(QLatin1StringView("t"));
        // Without an s attribute this is 0, so the cell takes the first style.
        const int styleIndex = attrs.value(QLatin1StringView("s")).toInt();
        QString value, inlineText;
        bool hasInline = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == u"c") break;
            if (token != QXmlStreamReader::StartElement) continue;
            if (xml.name() == u"v")
                value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (xml.name() == u"is")
                inlineText = StringItem(xml), hasInline = true;
            else
                xml.skipCurrentElement(); // a formula, an extension
        }
        std::string cell = CellText(type, styleIndex, value, inlineText, hasInline, out.LossyCells);
        // The column was already advanced above, so an empty cell still takes its place. It is
        // just not stored, and a row may end before the sheet's last column.
        if (cell.empty()) return;
        TTableRow& row = out.Rows.back();
        // Skipped cells become empty texts: A1 followed by D1 makes a row of four.
        if (static_cast<size_t>(col) >= row.size()) row.resize(static_cast<size_t>(col) + 1);
        row[static_cast<size_t>(col)] = std::move(cell);
    }

    std::string CellText(QStringView type, int styleIndex, const QString& value,
                         const QString& inlineText, bool hasInline, int& lossy) const {
        if (type == u"s") {
            bool ok = false;
            const qsizetype index = value.toLongLong(&ok);
            // An index that is no number or lies outside the list gives an empty cell instead of
            // an error.
            return ok && index >= 0 && static_cast<size_t>(index) < FStrings.size()
                       ? FStrings[static_cast<size_t>(index)]
                       : std::string();
        }
        // Formula results of type str and errors such as #N/A are text in <v>, so they must not
        // reach the number formatting. Inline text wins whatever type the cell names.
        if (type == u"inlineStr" || hasInline || type == u"str" || type == u"e") {
            bool lost = false;
            std::string text = TableTextFromUnicode(hasInline ? inlineText : value, &lost);
            lossy += lost;
            return text;
        }
        if (type == u"b")
            return value.trimmed() == u"1" || value.trimmed() == u"true" ? "TRUE" : "FALSE";
        // A style index outside the table falls back to the General form.
        const TNumberStyle style =
            styleIndex >= 0 && static_cast<size_t>(styleIndex) < FStyles.size()
                ? FStyles[static_cast<size_t>(styleIndex)]
                : TNumberStyle{};
        const std::string v = Utf8(value.trimmed());
        // Must come before the number branch, as an ISO date is no number and its style is needed
        // only to choose the parts shown.
        if (type == u"d") return IsoDateText(v, style);
        // A cell that has a format but no value stays empty.
        return v.empty() ? v : FormatCellNumber(v, style, FDate1904);
    }

    // A cell that holds its date as ISO text (t="d"): the date, and the time where the format
    // shows one.
    static std::string IsoDateText(const std::string& v, const TNumberStyle& style) {
        if (v.size() < 10) return v;
        // Sixteen characters reach to the end of the minutes. From position 11, five characters
        // give hour and minute and eight add the seconds; the T itself is replaced by a blank or
        // dropped with the date.
        if (style.Time && v.size() >= 16 && v[10] == 'T') {
            const std::string date = style.Date ? v.substr(0, 10) + " " : std::string();
            return date + v.substr(11, style.Seconds ? 8 : 5);
        }
        return v.substr(0, 10);
    }

    std::vector<std::string> FStrings;
    std::vector<TNumberStyle> FStyles;
    bool FDate1904;
    int FNextColumn = 0;
};

} // namespace

TXlsxRows ReadXlsxRows(const std::string& path) {
    TXlsxPackage zip(path);
    const TWorkbookParts parts = ReadWorkbook(zip);
    TXlsxRows out;
    // LossyCells is shared: the strings add to it first, then the sheet's own texts. Each helper
    // closes its part before it returns, so the order in which these arguments are evaluated does
    // not matter.
    TSheetReader reader(ReadSharedStrings(zip, parts.SharedStrings, out.LossyCells),
                        ReadCellStyles(zip, parts.Styles), parts.Date1904);
    auto sheet = zip.Open(parts.FirstSheet);
    if (!sheet) Fail("Excel 文件中没有工作表");
    reader.Read(sheet.get(), parts.FirstSheet, out);
    return out;
}
