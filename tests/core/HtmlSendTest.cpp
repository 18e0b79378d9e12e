// An HTML list send from a table, with a picture and an attachment, to real servers (aiosmtpd,
// and Postfix's smtp-sink with PIPELINING): every part of every message arrives byte for byte,
// the row's values merged and escaped; and a test mail goes to one address only, uncounted.
#include "core/HtmlMessage.h"
#include "core/SendDriver.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/core/HtmlRender.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>

namespace {

std::string WriteFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each message's parts as a reader decodes them, "|"-joined: the To address, then for every leaf
// its type and its bytes in hex; the picture's Content-ID in the HTML is written "CID".
std::vector<std::string> Parts(const std::vector<std::string>& messages) {
    std::string joined;
    for (const auto& m : messages) joined += m + std::string("\0\x01\0", 3);
    const std::string out = RunPython(R"PY(
import sys, email
from email.utils import parseaddr
for raw in sys.stdin.buffer.read().split(b'\0\x01\0')[:-1]:
    m = email.message_from_bytes(raw)
    leaves = [p for p in m.walk() if not p.is_multipart()]
    cids = [p['Content-ID'].strip('<>') for p in leaves if p['Content-ID']]
    out = [parseaddr(m['To'])[1], str(sum(len(p.defects) for p in m.walk()))]
    for p in leaves:
        data = p.get_payload(decode=True)
        for c in cids: data = data.replace(c.encode(), b'CID')
        out += [p.get_content_type(), data.hex()]
    print('|'.join(out))
)PY",
                                      joined);
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        result.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < out.size()) result.push_back("<python>" + out.substr(start));
    return result;
}

std::string Hex(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// The messages of an smtp-sink dump file, as the sink stored them (its lines end with LF alone:
// they are given back their CR LF).
std::vector<std::string> DumpedMessages(const QString& path) {
    QFile f(path);
    std::vector<std::string> messages;
    if (!f.open(QIODevice::ReadOnly)) return messages;
    const std::string all = f.readAll().toStdString();
    size_t at = all.find("Received: ");
    while (at != std::string::npos) {
        const size_t next = all.find("\nX-Client-Addr: ", at);
        std::string message;
        for (const char c : all.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at)) {
            if (c == '\n') message += '\r';
            message += c;
        }
        messages.push_back(std::move(message));
        at = next == std::string::npos ? next : all.find("Received: ", next);
    }
    return messages;
}

struct THtmlListSend {
    QTemporaryDir Dir;
    std::string Folder = Dir.path().toStdString();
    std::string Picture, Attachment, List;
    const char* Html = "<html><body><p>Dear {{name}},</p><p><img src=\"logo.png\" alt=\"Logo\"></p></body></html>";

    THtmlListSend() {
        Picture = WriteFile(Folder, "logo.png", RedPng(80, 40));
        Attachment = WriteFile(Folder, "terms.txt", "terms\r\n.dot\r\n");
        List = WriteFile(Folder, "list.csv", "email,name\r\na@y.test,Ann\r\nb@y.test,\"<B> & 'Bo'\"\r\nc@y.test,Cy\r\n");
    }
    void Aim(FakeSendWindow& window, int port) {
        window.Edits[TSendEdit::sle_server] = "127.0.0.1";
        window.Edits[TSendEdit::sle_port] = std::to_string(port);
        window.Edits[TSendEdit::sle_from] = "sender@x.test";
        window.Edits[TSendEdit::sle_to] = List;
        window.Edits[TSendEdit::sle_subject] = "Offer";
        window.Edits[TSendEdit::sle_logfile] = Folder + "/send.log";
        window.Edits[TSendEdit::cmb_bodyformat] = "1";
        window.Edits[TSendEdit::mle_html] = Html;
        window.Edits[TSendEdit::sle_htmlfolder] = Folder;
        window.Attachments = {Attachment};
    }
    // What each row's message holds, part by part.
    std::vector<std::string> Expected() const {
        const TAddressTable table = AddressTableOfRows(
            {{"email", "name"}, {"a@y.test", "Ann"}, {"b@y.test", "<B> & 'Bo'"}, {"c@y.test", "Cy"}}, "UTF-8");
        const THtmlMessage html(Html, Folder, "", "sender@x.test");
        std::vector<std::string> expected;
        for (size_t row = 0; row < 3; ++row) {
            TPostMessage m;
            html.Fill(m, "", &table, row);
            std::string h = m.HtmlBody().Strings(0);
            h.replace(h.find(html.Body().Pictures[0].ContentId), html.Body().Pictures[0].ContentId.size(), "CID");
            expected.push_back(table.Address(row) + "|0|text/plain|" + Hex(m.Body().Strings(0)) + "|text/html|" + Hex(h) +
                               "|image/png|" + Hex(*html.Body().Pictures[0].Data) + "|application/octet-stream|" +
                               Hex("terms\r\n.dot\r\n"));
        }
        return expected;
    }
};

} // namespace

TEST(HtmlSend, AListFromATableArrivesByteForByteAtARealServer) {
    CodePageGuard utf8("UTF-8");
    THtmlListSend send;
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    FakeSendWindow window;
    send.Aim(window, server.Port());
    SendDriver driver(window);
    driver.LoadAddressList(send.List);
    driver.cb_sendClick();
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");
    const auto received = server.WaitForMessages(3);
    std::vector<std::string> contents;
    for (const auto& m : received) contents.push_back(m.Content);
    EXPECT_EQ(Parts(contents), send.Expected());
}

TEST(HtmlSend, AListSentPipelinedToASinkArrivesByteForByte) {
    if (!SmtpSink::Installed()) GTEST_SKIP() << "Postfix's smtp-sink is not installed (scripts/install-deps)";
    CodePageGuard utf8("UTF-8");
    THtmlListSend send;
    QTemporaryDir sinkDir;
    QFile::setPermissions(sinkDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther | QFileDevice::ReadOther);
    const QString dump = sinkDir.filePath("dump");
    SmtpSink sink(dump);
    ASSERT_TRUE(sink.Started());
    FakeSendWindow window;
    send.Aim(window, sink.Port());
    SendDriver driver(window);
    driver.LoadAddressList(send.List);
    driver.cb_sendClick();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");
    ScriptedPeer::WaitFor([&] { return DumpedMessages(dump).size() >= 3; }, 5000);
    EXPECT_EQ(Parts(DumpedMessages(dump)), send.Expected());
}

// The test mail is the first row's message, merged, to the one address given: no copy goes to the
// CC, nothing is counted, journaled or logged, and the status says where it went.
TEST(HtmlSend, ATestMailGoesToOneAddressOnlyAndLeavesNoTrace) {
    CodePageGuard utf8("UTF-8");
    THtmlListSend send;
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    FakeSendWindow window;
    send.Aim(window, server.Port());
    window.Edits[TSendEdit::sle_cc] = "boss@y.test";
    SendDriver driver(window);
    driver.LoadAddressList(send.List);
    EXPECT_TRUE(driver.SendTestMail("me-test@x.test"));
    EXPECT_EQ(window.Panels[2], "测试邮件已发送到 me-test@x.test");
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    const auto received = server.WaitForMessages(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].RcptTo, std::vector<std::string>{"me-test@x.test"});
    std::string expected = send.Expected()[0];
    expected.replace(0, expected.find('|'), "me-test@x.test");
    EXPECT_EQ(Parts({received[0].Content}), std::vector<std::string>{expected});
    EXPECT_EQ(driver.Counts().Delivered, 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(send.Folder + "/send.log")));
    EXPECT_TRUE(QDir(state.path() + "/orvane").entryList(QDir::Files).isEmpty());
    // Blank: to the sender's own address.
    EXPECT_TRUE(driver.SendTestMail(""));
    EXPECT_EQ(window.Panels[2], "测试邮件已发送到 sender@x.test");
    ASSERT_EQ(server.WaitForMessages(2).size(), 2u);
    EXPECT_EQ(server.Messages()[1].RcptTo, std::vector<std::string>{"sender@x.test"});
    // The send that follows goes from the list's first entry, not from the one the test mail took.
    window.Edits[TSendEdit::sle_cc] = "";
    driver.cb_sendClick();
    EXPECT_EQ(driver.Counts().Delivered, 3);
    const auto all = server.WaitForMessages(5);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(Parts({all[2].Content, all[3].Content, all[4].Content}), send.Expected());
    qunsetenv("XDG_STATE_HOME");
}

// A picture of the HTML that cannot be read stops the send before anything goes out.
TEST(HtmlSend, AMissingPictureStopsTheSendBeforeItStarts) {
    CodePageGuard utf8("UTF-8");
    THtmlListSend send;
    QFile::remove(QString::fromStdString(send.Picture));
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    FakeSendWindow window;
    send.Aim(window, server.Port());
    SendDriver driver(window);
    driver.LoadAddressList(send.List);
    driver.cb_sendClick();
    EXPECT_EQ(window.Messages, std::vector<std::string>{"HTML 中的图片无法读取：" + send.Picture});
    EXPECT_TRUE(window.SendEnabled);
    EXPECT_TRUE(server.Messages().empty());
}
