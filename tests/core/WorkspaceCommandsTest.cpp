/*
 * Checks the small rules behind the workspace's file, menu and find commands, without any window.
 * The path made by WithTxtExtension goes on to AskBeforeReplacing, which needs to know whether the
 * extension was added. The counts from CountLineBreaks go on to TextFileForm, which picks the line
 * break for new lines, and counts of several parts can be added up first.
 */
#include "core/WorkspaceCommands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

// The bytes ".txt" count wherever they stand in the path, even in a folder name, and in lower case
// only: "/d.txt/a" stays as it is, while "a.TXT" becomes "a.TXT.txt".
TEST(TxtRule, AppendsOnlyWhenTheFourBytesAreMissing) {
    struct Case {
        const char* chosen;
        const char* path;
        bool appended;
    } cases[] = {
        {"notes", "notes.txt", true},         {"list", "list.txt", true},
        {"a.TXT", "a.TXT.txt", true},         {"x.txt.old", "x.txt.old", false},
        {"a.txt.bak", "a.txt.bak", false},    {"/d/a.txt", "/d/a.txt", false},
        {"/d.txt/a", "/d.txt/a", false},      {"a.tx", "a.tx.txt", true},
    };
    for (const auto& c : cases) {
        const TTxtPath p = WithTxtExtension(c.chosen);
        EXPECT_EQ(p.Path, c.path);
        EXPECT_EQ(p.Appended, c.appended) << c.chosen;
    }
}

TEST(TxtRule, AsksAgainOnlyWhenTheAppendedNameExists) {
    QTemporaryDir dir;
    const std::string base = dir.filePath("notes").toStdString();
    // Both names exist on disk, so the answers below differ only by whether the extension was
    // appended.
    std::ofstream(base + ".txt") << "old";
    std::ofstream(base) << "old";
    EXPECT_TRUE(AskBeforeReplacing(WithTxtExtension(base)));
    EXPECT_FALSE(AskBeforeReplacing(WithTxtExtension(base + ".txt"))); // the dialog asked already
    EXPECT_FALSE(AskBeforeReplacing(WithTxtExtension(dir.filePath("new").toStdString())));
    EXPECT_STREQ(kReplaceQuestion, "%1 已存在。\n要替换它吗?");
}

TEST(ContextMenu, EnablingFollowsSelectionAndLines) {
    struct Case {
        bool selection, lines;
        TMenuDealEnabling enabled;
    } cases[] = {
        // Clear, Cut, Copy, Paste, Delete, All
        {false, false, {false, false, false, true, false, false}},
        {false, true, {true, false, false, true, false, true}},
        {true, true, {true, true, true, true, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuDealEnabling(c.selection, c.lines), c.enabled) << c.selection << c.lines;
}

TEST(FindStart, EndOfSelectionOrTheTop) {
    // With a selection the search starts at its end, 5 + 3 = 8. Without one it starts at 0, even
    // though the caret is at 5.
    EXPECT_EQ(SearchStart(5, 0), 0u);
    EXPECT_EQ(SearchStart(5, 3), 8u);
    EXPECT_EQ(SearchStart(0, 2), 2u);
}

TEST(FileForm, ANewLineTakesTheBreakTheFileUsesMost) {
    // On a tie CR LF wins, then LF, then CR: "a\rb\nc\n\r" has two CR and two LF and gives "\n".
    struct Case {
        const char* bytes;
        const char* lineBreak;
    } cases[] = {
        {"", "\r\n"},
        {"one line", "\r\n"},
        {"a\nb\nc\r\n", "\n"},
        {"a\r\nb\r\nc\n", "\r\n"},
        {"a\r\nb\n", "\r\n"}, // a tie
        {"a\rb\rc\n", "\r"},
        {"a\rb\nc\n\r", "\n"},
        {"\r\r\n\n", "\r\n"},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.bytes;
        // Counted whole, and in parts cut after every break (never inside a CR LF).
        TLineBreakCounts parts;
        size_t from = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A CR with an LF behind it is no place to cut: the two halves would be counted as one
            // CR and one LF instead of one CR LF.
            const bool cut = bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
            if (!cut) continue;
            parts += CountLineBreaks(std::string_view(bytes).substr(from, i + 1 - from));
            from = i + 1;
        }
        // The rest after the last break, which may be empty; from is then the size, which substr
        // still accepts.
        parts += CountLineBreaks(std::string_view(bytes).substr(from));
        const TLineBreakCounts whole = CountLineBreaks(bytes);
        EXPECT_EQ(TextFileForm("", whole).LineBreak, c.lineBreak) << c.bytes;
        EXPECT_EQ(TextFileForm("", parts).LineBreak, c.lineBreak) << c.bytes;
        EXPECT_EQ(whole.Lf + whole.Cr + whole.CrLf, parts.Lf + parts.Cr + parts.CrLf) << c.bytes;
    }
}
