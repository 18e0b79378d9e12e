// An HTML body made ready for mail: cleaned, its pictures taken in as cid: parts, its plain form
// readable as a letter, merge values escaped.
#include "core/HtmlBody.h"
#include "core/MergeFields.h"

#include "platform/Exceptions.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {

// A 1 × 1 PNG.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDAT"
                       "\x08\xd7\x63\xf8\xcf\xc0\0\0\x03\x01\x01\0\x18\xdd\x8d\xb0\0\0\0\0IEND\xae\x42\x60\x82",
                       69);

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// What the rich-text editor writes for a short letter (its markers, its properties, its style
// sheet), as the window hands it over.
const char kEditorHtml[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "ul { -qt-list-indent: 1; margin: 0px; }\n"
    "</style></head><body style=\" font-family:'Noto Sans'; font-size:10pt;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; -qt-block-indent:0; text-indent:0px;\">尊敬的 {{姓名}}：</p>\n"
    "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px;\"><br /></p>\n"
    "<p style=\" margin-top:0px; margin-bottom:0px;\">本月<span style=\" font-weight:700;\">特价</span>&amp;新品："
    "<a href=\"https://example.com/offer?a=1&amp;b=2\"><span style=\" text-decoration: underline;\">查看详情</span></a></p>\n"
    "<ul style=\"margin-top: 0px; -qt-list-indent: 1;\"><li style=\" margin-top:12px;\">第一项</li>\n"
    "<li style=\"-qt-block-indent:0;\">第二项</li></ul>\n"
    "<p style=\"-qt-block-indent:0;\"><img src=\"logo.png\" alt=\"公司标志\" width=\"40\" /></p></body></html>";

} // namespace

TEST(HtmlBody, TheEditorsHtmlLosesItsOwnPropertiesAndGetsOneTrueCharset) {
    CodePageGuard utf8("UTF-8");
    EXPECT_EQ(CleanHtml(kEditorHtml, "UTF-8"),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
              "<html><head><meta charset=\"UTF-8\"><style type=\"text/css\">\n"
              "p, li { white-space: pre-wrap; }\n"
              "ul { margin: 0px; }\n"
              "</style></head><body style=\" font-family:'Noto Sans'; font-size:10pt;\">\n"
              "<p style=\"margin-top:0px; margin-bottom:0px; text-indent:0px;\">尊敬的 {{姓名}}：</p>\n"
              "<p style=\"margin-top:0px; margin-bottom:0px;\"><br /></p>\n"
              "<p style=\" margin-top:0px; margin-bottom:0px;\">本月<span style=\" font-weight:700;\">特价</span>&amp;新品："
              "<a href=\"https://example.com/offer?a=1&amp;b=2\"><span style=\" text-decoration: underline;\">查看详情</span></a></p>\n"
              "<ul style=\"margin-top: 0px;\"><li style=\" margin-top:12px;\">第一项</li>\n"
              "<li>第二项</li></ul>\n"
              "<p><img src=\"logo.png\" alt=\"公司标志\" width=\"40\" /></p></body></html>");
}

// Wherever the HTML has no declaration of its own, one goes where readers look for it.
TEST(HtmlBody, TheCharsetIsDeclaredWhereverTheHtmlLeavesRoom) {
    const struct {
        const char* Html;
        const char* Clean;
    } cases[] = {
        {"<p>x</p>", "<meta charset=\"GBK\"><p>x</p>"},
        {"<!doctype html><p>x</p>", "<!doctype html><meta charset=\"GBK\"><p>x</p>"},
        {"<HTML><BODY>x</BODY></HTML>", "<HTML><head><meta charset=\"GBK\"></head><BODY>x</BODY></HTML>"},
        {"<html><head><title>t</title></head>x", "<html><head><meta charset=\"GBK\"><title>t</title></head>x"},
        {"<head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\"><meta charset=latin1></head>",
         "<head><meta charset=\"GBK\"></head>"},
        // Markup inside a script or a comment is no declaration.
        {"<script>var s='<meta charset=x>';</script>", "<meta charset=\"GBK\"><script>var s='<meta charset=x>';</script>"},
        {"<!-- <meta charset=x> -->", "<meta charset=\"GBK\"><!-- <meta charset=x> -->"},
        // A page's own styles stay byte for byte.
        {"<style>@media print { p { color: red } }</style><p style=\"color:red\">x</p>",
         "<meta charset=\"GBK\"><style>@media print { p { color: red } }</style><p style=\"color:red\">x</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanHtml(c.Html, "GBK"), c.Clean) << c.Html;
}

TEST(HtmlBody, ThePlainFormReadsAsALetter) {
    CodePageGuard utf8("UTF-8");
    const struct {
        const char* Html;
        const char* Plain;
    } cases[] = {
        {"<p>One\n  two</p><p>Three</p>", "One two\r\n\r\nThree"},
        {"<div>a</div><div>b</div>", "a\r\nb"},
        {"a<br>b<br/><br>c", "a\r\nb\r\n\r\nc"},
        {"<ul><li>x</li><li>y<ul><li>z</li></ul></li></ul>after", "- x\r\n- y\r\n  - z\r\n\r\nafter"},
        {"<p>Items:</p><ol><li>one<li>two</ol>", "Items:\r\n\r\n1. one\r\n2. two"},
        {"See <a href=\"https://x.test/a?b=1&amp;c=2\">our offer</a>.", "See our offer (https://x.test/a?b=1&c=2)."},
        {"<a href=\"https://x.test/\">https://x.test/</a>", "https://x.test/"},
        {"<a href=\"mailto:me@x.test\">write</a> <a href=\"#top\">top</a>", "write (me@x.test) top"},
        {"<img src=\"cid:a\" alt=\"Logo &amp; name\"><img src=\"b.png\">", "Logo & name"},
        {"&lt;b&gt; &quot;q&quot; &#39;s&#x27; &copy; &nbsp;x &bogus; & y", "<b> \"q\" 's' © x &bogus; & y"},
        {"<html><head><title>T</title><style>p{}</style></head><body><script>x<y</script>Hi</body></html>", "Hi"},
        {"<pre>  a\n   b</pre>c", "  a\r\n   b\r\n\r\nc"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\r\nc"},
        {"<h1>Title</h1>text<hr>end", "Title\r\n\r\ntext\r\n\r\n----------\r\n\r\nend"},
        {"<!-- hidden --><p>shown</p>", "shown"},
        {"1 < 2 > 0", "1 < 2 > 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlToPlainText(c.Html), c.Plain) << c.Html;
}

TEST(HtmlBody, TheEditorsLetterInPlainTextKeepsItsLinesAndEmptyLine) {
    CodePageGuard utf8("UTF-8");
    EXPECT_EQ(HtmlToPlainText(CleanHtml(kEditorHtml, "UTF-8")),
              "尊敬的 {{姓名}}：\r\n"
              "\r\n"
              "本月特价&新品：查看详情 (https://example.com/offer?a=1&b=2)\r\n"
              "\r\n"
              "- 第一项\r\n"
              "- 第二项\r\n"
              "\r\n"
              "公司标志");
}

// A value is text in the HTML: it never opens a tag or an attribute, whatever it holds.
TEST(HtmlBody, MergeValuesAreEscapedInHtml) {
    CodePageGuard utf8("UTF-8");
    const TAddressTable table = AddressTableOfRows(
        {{"邮箱", "姓名", "网址"}, {"a@b.cn", "<b>张 & \"三\"</b>", "x\" onclick=\"y"}, {"c@d.cn", "行一\n行二", "'"}},
        "UTF-8");
    const TMergeText text("<p title=\"{{姓名}}\">{{姓名}}</p><a href=\"https://x.test/?q={{网址}}\">{{{{姓名}}</a>");
    EXPECT_EQ(text.Merge(table, 0, TMergePlace::Html),
              "<p title=\"&lt;b&gt;张 &amp; &quot;三&quot;&lt;/b&gt;\">&lt;b&gt;张 &amp; &quot;三&quot;&lt;/b&gt;</p>"
              "<a href=\"https://x.test/?q=x&quot; onclick=&quot;y\">{{姓名}}</a>");
    EXPECT_EQ(text.Merge(table, 1, TMergePlace::Html),
              "<p title=\"行一<br>\r\n行二\">行一<br>\r\n行二</p><a href=\"https://x.test/?q=&#39;\">{{姓名}}</a>");
}

TEST(HtmlBody, LocalPicturesBecomeContentIdsAndWebPicturesStayLinks) {
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    WriteFile(dir, "logo.png", kPng);
    QDir(dir.path()).mkdir("图 片");
    const std::string second = WriteFile(dir, "图 片/b.png", kPng + "x");
    const std::string html = "<p><img src=\"logo.png\" alt=\"L\"><img src='./logo.png'>"
                             "<img src=\"%E5%9B%BE%20%E7%89%87/b.png\"><img src=\"file://" + second + "\">"
                             "<img src=\"https://x.test/a.png\"><IMG SRC=data:image/png;base64," +
                             QByteArray::fromStdString(kPng).toBase64().toStdString() + "></p>";
    const THtmlBody body = PrepareHtmlBody(html, dir.path().toStdString(), "me@x.test");
    ASSERT_EQ(body.Pictures.size(), 3u);
    const auto& [logo, b, inline_] = std::tie(body.Pictures[0], body.Pictures[1], body.Pictures[2]);
    EXPECT_EQ(logo.FileName, "logo.png");
    EXPECT_EQ(logo.MediaType, "image/png");
    EXPECT_EQ(*logo.Data, kPng);
    EXPECT_EQ(b.FileName, "b.png");
    EXPECT_EQ(*b.Data, kPng + "x");
    EXPECT_EQ(inline_.FileName, "image3.png");
    EXPECT_EQ(*inline_.Data, kPng);
    for (const auto& p : body.Pictures) EXPECT_EQ(p.ContentId.substr(p.ContentId.size() - 7), "@x.test");
    EXPECT_NE(logo.ContentId, b.ContentId);
    EXPECT_EQ(body.Html, "<meta charset=\"UTF-8\"><p><img src=\"cid:" + logo.ContentId + "\" alt=\"L\"><img src=\"cid:" +
                             logo.ContentId + "\"><img src=\"cid:" + b.ContentId + "\"><img src=\"cid:" + b.ContentId +
                             "\"><img src=\"https://x.test/a.png\"><IMG SRC=\"cid:" + inline_.ContentId + "\"></p>");
    EXPECT_EQ(body.Plain, "L");
}

TEST(HtmlBody, APictureThatCannotBeReadOrIsNoPictureStopsTheMessage) {
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    WriteFile(dir, "key.txt", "-----BEGIN PRIVATE KEY-----");
    const std::string base = dir.path().toStdString();
    EXPECT_EQ(FailureOf([&] { PrepareHtmlBody("<img src=\"missing.png\">", base, "me@x.test"); }),
              "HTML 中的图片无法读取：" + base + "/missing.png");
    EXPECT_EQ(FailureOf([&] { PrepareHtmlBody("<img src=\"key.txt\">", base, "me@x.test"); }),
              "HTML 中的图片不是图片文件：" + base + "/key.txt");
    EXPECT_EQ(FailureOf([&] { PrepareHtmlBody("<img src=\"/dev/zero\">", base, "me@x.test"); }),
              "HTML 中的图片无法读取：/dev/zero");
}

TEST(HtmlBody, AHeadingGoesFirstInTheBodyAsTextOfItsOwn) {
    EXPECT_EQ(HtmlWithHeading("<html><body class=\"x\"><p>Hi</p></body></html>", "Dear <A>\r\nline 2"),
              "<html><body class=\"x\"><p>Dear &lt;A&gt;<br>\r\nline 2</p>\r\n<p>Hi</p></body></html>");
    EXPECT_EQ(HtmlWithHeading("<p>Hi</p>", "H"), "<p>H</p>\r\n<p>Hi</p>");
    EXPECT_EQ(HtmlWithHeading("<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>T</title></head>\n<p>Hi</p>", "H"),
              "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>T</title></head>\n<p>H</p>\r\n<p>Hi</p>");
}

// What the code page cannot hold goes as a character reference, so nothing typed is lost.
TEST(HtmlBody, TextBeyondTheCodePageIsKeptAsReferences) {
    {
        CodePageGuard gbk("GBK");
        EXPECT_EQ(HtmlFromQString(u"<p>价格 ☃ 😀</p>"), "<p>\xBC\xDB\xB8\xF1 &#x2603; &#x1F600;</p>");
    }
    CodePageGuard utf8("UTF-8");
    EXPECT_EQ(HtmlFromQString(u"<p>价格 ☃ 😀</p>"), "<p>价格 ☃ 😀</p>");
}

TEST(HtmlBody, AFileIsReadInItsOwnCharset) {
    CodePageGuard utf8("UTF-8");
    QTemporaryDir dir;
    const struct {
        std::string Bytes;
        const char* Text;
    } cases[] = {
        {"<meta charset=\"gbk\"><p>\xBC\xDB\xB8\xF1</p>", "<meta charset=\"gbk\"><p>价格</p>"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\">\xBC\xDB",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\">价"},
        {"\xEF\xBB\xBF<p>价</p>", "<p>价</p>"},
        {"<p>价</p>", "<p>价</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadHtmlFile(WriteFile(dir, "a.html", c.Bytes)), c.Text) << c.Text;
}

// A picture is known by its bytes, whatever its name says; only the kinds every mail program
// shows are pictures.
TEST(HtmlBody, APictureIsKnownByItsBytes) {
    std::string bmp = "BM";
    bmp += std::string("\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00", 16);
    bmp += std::string(40, '\0');
    const struct {
        std::string Bytes;
        const char* Type;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'), "image/png"},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(20, '\0'), "image/jpeg"},
        {"GIF89a" + std::string(26, '\0'), "image/gif"},
        {"RIFF" + std::string("\x24\x00\x00\x00", 4) + "WEBPVP8 " + std::string(20, '\0'), "image/webp"},
        {bmp, "image/bmp"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", ""},
        {"just a key, not a picture\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureMediaType(c.Bytes), c.Type) << c.Bytes.substr(0, 12);
}
