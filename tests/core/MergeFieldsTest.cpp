/*
 * Checks how {{field}} marks in mail texts are found, filled from a row of an address table, and
 * reported when a column is missing or a cell is empty. A TMergeText is made from a text, and its
 * Merge takes the table, a row index that does not count the heading row, and the place the value
 * goes to. The place decides what becomes of awkward characters: header, body and path treat the
 * same cell differently. The tests set the code page before they make any text, because the marks
 * are found by characters, not bytes.
 */
#include "core/MergeFields.h"

#include "platform/Exceptions.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

// Several tests rest on these gaps: row 0 is full, row 1 has no 公司, and row 2 has a lone blank as
// 公司 and no 城市. The column "a" has an ASCII name, so it can also be used under GBK.
TAddressTable Table() {
    return AddressTableOfRows({{"邮箱", "姓名", "公司", "城市", "a"},
                               {"zhang@b.cn", "张三", "星光", "北京", "A"},
                               {"li@b.cn", "李四", "", "上海", ""},
                               {"wang@b.cn", "王五", " ", "", ""}},
                              "UTF-8");
}

TEST(MergeFields, TextsMergedWithTheFirstRow) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table = Table();
    // Four opening braces write two literal ones, so "{{{{姓名}}" gives "{{姓名}}", and six give "{{"
    // followed by the value. With three, the last two open the field and the first stays. A mark
    // that is unclosed, empty or broken by a line end is left as written, as are closing braces
    // outside a field.
    const struct {
        const char* Text;
        const char* Merged;
    } cases[] = {
        {"尊敬的{{姓名}}：", "尊敬的张三："},
        {"{{ 姓名 }}，{{公司}}", "张三，星光"},
        {"{{\t城市 }}{{城市}}", "北京北京"},
        {"{{邮箱}}", "zhang@b.cn"},
        {"{{{{姓名}}", "{{姓名}}"},
        {"{{{{{{姓名}}", "{{张三"},
        {"{{{姓名}}", "{张三"},
        {"{{姓名", "{{姓名"},
        {"{{}} {{ }}", "{{}} {{ }}"},
        {"{{姓\r\n名}}", "{{姓\r\n名}}"},
        {"}}{{a}}}}", "}}A}}"},
        {"no fields", "no fields"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TMergeText(c.Text).Merge(table, 0, TMergePlace::Body), c.Merged);
    }
}

TEST(MergeFields, EmptyCellsGiveEmptyTexts) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table = Table();
    EXPECT_EQ(TMergeText("[{{公司}}|{{城市}}]").Merge(table, 1, TMergePlace::Body), "[|上海]");
    // The lone blank in row 2 is passed on as it is, not trimmed away.
    EXPECT_EQ(TMergeText("[{{公司}}|{{城市}}]").Merge(table, 2, TMergePlace::Header), "[ |]");
}

TEST(MergeFields, BracesInsideDoubleByteCharactersAreNoFields) {
    CodePageGuard gbk("GBK");
    const TAddressTable table = Table();
    // 0x81 0x7B is one GBK character whose second byte is "{": with the "{" after it, the bytes
    // hold "{{a}}", the characters do not.
    const std::string text = "\x81{{a}}";
    EXPECT_FALSE(TMergeText(text).HasFields());
    EXPECT_EQ(TMergeText(text).Merge(table, 0, TMergePlace::Body), text);
    // The double-byte character takes the first of the three braces; the two left open a real
    // field, which gives "A".
    EXPECT_EQ(TMergeText("\x81{{{a}}").Merge(table, 0, TMergePlace::Body), "\x81{"
                                                                           "A");
}

TEST(MergeFields, ACellCannotChangeTheMessagesStructure) {
    CodePageGuard utf8("UTF-8");
    // The length 23 is given because the cell holds a NUL, at which a plain literal would end.
    const TAddressTable table = AddressTableOfRows(
        {{"Email", "X"}, {"a@b.cn", std::string("x\r\nBcc: evil@c.cn\ny\rz\0w", 23)}}, "UTF-8");
    const TMergeText text("Hi {{X}}!");
    // In a header each CR, LF and NUL becomes one blank, so CRLF leaves two and no new header line
    // can start. In the body a lone CR or LF becomes CRLF, an existing CRLF stays, and NUL becomes
    // a blank.
    EXPECT_EQ(text.Merge(table, 0, TMergePlace::Header),
              std::string("Hi x  Bcc: evil@c.cn y z w!"));
    EXPECT_EQ(text.Merge(table, 0, TMergePlace::Body),
              std::string("Hi x\r\nBcc: evil@c.cn\r\ny\r\nz w!"));
}

TEST(MergeFields, AValueInAPathIsPartOfOneFileName) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table = AddressTableOfRows({{"Email", "合同号"},
                                                    {"a@b.cn", "HT-7"},
                                                    {"b@b.cn", "../../home/u/.ssh/id_rsa"},
                                                    {"c@b.cn", ".."},
                                                    {"d@b.cn", std::string("x\0y", 3)},
                                                    {"e@b.cn", "..x"}},
                                                   "UTF-8");
    // The slashes of the template itself are allowed; only the value put into it is held to being
    // part of a file name.
    const TMergeText path("/合同/{{合同号}}.pdf");
    EXPECT_EQ(path.Merge(table, 0, TMergePlace::Path), "/合同/HT-7.pdf");
    EXPECT_EQ(path.Merge(table, 4, TMergePlace::Path), "/合同/..x.pdf");
    EXPECT_EQ(
        FailureOf<Exception>([&] { path.Merge(table, 1, TMergePlace::Path); }),
        "字段 {{合同号}} 的值“../../home/u/.ssh/id_rsa”不能用在附件路径中：它只能是文件名的一部分");
    // Row 2 is exactly ".." and row 3 holds a NUL; both raise. "..x" in row 4 passes, since dots
    // alone do not make a value unfit.
    for (size_t row : {2u, 3u}) {
        SCOPED_TRACE(row);
        EXPECT_NE(FailureOf<Exception>([&] { path.Merge(table, row, TMergePlace::Path); }),
                  NothingRaised);
    }
    // The same value in the body is only text.
    EXPECT_EQ(TMergeText("{{合同号}}").Merge(table, 1, TMergePlace::Body),
              "../../home/u/.ssh/id_rsa");
}

TEST(MergeFields, AFieldWithoutAColumnIsNamed) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table =
        AddressTableOfRows({{"邮箱", "姓名", "公司", "城市"}, {"a@b.cn", "", "", ""}}, "UTF-8");
    // Only the first missing field is named, trimmed of its outer blanks, although 其他 is missing
    // too. The address column 邮箱 is left out of the columns offered, yet a text may use it, as the
    // last check shows.
    EXPECT_EQ(MissingFieldMessage({"尊敬的{{姓名}}", "{{ 公司名 }}，{{城市}}", "{{其他}}"}, table),
              "邮件中的字段 {{公司名}} 在地址列表中没有对应的列（可用的列：姓名、公司、城市）");
    // A blank inside a name belongs to it, so "姓 名" does not match the column 姓名.
    EXPECT_EQ(MissingFieldMessage({"{{姓 名}}"}, table),
              "邮件中的字段 {{姓 名}} 在地址列表中没有对应的列（可用的列：姓名、公司、城市）");
    EXPECT_EQ(MissingFieldMessage({"{{姓名}} {{ 邮箱 }}", "{{{{公司名}}", ""}, table), "");
}

TEST(MergeFields, RowsWithAnEmptyValuePerFieldUsed) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table = Table();
    const std::vector<std::string_view> texts = {"{{姓名}} {{公司}}",
                                                 "{{城市}} {{公司}} {{不存在}}"};
    // Names come in order of first use and once each: 公司 stands in both texts but is listed once.
    EXPECT_EQ(FieldsUsed(texts), (std::vector<std::string>{"姓名", "公司", "城市", "不存在"}));
    const auto counts = CountEmptyFields(texts, table);
    // Four fields are used but three are counted, because 不存在 has no column. For 公司 both the empty
    // cell and the lone blank count as empty, which makes 2.
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].Field, "姓名");
    EXPECT_EQ(counts[0].Rows, 0);
    EXPECT_EQ(counts[1].Rows, 2);
    EXPECT_EQ(counts[2].Rows, 1);
    // A field with a count of 0, here 姓名, is left out of the text, and the text is empty when no
    // field remains.
    EXPECT_EQ(EmptyFieldsText(counts), "字段为空的行：{{公司}} 2 行、{{城市}} 1 行");
    EXPECT_EQ(EmptyFieldsText(CountEmptyFields({"{{姓名}}"}, table)), "");
}

} // namespace
