/*
 * Checks the model that cuts a text into lines, lets single lines be replaced and joins them again
 * with CR LF, and the search for separator lines that works on it. The model either keeps the text
 * itself or borrows bytes kept by the caller. Several tests compare data pointers or move the
 * model, because its lines point into those bytes and must stay valid when it changes place.
 */
#include "core/WorkspaceLines.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> All(const TWorkspaceLines& lines) {
    std::vector<std::string> out;
    for (int i = 0; i < lines.Count(); ++i) out.emplace_back(lines.Line(i));
    return out;
}

// Every line gets a break, the last one too; that adds no empty line at the end, so Count() equals
// the number of arguments.
TWorkspaceLines Make(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* l : lines) text.append(l).append("\r\n");
    return TWorkspaceLines(text);
}

} // namespace

TEST(WorkspaceLines, CutsAtEveryBreakAndNotAfterTheLast) {
    using V = std::vector<std::string>;
    // A break ends a line rather than starting one, so "a\r\n" is one line and "" is none. In
    // "a\r\r\nb" the first CR ends "a" and the CR LF after it ends an empty line.
    struct Case {
        std::string text;
        V lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\n", {"a", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n\nx", {"", "", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(All(TWorkspaceLines(c.text)), c.lines) << c.text;
}

TEST(WorkspaceLines, TextEndsLinesWithCrLfAndKeepsWhetherTheLastHadABreak) {
    EXPECT_EQ(TWorkspaceLines("a\nb").Text(), "a\r\nb");
    EXPECT_EQ(TWorkspaceLines("a\rb\n").Text(), "a\r\nb\r\n");
    EXPECT_EQ(TWorkspaceLines("\n").Text(), "\r\n");
    EXPECT_EQ(TWorkspaceLines("").Text(), "");
}

TEST(WorkspaceLines, ReplaceRecordsEachChangedLineOnceAndIgnoresOutsideIndexes) {
    TWorkspaceLines lines("a\nb\nc\n");
    lines.Replace(2, "C");
    lines.Replace(0, "A");
    lines.Replace(2, "CC");
    lines.Replace(-1, "x");
    lines.Replace(3, "x");
    EXPECT_EQ(All(lines), (std::vector<std::string>{"A", "b", "CC"}));
    EXPECT_EQ(lines.ChangedLines(), (std::vector<int>{0, 2}));
    EXPECT_EQ(lines.Text(), "A\r\nb\r\nCC\r\n");
    EXPECT_THROW((void)lines.Line(3), EListError);
}

TEST(WorkspaceLines, ModelSurvivesBeingMoved) {
    // Short texts live inside the string object itself; the lines must not point into it.
    TWorkspaceLines a("x\ny");
    a.Replace(1, "z");
    TWorkspaceLines b = std::move(a);
    EXPECT_EQ(All(b), (std::vector<std::string>{"x", "z"}));
}

TEST(SeparatorSearch, FindsTheNearestSeparatorOnEitherSide) {
    // 0 'Ann', 1 'a---b', 2 'x', 3 ' \t ', 4 '--', 5 '= = =', 6 '===', 7 'y'
    const TWorkspaceLines lines = Make({"Ann", "a---b", "x", " \t ", "--", "= = =", "===", "y"});
    // Separators here are 1, 3 and 6: three dashes or equal signs in a row, even within other
    // text, or nothing but white space. '--' and '= = =' do not count. The line asked about is
    // itself left out, so from 3 the answers are 1 and 6. Finding none gives -1 before and the
    // line count, 8, after.
    struct Case {
        int i, prev, next;
    } cases[] = {
        {0, -1, 1}, {1, -1, 3}, {2, 1, 3}, {3, 1, 6}, {4, 3, 6},
        {6, 3, 8},  {7, 6, 8},  {-1, -1, 1}, {8, 6, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrevSeparatorLine(lines, c.i), c.prev) << c.i;
        EXPECT_EQ(NextSeparatorLine(lines, c.i), c.next) << c.i;
    }
    EXPECT_EQ(NextSeparatorLine(Make({"a", "b"}), 0), 2);
    EXPECT_EQ(PrevSeparatorLine(TWorkspaceLines(""), 0), -1);
    EXPECT_EQ(NextSeparatorLine(TWorkspaceLines(""), 0), 0);
}

// Lines over bytes kept elsewhere are the same lines, copies and moves included (a short text
// that a string keeps inside itself moves with it), and nothing of them is copied.
TEST(WorkspaceLines, BorrowedBytesAndCopiesGiveTheSameLines) {
    const std::string text = "ab\r\ncd\ne";
    TWorkspaceLines borrowed = TWorkspaceLines::Borrow(text);
    // The same address shows that nothing was copied, so text has to outlive borrowed.
    EXPECT_EQ(borrowed.Line(0).data(), text.data());
    borrowed.Replace(1, "X");
    EXPECT_EQ(borrowed.Text(), "ab\r\nX\r\ne");
    EXPECT_EQ(text, "ab\r\ncd\ne");

    TWorkspaceLines owned("s\nt");
    const TWorkspaceLines copy(owned);
    TWorkspaceLines moved(std::move(owned));
    TWorkspaceLines assigned;
    assigned = copy;
    // The casts give all three pointers one type, without which the list would not compile.
    for (const TWorkspaceLines* lines : {&copy, static_cast<const TWorkspaceLines*>(&moved), static_cast<const TWorkspaceLines*>(&assigned)}) {
        ASSERT_EQ(lines->Count(), 2);
        EXPECT_EQ(lines->Line(0), "s");
        EXPECT_EQ(lines->Line(1), "t");
    }
    // The copy must have bytes of its own and not point into those of the model it was copied
    // from.
    EXPECT_NE(copy.Line(0).data(), moved.Line(0).data());
}
