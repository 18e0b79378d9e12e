// A list send from a table: every message takes its To name, subject, body, heading section and
// copies from its own row, and a field the table has no column for stops the send before
// anything goes out.
#include "core/SendDriver.h"
#include "core/SendJournal.h"
#include "platform/StringList.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>

namespace {

// Binary mode keeps line ends and byte order marks exactly as given. The stream is a temporary
// that closes at the end of its statement, so the file is complete on return. A folder within name
// must already exist.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Sets only what every send here needs to reach the fixture. Subject, body and copies are left to
// the test, and the test must still call LoadAddressList itself to have the table read.
void AimAt(FakeSendWindow& window, uint16_t port, const std::string& list, const std::string& log) {
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(port);
    window.Edits[TSendEdit::sle_from] = "sender@x.test";
    window.Edits[TSendEdit::sle_to] = list;
    window.Edits[TSendEdit::sle_logfile] = log;
    window.Edits[TSendEdit::sle_timeout] = "10000";
}

// Each message as a reader's program decodes it: "subject|To display name|To address|body",
// then "|file name|contents" for each attachment.
std::vector<std::string> Decoded(const std::vector<ReceivedMessage>& messages) {
    std::string joined;
    // The separator contains NULs, so its length is given explicitly. One follows each message,
    // which leaves an empty last piece after splitting; the script drops it with [:-1].
    for (const auto& m : messages) joined += m.Content + std::string("\0\x01\0", 3);
    const std::string out = RunPython(
        "import sys, email\n"
        "from email.header import decode_header, make_header\n"
        "from email.utils import parseaddr\n"
        "for raw in sys.stdin.buffer.read().split(b'\\0\\x01\\0')[:-1]:\n"
        "    m = email.message_from_bytes(raw)\n"
        "    name, addr = parseaddr(str(make_header(decode_header(m['To']))))\n"
        "    subject = str(make_header(decode_header(m['Subject'])))\n"
        "    parts = m.get_payload() if m.is_multipart() else [m]\n"
        "    out = [subject, name, addr, parts[0].get_payload(decode=True).decode('utf-8')]\n"
        "    for p in parts[1:]:\n"
        "        out += [p.get_filename(), p.get_payload(decode=True).decode('utf-8')]\n"
        "    sys.stdout.buffer.write(('|'.join(out) + '\\0').encode('utf-8'))\n",
        joined);
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end = out.find('\0'); end != std::string::npos; end = out.find('\0', start)) {
        result.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    // The script ends each result with a NUL, so normally nothing is left here. Any other output
    // becomes an extra entry, which makes the caller's size check fail.
    if (start < out.size()) result.push_back("<python>" + out.substr(start));
    return result;
}

} // namespace

TEST(MergeSend, TwentyRowsArriveEachWithItsOwnFieldsInSubjectToNameHeadingBodyAndAttachment) {
    CodePageGuard utf8("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    // A comma in a name must not split the To header; a line break in a cell is a blank in the
    // subject and a line break in the body.
    std::string csv = "\xEF\xBB\xBF" "邮箱,姓名,公司,合同号\r\n";
    std::vector<std::string> names, companies;
    QDir(dir.path()).mkdir("合同");
    for (int i = 1; i <= 20; ++i) {
        // Rows 3 and 5 carry the awkward cells: a comma in the name and a line break in the
        // company.
        names.push_back(i == 3 ? "Li, Lei" : "张" + std::to_string(i));
        companies.push_back(i == 5 ? "甲\n乙" : "公司" + std::to_string(i));
        // The quotes are needed for those two rows: without them the comma would start another
        // column in row 3, and the line break would cut row 5 into two records.
        csv += "r" + std::to_string(i) + "@y.test,\"" + names.back() + "\",\"" + companies.back() + "\",HT-" +
               std::to_string(i) + "\r\n";
        WriteFile(dir, "合同/HT-" + std::to_string(i) + ".txt", "合同 " + std::to_string(i));
    }
    WriteFile(dir, "common.txt", "共同");
    const std::string list = WriteFile(dir, "客户.csv", csv);
    FakeSendWindow window;
    AimAt(window, server.Port(), list, dir.path().toStdString() + "/send.log");
    window.Edits[TSendEdit::sle_subject] = "尊敬的{{ 姓名 }}：{{公司}} 的报价";
    // The four braces are a literal "{{", so 不是字段 must reach the reader as text and must not stop
    // the send as a field without a column.
    window.Edits[TSendEdit::mle_body] = "贵公司 {{公司}} 好。\r\n{{{{不是字段}}\r\n";
    // The first path has a field and names a different file for each row; the second is the same
    // file for everyone.
    window.Attachments = {dir.path().toStdString() + "/合同/{{合同号}}.txt", dir.path().toStdString() + "/common.txt"};
    SendDriver driver(window);
    // Row 5 covers two lines of the file but counts as one row, so the total is 20. The address
    // column is reported apart from the fields.
    EXPECT_EQ(driver.LoadAddressList(list), "收件人列：邮箱；字段：姓名、公司、合同号；共 20 行（UTF-8）");
    ASSERT_EQ(driver.AddressList->Count(), 20);
    // A "---" line closes each section. Section i goes to message i, above the body, and its field
    // is filled from that same row.
    TStringList& heading = driver.EnsureHeadingList();
    for (int i = 1; i <= 20; ++i) {
        heading.Add("第 " + std::to_string(i) + " 段 {{姓名}}");
        heading.Add("---");
    }
    driver.cb_sendClick();
    // gtest evaluates what is streamed after an assertion only when it fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");

    const auto messages = server.WaitForMessages(20);
    ASSERT_EQ(messages.size(), 20u);
    const auto decoded = Decoded(messages);
    ASSERT_EQ(decoded.size(), 20u);
    // messages[k] is compared with row k + 1, so this also checks that the messages arrive in the
    // order of the list.
    for (size_t k = 0; k < 20; ++k) {
        const std::string i = std::to_string(k + 1);
        const std::string address = "r" + i + "@y.test";
        EXPECT_EQ(messages[k].RcptTo, std::vector<std::string>{address});
        // k == 4 is row 5, whose company is "甲\n乙". The one cell has to give "甲 乙" in the subject,
        // where a line break would end the header, and "甲\r\n乙" in the body.
        const std::string subjectCompany = k == 4 ? "甲 乙" : companies[k];
        const std::string bodyCompany = k == 4 ? "甲\r\n乙" : companies[k];
        // The attachment is named HT-i.txt without its folder, and its contents show that the
        // row's own file was read, not only named.
        EXPECT_EQ(decoded[k], "尊敬的" + names[k] + "：" + subjectCompany + " 的报价|" + names[k] + "|" + address +
                                  "|\r\n第 " + i + " 段 " + names[k] + "\r\n\r\n贵公司 " + bodyCompany +
                                  " 好。\r\n{{不是字段}}\r\n|HT-" + i + ".txt|合同 " + i + "|common.txt|共同");
    }
}

TEST(MergeSend, AFieldWithoutAColumnStopsTheSendBeforeAnythingGoesOut) {
    CodePageGuard utf8("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    // The table has 公司 but no 公司名, so a near match must not be accepted in its place.
    const std::string list = WriteFile(dir, "list.csv", "邮箱,姓名,公司,城市\r\na@y.test,张三,甲,广州\r\n");
    // Each place a field can stand: found in the body, the heading file, the copies alike.
    const struct {
        TSendEdit edit;
        const char* text;
        bool heading;
    } cases[] = {
        {TSendEdit::sle_subject, "{{公司名}} 报价", false},
        {TSendEdit::mle_body, "您好\r\n{{ 公司名 }}\r\n", false},
        {TSendEdit::sle_cc, "{{公司名}}@y.test", false},
        {TSendEdit::sle_bcc, "{{公司名}}", false},
        {TSendEdit::sle_subject, "", true},
    };
    for (const auto& c : cases) {
        // A new window and driver for each case keep the field set by one case from stopping the
        // next.
        FakeSendWindow window;
        AimAt(window, server.Port(), list, dir.path().toStdString() + "/send.log");
        window.Edits[c.edit] = c.text;
        SendDriver driver(window);
        driver.LoadAddressList(list);
        // The heading case leaves the subject empty, so the field in the heading is the only one
        // that can stop the send.
        if (c.heading) driver.EnsureHeadingList().Add("您好 {{公司名}}");
        driver.cb_sendClick();
        // Exactly one message is expected, with the same words wherever the field stood; the
        // blanks in "{{ 公司名 }}" do not show in it.
        ASSERT_EQ(window.Messages.size(), 1u) << c.text;
        EXPECT_EQ(window.Messages[0], "邮件中的字段 {{公司名}} 在地址列表中没有对应的列（可用的列：姓名、公司、城市）");
        // A stopped send must leave the window ready for another try.
        EXPECT_TRUE(window.SendEnabled);
        EXPECT_EQ(driver.Counts().Delivered, 0);
    }
    // The server is shared by all cases, so one check after the loop covers them together.
    EXPECT_TRUE(server.Messages().empty());
}

// A row's copies go to that row's address, in the envelope and the CC header.
TEST(MergeSend, CopiesTakeTheRowsValues) {
    CodePageGuard utf8("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    // This table is separated by semicolons, not commas, and its address column is headed Email;
    // both must be recognised for the rows to be read.
    const std::string list = WriteFile(dir, "list.csv", "Email;Boss\r\na@y.test;boss-a@y.test\r\nb@y.test;boss-b@y.test\r\n");
    FakeSendWindow window;
    AimAt(window, server.Port(), list, dir.path().toStdString() + "/send.log");
    window.Edits[TSendEdit::sle_cc] = "{{Boss}}";
    window.Edits[TSendEdit::mle_body] = "x\r\n";
    SendDriver driver(window);
    driver.LoadAddressList(list);
    driver.cb_sendClick();
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    // The envelope holds the row's recipient first, then its copy. Had the field been filled once
    // for the whole list, both messages would go to the same Boss.
    EXPECT_EQ(messages[0].RcptTo, (std::vector<std::string>{"a@y.test", "boss-a@y.test"}));
    EXPECT_EQ(messages[1].RcptTo, (std::vector<std::string>{"b@y.test", "boss-b@y.test"}));
    EXPECT_NE(messages[1].Content.find("\r\nCC: boss-b@y.test\r\n"), std::string::npos);
}

// The journal tells two tables apart by any cell, not only by their addresses.
TEST(MergeSend, TheJournalIdentityCountsEveryCellOfTheTable) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable one = AddressTableOfCsv("邮箱,姓名\r\na@y.test,张三\r\n");
    const TAddressTable other = AddressTableOfCsv("邮箱,姓名\r\na@y.test,李四\r\n");
    // Both tables are paired with this one address list, and the other inputs are the same too, so
    // a difference in the path can come only from the table.
    TStringList addresses;
    addresses.Add("a@y.test");
    const auto path = [&](const TAddressTable* table) {
        return SendJournal::PathFor({"/tmp/list.csv", &addresses, "S", "B", "", nullptr, {}, table});
    };
    // The same input must give the same path, or a later send could not find the journal of the
    // one it continues. If the name cell were ignored, a send with changed cells would take up the
    // journal of the earlier table.
    EXPECT_EQ(path(&one), path(&one));
    EXPECT_NE(path(&one), path(&other));
    // A list without a table, passed as nullptr, also has an identity of its own, even with equal
    // addresses.
    EXPECT_NE(path(&one), path(nullptr));
}

// A row whose own attachment is missing fails alone, logged with its row; the others go out.
TEST(MergeSend, AMissingPerRowAttachmentFailsThatEntryAlone) {
    CodePageGuard utf8("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    // Four rows, two of which must fail for different reasons: b's file c2.txt is not made below,
    // and c's value holds a path separator.
    const std::string list = WriteFile(dir, "list.csv", "邮箱,合同号\r\na@y.test,1\r\nb@y.test,2\r\nc@y.test,../list\r\nd@y.test,4\r\n");
    for (const char* n : {"1", "4"}) WriteFile(dir, std::string("c") + n + ".txt", n);
    FakeSendWindow window;
    const std::string log = d + "/send.log";
    AimAt(window, server.Port(), list, log);
    window.Edits[TSendEdit::mle_body] = "x\r\n";
    window.Attachments = {d + "/c{{合同号}}.txt"};
    SendDriver driver(window);
    driver.LoadAddressList(list);
    driver.cb_sendClick();
    // Failures of single rows are written to the log and open no message box.
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"a@y.test"});
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"d@y.test"});
    EXPECT_EQ(driver.Counts().Delivered, 2);
    // Skipped counts both failures, the missing file and the refused value; neither adds to
    // Delivered, and d, which comes after both, is still sent.
    EXPECT_EQ(driver.Counts().Skipped, 2);
    const std::string all = FileBytes(log);
    // The row number counts the heading line: heading 1, a 2, b 3. In the log the address stands
    // on its own line, followed by the outcome and the reason.
    EXPECT_NE(all.find("\r\nb@y.test\r\nSkipped,附件不存在：" + d + "/c2.txt（第 3 行）\r\n"), std::string::npos) << all;
    // A value that would reach into another folder is refused, not looked for.
    EXPECT_NE(all.find("\r\nc@y.test\r\nSkipped,"), std::string::npos) << all;
    // The path that c's value would have formed must not appear in the log, unlike b's, which is
    // named there as a file that was not found.
    EXPECT_EQ(all.find(d + "/c../list.txt"), std::string::npos) << all;
}
