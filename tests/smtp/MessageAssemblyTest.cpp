// The message unit on its own: a tree of parts becomes header lines and body bytes, with no
// connection anywhere.
#include "AttachmentSupport.h"

#include "smtp/MessageAssembly.h"
#include "smtp/NMsmtp.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

// text with every occurrence of from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The boundary named in a Content-Type line of text, the n-th such line counted from 0.
std::string NamedBoundary(const std::string& text, int n) {
    size_t at = 0;
    for (int i = 0; i <= n; ++i) at = text.find("boundary=\"", at) + 10;
    return text.substr(at, text.find('"', at) - at);
}

} // namespace

// A text in two forms beside an attached file: the inner multipart has a boundary of its own,
// named in its part header, and its closing delimiter comes before the file's part.
TEST(MessageAssembly, AnAlternativeInsideAMixedMultipartByteForByte) {
    TempFiles files;
    const std::string path = files.Write("a.txt", "abc");
    TPostMessage mail;
    mail.FromAddress = "me@x.test";
    mail.ToAddress().Add("you@y.test");
    mail.Subject = "Hi";
    mail.Date = "Thu, 17 Dec 2026 10:00:00 +0800";
    const std::vector<std::string> plain{"Hello.", ".dot"};
    const std::vector<std::string> html{"<p>Hello.</p>"};
    TMessageDescription message;
    message.Mail = &mail;
    message.Date = mail.Date;
    message.MessageID = "<1@x.test>";
    const UUMethods method = uuMime;
    message.EncodeType = &method;
    message.Body = TMessagePart::MultipartOf(
        "mixed", {TMessagePart::MultipartOf("alternative", {TMessagePart::TextPart("text/plain", "utf-8", plain),
                                                            TMessagePart::TextPart("text/html", "utf-8", html)}),
                  TMessagePart::FilePart(path)});
    const TFileItem none;
    TMessageAssembly assembly(nullptr, none, none, none);
    TExStringList header;
    TMemoryStream body;
    std::string boundary;
    assembly.Assemble(message, header, body, boundary);

    EXPECT_EQ(NamedBoundary(header.Text(), 0), boundary);
    const std::string inner = NamedBoundary(body.Data(), 0);
    EXPECT_NE(inner, boundary);
    EXPECT_EQ(Replaced(Replaced(header.Text(), boundary, "OUTER"), inner, "INNER"),
              "From: <me@x.test>\r\n"
              "To: you@y.test\r\n"
              "Subject: Hi\r\n"
              "Date: Thu, 17 Dec 2026 10:00:00 +0800\r\n"
              "Message-ID: <1@x.test>\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"OUTER\"\r\n");
    EXPECT_EQ(Replaced(Replaced(body.Data(), boundary, "OUTER"), inner, "INNER"),
              "--OUTER\r\n"
              "Content-Type: multipart/alternative; boundary=\"INNER\"\r\n"
              "\r\n"
              "--INNER\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "Hello.\r\n"
              "..dot\r\n"
              "--INNER\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "\r\n"
              "<p>Hello.</p>\r\n"
              "--INNER--\r\n"
              "--OUTER\r\n"
              "Content-Type: application/octet-stream; name=\"a.txt\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
              "\r\n"
              "YWJj\r\n"
              "--OUTER--\r\n");
}

// The record as the component sends it: its text alone, or the text as plain text beside each
// file in a mixed multipart; a record without a Message-ID is given one.
TEST(MessageAssembly, TheRecordIsDescribedAsATextOrAMixedMultipart) {
    TPostMessage mail;
    mail.FromAddress = "me@x.test";
    mail.Body().Add("x");
    const UUMethods method = uuCode;
    TMessageDescription alone = TMessageAssembly::Describe(mail, mtHtml, "gbk", method);
    EXPECT_EQ(alone.Body.Kind, TMessagePart::Text);
    EXPECT_EQ(alone.Body.MediaType, "text/html");
    EXPECT_EQ(alone.Body.Charset, "gbk");
    EXPECT_EQ(alone.Body.Lines, &mail.Body().Items());
    EXPECT_EQ(alone.MessageID.substr(alone.MessageID.size() - 8), "@x.test>");

    mail.Attachments().Add("/tmp/a.pdf");
    mail.MessageID = "<given@x.test>";
    TMessageDescription mixed = TMessageAssembly::Describe(mail, mtHtml, "gbk", method);
    EXPECT_EQ(mixed.MessageID, "<given@x.test>");
    ASSERT_EQ(mixed.Body.Kind, TMessagePart::Multipart);
    EXPECT_EQ(mixed.Body.MediaType, "mixed");
    ASSERT_EQ(mixed.Body.Parts.size(), 2u);
    EXPECT_EQ(mixed.Body.Parts[0].MediaType, "text/plain");
    EXPECT_EQ(mixed.Body.Parts[1].Kind, TMessagePart::File);
    EXPECT_EQ(mixed.Body.Parts[1].Entry, "/tmp/a.pdf");
    EXPECT_EQ(mixed.EncodeType, &method);
}

// An HTML text with its picture: the plain form first, the HTML related to the picture, which
// goes base64 with its Content-ID and an inline disposition whatever the files' encoding is.
TEST(MessageAssembly, AnHtmlTextRelatedToItsPictureByteForByte) {
    TPostMessage mail;
    mail.FromAddress = "me@x.test";
    mail.Subject = "Hi";
    mail.Date = "Thu, 17 Dec 2026 10:00:00 +0800";
    mail.MessageID = "<1@x.test>";
    mail.Body().Add("Logo");
    mail.HtmlBody().Add("<img src=\"cid:p1@x.test\" alt=\"Logo\">");
    TInlinePicture picture;
    picture.ContentId = "p1@x.test";
    picture.MediaType = "image/png";
    picture.FileName = "logo.png";
    picture.Data = std::make_shared<const std::string>("abcd");
    mail.Pictures.push_back(picture);
    const UUMethods method = uuCode; // the files' encoding: pictures go base64 all the same
    const TFileItem none;
    TMessageAssembly assembly(nullptr, none, none, none);
    TExStringList header;
    TMemoryStream body;
    std::string boundary;
    assembly.Assemble(TMessageAssembly::Describe(mail, mtPlain, "utf-8", method), header, body, boundary);

    const std::string related = NamedBoundary(body.Data(), 0);
    EXPECT_EQ(Replaced(header.Text(), boundary, "ALT"),
              "From: <me@x.test>\r\n"
              "Subject: Hi\r\n"
              "Date: Thu, 17 Dec 2026 10:00:00 +0800\r\n"
              "Message-ID: <1@x.test>\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n");
    EXPECT_EQ(Replaced(Replaced(body.Data(), boundary, "ALT"), related, "REL"),
              "--ALT\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "Logo\r\n"
              "--ALT\r\n"
              "Content-Type: multipart/related; boundary=\"REL\"\r\n"
              "\r\n"
              "--REL\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "\r\n"
              "<img src=\"cid:p1@x.test\" alt=\"Logo\">\r\n"
              "--REL\r\n"
              "Content-Type: image/png; name=\"logo.png\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-ID: <p1@x.test>\r\n"
              "Content-Disposition: inline; filename=\"logo.png\"\r\n"
              "\r\n"
              "YWJjZA==\r\n"
              "--REL--\r\n"
              "--ALT--\r\n");
    // A picture's name beyond ASCII is written as an attachment's is.
    CodePageGuard utf8("UTF-8");
    picture.FileName = "标志.png";
    EXPECT_EQ(PicturePartHeader(picture), "Content-Type: image/png; name=\"=?UTF-8?B?5qCH5b+XLnBuZw==?=\"\r\n"
                                          "Content-Transfer-Encoding: base64\r\n"
                                          "Content-ID: <p1@x.test>\r\n"
                                          "Content-Disposition: inline; filename=\"=?UTF-8?B?5qCH5b+XLnBuZw==?=\";\r\n"
                                          " filename*=UTF-8''%E6%A0%87%E5%BF%97.png\r\n");
}
