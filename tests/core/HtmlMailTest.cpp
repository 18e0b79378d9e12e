// HTML mail as a reader's program takes it apart: Python's email package reads every shape with
// no defects, the parts in order, every cid: resolved, the plain part holding the words.
#include "core/HtmlBody.h"
#include "core/HtmlMessage.h"
#include "core/MergeFields.h"
#include "core/TableText.h"

#include "smtp/MessageAssembly.h"
#include "smtp/NMsmtp.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <fstream>

namespace {

std::string Png(char variant) {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 25) + std::string(300, variant);
}

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The message as the server stores it: the header lines, an empty line and the body, the doubled
// "." at line starts taken back.
std::string Stored(const TExStringList& header, const TMemoryStream& body) {
    std::string out = header.Text() + "\r\n";
    const std::string& b = body.Data();
    bool lineStart = true;
    for (size_t i = 0; i < b.size(); ++i) {
        if (lineStart && b[i] == '.' && i + 1 < b.size() && b[i + 1] == '.') continue;
        out += b[i];
        lineStart = b[i] == '\n';
    }
    return out;
}

// What a reader's program finds: one line per leaf part ("leaf type charset base64-of-decoded"),
// then the findings: "defects N", "cids ok" or the unresolved ones, "meta ok" (the HTML's
// <meta charset> is its part's charset), "words ok" or the words of the HTML missing from the
// plain part, "tags none" or the first tag found in the plain part, and the tree of types.
const char kReader[] = R"PY(
import sys, re, base64, email, email.policy
from html.parser import HTMLParser
raw = sys.stdin.buffer.read()
m = email.message_from_bytes(raw, policy=email.policy.compat32)
def tree(p):
    if p.is_multipart():
        return p.get_content_type() + '(' + ','.join(tree(c) for c in p.get_payload()) + ')'
    return p.get_content_type()
defects = sum(len(p.defects) for p in m.walk())
leaves = [p for p in m.walk() if not p.is_multipart()]
cids = set(p['Content-ID'].strip('<>') for p in leaves if p['Content-ID'])
html = [p for p in leaves if p.get_content_type() == 'text/html']
plain = [p for p in leaves if p.get_content_type() == 'text/plain']
for p in leaves:
    print('leaf', p.get_content_type(), p.get_content_charset(), base64.b64encode(p.get_payload(decode=True)).decode())
print('defects', defects)
class Words(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.skip = 0; self.text = []; self.cids = []
    def handle_starttag(self, tag, attrs):
        if tag in ('style', 'script', 'title'): self.skip += 1
        for k, v in attrs:
            if k == 'src' and v and v.startswith('cid:'): self.cids.append(v[4:])
            if k == 'alt' and v: self.text.append(v)
    def handle_endtag(self, tag):
        if tag in ('style', 'script', 'title'): self.skip -= 1
    def handle_data(self, data):
        if not self.skip: self.text.append(data)
for h in html:
    charset = h.get_content_charset()
    text = h.get_payload(decode=True).decode(charset)
    w = Words(); w.feed(text)
    missing = [c for c in w.cids if c not in cids]
    print('cids', 'ok' if not missing else ' '.join(missing))
    meta = re.findall(r'<meta charset="([^"]*)">', text)
    print('meta', 'ok' if meta == [charset] or meta == [charset.upper()] else meta)
    words = re.findall(r'\w+', ' '.join(w.text))
    ptext = plain[0].get_payload(decode=True).decode(plain[0].get_content_charset())
    lost = [x for x in words if x not in ptext]
    print('words', 'ok' if not lost else ' '.join(lost))
    tag = re.search(r'<[A-Za-z/!][^>]*>', ptext)
    print('tags', 'none' if not tag else tag.group(0))
print(tree(m))
)PY";

struct TReading {
    std::vector<std::string> Leaves; // "type charset"
    std::vector<std::string> Payloads;
    std::string Findings;
};

TReading Read(const std::string& message) {
    const std::string out = RunPython(kReader, message);
    TReading reading;
    size_t start = 0;
    for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        const std::string line = out.substr(start, nl - start);
        start = nl + 1;
        if (line.rfind("leaf ", 0) == 0) {
            const size_t second = line.find(' ', line.find(' ', 5) + 1);
            reading.Leaves.push_back(line.substr(5, second - 5));
            const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(line.substr(second + 1)));
            reading.Payloads.emplace_back(decoded.constData(), static_cast<size_t>(decoded.size()));
        } else {
            reading.Findings += line + "\n";
        }
    }
    reading.Findings += out.substr(start);
    return reading;
}

class HtmlMail : public ::testing::Test {
protected:
    HtmlMail() {
        Mail.FromAddress = "me@x.test";
        Mail.ToAddress().Add("you@y.test");
        Mail.Subject = "Offer";
        Mail.Date = "Fri, 18 Dec 2026 10:00:00 +0800";
    }

    // The message as it goes out, with the body and pictures given.
    std::string Assembled(const THtmlBody* html, const std::string& plain = {}) {
        Mail.Body().Clear();
        Mail.HtmlBody().Clear();
        Mail.Pictures.clear();
        if (html) {
            Mail.Body().Add(plain.empty() ? html->Plain : plain);
            Mail.HtmlBody().Add(html->Html);
            Mail.Pictures = html->Pictures;
        } else {
            Mail.Body().Add(plain);
        }
        const UUMethods method = uuMime;
        TExStringList header;
        TMemoryStream body;
        std::string boundary;
        Assembly.Assemble(TMessageAssembly::Describe(Mail, mtPlain, CodePage::MimeName(), method), header, body,
                          boundary);
        return Stored(header, body);
    }

    TPostMessage Mail;
    const TFileItem None;
    TMessageAssembly Assembly{nullptr, None, None, None};
    QTemporaryDir Dir;
};

const char kHtml[] = "<html><head><title>Offer</title></head><body>"
                     "<p>Dear {{name}},</p><p>Our <b>new</b> prices &amp; <a href=\"https://x.test/p\">list</a>:</p>"
                     "<ul><li>Tea 12 yuan</li><li>茶叶 十二元</li></ul>"
                     "<p><img src=\"a.png\" alt=\"Logo\"> <img src=\"pics/b.png\" alt=\"Product\"></p></body></html>";

} // namespace

TEST_F(HtmlMail, TextOnlyStaysOnePlainPart) {
    CodePageGuard utf8("UTF-8");
    const TReading r = Read(Assembled(nullptr, "Hello\r\n.dot"));
    EXPECT_EQ(r.Leaves, std::vector<std::string>{"text/plain utf-8"});
    EXPECT_EQ(r.Payloads, std::vector<std::string>{"Hello\r\n.dot\r\n"});
    EXPECT_EQ(r.Findings, "defects 0\ntext/plain\n");
}

TEST_F(HtmlMail, HtmlOnlyIsAnAlternativeOfPlainThenHtml) {
    CodePageGuard utf8("UTF-8");
    // A paragraph longer than the wire takes goes quoted-printable and comes back whole.
    const std::string longParagraph = "<p>" + std::string(400, 'x') + " " + [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "价";
        return s;
    }() + "</p>";
    const THtmlBody body = PrepareHtmlBody("<p>Hello <i>you</i>.</p>\r\n.<p>dot</p>" + longParagraph, "", "me@x.test");
    const TReading r = Read(Assembled(&body));
    EXPECT_EQ(r.Leaves, (std::vector<std::string>{"text/plain utf-8", "text/html utf-8"}));
    ASSERT_EQ(r.Payloads.size(), 2u);
    EXPECT_TRUE(r.Payloads[0] == body.Plain); // too long to print when it fails
    EXPECT_TRUE(r.Payloads[1] == body.Html);
    EXPECT_EQ(r.Findings, "defects 0\ncids ok\nmeta ok\nwords ok\ntags none\nmultipart/alternative(text/plain,text/html)\n");
}

TEST_F(HtmlMail, TwoPicturesGoRelatedToTheHtmlAndEveryCidResolves) {
    CodePageGuard utf8("UTF-8");
    WriteFile(Dir, "a.png", Png('a'));
    QDir(Dir.path()).mkdir("pics");
    WriteFile(Dir, "pics/b.png", Png('b'));
    const THtmlBody body = PrepareHtmlBody(kHtml, Dir.path().toStdString(), "me@x.test");
    const TReading r = Read(Assembled(&body));
    EXPECT_EQ(r.Leaves,
              (std::vector<std::string>{"text/plain utf-8", "text/html utf-8", "image/png None", "image/png None"}));
    ASSERT_EQ(r.Payloads.size(), 4u);
    EXPECT_EQ(r.Payloads[1], body.Html);
    EXPECT_EQ(r.Payloads[2], Png('a'));
    EXPECT_EQ(r.Payloads[3], Png('b'));
    EXPECT_EQ(r.Findings, "defects 0\ncids ok\nmeta ok\nwords ok\ntags none\n"
                          "multipart/alternative(text/plain,multipart/related(text/html,image/png,image/png))\n");
}

TEST_F(HtmlMail, WithAttachmentsTheWholeIsMixedAndThePlainTextGivenIsThePlainPart) {
    CodePageGuard utf8("UTF-8");
    WriteFile(Dir, "a.png", Png('a'));
    QDir(Dir.path()).mkdir("pics");
    WriteFile(Dir, "pics/b.png", Png('b'));
    Mail.Attachments().Add(WriteFile(Dir, "价目表.txt", "prices"));
    const THtmlBody body = PrepareHtmlBody(kHtml, Dir.path().toStdString(), "me@x.test");
    const std::string plain = "Dear {{name}}, Our new prices & list: Tea 12 yuan 茶叶 十二元 Logo Product new";
    const TReading r = Read(Assembled(&body, plain));
    EXPECT_EQ(r.Leaves, (std::vector<std::string>{"text/plain utf-8", "text/html utf-8", "image/png None",
                                                  "image/png None", "application/octet-stream None"}));
    ASSERT_EQ(r.Payloads.size(), 5u);
    EXPECT_EQ(r.Payloads[0], plain);
    EXPECT_EQ(r.Payloads[4], "prices");
    EXPECT_EQ(r.Findings, "defects 0\ncids ok\nmeta ok\nwords ok\ntags none\n"
                          "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png,"
                          "image/png)),application/octet-stream)\n");
}

// The values land as text in the HTML the reader decodes, and as themselves in the plain part.
TEST_F(HtmlMail, MergeValuesWithMarkupCharactersStayText) {
    CodePageGuard gbk("GBK");
    const TAddressTable table =
        AddressTableOfRows({{"email", "name"}, {"a@b.cn", CodePageText("<script>&\"张'</script>")}}, "GBK");
    const THtmlBody body = PrepareHtmlBody(CodePageText("<p title=\"{{name}}\">尊敬的 {{name}}：</p>"), "", "me@x.test");
    THtmlBody merged = body;
    merged.Html = TMergeText(body.Html).Merge(table, 0, TMergePlace::Html);
    merged.Plain = TMergeText(body.Plain).Merge(table, 0, TMergePlace::Body);
    const TReading r = Read(Assembled(&merged));
    EXPECT_EQ(r.Leaves, (std::vector<std::string>{"text/plain gbk", "text/html gbk"}));
    ASSERT_EQ(r.Payloads.size(), 2u);
    EXPECT_EQ(r.Payloads[0], CodePageText("尊敬的 <script>&\"张'</script>："));
    EXPECT_EQ(r.Payloads[1], CodePageText("<meta charset=\"GBK\"><p title=\"&lt;script&gt;&amp;&quot;张&#39;&lt;/script&gt;\">"
                                          "尊敬的 &lt;script&gt;&amp;&quot;张&#39;&lt;/script&gt;：</p>"));
    // The plain part holds a value that looks like a tag: it is the user's text, not markup.
    EXPECT_EQ(r.Findings, "defects 0\ncids ok\nmeta ok\nwords ok\ntags <script>\nmultipart/alternative(text/plain,text/html)\n");
}

// Each recipient's message: the heading section on top of both forms (as text in the HTML), the
// row's values in both, the pictures the same bytes for every message.
TEST_F(HtmlMail, EachEntryGetsItsHeadingAndValuesInBothForms) {
    CodePageGuard utf8("UTF-8");
    WriteFile(Dir, "a.png", Png('a'));
    const TAddressTable table = AddressTableOfRows({{"email", "name"}, {"a@b.cn", "A&B"}, {"c@d.cn", "C"}}, "UTF-8");
    const THtmlMessage html("<p>Dear {{name}}</p><img src=\"a.png\">", Dir.path().toStdString(), "", "me@x.test");
    html.Fill(Mail, "Re: <order>", &table, 0);
    EXPECT_EQ(Mail.Body().Items(), std::vector<std::string>{"Re: <order>\r\n\r\nDear A&B"});
    const std::string cid = html.Body().Pictures.at(0).ContentId;
    EXPECT_EQ(Mail.HtmlBody().Items(), std::vector<std::string>{"<meta charset=\"UTF-8\"><p>Re: &lt;order&gt;</p>\r\n"
                                                               "<p>Dear A&amp;B</p><img src=\"cid:" + cid + "\">"});
    ASSERT_EQ(Mail.Pictures.size(), 1u);
    EXPECT_EQ(Mail.Pictures[0].Data, html.Body().Pictures[0].Data);
    html.Fill(Mail, "", &table, 1);
    EXPECT_EQ(Mail.Body().Items(), std::vector<std::string>{"Dear C"});
    EXPECT_FALSE(html.EightBitBody("", &table, 1));
    EXPECT_TRUE(html.EightBitBody("价", &table, 1));
    // The user's own plain part takes the place of the one made from the HTML, fields and all.
    const THtmlMessage own("<p>x</p>", "", "Hi {{name}}", "me@x.test");
    own.Fill(Mail, "", &table, 1);
    EXPECT_EQ(Mail.Body().Items(), std::vector<std::string>{"Hi C"});
    ClearHtml(Mail);
    EXPECT_EQ(Mail.HtmlBody().Count(), 0);
    EXPECT_TRUE(Mail.Pictures.empty());
}
