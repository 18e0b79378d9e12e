#include "smtp/NMsmtp.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

// The generator starts at 0 in every run, so the first boundaries are always these.
TEST(Boundary, FirstBoundariesOfARunAndTheMultipartFrame) {
    TNMSMTP smtp;
    smtp.Charset = "GBK";
    smtp.SubType = mtHtml;  // the text part of a multipart body is text/plain all the same
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("you@y");
    smtp.PostMessage->Body().Add(".hi");
    smtp.PostMessage->MessageID = "<1@x>";
    QTemporaryDir dir;
    const std::string empty = dir.path().toStdString() + "/a.bin";
    std::ofstream{empty};
    smtp.PostMessage->Attachments().Add(empty);
    smtp.AssembleMail();
    EXPECT_EQ(smtp.Boundary, "====================54535aavfgq====");
    EXPECT_EQ(smtp.FinalHeader->Text(),
              "From: <me@x>\r\n"
              "To: you@y\r\n"
              "Message-ID: <1@x>\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"====================54535aavfgq====\"\r\n");
    const std::string body = smtp.BodyStream->Data();
    // An empty file: its part header is followed directly by the closing boundary.
    EXPECT_EQ(body,
              "--====================54535aavfgq====\r\n"
              "Content-Type: text/plain; charset=GBK\r\n\r\n"
              "..hi\r\n"
              "--====================54535aavfgq====\r\n"
              "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n"
              "--====================54535aavfgq====--\r\n");

    EXPECT_EQ(MakeBoundary(), "====================54535hejkcl====");
    EXPECT_EQ(MakeBoundary(), "====================54535bvbhwj====");
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(MakeBoundary().find('z'), std::string::npos);
}
