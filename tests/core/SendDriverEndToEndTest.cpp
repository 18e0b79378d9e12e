// A list send to a real SMTP server that requires AUTH LOGIN.
#include "core/SendDriver.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/SmtpServerFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

TEST(SendDriverEndToEnd, TwentyAddressesWithHeadingsArriveOnceInOrder) {
    SmtpServerFixture server("sender@x.test", "pa55:word");
    ASSERT_TRUE(server.Started());
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/send.log";
    FakeSendWindow window;
    window.Edits[TSendEdit::sle_server] = "127.0.0.1";
    window.Edits[TSendEdit::sle_port] = std::to_string(server.Port());
    window.Edits[TSendEdit::sle_timeout] = "10000";
    window.Edits[TSendEdit::sle_user] = "sender@x.test";
    window.Edits[TSendEdit::sle_passwd] = "pa55:word";
    window.Edits[TSendEdit::sle_from] = "sender@x.test";
    window.Edits[TSendEdit::sle_name] = "Sender";
    window.Edits[TSendEdit::sle_subject] = "News";
    window.Edits[TSendEdit::sle_logfile] = log;
    window.Edits[TSendEdit::mle_body] = "Common body\r\n.with a dot line\r\n";
    window.Edits[TSendEdit::sle_to] = dir.path().toStdString() + "/list.lst";
    SendDriver driver(window);
    TStringList& list = driver.EnsureAddressList();
    TStringList& heading = driver.EnsureHeadingList();
    for (int i = 1; i <= 20; ++i) {
        list.Add("r" + std::to_string(i) + "@y.test");
        heading.Add("Dear " + std::to_string(i));
        heading.Add("---");
    }
    driver.cb_sendClick();
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    EXPECT_EQ(window.Panels[2], "邮件全部发送完毕!");

    const auto messages = server.WaitForMessages(20);
    ASSERT_EQ(messages.size(), 20u);
    for (int i = 1; i <= 20; ++i) {
        const auto& m = messages[static_cast<size_t>(i - 1)];
        EXPECT_EQ(m.RcptTo, std::vector<std::string>{"r" + std::to_string(i) + "@y.test"});
        const std::string body = m.Content.substr(m.Content.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, "\r\n\r\nDear " + std::to_string(i) + "\r\n\r\nCommon body\r\n.with a dot line\r\n\r\n");
    }
    std::ifstream f(log, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    const std::string all = text.str();
    int oks = 0;
    for (size_t pos = all.find("\r\n OK\r\n"); pos != std::string::npos; pos = all.find("\r\n OK\r\n", pos + 1)) ++oks;
    EXPECT_EQ(oks, 20);
    EXPECT_EQ(all.find("Failed"), std::string::npos);
    EXPECT_EQ(all.find("pa55"), std::string::npos);
}
