/*
 * Fills in a TNMSMTP, lets AssembleMail build the message without any connection, and compares the
 * resulting FinalHeader and BodyStream with exact text. The cases cover header order, content
 * types, line ends and dot-stuffing, control characters, and the encoding and folding of non-ASCII
 * headers. Where exact text would prove little, the whole message goes to Python's email package
 * and the decoded values are compared instead. AssembleMail has to run after the fields are set
 * and before either result is read.
 */
#include "platform/CodePage.h"
#include "smtp/NMsmtp.h"

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {

// The header text already ends its last line with CRLF, so the one added here makes the blank line
// that separates header and body.
std::string Assembled(TNMSMTP& smtp) {
    smtp.AssembleMail();
    return smtp.FinalHeader->Text() + "\r\n" + smtp.BodyStream->Data();
}

std::string BodyOf(const std::vector<std::string>& entries) {
    TNMSMTP smtp;
    for (const auto& e : entries) smtp.PostMessage->Body().Add(e);
    smtp.AssembleMail();
    return smtp.BodyStream->Data();
}


} // namespace

// Fields left empty, such as the carbon copies, the reply address and the date, must leave no
// header line at all.
TEST(Assembly, PlainMessageByteForByte) {
    TNMSMTP smtp;
    smtp.PostMessage->FromAddress = "me@x.org";
    smtp.PostMessage->ToAddress().Add("a@y.org");
    smtp.PostMessage->Subject = "Hi";
    smtp.PostMessage->MessageID = "<1@x.org>";
    smtp.PostMessage->Body().Add("line");
    EXPECT_EQ(Assembled(smtp),
              "From: <me@x.org>\r\n"
              "To: a@y.org\r\n"
              "Subject: Hi\r\n"
              "Message-ID: <1@x.org>\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "\r\n"
              "line\r\n");
}

// The blind copy recipient is set but must not show up in the header, where every recipient could
// read it. Several To entries share one line, joined by a comma without a blank.
TEST(Assembly, EveryHeaderLineInItsOrder) {
    TNMSMTP smtp;
    smtp.SubType = mtHtml;
    smtp.Charset = "UTF-8";
    auto& m = *smtp.PostMessage;
    m.FromName = "Me";
    m.FromAddress = "me@x";
    m.ToAddress().Add("A <a@y>");
    m.ToAddress().Add("b@y");
    m.ToCarbonCopy().Add("c@y");
    m.ToBlindCarbonCopy().Add("hidden@y");
    m.Subject = "S";
    m.LocalProgram = "Orvane";
    m.ReplyTo = "r@x";
    m.Date = "Mon, 1 Jan 2024";
    m.MessageID = "<1@x>";
    smtp.AssembleMail();
    EXPECT_EQ(smtp.FinalHeader->Items(),
              (std::vector<std::string>{"From: Me <me@x>", "To: A <a@y>,b@y", "CC: c@y", "Subject: S",
                                        "X-Mailer: Orvane", "Reply-To: r@x", "Date: Mon, 1 Jan 2024",
                                        "Message-ID: <1@x>", "Mime-Version: 1.0", "Content-Type: text/html; charset=UTF-8"}));
}

TEST(Assembly, ContentTypeBySubType) {
    // The last case casts a number that stands for none of the subtypes listed here; it must fall
    // back to plain text.
    const std::pair<TSubType, const char*> cases[] = {
        {mtPlain, "text/plain"},   {mtEnriched, "text/enriched"},
        {mtSgml, "text/sgml"},     {mtTabSeperated, "text/tab-separated-values"},
        {mtHtml, "text/html"},     {static_cast<TSubType>(9), "text/plain"}};
    for (const auto& [subType, type] : cases) {
        TNMSMTP smtp;
        smtp.SubType = subType;
        // Content-Type is the last header line, which is why the check reads the entry at Count()
        // - 1.
        smtp.AssembleMail();
        EXPECT_EQ(smtp.FinalHeader->Strings(smtp.FinalHeader->Count() - 1),
                  std::string("Content-Type: ") + type + "; charset=us-ascii");
    }
}

TEST(Assembly, BodyLinesAreStuffedAndLineEndsMadeCrLf) {
    // CRLF, a lone CR and a lone LF each end a line, and every entry gets a CRLF of its own. So
    // "a\n.\r." is three lines, and both dots are doubled because each begins one; "x\r\n" gives
    // an extra empty line, its own line end followed by the entry's. A dot inside a line or after
    // a blank is left alone.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{".x"}, "..x\r\n"},
        {{"x", "."}, "x\r\n..\r\n"},
        {{"x\r\n."}, "x\r\n..\r\n"},
        {{"a\r\nb"}, "a\r\nb\r\n"},
        {{"a\nb"}, "a\r\nb\r\n"},
        {{"a\rb"}, "a\r\nb\r\n"},
        {{"a\n.\r."}, "a\r\n..\r\n..\r\n"},
        {{"a\r\r\nb"}, "a\r\n\r\nb\r\n"},
        {{"a.b", ""}, "a.b\r\n\r\n"},
        {{"x\r\n"}, "x\r\n\r\n"},
        {{"..", " ."}, "...\r\n .\r\n"},
        {{}, ""},
    };
    for (const auto& [entries, expected] : cases) EXPECT_EQ(BodyOf(entries), expected);
}

TEST(Assembly, ControlCharactersInHeaderValuesBecomeBlanks) {
    TNMSMTP smtp;
    auto& m = *smtp.PostMessage;
    // CR and LF become one blank each, hence the two blanks in the expected name. The text after
    // them stays part of the name instead of starting a Bcc line of its own.
    m.FromName = "Me\r\nBcc: x@evil";
    m.FromAddress = "me@x";
    m.ToAddress().Add("a@y\nX: 1");
    // Six bytes, counted by hand because of the zero byte before the "c", which must become a
    // blank too.
    m.Subject = std::string("a\r\nb\0c", 6);
    m.Date = "d\re";
    m.MessageID = "<a\nb@x>";
    smtp.AssembleMail();
    // What is left of the sender line is one display name, quoted for its specials.
    EXPECT_EQ(smtp.FinalHeader->Items(),
              (std::vector<std::string>{"From: \"Me  Bcc: x@evil\" <me@x>", "To: a@y X: 1",
                                        "Subject: a  b c", "Date: d e", "Message-ID: <a b@x>", "Mime-Version: 1.0",
                                        "Content-Type: text/plain; charset=us-ascii"}));
}

TEST(Assembly, EncodedHeaderLinesStayWithinLimitsAndKeepCharactersWhole) {
    for (const char* page : {"UTF-8", "GBK"}) {
        // Charset is not set in this test, so the name inside the encoded-words has to come from
        // the code page in force during this pass.
        CodePageGuard guard(page);
        // Forty 中 in the code page, so several encoded-words are needed.
        const std::string zhong = std::string(page) == "GBK" ? "\xD6\xD0" : "\xE4\xB8\xAD";
        std::string subject;
        // Forty characters are 120 bytes in UTF-8 and 80 in GBK, or 160 and 108 characters of
        // base64, so neither fits on one line of 78.
        for (int i = 0; i < 40; ++i) subject += zhong;
        TNMSMTP smtp;
        smtp.PostMessage->FromAddress = "me@x";
        smtp.PostMessage->Subject = subject;
        smtp.AssembleMail();
        // With no recipient there is no To line, so Subject follows From directly. A folded header
        // is still a single entry, with its CRLFs inside it.
        const std::string line = smtp.FinalHeader->Strings(1);
        ASSERT_EQ(line.rfind("Subject: =?", 0), 0u) << line;
        size_t start = 0;
        // Walks the physical lines of the entry. Each line after the first must begin with a
        // blank, or a reader would take it for a new header. The last line has no CRLF; its end is
        // set to the size, and the step of two then ends the loop.
        while (start <= line.size()) {
            size_t end = line.find("\r\n", start);
            if (end == std::string::npos) end = line.size();
            EXPECT_LE(end - start, 78u);
            if (start > 0) {
                EXPECT_EQ(line[start], ' ');
            }
            start = end + 2;
        }
        const std::string prefix = "=?" + std::string(page) + "?B?";
        EXPECT_NE(line.find(prefix), std::string::npos);
    }
}

TEST(Assembly, ChineseHeadersDecodeBackToTheirBytes) {
    // 你好，世界 — a subject and display names that a real parser must read back exactly.
    const std::string subject = "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C "
                                "Orvane \xE6\xB5\x8B\xE8\xAF\x95\xE9\x82\xAE\xE4\xBB\xB6\xE4\xB8\xBB"
                                "\xE9\xA2\x98\xE5\xBE\x88\xE9\x95\xBF\xE5\xBE\x88\xE9\x95\xBF\xE5"
                                "\xBE\x88\xE9\x95\xBF\xE5\xBE\x88\xE9\x95\xBF";
    TNMSMTP smtp;
    smtp.Charset = "UTF-8";
    auto& m = *smtp.PostMessage;
    m.FromName = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三
    m.FromAddress = "zs@x.cn";
    m.ToAddress().Add("\xE6\x9D\x8E\xE5\x9B\x9B <ls@y.cn>");  // 李四
    m.ToAddress().Add("plain@y.cn");
    m.Subject = subject;
    m.Body().Add("body");
    const std::string message = Assembled(smtp);
    // The compat32 policy hands headers over undecoded, so the script decodes the encoded-words
    // itself. The values are joined with "|" to compare all of them in one string.
    const std::string script =
        "import sys, email\n"
        "from email import policy\n"
        "from email.header import decode_header, make_header\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.compat32)\n"
        "d = lambda v: str(make_header(decode_header(v)))\n"
        "sys.stdout.buffer.write(d(m['Subject']).encode('utf-8') + b'|' + d(m['From']).encode('utf-8')"
        " + b'|' + d(m['To']).encode('utf-8') + b'|' + m.get_payload().encode())\n";
    EXPECT_EQ(RunPython(script, message), subject + "|\xE5\xBC\xA0\xE4\xB8\x89 <zs@x.cn>|"
                                                 "\xE6\x9D\x8E\xE5\x9B\x9B <ls@y.cn>,plain@y.cn|body\r\n");
}

TEST(Assembly, AsciiValuesAreNeverEncodedOrFolded) {
    TNMSMTP smtp;
    // With its name the line is 209 characters long, yet it must stay in one piece: folding goes
    // with encoding, and pure ASCII needs neither.
    const std::string longSubject(200, 's');
    smtp.PostMessage->Subject = longSubject;
    smtp.PostMessage->FromName = "Plain Name";
    smtp.PostMessage->FromAddress = "a@b";
    smtp.AssembleMail();
    EXPECT_EQ(smtp.FinalHeader->Strings(0), "From: Plain Name <a@b>");
    EXPECT_EQ(smtp.FinalHeader->Strings(1), "Subject: " + longSubject);
}
