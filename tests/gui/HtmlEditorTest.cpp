// The sending tab's HTML body: the format choice keeps what was typed, the toolbar formats, a
// page loads with its pictures, the draft keeps it, and 发送测试邮件 sends one mail.
#include "GuiFixture.h"

#include "gui/HtmlEditor.h"
#include "gui/StatusBar.h"
#include "tests/support/SmtpServerFixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// Draws a 4 by 4 red square and encodes it in memory, so the picture tests need no image file
// beside the program.
std::string Png() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class HtmlBody : public GuiTest {
protected:
    static void ChooseFormat(TFormMain& window, int index) {
        window.cmb_bodyformat->setCurrentIndex(index);
        // Setting the index from code does not emit activated, which Qt keeps for a user's choice,
        // so it is emitted by hand. The index has already moved by then, and a refused change has
        // to move it back.
        emit window.cmb_bodyformat->activated(index);
    }
    static void SelectAll(THtmlEditor& editor) {
        QTextCursor cursor = editor.Edit()->textCursor();
        cursor.select(QTextCursor::Document);
        // textCursor() returns a copy; the selection reaches the editor when the copy is set back.
        editor.Edit()->setTextCursor(cursor);
    }
};

} // namespace

TEST_F(HtmlBody, SwitchingKeepsTheTextAndAsksBeforeDroppingTheFormatting) {
    auto window = NewWindow();
    EXPECT_EQ(window->cmb_bodyformat->currentText(), QStringLiteral("纯文本"));
    // The driver sees the format as the index in text: "0" is plain text and "1" is HTML.
    EXPECT_EQ(window->EditText(TSendEdit::cmb_bodyformat), "0");
    window->mle_body->setPlainText(QStringLiteral("尊敬的客户：\n本月特价"));
    ChooseFormat(*window, 1);
    EXPECT_EQ(window->EditText(TSendEdit::cmb_bodyformat), "1");
    EXPECT_TRUE(window->mle_html->isVisible());
    EXPECT_EQ(window->mle_html->Edit()->toPlainText(), QStringLiteral("尊敬的客户：\n本月特价"));

    // Bold on the whole text, then back to plain text: 否 keeps the HTML as it is.
    SelectAll(*window->mle_html);
    Click(window->mle_html->findChild<QToolButton*>("tb_bold"));
    EXPECT_NE(window->mle_html->Html().indexOf(QStringLiteral("font-weight:700")), -1);
    // One answer for one question. Had the earlier change to HTML asked as well, it would have
    // failed the test for want of an answer, and the count below would be two.
    FDialogs.Answers = {false};
    ChooseFormat(*window, 0);
    ASSERT_EQ(FDialogs.Questions.size(), 1u);
    EXPECT_EQ(FDialogs.Questions[0].Text,
              QStringLiteral("改为纯文本会去掉正文的格式（字体、颜色、链接和图片），只留下文字。是否继续？"));
    // The refusal put the index back from 0 to 1, so the list agrees with the editor in view.
    EXPECT_EQ(window->cmb_bodyformat->currentIndex(), 1);
    EXPECT_TRUE(window->mle_html->isVisible());

    // 是: the text as a letter in the plain editor; back to HTML untouched, the bold is back.
    FDialogs.Answers = {true};
    ChooseFormat(*window, 0);
    EXPECT_EQ(window->mle_body->toPlainText(), QStringLiteral("尊敬的客户：\n本月特价"));
    EXPECT_TRUE(window->mle_body->isVisible());
    ChooseFormat(*window, 1);
    EXPECT_NE(window->mle_html->Html().indexOf(QStringLiteral("font-weight:700")), -1);
    // An edit of the plain text in between wins over the old formatting.
    FDialogs.Answers = {true};
    ChooseFormat(*window, 0);
    // This edit makes the kept HTML stale: the next change builds the page from the new text, and
    // the bold must be gone.
    window->mle_body->setPlainText(QStringLiteral("新的正文"));
    ChooseFormat(*window, 1);
    EXPECT_EQ(window->mle_html->Edit()->toPlainText(), QStringLiteral("新的正文"));
    EXPECT_EQ(window->mle_html->Html().indexOf(QStringLiteral("font-weight:700")), -1);
}

TEST_F(HtmlBody, APageLoadsWithItsPicturesAndThePictureButtonInsertsOne) {
    auto window = NewWindow();
    ChooseFormat(*window, 1);
    // WriteFile opens a file but makes no folders, so the page's folder has to exist first.
    QDir(FDir.path()).mkdir("page");
    WriteFile("page/logo.png", Png());
    FDialogs.Choose(WriteFile("page/offer.html", "<html><head><meta charset=\"utf-8\"></head>"
                                                 "<body><p>价格 <b>12</b></p><img src=\"logo.png\"></body></html>"));
    Click(window->spBody);
    // The page's folder is remembered because the HTML keeps the relative name "logo.png", which
    // means nothing without it.
    EXPECT_EQ(window->mle_html->Folder(), PathIn("page"));
    EXPECT_EQ(window->EditText(TSendEdit::sle_htmlfolder), Bytes(PathIn("page")));
    const std::string html = window->EditText(TSendEdit::mle_html);
    EXPECT_NE(html.find("价格"), std::string::npos);
    EXPECT_NE(html.find("src=\"logo.png\""), std::string::npos) << html;

    const QString picture = WriteFile("other.png", Png());
    FDialogs.Choose(picture);
    Click(window->mle_html->findChild<QToolButton*>("tb_picture"));
    // The inserted picture lies outside the page's folder and is named by its full path, unlike
    // the page's own picture.
    EXPECT_NE(window->mle_html->Html().indexOf(QStringLiteral("src=\"") + picture + QStringLiteral("\"")), -1);
}

TEST_F(HtmlBody, TheDraftKeepsTheFormatAndTheHtml) {
    auto window = NewWindow();
    ChooseFormat(*window, 1);
    window->mle_html->SetHtml(QStringLiteral("<p>草稿 <i>斜体</i></p>"), PathIn("page"));
    // The draft is not on disk the moment the text changes, so the file is polled for up to three
    // seconds. Waiting before the window closes shows that the draft is written while it is still
    // open.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(TFormMain::DraftPath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("htmlFolder");
        },
        3000));
    // The first window is gone before the second is created, so what the second shows can come
    // from nothing but the files.
    CloseWindow(window);
    auto again = NewWindow();
    EXPECT_EQ(again->cmb_bodyformat->currentIndex(), 1);
    EXPECT_TRUE(again->mle_html->isVisible());
    EXPECT_EQ(again->mle_html->Edit()->toPlainText(), QStringLiteral("草稿 斜体"));
    EXPECT_NE(again->mle_html->Html().indexOf(QStringLiteral("font-style:italic")), -1);
    // The folder "page" was never created in this test; the path is kept as it was given.
    EXPECT_EQ(again->mle_html->Folder(), PathIn("page"));
}

TEST_F(HtmlBody, TheTestMailButtonSendsOneMailAndSaysWhere) {
    SmtpServerFixture server;
    ASSERT_TRUE(server.Started());
    auto window = NewWindow();
    window->sle_server->setText("127.0.0.1");
    window->sle_port->setText(QString::number(server.Port()));
    window->sle_from->setText("me@x.test");
    window->sle_to->setText("you@y.test");
    window->sle_subject->setText(QStringLiteral("测试"));
    ChooseFormat(*window, 1);
    window->mle_html->SetHtml(QStringLiteral("<p>Hello <b>you</b></p>"));
    Click(window->cb_testmail);
    // With no test address typed, the mail goes to the sender's own address and not to the
    // recipient in sle_to. The text is checked right after the click, so the send has to be over
    // when the click returns.
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("测试邮件已发送到 me@x.test"));
    window->sle_testto->setText("check@x.test");
    Click(window->cb_testmail);
    EXPECT_EQ(window->StatusBar1->PanelText(2), QStringLiteral("测试邮件已发送到 check@x.test"));
    const auto messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].RcptTo, std::vector<std::string>{"me@x.test"});
    EXPECT_EQ(messages[1].RcptTo, std::vector<std::string>{"check@x.test"});
    // The HTML body travels as multipart/alternative, the form that carries a plain version of the
    // text beside the HTML one.
    EXPECT_NE(messages[1].Content.find("Content-Type: multipart/alternative"), std::string::npos);
    EXPECT_TRUE(window->cb_send->isEnabled());
}
