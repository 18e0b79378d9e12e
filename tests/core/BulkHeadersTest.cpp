// The headers of mail to a list: every list mail carries the unsubscribe headers with its own
// address in them, an address on the suppression list is never mailed and is no failure, and a
// setting that cannot be used stops the send before anything goes out.
#include "core/SendDriver.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace {

// The stream is a temporary that dies at the end of its statement, so the bytes are flushed and
// the file closed before the path is handed back for the driver to open. Binary mode keeps CR LF
// and bare LF as the test wrote them, and a file of the same name is overwritten.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A file that cannot be opened gives an empty string and no exception, so a missing log or preview
// shows up as a failed comparison in the test that reads it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills in a complete, valid send, so that a refusal in a test comes from the edit the test sets
// afterwards. The recipient edit takes either one address or the path of a list file. The port and
// timeout replace the defaults the fake window starts with.
void AimAt(FakeSendWindow& window, uint16_t port, const std::string& to, const std::string& log) {
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(port);
    window.Edits[TSendEdit::sle_from] = "sender@x.test";
    window.Edits[TSendEdit::sle_to] = to;
    window.Edits[TSendEdit::sle_logfile] = log;
    window.Edits[TSendEdit::sle_timeout] = "10000";
    window.Edits[TSendEdit::sle_subject] = "s";
    window.Edits[TSendEdit::mle_body] = "b\r\n";
}

// The header lines from the first "List-" to the line after them, bytes as they went.
std::string UnsubscribeBytes(const std::string& content) {
    // The blank line ends the headers, and a "List-" line found after it belongs to the body and
    // does not count.
    const size_t head = content.find("\r\n\r\n");
    const size_t start = content.find("\r\nList-");
    if (start == std::string::npos || start > head) return {};
    // The search relies on Mime-Version being the header that follows the unsubscribe lines. The
    // result leaves out the line break before the first header and the one after the last: in "A:
    // 1\r\nList-X: y\r\nMime-Version:" start is 4 and end is 15, so 9 bytes from offset 6 are
    // taken, "List-X: y".
    const size_t end = content.find("\r\nMime-Version:", start);
    return content.substr(start + 2, end - start - 2);
}

} // namespace

TEST(BulkHeaders, EveryListMailCarriesItsOwnUnsubscribeHeaders) {
    CodePageGuard utf8("UTF-8");
    struct Case {
        const char* setting;
        const char* first;  // the headers of the mail to r1@y.test
        const char* second; // to r2+x@y.test
    };
    // A bare mail address gains "mailto:" and brings no List-Unsubscribe-Post line, while an https
    // link does bring one. With both, the order of the setting is kept and only the part holding
    // the field differs between recipients. The second address has a plus sign to show that it is
    // escaped as %2B, as the at sign is as %40.
    const Case cases[] = {
        {"unsub@x.test?subject={{邮箱}}", "List-Unsubscribe: <mailto:unsub@x.test?subject=r1%40y.test>",
         "List-Unsubscribe: <mailto:unsub@x.test?subject=r2%2Bx%40y.test>"},
        {"https://x.test/u?e={{邮箱}}",
         "List-Unsubscribe: <https://x.test/u?e=r1%40y.test>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click",
         "List-Unsubscribe: <https://x.test/u?e=r2%2Bx%40y.test>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click"},
        {"mailto:unsub@x.test, https://x.test/u?e={{邮箱}}",
         "List-Unsubscribe: <mailto:unsub@x.test>, <https://x.test/u?e=r1%40y.test>\r\n"
         "List-Unsubscribe-Post: List-Unsubscribe=One-Click",
         "List-Unsubscribe: <mailto:unsub@x.test>, <https://x.test/u?e=r2%2Bx%40y.test>\r\n"
         "List-Unsubscribe-Post: List-Unsubscribe=One-Click"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Each case gets its own server and folder, so the count of two below cannot include mail
        // from the case before.
        SmtpServerFixture server;
        ASSERT_TRUE(server.Started());
        QTemporaryDir dir;
        const std::string list = WriteFile(dir, "list.txt", "r1@y.test\r\nr2+x@y.test\r\n");
        FakeSendWindow window;
        AimAt(window, server.Port(), list, dir.path().toStdString() + "/send.log");
        window.Edits[TSendEdit::sle_unsubscribe] = c.setting;
        SendDriver driver(window);
        // The list is loaded before the click, from the same path that the recipient edit holds.
        driver.LoadAddressList(list);
        driver.cb_sendClick();
        // The streamed text is evaluated only when the assertion fails, so front() is not called
        // on an empty vector.
        ASSERT_TRUE(window.Messages.empty()) << window.Messages.front();
        const auto messages = server.WaitForMessages(2);
        // This has to be an ASSERT, because the next lines index both messages.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(UnsubscribeBytes(messages[0].Content), c.first);
        EXPECT_EQ(UnsubscribeBytes(messages[1].Content), c.second);
    }
}

TEST(BulkHeaders, ASingleAddressSendAndTheTestMailCarryNone) {
    CodePageGuard utf8("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    FakeSendWindow window;
    AimAt(window, server.Port(), "one@y.test", dir.path().toStdString() + "/send.log");
    // The setting is a usable one with a field in it, so missing headers come from the kind of
    // mail and not from an empty edit.
    window.Edits[TSendEdit::sle_unsubscribe] = "https://x.test/u?e={{邮箱}}";
    SendDriver driver(window);
    driver.cb_sendClick();
    const std::string list = WriteFile(dir, "list.txt", "r1@y.test\r\n");
    // The same driver now has a list loaded when the test mail goes out, which shows that a loaded
    // list alone does not bring the headers.
    window.Edits[TSendEdit::sle_to] = list;
    driver.LoadAddressList(list);
    driver.SendTestMail("t@y.test");
    ASSERT_TRUE(window.Messages.empty()) << window.Messages.front();
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"one@y.test"});
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"t@y.test"});
    for (const auto& m : messages) EXPECT_EQ(UnsubscribeBytes(m.Content), "");
}

TEST(BulkHeaders, ASuppressedAddressReceivesNothingIsLoggedOnceAndIsNoFailure) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    // The second entry has a display name and a capital in its domain, while the suppression file
    // holds the bare lower-case address. The match must therefore be on the address itself,
    // without regard to case.
    const std::string list = WriteFile(dir, "list.txt", "r1@y.test\r\nR2 <r2@Y.test>\r\nr3@y.test\r\n");
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSendWindow window;
    AimAt(window, server.Port(), list, log);
    window.Edits[TSendEdit::sle_suppress] = WriteFile(dir, "gone.txt", "# unsubscribed\nr2@y.test\n");
    SendDriver driver(window);
    driver.LoadAddressList(list);
    std::vector<TSendOutcome> outcomes;
    // The callback is set before the click, since the outcomes are reported while the send runs.
    driver.OnOutcome = [&](const TSendAttempt& a) { outcomes.push_back(a.Outcome); };
    driver.cb_sendClick();
    ASSERT_TRUE(window.Messages.empty()) << window.Messages.front();
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"r1@y.test"});
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"r3@y.test"});
    // The suppressed address reports an outcome in its place in the list, so two mails give three
    // outcomes.
    EXPECT_EQ(outcomes, (std::vector<TSendOutcome>{TSendOutcome::Delivered, TSendOutcome::Suppressed,
                                                   TSendOutcome::Delivered}));
    // The suppressed address counts in the total of 3 but neither as sent nor as failed.
    EXPECT_EQ(window.Panels[1], "已发送：2 / 3 失败：0");
    const std::string text = ReadFile(log);
    const std::string line = "R2 <r2@Y.test>\r\n已退订，未发送";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // The second search starts just past the first hit, so another such notice anywhere later in
    // the log fails the test.
    EXPECT_EQ(text.find("已退订，未发送", at + line.size()), std::string::npos) << text;
    // A resumed or repeated send does not mail it either: the journal holds it as settled.
    EXPECT_EQ(OutcomeRow(TSendOutcome::Suppressed).Journal, TJournalOutcome::Suppressed);
    EXPECT_EQ(JournalOutcomeOf("suppressed"), TJournalOutcome::Suppressed);
}

TEST(BulkHeaders, ABadSettingRefusesTheSendBeforeAnythingGoesOut) {
    CodePageGuard utf8("UTF-8");
    struct Case {
        const char* unsubscribe;
        const char* suppress;
        std::string message;
        TSendEdit focus;
    };
    QTemporaryDir dir;
    // The last case keeps a pointer into this string, so it must outlive the table.
    const std::string missing = dir.path().toStdString() + "/none.txt";
    const Case cases[] = {
        {"http://x.test/u", "", "退订链接必须以 https:// 开头并带有网站地址：http://x.test/u", TSendEdit::sle_unsubscribe},
        {"a@x.test b@x.test", "", "退订方式只能有一个邮件地址和一个 https 链接：a@x.test b@x.test",
         TSendEdit::sle_unsubscribe},
        {"https://x.test/u?n={{姓名}}", "",
         "退订链接中的字段 {{姓名}} 只能用于表格形式的地址列表（可用 {{邮箱}}）", TSendEdit::sle_unsubscribe},
        {"", missing.c_str(), "", TSendEdit::sle_suppress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unsubscribe);
        SmtpServerFixture server;
        ASSERT_TRUE(server.Started());
        const std::string list = WriteFile(dir, "list.txt", "r1@y.test\r\n");
        FakeSendWindow window;
        AimAt(window, server.Port(), list, dir.path().toStdString() + "/send.log");
        window.Edits[TSendEdit::sle_unsubscribe] = c.unsubscribe;
        window.Edits[TSendEdit::sle_suppress] = c.suppress;
        SendDriver driver(window);
        driver.LoadAddressList(list);
        driver.cb_sendClick();
        // Exactly one message box means the send stopped at the first problem.
        ASSERT_EQ(window.Messages.size(), 1u);
        if (!c.message.empty())
            EXPECT_EQ(window.Messages[0], c.message);
        else
            EXPECT_EQ(window.Messages[0].rfind("退订名单无法读取：" + missing, 0), 0u) << window.Messages[0];
        // The focus goes once, to the edit at fault, so the user lands where the correction is
        // needed.
        EXPECT_EQ(window.Focus, std::vector<TSendEdit>{c.focus});
        // Waiting briefly for one message gives a mail sent by mistake time to arrive; a check
        // made at once could pass too early.
        EXPECT_EQ(server.WaitForMessages(1, 300).size(), 0u);
    }
}

// The preview shows what the send would deliver: each list mail with its own unsubscribe
// headers, and no file for an address the send leaves out as unsubscribed.
TEST(BulkHeaders, ThePreviewShowsTheHeadersAndLeavesTheUnsubscribedOut) {
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    const std::string list = WriteFile(dir, "list.txt", "r1@y.test\r\nr2@y.test\r\nr3@y.test\r\n");
    FakeSendWindow window;
    // No server is started, because the preview is written to files; the port only fills the edit.
    AimAt(window, 25, list, dir.path().toStdString() + "/send.log");
    window.Edits[TSendEdit::sle_unsubscribe] = "https://x.test/u?e={{邮箱}}";
    window.Edits[TSendEdit::sle_suppress] = WriteFile(dir, "gone.txt", "R2@Y.test\n");
    SendDriver driver(window);
    driver.LoadAddressList(list);
    const std::string folder = dir.path().toStdString() + "/preview";
    const TPreviewResult result = driver.WritePreview(folder);
    ASSERT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(result.Written, 2);
    // The number in a file name is the position in the list, not a count of files written. The
    // third address therefore stays 3 although just two files exist.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/2-r2@y.test.eml")));
    for (const char* name : {"1-r1@y.test", "3-r3@y.test"}) {
        const std::string text = ReadFile(folder + "/" + name + ".eml");
        const std::string address = std::string(name).substr(2);
        EXPECT_EQ(UnsubscribeBytes(text), "List-Unsubscribe: <https://x.test/u?e=" + address.substr(0, 2) +
                                              "%40y.test>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click")
            << name;
    }
    // A setting the send would refuse is refused here too, and nothing is written.
    window.Edits[TSendEdit::sle_suppress] = dir.path().toStdString() + "/missing.txt";
    // A new folder is used, since files from the first preview would otherwise hide whether this
    // one wrote anything.
    const std::string other = dir.path().toStdString() + "/other";
    EXPECT_EQ(driver.WritePreview(other).Written, 0);
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].rfind("退订名单无法读取：", 0), 0u) << window.Messages[0];
    EXPECT_FALSE(QFile::exists(QString::fromStdString(other + "/1-r1@y.test.eml")));
}
