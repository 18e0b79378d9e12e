/*
 * Checks how files become parts of a multipart message: the part header with its file name, the
 * base64 or UU text, the stuffing of dots and the events raised on the way. A test writes files
 * through TempFiles, adds their paths to the message and calls AssembleMail. It then cuts a part
 * out of BodyStream with PartText and compares it with what the encoder gives on its own, or has
 * Python's email package read the whole message. The code page matters throughout, as it decides
 * how the bytes of a file name are split into characters.
 */
#include "AttachmentSupport.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "smtp/NMS_Stream.h"
#include "smtp/NMUUE.h"
#include "smtp/NMsmtp.h"
#include "smtp/NMsmtpAttach.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace {



// The text of attachment part `index` (from 0) of an assembled body: what follows its header up
// to the next boundary line.
std::string PartText(const TNMSMTP& smtp, int index) {
    const std::string& body = smtp.BodyStream->Data();
    const std::string marker = "--" + smtp.Boundary + "\r\nContent-Type: application/octet-stream";
    size_t at = std::string::npos;
    for (int i = 0; i <= index; ++i) {
        // The search resumes one byte after the last hit, or it would find the same part again.
        at = body.find(marker, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return "<no part " + std::to_string(index) + ">";
    }
    // The expected header is built from the present EncodeType and attachment list, so neither may
    // change between AssembleMail and this call. Mismatches come back as text in angle brackets,
    // which then shows up in the caller's failed comparison.
    const std::string header = AttachmentPartHeader(smtp.Boundary, smtp.PostMessage->Attachments().Strings(index), smtp.EncodeType);
    if (body.compare(at, header.size(), header) != 0) return "<part " + std::to_string(index) + " has another header>";
    const size_t start = at + header.size();
    // The text is returned as it stands in the body, dots still doubled; callers that compare it
    // with plain encoder output pass it through Unstuffed first. The closing boundary begins with
    // the same characters, so the last part ends correctly too.
    return body.substr(start, body.find("--" + smtp.Boundary, start) - start);
}

// Does not assemble anything itself: AssembleMail must have run, or there is no message to join.
std::string Message(TNMSMTP& smtp) { return smtp.FinalHeader->Text() + "\r\n" + smtp.BodyStream->Data(); }

void Prepare(TNMSMTP& smtp) {
    smtp.PostMessage->FromAddress = "me@x.invalid";
    smtp.PostMessage->ToAddress().Add("you@y.invalid");
    smtp.PostMessage->Body().Add("Hello");
}

} // namespace

TEST(AttachmentHeader, NamesTheFileAfterTheLastSeparator) {
    const auto plain = [](const std::string& quoted) {
        return "--B\r\n"
               "Content-Type: application/octet-stream; name=\"" + quoted + "\"\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"" + quoted + "\"\r\n\r\n";
    };
    // A name outside ASCII is written in two forms. An encoded-word stands in name and filename,
    // and filename* carries the code page's name followed by the percent-encoded bytes, for
    // readers that know the extended form.
    const auto coded = [](const std::string& word, const std::string& extended) {
        return "--B\r\n"
               "Content-Type: application/octet-stream; name=\"" + word + "\"\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"" + word + "\";\r\n"
               " filename*=" + extended + "\r\n\r\n";
    };
    // Slash, backslash and colon all count as separators and the last one wins, whichever kind it
    // is: "a:b\\c/d.txt" gives "d.txt" and "D:report" gives "report".
    const struct {
        const char* codePage;
        std::string entry;
        std::string expected;
    } cases[] = {
        {"UTF-8", "C:\\mail\\report.doc", plain("report.doc")},
        {"UTF-8", "/home/user/docs/report.doc", plain("report.doc")},
        {"UTF-8", "report.doc", plain("report.doc")},
        {"UTF-8", "a:b\\c/d.txt", plain("d.txt")},
        {"UTF-8", "D:report", plain("report")},
        // Quote and backslash are escaped; CR and LF would end the header line and are dropped.
        {"UTF-8", "/tmp/say \"hi\".txt", plain("say \\\"hi\\\".txt")},
        {"UTF-8", "/tmp/a\r\nb\rc\nd.txt", plain("abcd.txt")},
        {"UTF-8", "/tmp/\xE6\x8A\xA5\xE5\x91\x8A.doc",  // 报告.doc
         coded("=?UTF-8?B?5oql5ZGKLmRvYw==?=", "UTF-8''%E6%8A%A5%E5%91%8A.doc")},
        {"GBK", "C:\\\xD6\xD0\xCE\xC4.txt", coded("=?GBK?B?1tDOxC50eHQ=?=", "GBK''%D6%D0%CE%C4.txt")},
        // 0x5C as the second byte of a double-byte character is no separator in GBK...
        {"GBK", "x\\\xB1\x5C.txt", coded("=?GBK?B?sVwudHh0?=", "GBK''%B1%5C.txt")},
        // ...but it is one in UTF-8, where 0xB1 cannot begin a character.
        {"UTF-8", "x\\\xB1\x5C.txt", plain(".txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Set for each case, because the same bytes are cut differently under another code page,
        // as the last two cases show.
        CodePageGuard guard(c.codePage);
        EXPECT_EQ(AttachmentPartHeader("B", c.entry, uuMime), c.expected);
    }
}

TEST(AttachmentHeader, LongNamesAreFoldedAndReadBackWhole) {
    for (const char* page : {"UTF-8", "GBK"}) {
        SCOPED_TRACE(page);
        CodePageGuard guard(page);
        const std::string bao = std::string(page) == "GBK" ? "\xB1\xA8" : "\xE6\x8A\xA5";  // 报
        std::string name;
        // Seventy characters are 210 bytes in UTF-8 and 140 in GBK, too many for one line in any
        // form. The ending adds quotes, blanks and a percent sign, each of which could be mistaken
        // for syntax if it were not encoded.
        for (int i = 0; i < 70; ++i) name += bao;
        name += " \"q\" 100%.doc";
        const std::string header = AttachmentPartHeader("B", "/tmp/" + name, uuMime);
        // Relies on the header ending with CRLF: each search then finds a line end, and the last
        // step lands exactly on the size.
        for (size_t start = 0; start < header.size();) {
            const size_t end = header.find("\r\n", start);
            EXPECT_LE(end - start, 78u) << header.substr(start, end - start);
            start = end + 2;
        }
        // The smallest message a parser accepts around the header under test; "YWJj" is base64 for
        // "abc".
        const std::string message = "Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n" +
                                    header + "YWJj\r\n--B--\r\n";
        // The file name is read from Content-Disposition and the name from Content-Type, since
        // both forms must survive the folding. They are printed as hexadecimal in the page's own
        // encoding, so the comparison is made on the original bytes.
        const char* script =
            "import sys, email\n"
            "from email import policy\n"
            "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
            "p = next(m.iter_attachments())\n"
            "enc = sys.argv[1]\n"
            "sys.stdout.write(p.get_filename().encode(enc).hex() + '|' + p.get_param('name').encode(enc).hex()"
            " + '|' + p.get_payload(decode=True).decode())\n";
        const std::string hex = QByteArray::fromStdString(name).toHex().toStdString();
        EXPECT_EQ(RunPython(script, message, page), hex + "|" + hex + "|abc");
    }
}

TEST(Attachments, PartLayoutByteForByte) {
    TempFiles files;
    const std::string abc = files.Write("abc.txt", "abc");
    const std::string empty = files.Write("empty.bin", "");
    // In UU text the first character of a line is its byte count plus 32, so three bytes give "#",
    // and "abc" becomes "86)C". A lone "`" is the line of length zero that ends the data. An empty
    // file therefore still has that line in UU, while in base64 it has no text at all.
    const struct {
        UUMethods method;
        std::string label;
        std::string abcText;
        std::string emptyText;
    } cases[] = {
        {uuMime, "base64", "YWJj\r\n", ""},
        // Labelled as what it is, or every reader decodes UU lines as base64 and gets garbage.
        {uuCode, "x-uuencode", "#86)C\r\n`\r\n", "`\r\n"},
    };
    for (const auto& c : cases) {
        TNMSMTP smtp;
        Prepare(smtp);
        smtp.EncodeType = c.method;
        smtp.PostMessage->Attachments().Add(abc);
        smtp.PostMessage->Attachments().Add(empty);
        std::vector<std::string> events;
        smtp.OnEncodeStart = [&](const std::string& f) { events.push_back("start " + f); };
        smtp.OnEncodeEnd = [&](const std::string& f) { events.push_back("end " + f); };
        smtp.AssembleMail();
        // Read after AssembleMail, so that it is the boundary this body was built with.
        const std::string b = smtp.Boundary;
        EXPECT_EQ(smtp.BodyStream->Data(),
                  "--" + b + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n"
                  "--" + b + "\r\n"
                  "Content-Type: application/octet-stream; name=\"abc.txt\"\r\n"
                  "Content-Transfer-Encoding: " + c.label + "\r\n"
                  "Content-Disposition: attachment; filename=\"abc.txt\"\r\n\r\n" +
                  c.abcText +
                  "--" + b + "\r\n"
                  "Content-Type: application/octet-stream; name=\"empty.bin\"\r\n"
                  "Content-Transfer-Encoding: " + c.label + "\r\n"
                  "Content-Disposition: attachment; filename=\"empty.bin\"\r\n\r\n" +
                  c.emptyText +
                  "--" + b + "--\r\n");
        // Each file is finished before the next one starts, and an empty file raises both events
        // as well.
        EXPECT_EQ(events, (std::vector<std::string>{"start " + abc, "end " + abc, "start " + empty, "end " + empty}));
    }
}

TEST(Attachments, EncodedPartsLargerThanTheBufferArriveWhole) {
    // Sizes whose encoded text is an exact multiple of the 32,768-byte buffer, and one that is not.
    TempFiles files;
    for (const UUMethods method : {uuMime, uuCode}) {
        std::vector<int64_t> sizes{100000};
        // Tries sizes from 30,000 upwards until two of them fill the buffer exactly. At such sizes
        // the end of the data meets the end of the buffer, where a last block is easily lost or
        // written twice. The limit of three includes the 100,000 already in the list.
        for (int64_t s = 30000; sizes.size() < 3; ++s)
            if (EncodedSize(s, method) % TS_BufferStream::BufferSize == 0) sizes.push_back(s);
        TNMSMTP smtp;
        Prepare(smtp);
        smtp.EncodeType = method;
        std::vector<std::string> contents;
        for (const int64_t size : sizes) {
            // The size doubles as the seed, so the files differ in content and parts in the wrong
            // order would be noticed.
            contents.push_back(TestBytes(static_cast<size_t>(size), static_cast<unsigned>(size)));
            smtp.PostMessage->Attachments().Add(files.Write("f" + std::to_string(size), contents.back()));
        }
        smtp.AssembleMail();
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << sizes[i] << " bytes");
            // The first size is the ordinary one, so only the others have to be exact multiples.
            if (i > 0) {
                EXPECT_EQ(EncodedSize(sizes[i], method) % TS_BufferStream::BufferSize, 0);
            }
            EXPECT_EQ(Unstuffed(PartText(smtp, static_cast<int>(i))), Encoded(contents[i], method));
        }
    }
}

TEST(Attachments, AUuLineBeginningWithADotIsStuffedInTheBody) {
    // 59 bytes: a full line, then a 14-byte line whose length character is ".".
    TempFiles files;
    const std::string data = TestBytes(59);
    TNMSMTP smtp;
    Prepare(smtp);
    smtp.EncodeType = uuCode;
    smtp.PostMessage->Attachments().Add(files.Write("dot.bin", data));
    smtp.AssembleMail();
    const std::string encoded = Encoded(data, uuCode);
    // Start of the second UU line, just after the first CRLF.
    const size_t second = encoded.find("\r\n") + 2;
    // A full line takes 45 bytes and leaves 14, and 14 plus 32 is 46, the code of ".". Without
    // that dot the test would prove nothing, so it stops here if the line begins otherwise.
    ASSERT_EQ(encoded[second], '.');
    EXPECT_EQ(PartText(smtp, 0), encoded.substr(0, second) + "." + encoded.substr(second));
    // What the server hands on after removing the dot decodes to the file again.
    const char* script =
        "import sys, binascii\n"
        "lines = sys.stdin.buffer.read().split(b'\\r\\n')\n"
        "sys.stdout.write(b''.join(binascii.a2b_uu(l) for l in lines[:lines.index(b'`')]).hex())\n";
    EXPECT_EQ(RunPython(script, Unstuffed(PartText(smtp, 0))), QByteArray::fromStdString(data).toHex().toStdString());
}

TEST(Attachments, AMailReaderGetsEveryFileBackByteForByte) {
    for (const char* page : {"UTF-8", "GBK"}) {
        SCOPED_TRACE(page);
        CodePageGuard guard(page);
        const bool gbk = std::string(page) == "GBK";
        TempFiles files;
        // Each file brings a difficulty of its own: a size beyond the buffer, a name outside ASCII
        // with a lone dot as a line of its content, a name with quotes around a zero byte, and no
        // content at all.
        const std::vector<std::pair<std::string, std::string>> attached{
            {"data.bin", TestBytes(100000, 7)},
            {gbk ? "\xD6\xD0\xCE\xC4.txt" : "\xE4\xB8\xAD\xE6\x96\x87.txt", "\xD6\xD0 text\r\n.\r\n"},  // 中文.txt
            {"say \"hi\".bin", std::string(1, '\0')},
            {"empty", ""},
        };
        TNMSMTP smtp;
        Prepare(smtp);
        smtp.Charset = page;
        smtp.PostMessage->Body().Add(".leading dot");
        std::string expected;
        for (const auto& [name, bytes] : attached) {
            smtp.PostMessage->Attachments().Add(files.Write(name, bytes));
            // One line per file in the order of attaching, built exactly as the script prints it:
            // name in hexadecimal, hash, size.
            expected += QByteArray::fromStdString(name).toHex().toStdString() + ":" + Sha256Hex(bytes) + ":" +
                        std::to_string(bytes.size()) + "\n";
        }
        smtp.AssembleMail();
        const char* script =
            "import sys, email, hashlib\n"
            "from email import policy\n"
            "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
            "for p in m.iter_attachments():\n"
            "    data = p.get_payload(decode=True)\n"
            "    sys.stdout.write('%s:%s:%d\\n' % (p.get_filename().encode(sys.argv[1]).hex(),"
            " hashlib.sha256(data).hexdigest(), len(data)))\n";
        // The dots are removed from the whole message, as a receiving server would do. The header
        // is not affected, since none of its lines begins with a dot.
        EXPECT_EQ(RunPython(script, Unstuffed(Message(smtp)), page), expected);
    }
}

TEST(Attachments, AFileThatCannotBeOpenedIsReportedAndEndsTheAssembly) {
    TempFiles files;
    const std::string good = files.Write("good.txt", "abc");
    const std::string missing = files.Path("missing.txt");
    // The handler only reports. With or without one, the exception must reach the caller.
    for (const bool handled : {true, false}) {
        TNMSMTP smtp;
        Prepare(smtp);
        smtp.PostMessage->Attachments().Add(good);
        smtp.PostMessage->Attachments().Add(missing);
        smtp.PostMessage->Attachments().Add(good);
        std::vector<std::string> events;
        smtp.OnEncodeStart = [&](const std::string& f) { events.push_back("start " + f); };
        smtp.OnEncodeEnd = [&](const std::string& f) { events.push_back("end " + f); };
        if (handled) smtp.OnAttachmentNotFound = [&](const std::string& f) { events.push_back("not found " + f); };
        try {
            smtp.AssembleMail();
            ADD_FAILURE() << "no exception";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message, "Cannot open file " + missing);
        }
        // The missing file has no start event, as it has to be opened before its encoding can
        // begin. The good file after it is never reached, so it leaves no events either.
        std::vector<std::string> expected{"start " + good, "end " + good};
        if (handled) expected.push_back("not found " + missing);
        EXPECT_EQ(events, expected);
    }
}

TEST(Attachments, ALaterMessageTakesTheFileAsItIsThen) {
    // A list send assembles one message after another with the same files; each message must
    // still carry each file as it is when that message is assembled.
    TempFiles files;
    const std::string path = files.Write("notes.txt", "first");
    TNMSMTP smtp;
    Prepare(smtp);
    smtp.PostMessage->Attachments().Add(path);
    smtp.AssembleMail();
    EXPECT_EQ(PartText(smtp, 0), Encoded("first", uuMime));
    // Assembling again with nothing changed must give the same part, not an empty one and not a
    // second copy of the text.
    smtp.AssembleMail();
    EXPECT_EQ(PartText(smtp, 0), Encoded("first", uuMime));

    // Rewritten with as many bytes (its time set apart: the file system's clock is coarser than
    // this test).
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // "other" is as long as "first", so the size alone cannot show that the file has changed.
    files.Write("notes.txt", "other");
    timespec times[2] = {before.st_atim, before.st_mtim};
    // Index 1 is the modification time. Moving it two seconds ahead makes the change visible even
    // if both writes fell into one tick of the clock.
    times[1].tv_sec += 2;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    smtp.AssembleMail();
    EXPECT_EQ(PartText(smtp, 0), Encoded("other", uuMime));

    // The file stays untouched here and only the method changes, so base64 text kept from the
    // assembly before must not be used again.
    smtp.EncodeType = uuCode;
    smtp.AssembleMail();
    EXPECT_EQ(PartText(smtp, 0), Encoded("other", uuCode));

    // Gone: reported as for the first message.
    std::remove(path.c_str());
    std::vector<std::string> missing;
    smtp.OnAttachmentNotFound = [&](const std::string& f) { missing.push_back(f); };
    EXPECT_THROW(smtp.AssembleMail(), EFOpenError);
    // Exactly one report is expected, although the same path was assembled successfully several
    // times before.
    EXPECT_EQ(missing, std::vector<std::string>{path});
}
