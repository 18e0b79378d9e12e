// The preview: the messages a send would deliver, as files, byte for byte what a server stores.
#include "core/SendDriver.h"
#include "core/SendPreview.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"
#include "smtp/NMsmtp.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Sorted by name, which matches the list order only while the positions are padded to one width.
std::vector<std::string> FileNames(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) names.push_back(name.toStdString());
    return names;
}

// The message without its Date and Message-ID lines, which must be there: each message gets its
// own as it is made.
std::string Undated(std::string text) {
    for (const char* name : {"\r\nDate: ", "\r\nMessage-ID: "}) {
        const size_t line = text.find(name);
        EXPECT_NE(line, std::string::npos) << name << text;
        // Takes out the line and the break before it but leaves the break after it: "A\r\nDate:
        // x\r\nB" becomes "A\r\nB". The search starts at line + 2 to get past the match's own
        // leading break, which would be found at once and leave nothing to erase.
        if (line != std::string::npos) text.erase(line, text.find("\r\n", line + 2) - line);
    }
    return text;
}

void AimAtList(FakeSendWindow& window, SendDriver& driver, const std::string& folder) {
    window.Edits[TSendEdit::sle_from] = "me@x.test";
    window.Edits[TSendEdit::sle_name] = "Me";
    window.Edits[TSendEdit::sle_subject] = "News";
    window.Edits[TSendEdit::mle_body] = "Body\r\n.dot line\r\n";
    window.Edits[TSendEdit::sle_to] = folder + "/list.lst";
    TStringList& list = driver.EnsureAddressList();
    list.Add("a@x.test");
    // A blank entry gets no message but keeps its position and its heading, so b stays number 3
    // and gets "Dear B", not "Skipped".
    list.Add("  ");
    list.Add("Bee <b@x.test>");
    TStringList& heading = driver.EnsureHeadingList();
    for (const char* line : {"Dear A", "---", "Skipped", "---", "Dear B"}) heading.Add(line);
}

} // namespace

TEST(SendPreview, FileNamesCarryThePositionAndASafeAddress) {
    CodePageGuard utf8("UTF-8");
    // é takes two bytes and 199 + 2 = 201, so the whole character is dropped rather than cut in
    // half, and the domain after it goes too.
    const std::string longName = std::string(199, 'a') + "é@x.test"; // é would end past 200 bytes
    struct Case {
        // Width is the least number of digits: position 1 at width 5 gives 00001, while 123456
        // keeps all six.
        int Position, Width;
        std::string Entry, Name;
    };
    // An address in angle brackets is used without the name before it. Each slash, backslash and
    // control character becomes one underscore, so "../../etc/passwd" turns into a single file
    // name inside the folder; dots stay.
    for (const Case& c : {
             Case{1, 5, "a@x.test", "00001-a@x.test.eml"},
             Case{123456, 5, "a@x.test", "123456-a@x.test.eml"},
             Case{2, 1, "张三 <z@x.test>", "2-z@x.test.eml"},
             Case{3, 1, "../../etc/passwd", "3-.._.._etc_passwd.eml"},
             Case{4, 1, "a\\b\tc\x7f@x", "4-a_b_c_@x.eml"},
             Case{5, 1, ".hidden@x.test", "5-.hidden@x.test.eml"},
             Case{6, 1, "<>", "6-<>.eml"},
             Case{7, 1, longName, "7-" + std::string(199, 'a') + ".eml"},
         })
        EXPECT_EQ(PreviewFileName(c.Position, c.Width, c.Entry), c.Name) << c.Entry;
}

TEST(SendPreview, ReceivedTextIsTheHeaderBlockAndBodyWithTheTransparencyDotsTakenOff) {
    TNMSMTP smtp;
    smtp.Charset = "UTF-8";
    TPostMessage& m = *smtp.PostMessage;
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("you@x.test");
    m.Subject = "Hi";
    m.MessageID = "<1@x.test>";
    // The last line is a lone dot, which would end the message on the wire if it were not doubled.
    // The added dots come off again, so the lines come out as they went in, with a final line
    // break added.
    m.Body().Add(".one\r\n..two\r\nthree.\r\n.");
    EXPECT_EQ(ReceivedText(smtp), "From: <me@x.test>\r\nTo: you@x.test\r\nSubject: Hi\r\nMessage-ID: <1@x.test>\r\n"
                                  "Mime-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=UTF-8\r\n\r\n\r\n"
                                  ".one\r\n..two\r\nthree.\r\n.\r\n");
}

TEST(SendPreview, EveryRecipientGetsAFileAndNothingConnects) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/preview";
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_server] = ""; // no server needed
    SendDriver driver(window);
    AimAtList(window, driver, dir.path().toStdString());
    const TPreviewResult result = driver.WritePreview(folder);
    EXPECT_EQ(result.Written, 2);
    EXPECT_EQ(result.Total, 2);
    EXPECT_EQ(FileNames(QString::fromStdString(folder)), (std::vector<std::string>{"1-a@x.test.eml", "3-b@x.test.eml"}));
    const std::string third = ReadWholeFile(folder + "/3-b@x.test.eml");
    EXPECT_NE(third.find("To: Bee <b@x.test>\r\n"), std::string::npos) << third;
    // Of the four line breaks after the charset, the first ends that header line, the second
    // closes the header block, and the other two are empty lines before the heading.
    const std::string end = "charset=" + CodePage::MimeName() + "\r\n\r\n\r\n\r\nDear B\r\n\r\nBody\r\n.dot line\r\n\r\n";
    // With a shorter text the unsigned difference below would wrap round and substr would throw.
    ASSERT_GE(third.size(), end.size());
    EXPECT_EQ(third.substr(third.size() - end.size()), end);
    EXPECT_FALSE(driver.Smtp1->Connected);
    EXPECT_EQ(driver.RecipientIndex, -1);
    EXPECT_TRUE(window.Messages.empty());
}

TEST(SendPreview, AtMostTheFirstHundredUnlessAllAreAsked) {
    QTemporaryDir dir;
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_from] = "me@x.test";
    window.Edits[TSendEdit::sle_to] = "list.lst";
    SendDriver driver(window);
    for (int i = 1; i <= 130; ++i) driver.EnsureAddressList().Add("r" + std::to_string(i) + "@x.test");
    // No limit is passed, so the default of 100 applies; Total still counts the whole list.
    const TPreviewResult some = driver.WritePreview(dir.path().toStdString() + "/some");
    EXPECT_EQ(some.Written, 100);
    EXPECT_EQ(some.Total, 130);
    const auto names = FileNames(dir.path() + "/some");
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names.front(), "001-r1@x.test.eml");
    EXPECT_EQ(names.back(), "100-r100@x.test.eml");
    // A limit of 0 means the whole list.
    const TPreviewResult all = driver.WritePreview(dir.path().toStdString() + "/all", 0);
    EXPECT_EQ(all.Written, 130);
    EXPECT_EQ(FileNames(dir.path() + "/all").size(), 130u);
}

TEST(SendPreview, ASingleAddressIsOneFileAndABlankToAsksForOne) {
    QTemporaryDir dir;
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_from] = "me@x.test";
    SendDriver driver(window);
    // No recipient has been set yet: the call asks for one through the window and returns a result
    // with nothing written.
    EXPECT_EQ(driver.WritePreview(dir.path().toStdString()).Written, 0);
    EXPECT_EQ(window.Messages, std::vector<std::string>{"请输入收件人地址!"});
    window.Edits[TSendEdit::sle_to] = "you@x.test";
    EXPECT_EQ(driver.WritePreview(dir.path().toStdString()).Written, 1);
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"1-you@x.test.eml"});
}

TEST(SendPreview, AFolderThatCannotBeWrittenRaisesTheCreateError) {
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_from] = "me@x.test";
    window.Edits[TSendEdit::sle_to] = "you@x.test";
    SendDriver driver(window);
    // The kernel lets nobody make a folder under /proc, not even root, so the failure does not
    // depend on who runs the test.
    EXPECT_THROW(driver.WritePreview("/proc/no-such-folder"), EFCreateError);
}

TEST(SendPreview, TheFilesHoldExactlyWhatTheServerReceives) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(server.Port());
    SendDriver driver(window);
    AimAtList(window, driver, dir.path().toStdString());
    // The preview and the send share one driver and its lists, in this order, so the test also
    // shows that a preview leaves them ready for a send.
    driver.WritePreview(dir.path().toStdString() + "/p");
    driver.cb_sendClick();
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    // Each is dated and named as it is made; all else is the same to the byte.
    EXPECT_EQ(Undated(ReadWholeFile(dir.path().toStdString() + "/p/1-a@x.test.eml")), Undated(messages[0].Content));
    // The second message matches file 3, as the blank entry at position 2 has neither a file nor a
    // message.
    EXPECT_EQ(Undated(ReadWholeFile(dir.path().toStdString() + "/p/3-b@x.test.eml")), Undated(messages[1].Content));
}
