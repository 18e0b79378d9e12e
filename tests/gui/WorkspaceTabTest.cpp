// The tab "信息处理": the workspace editor, its button bar and context menu, find and replace,
// open and save, extraction and group insertion as the user drives them.
#include "GuiFixture.h"

#include "core/Extraction.h"
#include "gui/FindReplaceDialogs.h"
#include "gui/WorkspaceTab.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <deque>
#include <sys/resource.h>
#include <sys/stat.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Message boxes that record what they show, as the fixture's do, and answer questions with
// the answers a test prepared.
class TAnsweredQuestions : public IMessageBoxes {
public:
    explicit TAnsweredQuestions(TAnsweredDialogs& messages) : FMessages(messages) {}
    void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override {
        FMessages.ShowMessage(parent, caption, text);
    }
    bool AskYesNo(QWidget*, const QString&, const QString& text) override {
        Questions << text;
        if (Answers.empty()) {
            ADD_FAILURE() << "a question was asked that the test did not answer";
            return false;
        }
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    std::deque<bool> Answers;
    QStringList Questions;

private:
    TAnsweredDialogs& FMessages;
};

class WorkspaceTab : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        SetMessageBoxes(&FQuestions);
        FWindow = NewWindow();
        FWindow->PageControl1->setCurrentWidget(FWindow->TabSheet2);
        Tab = FWindow->WorkspaceTab;
        Editor = Tab->RichEdit1;
    }
    void TearDown() override {
        FWindow.reset();
        GuiTest::TearDown();
    }

    // The texts of the message boxes shown so far.
    QStringList Messages() const {
        QStringList texts;
        for (const auto& message : FDialogs.Messages) texts << message.Text;
        return texts;
    }
    // Selection as (start, end) in characters of the editor's text.
    std::pair<int, int> Selection() const {
        return {Chars(Editor->SelectionStart()), Chars(Editor->SelectionEnd())};
    }
    // A position in characters, each line break one, as a plain-text widget counts.
    int Chars(size_t bytes) const {
        const std::string_view head = Editor->Range(0, bytes);
        const int crLf = static_cast<int>(QByteArrayView(head.data(), static_cast<qsizetype>(head.size())).count("\r\n"));
        return static_cast<int>(Editor->Send(QsciScintillaBase::SCI_COUNTCHARACTERS, 0, static_cast<long>(bytes))) - crLf;
    }
    size_t BytesAt(int chars) const {
        return static_cast<size_t>(Editor->Send(QsciScintillaBase::SCI_POSITIONRELATIVE, 0, chars));
    }
    // Selects from one character position to another.
    void Select(int from, int to) { Editor->SetSelection(BytesAt(from), BytesAt(to)); }
    void MoveToEnd() { Editor->Send(QsciScintillaBase::SCI_DOCUMENTEND); }
    // The workspace holds this text, its line breaks the editor's, as if typed; nothing to undo.
    void SetText(const QString& text) {
        QString lines = text;
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const QByteArray bytes = lines.toUtf8().replace("\n", QByteArray::fromStdString(Editor->LineBreak()));
        Editor->ReplaceRange(0, Editor->Length(), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        Editor->Send(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
        Editor->SetSelection(0, 0);
    }
    // The text with one line feed between lines, as a plain-text widget gives it.
    QString PlainText() const {
        QString text = Tab->EditorText();
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    int TopLine() const {
        return static_cast<int>(Editor->Send(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE,
                                             static_cast<unsigned long>(Editor->Send(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE))));
    }
    std::string ReadBytes(const QString& path) const { return ReadWholeFile(Bytes(path)); }
    // Opens bytes into the workspace through the open button.
    void Open(const std::string& bytes) {
        FDialogs.Choose(WriteFile("opened.txt", bytes));
        Click(Tab->cb_open);
    }

    TAnsweredQuestions FQuestions{FDialogs};
    std::unique_ptr<TFormMain> FWindow;
    TWorkspaceTab* Tab = nullptr;
    TWorkspaceEditor* Editor = nullptr;
};

// ---- The controls -----------------------------------------------------------------------------

TEST_F(WorkspaceTab, ButtonBarHasItsCaptionsWidthsAndOrderAboveTheEditor) {
    struct TExpected {
        QPushButton* Button;
        const char* Name;
        const char* Caption;
        int Width;
    };
    const TExpected expected[] = {
        {Tab->cb_search, "cb_search", "查找(&F)", 61},
        {Tab->cb_replace, "cb_replace", "替换(&R)", 61},
        {Tab->cb_open, "cb_open", "打开文件(&O)", 85},
        {Tab->cb_pick, "cb_pick", "数据提取(&P)", 85},
        {Tab->cb_analyse, "cb_analyse", "数据插入(&I)", 85},
        {Tab->cb_save, "cb_save", "保存文件(&S)", 85},
    };
    int left = -1;
    for (const TExpected& e : expected) {
        EXPECT_EQ(e.Button->objectName(), e.Name);
        EXPECT_EQ(e.Button->text(), QString::fromUtf8(e.Caption));
        EXPECT_EQ(e.Button->size(), QSize(e.Width, 25)) << e.Name;
        EXPECT_GT(e.Button->x(), left) << e.Name;
        left = e.Button->x() + e.Button->width() - 1;
    }
    EXPECT_EQ(Tab->ButtonBar->height(), 34);
    EXPECT_EQ(Editor->objectName(), "RichEdit1");
    EXPECT_EQ(Editor->y(), Tab->ButtonBar->y() + 34);
    EXPECT_EQ(Editor->y() + Editor->height(), Tab->height());
    EXPECT_EQ(FWindow->TabSheet2, static_cast<QWidget*>(Tab));
}

TEST_F(WorkspaceTab, EditorWrapsTakesTabsAndShowsTheSongFontFirst) {
    EXPECT_EQ(Editor->font().families().value(0), QStringLiteral("宋体"));
    EXPECT_EQ(Editor->font().pixelSize(), 13);
    EXPECT_EQ(Editor->Send(QsciScintillaBase::SCI_GETWRAPMODE), QsciScintillaBase::SC_WRAP_WORD);
    EXPECT_EQ(Editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // A line far wider than the editor takes several lines on screen and stays one line.
    SetText(QString(400, QLatin1Char('x')));
    QApplication::processEvents();
    EXPECT_GT(Editor->Send(QsciScintillaBase::SCI_WRAPCOUNT, 0), 1);
    EXPECT_EQ(Editor->LineCount(), 1);

    SetText(QString());
    Editor->setFocus();
    QTest::keyClicks(Editor, "a");
    QTest::keyClick(Editor, Qt::Key_Tab);
    QTest::keyClicks(Editor, "b");
    EXPECT_EQ(Tab->Text(), "a\tb");
    EXPECT_EQ(QApplication::focusWidget(), Editor);
}

// Wrapping lays out every line of the text; a file of very many lines is shown unwrapped.
TEST_F(WorkspaceTab, AFileOfVeryManyLinesIsShownUnwrapped) {
    std::string many;
    for (int i = 0; i < 200001; ++i) many += "x\n";
    Open(many);
    EXPECT_FALSE(Editor->Wrapping());
    EXPECT_EQ(Tab->Text(), many);
    // The line numbers' column is wide enough for six digits here, and narrower again for two.
    const long wide = Editor->Send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0);
    Open("short\r\n");
    EXPECT_TRUE(Editor->Wrapping());
    const long narrow = Editor->Send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0);
    EXPECT_EQ(Editor->Send(QsciScintillaBase::SCI_GETMARGINTYPEN, 0), QsciScintillaBase::SC_MARGIN_NUMBER);
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, narrow);
}

// Accessibility describes the editor as a plain widget: the component's own description counts
// the characters of the text from its top for every question.
TEST_F(WorkspaceTab, AccessibilityDoesNotReadTheEditorsTextAsCharacters) {
    QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(Editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->textInterface(), nullptr);
    EXPECT_EQ(editor->object(), static_cast<QObject*>(Editor));
}

TEST_F(WorkspaceTab, ContextMenuHasItsItemsInOrder) {
    QStringList items;
    for (const QAction* action : Tab->MenuDeal->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->objectName() + " " + action->text());
    EXPECT_EQ(items, (QStringList{"mClear 清空(&F)", "-", "mCut 剪切(&X)", "mCopy 复制(&C)",
                                  "mPaste 粘贴(&P)", "mDelete 删除(&D)", "-", "mAll 全选(&A)"}));
}

TEST_F(WorkspaceTab, ContextMenuEnablesItsItemsForSelectionAndText) {
    struct TCase {
        const char* Text;
        bool Select;
        // clear, cut, copy, paste, delete, all
        std::array<bool, 6> Enabled;
    };
    const TCase cases[] = {
        {"", false, {false, false, false, true, false, false}},
        {"abc", false, {true, false, false, true, false, true}},
        {"\n", false, {true, false, false, true, false, true}},
        {"abc", true, {true, true, true, true, true, true}},
    };
    for (const TCase& c : cases) {
        SetText(QString::fromUtf8(c.Text));
        Select(0, c.Select ? 2 : 0);
        // Every item enabled first, so the menu's own rule has to turn them off.
        for (QAction* action : Tab->MenuDeal->actions()) action->setEnabled(true);

        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                Editor->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(Editor->viewport(), &event);
        EXPECT_TRUE(Tab->MenuDeal->isVisible()) << c.Text;
        const std::array<bool, 6> enabled = {Tab->mClear->isEnabled(), Tab->mCut->isEnabled(),
                                             Tab->mCopy->isEnabled(),  Tab->mPaste->isEnabled(),
                                             Tab->mDelete->isEnabled(), Tab->mAll->isEnabled()};
        EXPECT_EQ(enabled, c.Enabled) << "text '" << c.Text << "' selected " << c.Select;
        Tab->MenuDeal->close();
    }
}

TEST_F(WorkspaceTab, MenuCommandsClearDeleteSelectAllAndPasteWhatWasCut) {
    SetText("one two");
    Tab->mAll->trigger();
    EXPECT_EQ(Selection(), std::make_pair(0, 7));

    Select(0, 4);
    Tab->mCut->trigger();
    EXPECT_EQ(Tab->Text(), "two");
    MoveToEnd();
    Tab->mPaste->trigger();
    EXPECT_EQ(Tab->Text(), "twoone ");

    Select(0, 3);
    Tab->mDelete->trigger();
    EXPECT_EQ(Tab->Text(), "one ");

    Tab->mClear->trigger();
    EXPECT_EQ(Tab->Text(), "");
    EXPECT_TRUE(Messages().isEmpty());
}

// ---- Find and replace -------------------------------------------------------------------------

TEST_F(WorkspaceTab, FindNextWalksTheMatchesFromTheTopAndStopsAfterTheLast) {
    SetText("ab ab ab");
    MoveToEnd();
    Click(Tab->cb_search);
    ASSERT_TRUE(Tab->FindDialog1->isVisible());
    QTest::keyClicks(Tab->FindDialog1->FindEdit, "ab");
    const std::pair<int, int> expected[] = {{0, 2}, {3, 5}, {6, 8}, {6, 8}};
    for (const auto& selection : expected) {
        Click(Tab->FindDialog1->FindNextButton);
        EXPECT_EQ(Selection(), selection);
    }
    EXPECT_EQ(FWindow->focusWidget(), Editor);
    // With the selection gone the next search starts at the top again.
    MoveToEnd();
    Click(Tab->FindDialog1->FindNextButton);
    EXPECT_EQ(Selection(), std::make_pair(0, 2));
}

TEST_F(WorkspaceTab, FindNextSelectsInEditorPositionsWithItsOptions) {
    struct TCase {
        const char* Text;
        const char* Search;
        bool MatchCase, WholeWord;
        std::pair<int, int> Selection; // {0, 0}: no match
    };
    const TCase cases[] = {
        // Positions count characters in the editor, bytes in the search: "客户" is six bytes.
        {"客户ab ab", "ab", false, false, {2, 4}},
        {"客户ab ab", "ab", false, true, {5, 7}},
        {"x\n客户\nTel tel", "tel", true, false, {9, 12}},
        {"x\n客户\nTel tel", "TEL", false, false, {5, 8}},
        {"abc", "abcd", false, false, {0, 0}},
        {"a b", "a b", false, false, {0, 3}},
    };
    for (const TCase& c : cases) {
        SetText(QString::fromUtf8(c.Text));
        MoveToEnd();
        Tab->FindDialog1->SetFindText(QString::fromUtf8(c.Search));
        Tab->FindDialog1->MatchCaseBox->setChecked(c.MatchCase);
        Tab->FindDialog1->WholeWordBox->setChecked(c.WholeWord);
        Tab->FindDialog1Find();
        const int end = static_cast<int>(QString::fromUtf8(c.Text).size());
        const auto expected = c.Selection == std::make_pair(0, 0) ? std::make_pair(end, end) : c.Selection;
        EXPECT_EQ(Selection(), expected) << c.Text << " / " << c.Search;
    }
}

TEST_F(WorkspaceTab, DialogsAreModelessAndKeepTheirTextsAndOptions) {
    Click(Tab->cb_replace);
    ASSERT_TRUE(Tab->ReplaceDialog1->isVisible());
    EXPECT_FALSE(Tab->ReplaceDialog1->isModal());
    EXPECT_FALSE(Tab->ReplaceDialog1->ReplaceAllButton->isEnabled());
    QTest::keyClicks(Tab->ReplaceDialog1->FindEdit, "tel");
    QTest::keyClicks(Tab->ReplaceDialog1->ReplaceEdit, "phone");
    Tab->ReplaceDialog1->MatchCaseBox->setChecked(true);
    EXPECT_TRUE(Tab->ReplaceDialog1->ReplaceAllButton->isEnabled());
    Click(Tab->ReplaceDialog1->CancelButton);
    EXPECT_FALSE(Tab->ReplaceDialog1->isVisible());

    // The user types in the workspace while the find dialog stays open.
    Click(Tab->cb_search);
    QTest::keyClicks(Editor, "typed");
    EXPECT_TRUE(Tab->FindDialog1->isVisible());
    EXPECT_EQ(Tab->Text(), "typed");

    Click(Tab->cb_replace);
    EXPECT_EQ(Tab->ReplaceDialog1->FindText(), "tel");
    EXPECT_EQ(Tab->ReplaceDialog1->ReplaceText(), "phone");
    EXPECT_TRUE(Tab->ReplaceDialog1->Options().MatchCase);
    EXPECT_FALSE(Tab->ReplaceDialog1->Options().WholeWord);
}

TEST_F(WorkspaceTab, ReplaceAllReplacesEveryOccurrenceOnceAndSelectsNothing) {
    struct TCase {
        const char* Text;
        const char* Search;
        const char* Replacement;
        bool MatchCase;
        const char* Expected;
    };
    const TCase cases[] = {
        {"a-a", "a", "aa", false, "aa-aa"},
        {"Tel 1\r\nTEL 2\r\ntel 3\r\n", "tel", "电话", false, "电话 1\r\n电话 2\r\n电话 3\r\n"},
        {"Tel TEL tel", "tel", "x", true, "Tel TEL x"},
        {"客户a\r\n\r\na客户", "a", "", false, "客户\r\n\r\n客户"},
        // A pasted replacement may hold a line break; it splits each changed line.
        {"x\nmid\nx", "x", "1\r\n2", false, "1\r\n2\r\nmid\r\n1\r\n2"},
    };
    for (const TCase& c : cases) {
        SetText(QString::fromUtf8(c.Text));
        MoveToEnd();
        Tab->ReplaceDialog1->SetFindText(QString::fromUtf8(c.Search));
        Tab->ReplaceDialog1->SetReplaceText(QString::fromUtf8(c.Replacement));
        Tab->ReplaceDialog1->MatchCaseBox->setChecked(c.MatchCase);
        Click(Tab->ReplaceDialog1->ReplaceAllButton);
        EXPECT_EQ(Tab->Text(), c.Expected) << c.Text;
        EXPECT_FALSE(Editor->HasSelection());
    }
}

TEST_F(WorkspaceTab, ReplaceReplacesTheSelectionWhateverItHoldsAndDoesNotSearch) {
    SetText("one two one");
    Select(4, 7);
    Tab->ReplaceDialog1->SetFindText("one");
    Tab->ReplaceDialog1->SetReplaceText("1");
    Click(Tab->ReplaceDialog1->ReplaceButton);
    EXPECT_EQ(Tab->Text(), "one 1 one");
    EXPECT_EQ(Selection(), std::make_pair(5, 5));
    // Nothing selected: replace does nothing.
    Click(Tab->ReplaceDialog1->ReplaceButton);
    EXPECT_EQ(Tab->Text(), "one 1 one");

    // Find next, then replace: the usual way through the matches.
    MoveToEnd();
    Click(Tab->ReplaceDialog1->FindNextButton);
    Click(Tab->ReplaceDialog1->ReplaceButton);
    EXPECT_EQ(Tab->Text(), "1 1 one");
}

// A find that fails says so, replace all says how many it replaced, and a long find or replace
// shows its progress between parts of the text and stops when cancelled.
TEST_F(WorkspaceTab, FindAndReplaceSayWhatTheyDidAndALongOneCanBeCancelled) {
    const auto status = [&] { return FWindow->StatusBar1->PanelText(2); };
    SetText("Tel 1\n客户 tel 2\nx");
    Tab->FindDialog1->SetFindText(QStringLiteral("传真"));
    Tab->FindDialog1Find();
    EXPECT_EQ(status(), QStringLiteral("找不到“传真”"));
    EXPECT_EQ(Selection(), std::make_pair(0, 0));
    Tab->ReplaceDialog1->SetFindText("tel");
    Tab->ReplaceDialog1->SetReplaceText("phone");
    Click(Tab->ReplaceDialog1->ReplaceAllButton);
    EXPECT_EQ(status(), QStringLiteral("已替换 2 处"));
    Click(Tab->ReplaceDialog1->ReplaceAllButton);
    EXPECT_EQ(status(), QStringLiteral("已替换 0 处"));

    // One match at the end of a text of a hundred parts, and one across the edge of two parts.
    Tab->SearchPartBytes = 1000;
    SetText(QString(99997, QLatin1Char('x')) + QStringLiteral(" needle"));
    std::vector<int> values;
    Tab->OnSearchProgress = [&](QProgressDialog& dialog) { values.push_back(dialog.value()); };
    Tab->FindDialog1->SetFindText("needle");
    Tab->FindDialog1Find();
    EXPECT_EQ(Selection(), std::make_pair(99998, 100004));
    EXPECT_GE(values.size(), 90u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

    // Cancelled halfway: nothing selected, nothing said.
    FWindow->StatusBar1->SetPanelText(2, {});
    Editor->SetSelection(0, 0);
    Tab->OnSearchProgress = [&](QProgressDialog& dialog) {
        if (dialog.value() >= 500) dialog.cancel();
    };
    Tab->FindDialog1Find();
    EXPECT_EQ(Selection(), std::make_pair(0, 0));
    EXPECT_EQ(status(), QString());

    // A replace all cancelled at its first report keeps what it replaced until then, as one
    // step to undo, and says how many.
    const QString many = QStringLiteral("a ").repeated(20000);
    SetText(many);
    Tab->OnSearchProgress = [&](QProgressDialog& dialog) { dialog.cancel(); };
    Tab->ReplaceDialog1->SetFindText("a");
    Tab->ReplaceDialog1->SetReplaceText("b");
    Click(Tab->ReplaceDialog1->ReplaceAllButton);
    const std::string text = Tab->Text();
    const auto replaced = static_cast<int>(std::count(text.begin(), text.end(), 'b'));
    EXPECT_GT(replaced, 0);
    EXPECT_LT(replaced, 20000);
    EXPECT_EQ(text.substr(0, 2 * static_cast<size_t>(replaced)), QStringLiteral("b ").repeated(replaced).toStdString());
    EXPECT_EQ(status(), QStringLiteral("已替换 %1 处").arg(replaced));
    Editor->Undo();
    EXPECT_EQ(PlainText(), many);
}

// ---- Open and save ----------------------------------------------------------------------------

TEST_F(WorkspaceTab, OpenAndSaveKeepTheBytesOfTheFile) {
    const std::string files[] = {
        "客户编号：C1000\r\n姓名：\xC2\xA0张三\t(vip)\r\n---\r\n\r\n  Email: a@example.invalid  \r\n",
        "no final break\r\nlast",
        "{\\rtf1\\ansi {\\b bold}}\r\n",
        "",
    };
    int n = 0;
    for (const std::string& bytes : files) {
        Open(bytes);
        const QString saved = PathIn(QStringLiteral("saved%1.txt").arg(++n));
        FDialogs.Choose(saved);
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(saved), bytes);
    }
    EXPECT_EQ(FDialogs.Filters.value(0), QStringLiteral("客户信息文件(*.txt;*.rtf) (*.txt *.rtf)"));
    EXPECT_EQ(FDialogs.Filters.value(1), QStringLiteral("客户信息文件(*.txt) (*.txt)"));
    EXPECT_TRUE(Messages().isEmpty());
}

// Each line keeps its own break; a line the user adds gets the break the file uses most.
TEST_F(WorkspaceTab, OpenedLinesKeepTheirOwnBreaksAndNewLinesTakeTheMostCommon) {
    struct TCase {
        const char* Bytes;
        int Lines;
        const char* Saved; // after Enter typed at the end of line 0
    };
    const TCase cases[] = {
        {"a\nb\rc\r\n", 4, "a\r\n\nb\rc\r\n"},
        {"a\nb\nc\r\n", 4, "a\n\nb\nc\r\n"},
        {"a\rb\rc", 3, "a\r\rb\rc"},
        {"abc", 1, "abc\r\n"},
    };
    for (const TCase& c : cases) {
        Open(c.Bytes);
        EXPECT_EQ(Editor->LineCount(), c.Lines) << c.Bytes;
        FDialogs.Choose(PathIn("same.txt"));
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(PathIn("same.txt")), c.Bytes);
        Editor->Send(QsciScintillaBase::SCI_GOTOPOS, Editor->LineEnd(0));
        Editor->setFocus();
        QTest::keyClick(Editor, Qt::Key_Return);
        FDialogs.Choose(PathIn("out.txt"));
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(PathIn("out.txt")), c.Saved) << c.Bytes;
    }
}

TEST_F(WorkspaceTab, AFileThatCannotBeOpenedLeavesTheWorkspaceEmpty) {
    SetText("old text");
    const QString missing = PathIn("missing.txt");
    FDialogs.Choose(missing);
    Click(Tab->cb_open);
    EXPECT_EQ(Tab->Text(), "");
    EXPECT_EQ(Messages(), QStringList{"Cannot open file " + missing});
    // Cancel changes nothing.
    SetText("kept");
    FDialogs.Cancel();
    Click(Tab->cb_open);
    EXPECT_EQ(Tab->Text(), "kept");
}

TEST_F(WorkspaceTab, SavingAppendsTxtAndAsksOnlyAboutAFileTheDialogDidNotName) {
    SetText("new");
    struct TCase {
        const char* Chosen;
        const char* Written;
    };
    const TCase cases[] = {{"notes", "notes.txt"}, {"a.TXT", "a.TXT.txt"}, {"x.txt.old", "x.txt.old"}};
    for (const TCase& c : cases) {
        FDialogs.Choose(PathIn(c.Chosen));
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(PathIn(c.Written)), "new") << c.Chosen;
    }
    EXPECT_TRUE(FQuestions.Questions.isEmpty());

    // notes.txt exists now; the dialog only asked about "notes".
    SetText("newer");
    FQuestions.Answers = {false, true};
    FDialogs.Choose(PathIn("notes"));
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(PathIn("notes.txt")), "new");
    FDialogs.Choose(PathIn("notes"));
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(PathIn("notes.txt")), "newer");
    ASSERT_EQ(FQuestions.Questions.size(), 2);
    EXPECT_EQ(FQuestions.Questions[0], PathIn("notes.txt") + QStringLiteral(" 已存在。\n要替换它吗?"));

    // An existing file named in the dialog is the dialog's question, not ours.
    FDialogs.Choose(PathIn("x.txt.old"));
    Click(Tab->cb_save);
    EXPECT_EQ(FQuestions.Questions.size(), 2);
}

TEST_F(WorkspaceTab, AFailedSaveLeavesTheOldFileAndTheWorkspaceAsTheyWere) {
    const QString path = WriteFile("customers.txt", std::string(1000, 'o'));
    const QString text(100000, QLatin1Char('n'));
    SetText(text);
    FDialogs.Choose(path);
    ASSERT_TRUE(WithFileSizeLimit(4096, [&] { Click(Tab->cb_save); }));

    EXPECT_EQ(Messages(), QStringList{"Cannot create file " + path + QStringLiteral("\nFile too large\n文件保持原样，未作任何改动。")});
    EXPECT_EQ(ReadBytes(path), std::string(1000, 'o'));
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"customers.txt"});
    EXPECT_EQ(PlainText(), text);
}

// Cancel in the progress dialog, pressed at a given point of the work (a share of it, in the
// dialog's steps of 1000): the open leaves the workspace, the save the file as they were.
TEST_F(WorkspaceTab, CancelledOpenOrSaveLeavesWorkspaceAndFileAsTheyWere) {
    const std::string old = "old\r\nfile\r\n";
    const QString path = WriteFile("customers.txt", old);
    const QString other = WriteFile("other.txt", "other\r\n");
    // 0 comes before anything is read or written, 500 once the one part of the other file is in
    // the editor, 1000 after the last byte of a save.
    for (const int at : {0, 500}) {
        SetText(QStringLiteral("edited"));
        int steps = 0;
        Tab->OnFileProgress = [&](QProgressDialog& dialog) {
            ++steps;
            if (dialog.value() >= at) dialog.cancel();
        };
        FDialogs.Choose(other);
        Click(Tab->cb_open);
        EXPECT_EQ(Tab->Text(), "edited") << "open cancelled at " << at;
        EXPECT_GT(steps, 0);
    }
    for (const int at : {0, 200, 1000}) {
        Tab->OnFileProgress = [&](QProgressDialog& dialog) {
            if (dialog.value() >= at) dialog.cancel();
        };
        FDialogs.Choose(path);
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(path), old) << "save cancelled at " << at;
        EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"customers.txt", "other.txt"}))
            << at;
    }
    // Not cancelled, the same steps open and save.
    Tab->OnFileProgress = [](QProgressDialog&) {};
    FDialogs.Choose(other);
    Click(Tab->cb_open);
    FDialogs.Choose(path);
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(path), "other\r\n");
    EXPECT_TRUE(Messages().isEmpty());
}

// A file of several parts, with its mark, characters of two and four bytes (one beyond the
// 16-bit range) and undecodable bytes lying across the part boundaries and a part that ends
// between CR and LF: read, converted and saved in parts, it comes back byte for byte, and the
// progress moved between the parts.
TEST_F(WorkspaceTab, AFileOpenedAndSavedInPartsKeepsEveryByte) {
    CodePage::Set("GB18030");
    std::string bytes = "\x84\x31\x95\x33";
    const std::string line = "\xD5\xC5\xC8\xFD \x81\x30\x81\x30 \x90\x30\x81\x30 \xFF\x80 abc\r\n";
    while (bytes.size() < 100000) bytes += line;
    // Parts of a size no line is a multiple of, so that they end at every place of a line.
    Tab->FilePartBytes = 4099;
    std::vector<int> values;
    Tab->OnFileProgress = [&](QProgressDialog& dialog) { values.push_back(dialog.value()); };
    Open(bytes);
    const bool same = Tab->Text() == bytes;
    Tab->OnFileProgress = {};
    const QString saved = PathIn("saved.txt");
    FDialogs.Choose(saved);
    Click(Tab->cb_save);
    CodePage::Set("");
    EXPECT_TRUE(same);
    EXPECT_TRUE(ReadBytes(saved) == bytes);
    // Only the two bytes of each line that are no character are carried as marks: no character
    // was cut in two at the end of a part.
    const QString text = PlainText();
    EXPECT_EQ(std::count_if(text.begin(), text.end(), CodePage::IsEscape),
              static_cast<qsizetype>(2 * (bytes.size() / line.size())));
    EXPECT_GE(values.size(), 40u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// Random bytes of the double-byte code pages (characters of two and four bytes, bytes that form
// none, line breaks between them) come into the editor as the code page's mapping gives them and
// go back as they were; characters typed into them are saved as the code page writes them.
TEST_F(WorkspaceTab, DoubleByteFilesComeInAndGoBackAsTheMappingGivesThem) {
    std::mt19937 rng(29);
    const std::vector<std::string> pieces = {"a", "\r\n", "\n", "\r", "\xD5\xC5", "\xC0\xEE", "\x81\x30\x81\x30",
                                             "\x90\x30\x81\x30", "\x81\x36\xA3\x30", "\xFF", "\x80", "\x81",
                                             "\x81\x7F", "\xA1\xA1", "\xFE\xFE", "7", "\x84\x31\xA4\x39"};
    for (const char* codePage : {"GBK", "GB18030"}) {
        CodePage::Set(codePage);
        for (int round = 0; round < 20; ++round) {
            std::string bytes = "x";
            for (int k = 0; k < 300; ++k) bytes += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
            Open(bytes);
            ASSERT_EQ(Tab->EditorText(), CodePage::ToQString(bytes)) << codePage << " round " << round;
            ASSERT_TRUE(Tab->Text() == bytes) << codePage << " round " << round;
        }
        const QString typed = QStringLiteral("客户＃€😀\u00e9");
        SetText(typed);
        EXPECT_EQ(Tab->Text(), CodePage::FromQString(typed)) << codePage;
    }
    CodePage::Set("");
}

// Files of every kind of awkward bytes, opened, edited on one line as a user types, and saved:
// the saved bytes are the file's with only that edit, whatever the code page could not show.
TEST_F(WorkspaceTab, AnEditChangesOnlyTheEditedLineOfAnyFile) {
    struct Case {
        const char* Name;
        const char* CodePage;
        std::string Bytes;
        int Line;             // where "Z" is typed at the start
        std::string Expected; // the saved bytes
        size_t Undecodable;   // bytes the status bar counts
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"invalid UTF-8", "UTF-8", "Jos\xE9 ok\r\n\xFF\xFE two\r\ncut \xE4\xB8\r\n", 1,
         "Jos\xE9 ok\r\nZ\xFF\xFE two\r\ncut \xE4\xB8\r\n", 5},
        {"GBK under UTF-8", "UTF-8", "\xD5\xC5\xC8\xFD\r\n\xC0\xEE\xCB\xC4\r\n", 1,
         "\xD5\xC5\xC8\xFD\r\nZ\xC0\xEE\xCB\xC4\r\n", 8},
        {"GBK with a bad trail byte and a lead byte at the end", "GBK", "\xD5\xC5\x81\x7F ok\r\nnext\r\n\xD5", 1,
         "\xD5\xC5\x81\x7F ok\r\nZnext\r\n\xD5", 2},
        {"GB18030 bytes it has no character for", "GB18030", "a\x81\x30\xFF\r\nb\r\n", 1, "a\x81\x30\xFF\r\nZb\r\n", 2},
        {"a byte-order mark", "UTF-8", "\xEF\xBB\xBF" "first\r\nsecond\r\n", 0, "\xEF\xBB\xBF" "Zfirst\r\nsecond\r\n", 0},
        {"LF only", "UTF-8", "a\nb\nc", 1, "a\nZb\nc", 0},
        {"CR only", "UTF-8", "a\rb\r", 1, "a\rZb\r", 0},
        {"mixed line breaks", "UTF-8", "a\r\nb\nc\r", 1, "a\r\nZb\nc\r", 0},
        {"NUL bytes", "UTF-8", "a\0b\r\n\0\r\n"s, 0, "Za\0b\r\n\0\r\n"s, 0},
        {"characters the editor would not keep", "UTF-8", "x\xE2\x80\xA9y\xEF\x9E\x80z\xEF\xB7\x90\r\n", 0,
         "Zx\xE2\x80\xA9y\xEF\x9E\x80z\xEF\xB7\x90\r\n", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CodePage::Set(c.CodePage);
        FWindow->StatusBar1->SetPanelText(2, {});
        Open(c.Bytes);
        Editor->Send(QsciScintillaBase::SCI_GOTOLINE, static_cast<unsigned long>(c.Line));
        QTest::keyClicks(Editor, "Z");
        FDialogs.Choose(PathIn("saved.txt"));
        Click(Tab->cb_save);
        EXPECT_EQ(ReadBytes(PathIn("saved.txt")), c.Expected);
        const QString told = c.Undecodable ? QStringLiteral("文件含有 %1 个无法按 %2 显示的字节，已原样保留")
                                                 .arg(c.Undecodable)
                                                 .arg(QLatin1String(c.CodePage))
                                           : QString();
        EXPECT_EQ(FWindow->StatusBar1->PanelText(2), told);
    }
    EXPECT_TRUE(Messages().isEmpty());
}

// What was said of the bytes of one file is not left standing for the next one.
TEST_F(WorkspaceTab, TheWordOnBytesKeptGoesWithTheFileItWasSaidOf) {
    CodePage::Set("UTF-8");
    Open("caf\xE9\r\n");
    EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QStringLiteral("文件含有 1 个无法按 UTF-8 显示的字节，已原样保留"));
    Open("clean\r\n");
    EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QString());
    CodePage::Set("");
}

TEST_F(WorkspaceTab, ExtractionAndInsertionKeepBytesTheCodePageCannotShow) {
    Open("id:a1\r\n\xD5\xC5 \xFF\r\n---\r\nid:b2\r\n\xC0\xEE\r\n");
    FWindow->sle_mailist->setText(WriteFile("list.lst", "b2\r\na1\r\n"));
    FWindow->sle_infofile->setText(PathIn("result.txt"));
    FWindow->sle_mailabel->setText("id:");
    Click(Tab->cb_pick);
    EXPECT_EQ(ReadBytes(PathIn("result.txt")), "id:b2\r\n\xC0\xEE\r\n\r\r\nid:a1\r\n\xD5\xC5 \xFF\r\n\r\r\n");

    FWindow->sle_row->setText("2");
    FWindow->sle_column->setText("2");
    FWindow->sle_insertcont->setText("#");
    Click(Tab->cb_analyse);
    FDialogs.Choose(PathIn("saved.txt"));
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(PathIn("saved.txt")), "id:a1\r\n\xD5#\xC5 \xFF\r\n---\r\nid:b2\r\n\xC0\xEE\r\n");
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(WorkspaceTab, AReadOnlyFileIsReplacedOnlyWhenTheUserSaysSo) {
    const QString path = WriteFile("records.txt", "old");
    ASSERT_EQ(::chmod(Bytes(path).c_str(), 0444), 0);
    SetText("new");
    FQuestions.Answers = {false, true};
    FDialogs.Choose(path);
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(path), "old");
    FDialogs.Choose(path);
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(FQuestions.Questions, QStringList(2, QStringLiteral("文件是只读的，是否仍然保存？")));
    struct stat st {};
    ASSERT_EQ(::stat(Bytes(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// ---- Extraction -------------------------------------------------------------------------------

TEST_F(WorkspaceTab, ChoosersFillTheExtractionSettings) {
    FDialogs.Choose(PathIn("list.lst"));
    Click(FWindow->SpeedButton3);
    EXPECT_EQ(FWindow->sle_mailist->text(), PathIn("list.lst"));
    FDialogs.Choose(PathIn("result"));
    Click(FWindow->SpeedButton4);
    EXPECT_EQ(FWindow->sle_infofile->text(), PathIn("result"));
    FDialogs.Cancel();
    Click(FWindow->SpeedButton3);
    FDialogs.Cancel();
    Click(FWindow->SpeedButton4);
    EXPECT_EQ(FWindow->sle_mailist->text(), PathIn("list.lst"));
    EXPECT_EQ(FWindow->sle_infofile->text(), PathIn("result"));
    EXPECT_EQ(FDialogs.Filters, (QStringList{"邮件地址列表文件(*.lst;*.txt) (*.lst *.txt)",
                                             "信息提取结果文件(*.txt) (*.txt)",
                                             "邮件地址列表文件(*.lst;*.txt) (*.lst *.txt)",
                                             "信息提取结果文件(*.txt) (*.txt)"}));
}

TEST_F(WorkspaceTab, PickRefusesMissingInputsInItsOrderAndWritesNothing) {
    const QString list = WriteFile("list.lst", "a100\r\n");
    struct TCase {
        const char* Text;
        QString MailList;
        const char* Result;
        const char* Message;
    };
    const TCase cases[] = {
        {"", PathIn("none.lst"), "", kPickNoWorkspace},
        {"", list, "out", kPickNoWorkspace},
        {"id:a100", PathIn("none.lst"), "   ", kPickNoMailList},
        {"id:a100", QString(), "out", kPickNoMailList},
        {"id:a100", list, "   ", kPickNoResultFile},
    };
    for (const TCase& c : cases) {
        FDialogs.Messages.clear();
        SetText(QString::fromUtf8(c.Text));
        FWindow->sle_mailist->setText(c.MailList);
        FWindow->sle_infofile->setText(QString::fromUtf8(c.Result));
        Click(Tab->cb_pick);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.Message)}) << c.Text << " " << c.Result;
        EXPECT_TRUE(Tab->cb_pick->isEnabled());
        EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QString());
    }
    EXPECT_FALSE(QFile::exists(PathIn("out.txt")));
}

TEST_F(WorkspaceTab, PickWritesTheRecordsInMailListOrder) {
    SetText("Ann\nid:a100\n---\nBob\nID:B200");
    FWindow->sle_mailist->setText(WriteFile("list.lst", "b200\r\nnobody\r\na100\r\n"));
    FWindow->sle_infofile->setText(PathIn("result"));
    FWindow->sle_mailabel->setText("id:");
    Click(Tab->cb_pick);
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(ReadBytes(PathIn("result.txt")),
              "Bob\r\nID:B200\r\n\r\r\nAnn\r\nid:a100\r\n\r\r\n");
    EXPECT_EQ(FWindow->sle_infofile->text(), PathIn("result"));
    EXPECT_TRUE(Tab->cb_pick->isEnabled());
    EXPECT_EQ(Tab->Text(), "Ann\r\nid:a100\r\n---\r\nBob\r\nID:B200");
    EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QStringLiteral("数据提取完成：2 条记录"));
}

TEST_F(WorkspaceTab, PickThatCannotWriteItsResultSaysSoAndEnablesTheButton) {
    SetText("id:a100");
    FWindow->sle_mailist->setText(WriteFile("list.lst", "a100\r\n"));
    const QString result = PathIn("no/such/folder/result.txt");
    FWindow->sle_infofile->setText(result);
    FWindow->sle_mailabel->setText("id:");
    Click(Tab->cb_pick);
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith("Cannot create file " + result + "\n")) << Bytes(Messages()[0]);
    EXPECT_TRUE(Tab->cb_pick->isEnabled());
    EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QString());
}

// ---- Group insertion --------------------------------------------------------------------------

TEST_F(WorkspaceTab, InsertionRefusesABadNumberNamingItAndChangesNothing) {
    const QString text = QStringLiteral("a\nb\nc\n---\nd\ne");
    struct TCase {
        const char* Row;
        const char* Column;
        const char* Message;
    };
    const TCase cases[] = {
        {"two", "1", "'two' is not a valid integer value"},
        {"two", "x", "'two' is not a valid integer value"},
        {"1", "", "'' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        FDialogs.Messages.clear();
        SetText(text);
        FWindow->sle_row->setText(c.Row);
        FWindow->sle_column->setText(c.Column);
        FWindow->sle_insertcont->setText("X");
        Click(Tab->cb_analyse);
        EXPECT_EQ(Messages(), QStringList{c.Message}) << c.Row << " " << c.Column;
        EXPECT_EQ(PlainText(), text);
        EXPECT_TRUE(Tab->cb_analyse->isEnabled());
        EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QString());
    }
}

TEST_F(WorkspaceTab, InsertionChangesOneLineOfEachGroupAndKeepsTheView) {
    // Groups of five lines below a rule; 400 groups are far more than the editor shows.
    QString text;
    for (int g = 0; g < 400; ++g) {
        text += QStringLiteral("-----\n");
        for (int l = 0; l < 5; ++l) text += QStringLiteral("客户%1 line %2\n").arg(g).arg(l);
    }
    SetText(text);
    QApplication::processEvents();
    QScrollBar* bar = Editor->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    const int view = bar->value();
    const int top = TopLine();
    ASSERT_GT(top, 0);

    FWindow->sle_row->setText("2");
    FWindow->sle_column->setText("4");
    FWindow->sle_insertcont->setText("#");
    Click(Tab->cb_analyse);
    QApplication::processEvents();

    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(bar->value(), view);
    EXPECT_EQ(TopLine(), top);
    // Column 4 counts bytes: "客" is the first three of them, so '#' goes behind it.
    EXPECT_EQ(Tab->EditorLine(2), QStringLiteral("客#户0 line 1"));
    EXPECT_EQ(Tab->EditorLine(1), QStringLiteral("客户0 line 0"));
    EXPECT_EQ(Tab->EditorLine(6 * 399 + 2), QStringLiteral("客#户399 line 1"));
    EXPECT_EQ(Editor->LineCount(), 6 * 400 + 1);
    EXPECT_EQ(FWindow->StatusBar1->PanelText(2), QStringLiteral("数据插入完成：400 组"));
    // One step takes the whole insertion back.
    Editor->Undo();
    EXPECT_EQ(PlainText(), text);
}

TEST_F(WorkspaceTab, ColumnsCountBytesOfTheSystemCodePageAndSavingKeepsThem) {
    CodePage::Set("GBK");
    // "客户" is four bytes in GBK, six in UTF-8.
    const std::string customer = "\xBF\xCD\xBB\xA7";
    Open(customer + "ab\r\n" + customer + "cd\r\n---\r\n");
    EXPECT_EQ(Tab->EditorLine(0), QStringLiteral("客户ab"));
    FWindow->sle_row->setText("1");
    FWindow->sle_column->setText("5");
    FWindow->sle_insertcont->setText(QStringLiteral("＃"));
    Click(Tab->cb_analyse);
    EXPECT_EQ(Tab->EditorLine(0), QStringLiteral("客户＃ab"));

    FDialogs.Choose(PathIn("gbk.txt"));
    Click(Tab->cb_save);
    EXPECT_EQ(ReadBytes(PathIn("gbk.txt")), customer + "\xA3\xA3" "ab\r\n" + customer + "cd\r\n---\r\n");
    EXPECT_TRUE(Messages().isEmpty());
}

} // namespace
