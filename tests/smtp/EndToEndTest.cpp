// One message to a real SMTP server: the envelope, the parsed message and the body bytes.
#include "SmtpTestClient.h"
#include "smtp/NMsmtp.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

TEST(EndToEnd, MessageWithCopiesChineseSubjectAndDotLines) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    TNMSMTP smtp;
    PointAt(smtp, server.Port());
    smtp.Charset = "UTF-8";
    auto& m = *smtp.PostMessage;
    m.FromName = "Sender";
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("Ann <ann@y.test>");
    m.ToCarbonCopy().Add("cc@y.test");
    m.ToBlindCarbonCopy().Add("bcc@y.test");
    const std::string subject = "\xE6\xB5\x8B\xE8\xAF\x95\xE9\x82\xAE\xE4\xBB\xB6 test"; // 测试邮件 test
    m.Subject = subject;
    const std::string body = "line one\r\n.starts with a dot\r\n..two dots\r\n.\r\nlast";
    m.Body().Add(body);
    smtp.Connect();
    smtp.SendMail();
    smtp.Disconnect();

    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MailFrom, "me@x.test");
    EXPECT_EQ(messages[0].RcptTo, (std::vector<std::string>{"ann@y.test", "cc@y.test", "bcc@y.test"}));
    EXPECT_EQ(messages[0].Content.find("bcc@y.test"), std::string::npos);
    const std::string parsed = RunPython(
        "import sys, email\n"
        "from email.header import decode_header, make_header\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
        "out = str(make_header(decode_header(m['Subject']))).encode('utf-8') + b'|' + m['To'].encode() + b'|'\n"
        "sys.stdout.buffer.write(out + m.get_payload(decode=True))\n",
        messages[0].Content);
    // The body as written, before dot-stuffing, then the line end that closes the last entry.
    EXPECT_EQ(parsed, subject + "|Ann <ann@y.test>|\r\n" + body + "\r\n");
}

// Long lines go quoted-printable, short 8-bit text goes labelled 8bit and declared at MAIL FROM:
// a real server takes each, and the text decodes to what was set.
TEST(EndToEnd, LongLinesAndEightBitTextReachARealServerIntact) {
    CodePageGuard guard("UTF-8");
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    TNMSMTP smtp;
    PointAt(smtp, server.Port());
    smtp.Charset = "UTF-8";
    std::string paragraph;
    for (int i = 0; i < 334; ++i) paragraph += "\xE4\xB8\xAD"; // 中, 1002 bytes in one line
    const struct {
        std::string body;
        const char* cte;
        const char* mailOptions;
    } cases[] = {
        {paragraph + "\r\n." + std::string(1200, '.') + "\r\nend", "quoted-printable", ""},
        {"caf\xC3\xA9\r\n.dot", "8bit", "BODY=8BITMIME"},
        {std::string(2000, 'a'), "quoted-printable", ""},
    };
    smtp.Connect();
    for (const auto& c : cases) {
        smtp.PostMessage->FromAddress = "me@x.test";
        smtp.PostMessage->ToAddress().Clear();
        smtp.PostMessage->ToAddress().Add("ann@y.test");
        smtp.PostMessage->Body().Clear();
        smtp.PostMessage->Body().Add(c.body);
        smtp.SendMail();
    }
    smtp.Disconnect();
    const auto messages = server.WaitForMessages(3);
    ASSERT_EQ(messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The server offers SIZE: every message declares its size after its other parameters.
        const std::string options = messages[i].MailOptions;
        const std::string before = *cases[i].mailOptions ? std::string(cases[i].mailOptions) + " SIZE=" : "SIZE=";
        EXPECT_EQ(options.rfind(before, 0), 0u) << i << " " << options;
        EXPECT_GE(std::stoul(options.substr(before.size())), messages[i].Content.size()) << i << " " << options;
        const std::string parsed = RunPython(
            "import sys, email\n"
            "from email import policy\n"
            "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
            "sys.stdout.buffer.write(m['Content-Transfer-Encoding'].encode() + b'|' + repr(m.defects).encode()"
            " + b'|' + m.get_payload(decode=True))\n",
            messages[i].Content);
        // The header block ends with one more empty line, which readers take as the text's first.
        EXPECT_EQ(parsed, std::string(cases[i].cte) + "|[]|\r\n" + cases[i].body + "\r\n") << i;
    }
}
