#include "smtp/NMsmtp.h"

#include <gtest/gtest.h>

// The generator starts at 0 in every run, so the first boundaries are always these.
TEST(Boundary, FirstBoundariesOfARunAndTheMultipartFrame) {
    TNMSMTP smtp;
    smtp.Charset = "GBK";
    smtp.SubType = mtHtml;  // the text part of a multipart body is text/plain all the same
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("you@y");
    smtp.PostMessage->Body().Add(".hi");
    smtp.PostMessage->Attachments().Add("/tmp/a.bin");
    smtp.AssembleMail();
    EXPECT_EQ(smtp.Boundary, "====================54535aavfgq====");
    EXPECT_EQ(smtp.FinalHeader->Text(),
              "From: <me@x>\r\n"
              "To: you@y\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"====================54535aavfgq====\"\r\n");
    const std::string body = smtp.BodyStream->Data();
    // No attachment encoder is involved here: the parts between text and trailer are its work.
    EXPECT_EQ(body,
              "--====================54535aavfgq====\r\n"
              "Content-Type: text/plain; charset=GBK\r\n\r\n"
              "..hi\r\n"
              "--====================54535aavfgq====--\r\n");

    EXPECT_EQ(MakeBoundary(), "====================54535hejkcl====");
    EXPECT_EQ(MakeBoundary(), "====================54535bvbhwj====");
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(MakeBoundary().find('z'), std::string::npos);
}
