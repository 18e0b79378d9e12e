// A boundary that a part of the message already holds is not used.
#include "smtp/NMsmtp.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

// The generator starts at 0 in this program too: the fourth and fifth boundaries of the run are
// quoted by the message, so the sixth is the one it uses.
TEST(Boundary, OneThatOccursInAPartIsReplacedByTheNext) {
    for (int i = 0; i < 3; ++i) MakeBoundary();
    TNMSMTP smtp;
    smtp.PostMessage->FromAddress = "me@x";
    smtp.PostMessage->ToAddress().Add("you@y");
    const std::string body = "Forwarded:\r\n--====================54535tirvrh====\r\nold text";
    smtp.PostMessage->Body().Add(body);
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/====================54535eilgug====.txt";
    std::ofstream(file) << "data";
    smtp.PostMessage->Attachments().Add(file);
    smtp.AssembleMail();
    EXPECT_EQ(smtp.Boundary, "====================54535mdvhty====");
    const std::string message = smtp.FinalHeader->Text() + "\r\n" + smtp.BodyStream->Data();
    const std::string script =
        "import sys, email\n"
        "from email import policy\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
        "parts = list(m.walk())\n"
        "defects = [d for p in parts for d in p.defects]\n"
        "text = parts[1].get_payload(decode=True).decode()\n"
        "a = parts[2]\n"
        "sys.stdout.write('%d|%r|%s|%s|%s' % (len(parts), defects, text, a.get_filename(), a.get_payload(decode=True).decode()))\n";
    EXPECT_EQ(RunPython(script, message),
              "3|[]|" + body + "|====================54535eilgug====.txt|data");
    // The delimiter lines carry the new boundary; the quoted ones are left as they were.
    EXPECT_EQ(message.find("--====================54535mdvhty====--\r\n"), message.size() - 41);
    EXPECT_NE(message.find("--====================54535tirvrh====\r\nold text"), std::string::npos);
}
