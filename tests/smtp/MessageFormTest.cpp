// The forms that servers take and mail readers read as written: long lines, 8-bit text, long
// header values, display names, Message-ID. Each table is read back by Python's email package
// (policy=default) in one run: the values it decodes must be the ones set, with no defects.
#include "platform/CodePage.h"
#include "smtp/MessageId.h"
#include "smtp/MimeHeader.h"
#include "smtp/NMsmtp.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Assembled(TNMSMTP& smtp) {
    smtp.AssembleMail();
    // The header text ends with CR LF, so one more makes the empty line before the body. The body
    // still has its doubled dots here, as on the wire.
    return smtp.FinalHeader->Text() + "\r\n" + smtp.BodyStream->Data();
}

// The message as a server keeps it: a "." doubled at a line start is single again.
std::string Unstuffed(const std::string& wire) {
    std::string out;
    // The message begins a line too, so a doubled dot at offset 0 is undone as well.
    bool lineStart = true;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (lineStart && wire[i] == '.' && i + 1 < wire.size() && wire[i + 1] == '.') {
            // Clearing the flag limits the removal to one dot per line. With "..." the first dot
            // is dropped and ".." is kept; if the flag stayed set, the second dot would go too and
            // a single one would be left.
            lineStart = false;
            continue;
        }
        out += wire[i];
        lineStart = wire[i] == '\n';
    }
    return out;
}

// What Python's email package reads from each message: the address headers as (display name,
// address) pairs, the unstructured ones as text, the text part's transfer encoding and decoded
// bytes (hex), every defect, and the longest line.
std::vector<QJsonObject> ReadBack(const std::vector<std::string>& messages) {
    // The raw literal passes the backslashes on, so Python itself interprets the NUL and CR LF
    // escapes. In a multipart message the first part is taken as the text. The longest line is
    // counted in bytes over headers and body together.
    static const char* const script = R"(
import sys, email, json
from email import policy
out = []
for raw in sys.stdin.buffer.read().split(b'\0MESSAGE\0'):
    m = email.message_from_bytes(raw, policy=policy.default)
    r = {}
    defects = [type(d).__name__ for d in m.defects]
    for name in ('From', 'To', 'CC', 'Reply-To'):
        h = m[name]
        if h is not None:
            r[name] = [[a.display_name, a.addr_spec] for a in h.addresses]
            defects += [type(d).__name__ for d in h.defects]
    for name in ('Subject', 'X-Mailer', 'Message-ID'):
        h = m[name]
        if h is not None:
            r[name] = str(h)
            defects += [type(d).__name__ for d in h.defects]
    text = next(m.iter_parts()) if m.is_multipart() else m
    r['cte'] = text.get('Content-Transfer-Encoding', '')
    r['body'] = text.get_payload(decode=True).hex()
    defects += [type(d).__name__ for d in text.defects]
    r['defects'] = defects
    r['longest'] = max(len(l) for l in raw.split(b'\r\n'))
    out.append(r)
json.dump(out, sys.stdout)
)";
    std::string input;
    // The separator needs its explicit length of 9, two NULs and seven letters, because building a
    // string from the bare literal would stop at the leading NUL. Dots are made single first,
    // since a mail parser does not undo the doubling.
    for (size_t i = 0; i < messages.size(); ++i) input += (i ? std::string("\0MESSAGE\0", 9) : "") + Unstuffed(messages[i]);
    const std::string json = RunPython(script, input);
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
    EXPECT_EQ(static_cast<size_t>(array.size()), messages.size()) << json;
    std::vector<QJsonObject> out;
    for (const auto& v : array) out.push_back(v.toObject());
    // The count check above does not stop the test, so the result is brought to the expected
    // length. Callers can then index it beside their cases even when Python printed nothing.
    out.resize(messages.size());
    return out;
}

// The bytes are read in the current code page, so a test must set its CodePageGuard before it
// builds expected values with this or with Pair.
QString Text(const std::string& bytes) { return CodePage::ToQString(bytes); }

QJsonArray Pair(const std::string& name, const std::string& address) { return QJsonArray{Text(name), Text(address)}; }

// JSON strings hold text, not arbitrary bytes, so bodies travel as hex. This also lets GBK and
// UTF-8 bodies be compared without converting either.
std::string Hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex().toStdString(); }

void Basics(TNMSMTP& smtp) {
    // The charset is taken from the code page in force now, so this has to run after the guard is
    // set.
    smtp.Charset = CodePage::MimeName();
    smtp.PostMessage->FromAddress = "me@x.test";
    smtp.PostMessage->ToAddress().Add("you@y.test");
}

} // namespace

TEST(MessageForm, DisplayNamesReadBackAsTheyWereSet) {
    CodePageGuard guard("UTF-8");
    struct Case {
        std::string fromName;
        std::string to;
        std::string fromLine;   // as written
        std::string toLine;     // as written; empty: not checked byte for byte
        QJsonArray fromRead;
        QJsonArray toRead;
    };
    const std::string wangwu = "\xE7\x8E\x8B\xE4\xBA\x94<\xE9\x94\x80\xE5\x94\xAE\xE9\x83\xA8>"; // 王五<销售部>
    const Case cases[] = {
        // Plain names stay exactly as they were written.
        {"Me", "Ann <ann@y.test>,bob@y.test", "From: Me <me@x.test>", "To: Ann <ann@y.test>,bob@y.test",
         {Pair("Me", "me@x.test")}, {Pair("Ann", "ann@y.test"), Pair("", "bob@y.test")}},
        {"Smith, John", "\"Doe, Jane\" <jd@y.test>, Dr. Who <who@y.test>", "From: \"Smith, John\" <me@x.test>",
         "To: \"Doe, Jane\" <jd@y.test>, \"Dr. Who\" <who@y.test>",
         {Pair("Smith, John", "me@x.test")}, {Pair("Doe, Jane", "jd@y.test"), Pair("Dr. Who", "who@y.test")}},
        {"a \"b\" c", "x<y> <z@y.test>", "From: \"a \\\"b\\\" c\" <me@x.test>", "To: \"x<y>\" <z@y.test>",
         {Pair("a \"b\" c", "me@x.test")}, {Pair("x<y>", "z@y.test")}},
        {"O'Neil (sales)", "Q: A; B <q@y.test>", "From: \"O'Neil (sales)\" <me@x.test>", "To: \"Q: A; B\" <q@y.test>",
         {Pair("O'Neil (sales)", "me@x.test")}, {Pair("Q: A; B", "q@y.test")}},
        // Beyond ASCII: the whole display name is encoded, "<" and all, and each address of an
        // entry gets its own.
        {"\xE5\xBC\xA0\xE4\xB8\x89, Ltd.", wangwu + " <wangwu@example.test>, \xE6\x9D\x8E <li@y.test>", "", "",
         {Pair("\xE5\xBC\xA0\xE4\xB8\x89, Ltd.", "me@x.test")},
         {Pair(wangwu, "wangwu@example.test"), Pair("\xE6\x9D\x8E", "li@y.test")}},
        // A comma in a display name outside quotes is part of the name, in ASCII or beyond it.
        {"Me", "Smith, John <j@y.test>", "From: Me <me@x.test>", "To: \"Smith, John\" <j@y.test>",
         {Pair("Me", "me@x.test")}, {Pair("Smith, John", "j@y.test")}},
        {"Me", "\xE7\x8E\x8B\xE6\x80\xBB,\xE5\xB8\x82\xE5\x9C\xBA\xE9\x83\xA8<x@y.test>", "", "",
         {Pair("Me", "me@x.test")}, {Pair("\xE7\x8E\x8B\xE6\x80\xBB,\xE5\xB8\x82\xE5\x9C\xBA\xE9\x83\xA8", "x@y.test")}},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) {
        TNMSMTP smtp;
        Basics(smtp);
        smtp.PostMessage->FromName = c.fromName;
        // Basics has already added a recipient, which would otherwise join the one under test.
        smtp.PostMessage->ToAddress().Clear();
        smtp.PostMessage->ToAddress().Add(c.to);
        messages.push_back(Assembled(smtp));
        // Names beyond ASCII have no exact line to compare. They are held to the ASCII check below
        // and to what Python decodes.
        if (!c.fromLine.empty()) {
            EXPECT_EQ(smtp.FinalHeader->Strings(0), c.fromLine);
        }
        if (!c.toLine.empty()) {
            EXPECT_EQ(smtp.FinalHeader->Strings(1), c.toLine);
        }
        EXPECT_TRUE(IsAscii(smtp.FinalHeader->Text())) << smtp.FinalHeader->Text();
    }
    const auto read = ReadBack(messages);
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]["From"].toArray(), cases[i].fromRead) << i;
        EXPECT_EQ(read[i]["To"].toArray(), cases[i].toRead) << i;
        EXPECT_EQ(read[i]["defects"].toArray(), QJsonArray()) << i;
    }
}

TEST(MessageForm, AddressListsSplitOnlyAtCommasOutsideQuotesAndAngles) {
    CodePageGuard guard("GBK");
    // Pieces keep their quotes and leading blanks, and an empty entry gives one empty piece, not
    // an empty list. In "a@x, Doe, J <j@x>,b@y" the comma after "a@x" follows a whole address and
    // cuts, while the one after "Doe" has no address before it and stays in the name.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a@x,b@y", {"a@x", "b@y"}},
        {"\"Doe, J\" <j@x>, k@y", {"\"Doe, J\" <j@x>", " k@y"}},
        {"<a,b@x>,c", {"<a,b@x>", "c"}},
        {"\"q\\\",\" <a@x>,b", {"\"q\\\",\" <a@x>", "b"}},
        // 乗 is 81 5C in GBK: its trail byte is no backslash, so the quote closes after it.
        {"\"\x81\x5C\",x", {"\"\x81\x5C\"", "x"}},
        {"", {""}},
        // A comma inside a display name, quoted or not, in any code page.
        {"Smith, John <j@x>", {"Smith, John <j@x>"}},
        {"\xCD\xF5\xD7\xDC,\xCA\xD0\xB3\xA1\xB2\xBF<x@y.com>", {"\xCD\xF5\xD7\xDC,\xCA\xD0\xB3\xA1\xB2\xBF<x@y.com>"}},
        {"a@x, Doe, J <j@x>,b@y", {"a@x", " Doe, J <j@x>", "b@y"}},
    };
    for (const auto& [entry, pieces] : cases) {
        const auto split = SplitAddressList(entry);
        EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), pieces) << entry;
    }
}

TEST(MessageForm, LongHeaderValuesAreFoldedAndReadBackWhole) {
    CodePageGuard guard("UTF-8");
    std::string words;
    // Forty words joined by single blanks come to 269 characters, with plenty of places to fold.
    for (int i = 0; i < 40; ++i) words += (i ? " word" : "word") + std::to_string(i);
    // There is no blank in these 1500 characters, so folding at blanks alone cannot bring the line
    // down to 78.
    const std::string run(1500, 'r');
    std::string manyAddresses;
    // The addresses are joined by bare commas, with no blank that could serve as a folding point.
    for (int i = 0; i < 120; ++i) manyAddresses += (i ? "," : "") + std::string("user") + std::to_string(i) + "@y.test";
    struct Case {
        std::string subject;
        std::string to;
        // The upper limit for the longest line of the whole message. In the last case the value
        // has 78 characters and is not folded, so "Subject: " adds 9 and the line may reach 87.
        int longest;
    } const cases[] = {
        {words, "you@y.test", 78},
        {"before " + run + " after", "you@y.test", 78},
        {run, manyAddresses, 78},
        {std::string(78, 's'), "you@y.test", 9 + 78},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) {
        TNMSMTP smtp;
        Basics(smtp);
        smtp.PostMessage->Subject = c.subject;
        smtp.PostMessage->ToAddress().Clear();
        smtp.PostMessage->ToAddress().Add(c.to);
        messages.push_back(Assembled(smtp));
    }
    // A value of up to 78 characters is written as it stands.
    EXPECT_NE(messages[3].find("\r\nSubject: " + cases[3].subject + "\r\n"), std::string::npos);
    const auto read = ReadBack(messages);
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]["Subject"].toString(), Text(cases[i].subject)) << i;
        QJsonArray to;
        // The entry is split by the same function the list test checks. These are bare addresses,
        // so the display name read back is empty.
        for (const auto piece : SplitAddressList(cases[i].to)) to.append(Pair("", std::string(piece)));
        EXPECT_EQ(read[i]["To"].toArray(), to) << i;
        EXPECT_EQ(read[i]["defects"].toArray(), QJsonArray()) << i;
        EXPECT_LE(read[i]["longest"].toInt(), cases[i].longest) << i;
    }
    // Folded before a blank: unfolding gives the value back byte for byte.
    const size_t at = messages[0].find("Subject: ");
    // Skips the 9 characters of "Subject: " and stops at the Message-ID line. The comparison holds
    // only while no other header stands between the two.
    std::string folded = messages[0].substr(at + 9, messages[0].find("\r\nMessage-ID") - at - 9);
    // Only the CR LF of each fold is removed. The blank after it belongs to the value, so losing
    // or doubling one would show in the comparison.
    for (size_t p; (p = folded.find("\r\n")) != std::string::npos;) folded.erase(p, 2);
    EXPECT_EQ(folded, words);
}

TEST(MessageForm, TextPartEncodingByItsBytesAndLineLengths) {
    struct Case {
        const char* page;
        std::string body;
        // An empty string means that no Content-Transfer-Encoding line may be written at all.
        const char* cte;
    };
    const std::string zhongUtf8 = "\xE4\xB8\xAD", zhongGbk = "\xD6\xD0";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The choice turns on two things. A line over 998 bytes makes the text quoted-printable,
    // whether it is ASCII or not; with short lines, bytes beyond ASCII give 8bit and pure ASCII
    // gets no label. Length counts bytes, not characters: 400 repeats of a two-byte GBK character
    // and "a" are 1200 bytes. One long line is enough, even among short ones.
    const Case cases[] = {
        {"UTF-8", "short ascii\r\nlines", ""},
        {"UTF-8", std::string(998, 'a'), ""},
        {"UTF-8", "caf\xC3\xA9", "8bit"},
        {"UTF-8", std::string(999, 'a'), "quoted-printable"},
        // 334 characters of three bytes: 1002 bytes in one line.
        {"UTF-8", repeat(zhongUtf8, 334) + "\r\n.dot line = x \r\n" + repeat("a=b\t", 300), "quoted-printable"},
        {"UTF-8", "." + std::string(998, '.'), "quoted-printable"},
        {"GBK", repeat(zhongGbk + "a", 400), "quoted-printable"},
        {"GBK", zhongGbk + "\x81\x40", "8bit"},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) {
        // The guard lasts for one case and comes before Basics, which reads the charset from it.
        CodePageGuard guard(c.page);
        TNMSMTP smtp;
        Basics(smtp);
        smtp.PostMessage->Body().Add(c.body);
        const std::string message = Assembled(smtp);
        // The encoding label is the last header line when there is one. Without it, Content-Type
        // is last, which also shows that no label was added.
        const std::string lastHeader = smtp.FinalHeader->Strings(smtp.FinalHeader->Count() - 1);
        if (*c.cte) {
            EXPECT_EQ(lastHeader, std::string("Content-Transfer-Encoding: ") + c.cte);
        } else {
            EXPECT_EQ(lastHeader.rfind("Content-Type: ", 0), 0u);
        }
        if (std::string(c.cte) == "quoted-printable") {
            // Every encoded line within 76 characters, and no character cut by a soft break.
            const std::string body = smtp.BodyStream->Data();
            size_t start = 0;
            for (size_t end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2) {
                std::string line = body.substr(start, end - start);
                // The limit of 76 applies to the encoded text. Doubling a leading dot may add a
                // 77th character on the wire, so it is taken off before measuring.
                if (line.rfind("..", 0) == 0) line.erase(0, 1);
                EXPECT_LE(line.size(), 76u) << line;
                if (!line.empty() && line.back() == '=') {
                    // The bytes decoded up to a soft break end on a character boundary.
                    std::string decoded;
                    // The loop stops before the last character, which is the "=" of the soft break
                    // and stands for no byte. Decoding can start afresh on each line because the
                    // line before was itself required to end on a character boundary.
                    for (size_t k = 0; k + 1 < line.size(); ++k) {
                        if (line[k] == '=') {
                            // "=E4" takes the two digits after the sign and yields the byte E4.
                            // Adding 2 here and 1 in the loop moves past all three characters.
                            decoded += static_cast<char>(std::stoi(line.substr(k + 1, 2), nullptr, 16));
                            k += 2;
                        } else {
                            decoded += line[k];
                        }
                    }
                    // The added "a" gives CharStart a byte to look at just past the decoded text.
                    // If a GBK character had been cut after its lead byte D6, the "a" would count
                    // as its trail byte and the character would start one byte earlier.
                    EXPECT_EQ(CodePage::CharStart(decoded + "a", decoded.size()), decoded.size()) << line;
                }
            }
        }
        messages.push_back(message);
    }
    const auto read = ReadBack(messages);
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]["cte"].toString().toStdString(), cases[i].cte) << i;
        // The guards are gone by now, which does not matter because bytes are compared and not
        // text. The CR LF is the line end that closes the body entry.
        EXPECT_EQ(read[i]["body"].toString().toStdString(), Hex(cases[i].body + "\r\n")) << i;
        EXPECT_EQ(read[i]["defects"].toArray(), QJsonArray()) << i;
    }
}

TEST(MessageForm, TextPartOfAMultipartMessageIsLabelledInItsOwnHeader) {
    CodePageGuard guard("UTF-8");
    TNMSMTP smtp;
    Basics(smtp);
    smtp.PostMessage->Body().Add(std::string(1200, 'x'));
    // An attachment makes the message multipart, so the encoding of the text has to be named in
    // the part's header within the body stream.
    smtp.PostMessage->Attachments().Add(ORVANE_TEST_DATA "/CMakeLists.txt");
    const std::string message = Assembled(smtp);
    EXPECT_NE(smtp.BodyStream->Data().find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n"),
              std::string::npos);
    const auto read = ReadBack({message});
    // No CR LF is expected at the end, unlike in a message of text alone: in a multipart the line
    // end before a delimiter belongs to the delimiter, and the parser drops it.
    EXPECT_EQ(read[0]["body"].toString().toStdString(), Hex(std::string(1200, 'x')));
    EXPECT_EQ(read[0]["defects"].toArray(), QJsonArray());
}

TEST(MessageForm, MessageIdIsUniqueAtTheSendersDomainUnlessGiven) {
    TNMSMTP smtp;
    Basics(smtp);
    std::set<std::string> seen;
    // The same component assembles the same mail again and again, so a Message-ID built just from
    // the sender or the clock's second would repeat.
    for (int i = 0; i < 500; ++i) {
        smtp.AssembleMail();
        const std::string line = smtp.FinalHeader->Strings(smtp.FinalHeader->IndexOfName("Message-ID"));
        ASSERT_EQ(line.rfind("Message-ID: <", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 8), "@x.test>") << line;
        // Inserting reports false for a value already in the set, so a duplicate fails here. The
        // same set later takes the identifiers of both processes.
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    // Another process makes others, even when it inherits this one's state.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string ids;
        // The child only writes its identifiers and leaves through _exit, which skips the exit
        // handlers and buffered output it inherited from the test program.
        for (int i = 0; i < 100; ++i) ids += MakeMessageId("me@x.test") + "\n";
        (void)!::write(fds[1], ids.data(), ids.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string ids;
    char buffer[4096];
    // Reading ends when read returns 0, which needs every write end closed; the parent closed its
    // own above, and the child's closes as it exits. Reading before waitpid also keeps the child
    // from blocking on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) ids.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // The parent makes its own hundred after the fork, starting from the same state as the child.
    // A counter or random sequence simply carried on by both would give equal values and fail in
    // the loop below. The prefix matches the whole header lines already in the set.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert("Message-ID: " + MakeMessageId("me@x.test")).second);
    size_t count = 0;
    for (size_t start = 0, end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1, ++count)
        EXPECT_TRUE(seen.insert("Message-ID: " + ids.substr(start, end - start)).second);
    // If the child had written nothing, the loop above would pass without checking anything; the
    // count rules that out.
    EXPECT_EQ(count, 100u);

    // A sender without a usable domain: the host's name stands in.
    for (const char* sender : {"", "nodomain", "a@bad domain", "a@\xE4\xB8\xAD.cn"}) {
        // These senders have no domain, a blank in it, or letters beyond ASCII. The identifier
        // must still contain an "@" and stay ASCII.
        const std::string id = MakeMessageId(sender);
        EXPECT_EQ(id.find("@bad"), std::string::npos);
        EXPECT_TRUE(IsAscii(id)) << id;
        EXPECT_NE(id.find('@'), std::string::npos);
    }
    // A Message-ID set on the mail is kept as it is, brackets included, and no new one is made.
    smtp.PostMessage->MessageID = "<given@z>";
    smtp.AssembleMail();
    EXPECT_EQ(smtp.FinalHeader->Strings(smtp.FinalHeader->IndexOfName("Message-ID")), "Message-ID: <given@z>");
    const auto read = ReadBack({smtp.FinalHeader->Text() + "\r\n" + smtp.BodyStream->Data()});
    EXPECT_EQ(read[0]["Message-ID"].toString(), "<given@z>");
}
