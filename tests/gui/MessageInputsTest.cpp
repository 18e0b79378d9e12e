// The choosers that bring files into a send: address list, heading file, body file,
// attachments and the log file's name.
#include "GuiFixture.h"

#include "platform/StringList.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

namespace {

// Drives the main window's choosers through the scripted dialogs of the fixture. A test first
// gives FDialogs its answer, a path with Choose or a refusal with Cancel, and then clicks the
// button that opens the dialog, so the order of those two calls matters. What came of it is read
// from the edits, the status bar panels, the attachment list and the lists held by the Driver.
// FDialogs also records filters, kinds and messages, which is how the tests see what the user
// would have been shown. The last tests follow an address or a table through to the preview files.
class MessageInputs : public GuiTest {};

TEST_F(MessageInputs, EachChooserShowsItsOwnFilter) {
    auto window = NewWindow();
    const std::pair<QAbstractButton*, QString> choosers[] = {
        {window->sb_open, QStringLiteral("邮件地址列表文件(*.lst;*.txt;*.csv;*.xlsx) (*.lst *.txt *.csv *.xlsx)")},
        {window->SpeedButton1, QStringLiteral("邮件正文抬头文件(*.txt;*.msg) (*.txt *.msg)")},
        {window->spBody, QStringLiteral("邮件正文内容文件(*.txt;*.msg) (*.txt *.msg)")},
        {window->cb_add, QStringLiteral("所有文件(*.*) (*.*)")},
        {window->SpeedButton2, QStringLiteral("日志记录文件(*.txt;*.log) (*.txt *.log)")},
    };
    for (const auto& [button, filter] : choosers) {
        // The refusal ends the chooser without loading a file, so only the filter it asked with is
        // left to look at.
        FDialogs.Cancel();
        Click(button);
        // takeLast needs a non-empty list, so a button that opened no dialog must end the test
        // here.
        ASSERT_FALSE(FDialogs.Filters.isEmpty());
        // Taking the entry out, not just reading it, keeps it from standing in for the filter of
        // the next button.
        EXPECT_EQ(FDialogs.Filters.takeLast(), filter) << button->objectName().toStdString();
    }
}

TEST_F(MessageInputs, QtNameFiltersKeepDescriptionAndPatterns) {
    // The input alternates description and patterns between bars. In the third case the four parts
    // make two pairs: ";" between patterns becomes a space, each pattern group goes into brackets,
    // and ";;" joins the pairs. An empty filter stays empty.
    const std::pair<QString, QString> cases[] = {
        {"所有文件(*.*)|*.*", "所有文件(*.*) (*.*)"},
        {"A(*.lst;*.txt)|*.lst;*.txt", "A(*.lst;*.txt) (*.lst *.txt)"},
        {"A|*.a|B|*.b;*.c", "A (*.a);;B (*.b *.c)"},
        {"", ""},
    };
    for (const auto& [filter, expected] : cases) EXPECT_EQ(QtNameFilter(filter), expected) << Bytes(filter);
}

TEST_F(MessageInputs, CancelChangesNothing) {
    auto window = NewWindow();
    window->sle_to->setText("a@example.invalid");
    window->sle_header->setText("heading.txt");
    window->mle_body->setPlainText("body");
    window->sle_logfile->setText("old.log");
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             window->sb_open, window->SpeedButton1, window->spBody, window->cb_add,
             window->SpeedButton2}) {
        FDialogs.Cancel();
        Click(button);
    }
    EXPECT_EQ(window->sle_to->text(), "a@example.invalid");
    EXPECT_EQ(window->sle_header->text(), "heading.txt");
    EXPECT_EQ(window->mle_body->toPlainText(), "body");
    EXPECT_EQ(window->sle_logfile->text(), "old.log");
    EXPECT_EQ(window->lb_attach->count(), 0);
    // An address typed into the edit makes no list, so both pointers are still null when no file
    // was ever chosen.
    EXPECT_EQ(window->Driver().AddressList, nullptr);
    EXPECT_EQ(window->Driver().HeadingList, nullptr);
    // The count follows the address typed, not a dialog.
    EXPECT_EQ(window->StatusBar1->PanelText(0), QStringLiteral("收件人数量：1"));
}

TEST_F(MessageInputs, AnAddressListWithABlankMiddleLineCountsThreeEntries) {
    auto window = NewWindow();
    // The blank line is an entry of its own, which makes three. The final line break ends the
    // third entry and does not begin a fourth.
    const QString path = WriteFile("list.lst", "a@example.invalid\r\n\r\nc@example.invalid\r\n");
    FDialogs.Choose(path);
    Click(window->sb_open);
    EXPECT_EQ(window->sle_to->text(), path);
    EXPECT_EQ(window->StatusBar1->PanelText(0), QStringLiteral("收件人数量：3"));
    ASSERT_NE(window->Driver().AddressList, nullptr);
    EXPECT_EQ(window->Driver().AddressList->Items(),
              (std::vector<std::string>{"a@example.invalid", "", "c@example.invalid"}));
}

// A table fills the list with its addresses and says in the status bar what it read.
TEST_F(MessageInputs, ATableListShowsWhatItReadInTheStatusBar) {
    auto window = NewWindow();
    FDialogs.Choose(WriteFile("客户.csv", "姓名,邮箱,公司\r\n张三,a@example.invalid,甲\r\n李四,,乙\r\n王五,c@example.invalid,丙\r\n"));
    Click(window->sb_open);
    ASSERT_NE(window->Driver().AddressList, nullptr);
    // The row of 李四 has an empty 邮箱 cell, so three data rows give two entries; in a table a
    // missing address is left out, unlike a blank line in a plain list.
    EXPECT_EQ(window->Driver().AddressList->Items(), (std::vector<std::string>{"a@example.invalid", "c@example.invalid"}));
    EXPECT_EQ(window->StatusBar1->PanelText(0), QStringLiteral("收件人数量：2"));
    // The total of 2 in this text counts the rows that were kept; the skipped row is told
    // separately. The address column is named first and is not repeated among the fields.
    EXPECT_EQ(window->StatusBar1->PanelText(2),
              QStringLiteral("收件人列：邮箱；字段：姓名、公司；共 2 行（UTF-8）；1 行没有收件人地址，已略过"));
    // A plain list chosen after it is a plain list again.
    FDialogs.Choose(WriteFile("list.lst", "x@example.invalid\r\n"));
    Click(window->sb_open);
    // The table has to go with its list, or the columns of the earlier file would outlive it.
    EXPECT_EQ(window->Driver().AddressTable, nullptr);
    EXPECT_EQ(window->Driver().AddressList->Items(), std::vector<std::string>{"x@example.invalid"});
}

// "插入字段" lists the columns of the table chosen as the list and puts the field at the cursor of
// its own edit; with a plain list it has nothing to offer.
TEST_F(MessageInputs, InsertFieldPutsTheTablesColumnsAtTheCursor) {
    auto window = NewWindow();
    // The menu is never popped up here, so the signal that comes before showing is emitted by
    // hand. Reading the actions after it gives the entries for the list chosen last.
    auto items = [](QToolButton* button) {
        emit button->menu()->aboutToShow();
        return button->menu()->actions();
    };
    FDialogs.Choose(WriteFile("list.lst", "x@example.invalid\r\n"));
    Click(window->sb_open);
    ASSERT_EQ(items(window->cb_fieldBody).size(), 1);
    // With a plain list the menu holds a single disabled entry and is not empty; the size check
    // above makes front() valid.
    EXPECT_FALSE(items(window->cb_fieldBody).front()->isEnabled());

    FDialogs.Choose(WriteFile("客户.csv", "姓名,邮箱,公司\r\n张三,a@example.invalid,甲\r\n"));
    Click(window->sb_open);
    QStringList names;
    for (QAction* action : items(window->cb_fieldSubject)) names << action->text();
    // The entries follow the order of the header row and include the address column, so index 0 is
    // 姓名 and index 2 is 公司 in the triggers below.
    EXPECT_EQ(names, (QStringList{QStringLiteral("姓名"), QStringLiteral("邮箱"), QStringLiteral("公司")}));

    window->sle_subject->setText(QStringLiteral("尊敬的，您好"));
    // Position 3 lies between 尊敬的 and the comma, so a field put at the start or the end of the
    // text would fail the comparison.
    window->sle_subject->setCursorPosition(3);
    items(window->cb_fieldSubject).at(0)->trigger();
    EXPECT_EQ(window->sle_subject->text(), QStringLiteral("尊敬的{{姓名}}，您好"));

    window->mle_body->setPlainText(QStringLiteral("贵公司："));
    // setPlainText leaves the cursor at the start, so it is moved to have the field land after the
    // colon.
    window->mle_body->moveCursor(QTextCursor::End);
    items(window->cb_fieldBody).at(2)->trigger();
    EXPECT_EQ(window->mle_body->toPlainText(), QStringLiteral("贵公司：{{公司}}"));
    // The subject was not touched by the body's menu.
    EXPECT_EQ(window->sle_subject->text(), QStringLiteral("尊敬的{{姓名}}，您好"));
}

TEST_F(MessageInputs, AddressListLinesAreCutAtEveryKindOfLineBreakAndTakenAsWritten) {
    struct Case {
        std::string File;
        std::vector<std::string> Lines;
    };
    // In the third case "\n", "\r" and "\r\n" each end one line, and the last "\n" ends an empty
    // fourth one. Blanks and tabs around an entry are kept. An empty file gives no entries at all,
    // not one empty entry.
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc\r\n\n", {"a", "b", "c", ""}},
        {"  a  \r\n\tb", {"  a  ", "\tb"}},
        {"", {}},
    };
    // One window serves all the cases, so entries left over from an earlier file would show up in
    // a later comparison.
    auto window = NewWindow();
    int n = 0;
    for (const Case& c : cases) {
        // Each list replaces the one before it completely.
        FDialogs.Choose(WriteFile(QStringLiteral("list%1.txt").arg(n++), c.File));
        Click(window->sb_open);
        ASSERT_NE(window->Driver().AddressList, nullptr);
        EXPECT_EQ(window->Driver().AddressList->Items(), c.Lines);
        // For the empty file this expects a count of 0, not an empty panel.
        EXPECT_EQ(window->StatusBar1->PanelText(0),
                  QStringLiteral("收件人数量：%1").arg(c.Lines.size()));
    }
}

TEST_F(MessageInputs, AHeadingFileFillsTheHeadingListAndShowsItsPath) {
    auto window = NewWindow();
    const QString path = WriteFile("heading.msg", "A\r\n---\r\nB\r\n");
    FDialogs.Choose(path);
    Click(window->SpeedButton1);
    EXPECT_EQ(window->sle_header->text(), path);
    ASSERT_NE(window->Driver().HeadingList, nullptr);
    // The "---" line is kept as an item like the others; loading does not split the file into
    // headings.
    EXPECT_EQ(window->Driver().HeadingList->Items(), (std::vector<std::string>{"A", "---", "B"}));
    // A heading file adds no recipients, and with no address entered the count panel stays empty.
    EXPECT_EQ(window->StatusBar1->PanelText(0), "");
}

TEST_F(MessageInputs, ABodyFileBecomesTheMemoTextAsCrLfLines) {
    auto window = NewWindow();
    window->mle_body->setPlainText("earlier text");
    FDialogs.Choose(WriteFile("body.txt", "a\nb"));
    Click(window->spBody);
    // The file has a bare "\n" and no break at its end, yet both lines come out ended by CR LF.
    EXPECT_EQ(window->EditText(TSendEdit::mle_body), "a\r\nb\r\n");
    // The blocks are "a", "b" and the empty one after the last line break.
    EXPECT_EQ(window->mle_body->document()->blockCount(), 3);

    FDialogs.Choose(WriteFile("chinese.txt", "第一行\r\n\r\n第三行"));
    Click(window->spBody);
    EXPECT_EQ(window->EditText(TSendEdit::mle_body), "第一行\r\n\r\n第三行\r\n");

    FDialogs.Choose(WriteFile("empty.txt", ""));
    Click(window->spBody);
    // An empty file clears the text that was there and leaves no lone line break behind.
    EXPECT_EQ(window->EditText(TSendEdit::mle_body), "");
}

TEST_F(MessageInputs, TheSameAttachmentAddedTwiceIsListedTwice) {
    auto window = NewWindow();
    const QString first = WriteFile("a.bin", "x");
    const QString second = WriteFile("b.bin", "y");
    for (const QString& path : {first, first, second}) {
        FDialogs.Choose(path);
        Click(window->cb_add);
    }
    EXPECT_EQ(window->AttachmentItems(),
              (std::vector<std::string>{Bytes(first), Bytes(first), Bytes(second)}));

    // Removing with nothing selected does nothing; with a selection removes that item only.
    window->lb_attach->clearSelection();
    Click(window->cb_del);
    EXPECT_EQ(window->lb_attach->count(), 3);
    // Row 1 is the second copy of the first file. Removal goes by row and not by path, so the
    // other copy stays.
    window->lb_attach->setCurrentRow(1);
    Click(window->cb_del);
    EXPECT_EQ(window->AttachmentItems(), (std::vector<std::string>{Bytes(first), Bytes(second)}));
    // The removal must leave no row selected, so another click without a new selection takes
    // nothing more.
    Click(window->cb_del);
    EXPECT_EQ(window->lb_attach->count(), 2);
}

// The log is only appended to: its chooser names a new file, and picking an old one asks
// nothing about overwriting. The result chooser of the extraction, which shares the save dialog,
// still asks.
TEST_F(MessageInputs, TheLogFileChooserNamesANewFileWithoutAskingToOverwrite) {
    auto window = NewWindow();
    const QString path = PathIn("logs-to-come.log");
    FDialogs.Choose(path);
    Click(window->SpeedButton2);
    EXPECT_EQ(window->sle_logfile->text(), path);
    // Choosing the name only fills the edit; the file itself is not created by it.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(FDialogs.Messages.empty());

    FDialogs.Choose(PathIn("result.txt"));
    Click(window->SpeedButton4);
    using TKind = TAnsweredDialogs::TKind;
    // Kinds holds the dialogs in the order they were opened: the log's first, then that of the
    // extraction result.
    EXPECT_EQ(FDialogs.Kinds, (std::vector<TKind>{TKind::Save, TKind::SaveAskingBeforeOverwrite}));
}

TEST_F(MessageInputs, AFileThatCannotBeReadShowsCannotOpenFile) {
    auto window = NewWindow();
    // Good files are loaded first so that the failed reads below have earlier contents to replace
    // or to keep.
    FDialogs.Choose(WriteFile("good.lst", "a@example.invalid\r\nb@example.invalid\r\n"));
    Click(window->sb_open);
    FDialogs.Choose(WriteFile("heading.txt", "Hello\r\n"));
    Click(window->SpeedButton1);
    window->mle_body->setPlainText("kept body");

    const QString missing = PathIn("missing.txt");
    const std::string message = "Cannot open file " + Bytes(missing);

    FDialogs.Choose(missing);
    Click(window->sb_open);
    EXPECT_EQ(window->sle_to->text(), missing);
    // After a failed read the list still exists but is empty, so the earlier addresses are gone
    // and the pointer can be followed.
    EXPECT_EQ(window->Driver().AddressList->Count(), 0);
    EXPECT_EQ(window->StatusBar1->PanelText(0), QStringLiteral("收件人数量：2"));

    FDialogs.Choose(missing);
    Click(window->SpeedButton1);
    EXPECT_EQ(window->sle_header->text(), missing);
    EXPECT_EQ(window->Driver().HeadingList->Count(), 0);

    FDialogs.Choose(missing);
    Click(window->spBody);
    // Unlike the two lists, the body keeps its earlier text when the file cannot be read.
    EXPECT_EQ(window->mle_body->toPlainText(), "kept body");

    // One message for each of the three failed reads; the two good loads before them showed none.
    ASSERT_EQ(FDialogs.Messages.size(), 3u);
    for (const auto& shown : FDialogs.Messages) {
        EXPECT_EQ(shown.Caption, "Orvane");
        EXPECT_EQ(Bytes(shown.Text), message);
    }
}

} // namespace

TEST_F(MessageInputs, PreviewWritesTheMessagesIntoTheChosenFolderAndSaysHowMany) {
    auto window = NewWindow();
    window->sle_from->setText(QStringLiteral("me@x.test"));
    window->sle_to->setText(QStringLiteral("you@x.test"));
    window->sle_server->clear(); // nothing connects, so no server is needed
    const QString folder = PathIn(QStringLiteral("preview"));
    FDialogs.Choose(folder);
    Click(window->cb_preview);
    // The file name is the number of the message, a hyphen and the recipient's address.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/1-you@x.test.eml")));
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("已写出 1 封邮件到 ") + folder);

    FDialogs.Cancel();
    Click(window->cb_preview);
    // The size is still 1 because a cancelled folder choice writes nothing and reports nothing.
    EXPECT_EQ(FDialogs.Messages.size(), 1u);
}

// From a table, the preview also says how many rows have an empty value for a field the mail uses.
TEST_F(MessageInputs, ThePreviewOfATableCountsTheRowsWithAnEmptyField) {
    auto window = NewWindow();
    window->sle_from->setText(QStringLiteral("me@x.test"));
    window->sle_server->clear();
    // Both rows have an address, so two messages are expected. Only the first row lacks its 公司,
    // which gives the count of 1; 姓名 is filled in both and is therefore not named in the message.
    FDialogs.Choose(WriteFile("客户.csv", "邮箱,姓名,公司\r\na@x.test,张三,\r\nb@x.test,李四,乙\r\n"));
    Click(window->sb_open);
    // The body uses both fields, so both are checked for empty values. A row with an empty field
    // still gets its message written.
    window->mle_body->setPlainText(QStringLiteral("尊敬的{{姓名}}（{{公司}}）"));
    const QString folder = PathIn(QStringLiteral("preview"));
    FDialogs.Choose(folder);
    Click(window->cb_preview);
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Text,
              QStringLiteral("已写出 2 封邮件到 ") + folder + QStringLiteral("\n字段为空的行：{{公司}} 1 行"));
}
