// The unsubscribe headers of a list mail, byte for byte, with merged values that cannot break
// out of them; and the list of addresses never to be mailed.
#include "core/SuppressionList.h"
#include "core/Unsubscribe.h"
#include "platform/Exceptions.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {

// One data row, row 0, whose values need encoding: the name holds a space and the number holds '&'
// and '=', characters that would change a link if they went in as they are.
TAddressTable Table() {
    return AddressTableOfRows({{"邮箱", "姓名", "编号"}, {"li@example.com", "李 四", "a&b=1"}}, "UTF-8");
}

// Ends each line with '|', so that one string comparison catches a missing, extra or reordered
// header; no headers at all give "".
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "|";
    return text;
}

} // namespace

TEST(Unsubscribe, HeadersForMailtoLinkOrBoth) {
    const TAddressTable table = Table();
    struct Case {
        TUnsubscribe Setting;
        std::string Address;
        std::string Expected;
    } cases[] = {
        {{}, "a@b.com", ""},
        {{"unsubscribe@example.com", ""}, "a@b.com", "List-Unsubscribe: <mailto:unsubscribe@example.com>|"},
        {{"MAILTO:u@example.com?subject=unsubscribe-{{邮箱}}", ""}, "Zhang.San+x@b.com",
         "List-Unsubscribe: <MAILTO:u@example.com?subject=unsubscribe-Zhang.San%2Bx%40b.com>|"},
        {{"", "https://example.com/u?e={{邮箱}}"}, "a@b.com",
         "List-Unsubscribe: <https://example.com/u?e=a%40b.com>|List-Unsubscribe-Post: List-Unsubscribe=One-Click|"},
        {{"u@x.cn", "https://x.cn/u"}, "a@b.com",
         "List-Unsubscribe: <mailto:u@x.cn>, <https://x.cn/u>|List-Unsubscribe-Post: List-Unsubscribe=One-Click|"},
        // Too long for one line: each URI on a line of its own, folded between them.
        {{"unsubscribe@mail.example.com", "https://www.example.com/unsubscribe?who={{邮箱}}"}, "someone@example.com",
         "List-Unsubscribe: <mailto:unsubscribe@mail.example.com>,\r\n"
         " <https://www.example.com/unsubscribe?who=someone%40example.com>|"
         "List-Unsubscribe-Post: List-Unsubscribe=One-Click|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnsubscribeProblem(c.Setting, nullptr), "") << c.Setting.Mailto << c.Setting.Link;
        EXPECT_EQ(Joined(UnsubscribeHeaders(c.Setting, c.Address)), c.Expected);
    }
}

TEST(Unsubscribe, ATablesFieldsGoInPercentEncodedAndCannotBreakOut) {
    const TAddressTable table = Table();
    const TUnsubscribe setting{"", "https://x.cn/u?n={{姓名}}&id={{ 编号 }}&e={{邮箱}}"};
    EXPECT_EQ(UnsubscribeProblem(setting, &table), "");
    // Row 0 is the row below the headings. Spaces inside {{ 编号 }} must not hide the column, and
    // a&b=1 must arrive as a%26b%3D1, or the value would add a parameter of its own to the link.
    EXPECT_EQ(Joined(UnsubscribeHeaders(setting, "li@example.com", &table, 0)),
              "List-Unsubscribe: <https://x.cn/u?n=%E6%9D%8E%20%E5%9B%9B&id=a%26b%3D1&e=li%40example.com>|"
              "List-Unsubscribe-Post: List-Unsubscribe=One-Click|");
    // A value with CR LF, angle brackets or a comma stays inside its URI.
    const TUnsubscribe mailto{"u@x.cn?subject={{邮箱}}", ""};
    // The address itself is the merged value here. CR LF turns into %0D%0A and '>' into %3E, so
    // one header line comes out and the only '>' left is the one that closes the URI.
    EXPECT_EQ(Joined(UnsubscribeHeaders(mailto, "a>\r\nBcc: x@y, <z")),
              "List-Unsubscribe: <mailto:u@x.cn?subject=a%3E%0D%0ABcc%3A%20x%40y%2C%20%3Cz>|");
}

TEST(Unsubscribe, ValuesAreUtf8InTheUriWhateverTheCodePage) {
    // Set before anything else, because the setting and the table below both hold GBK bytes.
    CodePageGuard gbk("GBK");
    const TUnsubscribe setting{"", "https://x.cn/u?n={{\xD0\xD5\xC3\xFB}}"}; // {{姓名}} in GBK
    TAddressTable table = AddressTableOfRows({{"Email", "\xD0\xD5\xC3\xFB"}, {"a@b.c", "\xC0\xEE"}}, "GBK"); // 李
    EXPECT_EQ(UnsubscribeProblem(setting, &table), "");
    // C0 EE is 李 in GBK; the link must carry its UTF-8 bytes E6 9D 8E, not %C0%EE.
    EXPECT_EQ(UnsubscribeHeaders(setting, "a@b.c", &table, 0).at(0), "List-Unsubscribe: <https://x.cn/u?n=%E6%9D%8E>");
}

TEST(Unsubscribe, ASettingThatCannotWorkIsRefusedWithAReason) {
    const TAddressTable table = Table();
    // A null Table stands for an address list without columns, where {{邮箱}} is the only field that
    // can be filled. With a table, a field is refused when no heading matches it, as {{公司}} here.
    struct Case {
        TUnsubscribe Setting;
        const TAddressTable* Table;
        std::string Problem;
    } cases[] = {
        {{"", "http://x.cn/u"}, nullptr, "退订链接必须以 https:// 开头并带有网站地址：http://x.cn/u"},
        {{"", "https:///u"}, nullptr, "退订链接必须以 https:// 开头并带有网站地址：https:///u"},
        {{"unsubscribe", ""}, nullptr, "退订邮箱需要一个邮件地址，如 unsubscribe@example.com：unsubscribe"},
        {{"mailto:?to=u@x.cn", ""}, nullptr, "退订邮箱需要一个邮件地址，如 unsubscribe@example.com：mailto:?to=u@x.cn"},
        {{"", "https://x.cn/u?a=b c"}, nullptr,
         "退订链接中只能有英文字母、数字和网址符号（不能有空格、中文或 <>\"），字段 {{…}} 除外：https://x.cn/u?a=b c"},
        {{"u@x.cn>, <https://evil", ""}, nullptr,
         "退订邮箱中只能有英文字母、数字和网址符号（不能有空格、中文或 <>\"），字段 {{…}} 除外：u@x.cn>, <https://evil"},
        {{"", "https://x.cn/退订"}, nullptr,
         "退订链接中只能有英文字母、数字和网址符号（不能有空格、中文或 <>\"），字段 {{…}} 除外：https://x.cn/退订"},
        {{"", "https://x.cn/u?n={{姓名}}"}, nullptr, "退订链接中的字段 {{姓名}} 只能用于表格形式的地址列表（可用 {{邮箱}}）"},
        {{"", "https://x.cn/u?n={{公司}}"}, &table, "退订链接中的字段 {{公司}} 在地址列表中没有对应的列"},
    };
    for (const Case& c : cases) EXPECT_EQ(UnsubscribeProblem(c.Setting, c.Table), c.Problem);
}

TEST(Unsubscribe, AValueTooLongForAHeaderLineFailsTheEntry) {
    const TUnsubscribe setting{"", "https://x.cn/u?e={{邮箱}}"};
    // What counts is the length after encoding. 300 letters stay 300 characters, but each of 400
    // '<' becomes %3C, which makes 1200, more than the 998 characters a mail header line may have.
    EXPECT_NO_THROW(UnsubscribeHeaders(setting, std::string(300, 'a') + "@b.c"));
    EXPECT_THROW(UnsubscribeHeaders(setting, std::string(400, '<') + "@b.c"), Exception);
}

TEST(SuppressionList, AddressesMatchWhateverTheirCaseAndDressing) {
    const TSuppressionList list =
        TSuppressionList::FromLines({"# unsubscribed", "  Zhang@Example.COM  ", "", "李四 <li@QQ.com>", "not an address"});
    // Five lines give two addresses. The '#' line and the blank one are passed over without being
    // counted; only "not an address" counts as ignored.
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.Ignored(), 1);
    for (const char* address : {"zhang@example.com", "ZHANG@example.com", "\tzhang@example.com ", "Z <zhang@EXAMPLE.com>",
                                "li@qq.com", "LI@qq.COM"})
        EXPECT_TRUE(list.Contains(address)) << address;
    // The whole address has to match: one that is a beginning or an extension of a listed address
    // is not on the list, and neither is the text of a comment line.
    for (const char* address : {"zhang@example.co", "zhang2@example.com", "li@qq.com.cn", "", "# unsubscribed"})
        EXPECT_FALSE(list.Contains(address)) << address;
}

TEST(SuppressionList, ReadFromALinesFileOrATablesAddressColumn) {
    QTemporaryDir dir;
    const std::string lines = dir.path().toStdString() + "/unsubscribed.txt";
    const std::string table = dir.path().toStdString() + "/unsubscribed.csv";
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before FromFile reads them. The three addresses are parted by CR LF and by a lone CR, and
    // the last has no break after it.
    std::ofstream(lines, std::ios::binary) << "a@x.cn\r\nB@Y.cn\rc@z.cn";
    std::ofstream(table, std::ios::binary) << "姓名,邮箱,日期\r\n甲,one@x.cn,2026-01-01\r\n乙,TWO@x.cn,2026-02-01\r\n";
    const TSuppressionList fromLines = TSuppressionList::FromFile(lines);
    EXPECT_EQ(fromLines.Size(), 3u);
    EXPECT_TRUE(fromLines.Contains("b@y.cn"));
    EXPECT_TRUE(fromLines.Contains("c@z.cn"));
    const TSuppressionList fromTable = TSuppressionList::FromFile(table);
    // The heading row is not an entry, and only the 邮箱 column is taken, though it is the second of
    // three.
    EXPECT_EQ(fromTable.Size(), 2u);
    EXPECT_TRUE(fromTable.Contains("two@x.cn"));
    EXPECT_FALSE(fromTable.Contains("2026-01-01"));
    // A missing file has to be an error: taken as an empty list, it would let mail go to everybody
    // who unsubscribed.
    EXPECT_THROW(TSuppressionList::FromFile(dir.path().toStdString() + "/missing.txt"), Exception);
}
