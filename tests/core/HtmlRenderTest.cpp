// A received HTML mail as a browser shows it: its HTML part, with the cid: pictures resolved to
// the parts that came with it, rendered by headless Chromium; the picture has to be on the page.
#include "tests/core/HtmlRender.h"

#include "core/HtmlMessage.h"
#include "smtp/NMsmtp.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <fstream>

TEST(HtmlRender, TheReceivedHtmlShowsItsPictureInABrowser) {
    if (ChromiumPath().empty()) GTEST_SKIP() << "chromium is not installed: the rendering of HTML mail is not checked";
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::ofstream(folder + "/logo.png", std::ios::binary) << RedPng(160, 100);
    std::ofstream(folder + "/terms.txt", std::ios::binary) << "terms";
    const THtmlMessage html("<html><body><h1>Price list</h1><p>Dear {{name}},</p><p><img src=\"logo.png\" alt=\"Logo\">"
                            "</p><ul><li>Tea</li></ul></body></html>",
                            folder, "", "me@x.test");

    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    TNMSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = server.Port();
    smtp.TimeOut = 10000;
    smtp.Charset = "UTF-8";
    TPostMessage& m = *smtp.PostMessage;
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("you@y.test");
    m.Subject = "Price list";
    m.Attachments().Add(folder + "/terms.txt");
    const TAddressTable table = AddressTableOfRows({{"email", "name"}, {"you@y.test", "Ann"}}, "UTF-8");
    html.Fill(m, "", &table, 0);
    smtp.Connect();
    smtp.SendMail();
    smtp.Disconnect();
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);

    const std::string shot = folder + "/shot.png";
    ASSERT_EQ(RenderHtmlMail(messages[0].Content, folder + "/page", shot), "");
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    // The picture is a red block of 160 × 100: nearly all of it is on the page.
    EXPECT_GT(CountRedPixels(image), 160 * 100 * 9 / 10);
    // And the text around it is there: the page is not red alone.
    EXPECT_GT(CountDarkPixels(image), 100);
}
