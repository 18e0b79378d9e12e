// Attachments on the wire: a real server receives both kinds of part intact, and a file that
// cannot be opened stops the send before the envelope begins.
#include "AttachmentSupport.h"
#include "SmtpTestClient.h"

#include "platform/Exceptions.h"
#include "smtp/NMsmtp.h"
#include "tests/support/FakeSmtpServer.h"
#include "tests/support/SmtpServerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(AttachmentSend, BinaryAndUuPartsReachAMailReaderByteForByte) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    TempFiles files;
    const std::string binary = TestBytes(100000, 3);
    // 149 bytes: the last UU line holds 14 bytes, so it begins with "." and must be stuffed.
    const std::string uu = TestBytes(149, 4);
    TNMSMTP smtp;
    PointAt(smtp, server.Port());
    auto& m = *smtp.PostMessage;
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("you@y.test");
    m.Body().Add("Two files.");
    m.Attachments().Add(files.Write("photo.bin", binary));
    m.Attachments().Add(files.Write("notes.uu", uu));
    // The method is read as each part begins: the first part goes as base64, the second as UU.
    smtp.OnEncodeEnd = [&](const std::string&) { smtp.EncodeType = uuCode; };
    smtp.Connect();
    smtp.SendMail();
    smtp.Disconnect();

    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    const std::string parsed = RunPython(
        "import sys, email, hashlib, binascii\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
        "parts = [p for p in m.walk() if p.get_filename()]\n"
        "b64 = parts[0].get_payload(decode=True)\n"
        "lines = parts[1].get_payload(decode=False).encode().split(b'\\r\\n')\n"
        "uu = b''.join(binascii.a2b_uu(l) for l in lines[:lines.index(b'`')])\n"
        "for name, data in ((parts[0].get_filename(), b64), (parts[1].get_filename(), uu)):\n"
        "    sys.stdout.write('%s:%d:%s\\n' % (name, len(data), hashlib.sha256(data).hexdigest()))\n",
        messages[0].Content);
    EXPECT_EQ(parsed, "photo.bin:100000:" + Sha256Hex(binary) + "\nnotes.uu:149:" + Sha256Hex(uu) + "\n");
}

TEST(AttachmentSend, AFileThatCannotBeOpenedEndsTheSendBeforeRset) {
    FakeSmtpServer server;
    TempFiles files;
    const std::string missing = files.Path("gone.pdf");
    TNMSMTP smtp;
    PointAt(smtp, server.Port());
    auto& m = *smtp.PostMessage;
    m.FromAddress = "me@x.test";
    m.ToAddress().Add("you@y.test");
    m.Attachments().Add(missing);
    std::vector<std::string> events;
    smtp.OnAttachmentNotFound = [&](const std::string& f) { events.push_back("not found " + f); };
    smtp.OnSendStart = [&](TObject*) { events.push_back("send start"); };
    smtp.Connect();
    try {
        smtp.SendMail();
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file " + missing);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"not found " + missing}));
    EXPECT_FALSE(smtp.Busy);
    EXPECT_EQ(server.Received().find("RSET"), std::string::npos) << server.Received();

    // The connection is untouched: with the file in place the same message goes out.
    files.Write("gone.pdf", "%PDF");
    smtp.SendMail();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_NE(server.Messages()[0].find("JVBERg==\r\n"), std::string::npos);
    smtp.Disconnect();
}

// Only regular files go out: a named pipe would block the open, a device or a kernel file would
// go out empty or without end. Each is refused as a file that cannot be opened, nothing sent.
TEST(AttachmentSend, WhatIsNotARegularFileIsRefusedBeforeAnythingIsSent) {
    TempFiles files;
    const std::string pipe = files.Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {pipe, std::string("/dev/zero"), std::string("/proc/self/status"),
                                    files.Path("")}) {
        FakeSmtpServer server;
        TNMSMTP smtp;
        PointAt(smtp, server.Port());
        auto& m = *smtp.PostMessage;
        m.FromAddress = "me@x.test";
        m.ToAddress().Add("you@y.test");
        m.Attachments().Add(path);
        smtp.Connect();
        try {
            smtp.SendMail();
            ADD_FAILURE() << "no exception for " << path;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message, "Cannot open file " + path);
        }
        EXPECT_EQ(server.Received().find("RSET"), std::string::npos) << path;
        EXPECT_TRUE(smtp.Connected);
    }
}
