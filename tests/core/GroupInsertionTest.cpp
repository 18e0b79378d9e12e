/*
 * Checks the insertion of text at a given row and column of the groups of lines between
 * separators. RunInsertion turns the row and column texts into numbers, InsertIntoGroups picks the
 * target lines and InsertIntoLine places the text in one line. The tests build a model, run one of
 * these and compare the model's list of changed lines, and where it matters the line contents,
 * with the original. Rows and columns count from 1, lines from 0, and a column counts bytes.
 */
#include "core/GroupInsertion.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Lines named by their index ("mail 0", "mail 1", ...) with separators where asked.
std::vector<std::string> Groups(int count, const std::vector<int>& separators, const char* separator) {
    // The index in a line's text runs on across separators, so the expected text of a changed line
    // can be read straight from its position.
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const bool sep = std::find(separators.begin(), separators.end(), i) != separators.end();
        lines.push_back(sep ? std::string(separator) : "mail " + std::to_string(i));
    }
    return lines;
}

TWorkspaceLines Model(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return TWorkspaceLines(text);
}

// The lines that differ from the original, as the model reports them, after checking that the
// line count did not change.
std::vector<int> Changed(const TWorkspaceLines& model, const std::vector<std::string>& before) {
    // Text is inserted within lines and must not add or remove any, or the indices returned here
    // would no longer fit the original.
    EXPECT_EQ(model.Count(), static_cast<int>(before.size()));
    return model.ChangedLines();
}

} // namespace

TEST(GroupInsertion, InsertsAtTheRowOfEachGroupWithItsSkippedGroups) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int row, column;
        std::vector<int> changed;
    } cases[] = {
        {"five-line groups, empty separators", Groups(17, {5, 11}, ""), 2, 3, {1, 7, 13}},
        {"three-line groups, row 1 passes over lines 4-6", Groups(15, {3, 7, 11}, "---"), 1, 1, {0, 8, 12}},
        {"row 3 passes over the group after a changed line", Groups(19, {3, 7, 11, 15}, "---"), 3, 1,
         {2, 10, 18}},
        {"a title above a rule", {"Title", "=====", "a", "b", "", "c", "d"}, 1, 1, {2, 5}},
        {"two lines", {"a", "b"}, 1, 1, {}},
        // Lines are read as they stand after earlier insertions: the empty line 4 is no longer a
        // separator once the first group's row 5 has been written into it.
        {"reads see earlier insertions",
         {"a", "b", "c", "d", "", "e", "f", "g", "h", "---", "i", "j", "k", "l", "m", "n"}, 5, 1, {4, 14}},
        {"targets past the end", Groups(15, {3, 7, 11}, "---"), INT_MAX, 1, {}},
        {"row 0", Groups(15, {3, 7, 11}, "---"), 0, 1, {}},
        {"row -1", Groups(15, {3, 7, 11}, "---"), -1, 1, {}},
    };
    for (const auto& c : cases) {
        TWorkspaceLines model = Model(c.lines);
        InsertIntoGroups(model, c.row, c.column, "#");
        EXPECT_EQ(Changed(model, c.lines), c.changed) << c.what;
        for (int i : model.ChangedLines()) {
            const std::string& old = c.lines[static_cast<size_t>(i)];
            // The expected offset is worked out here on its own: column 3 gives offset 2, a column
            // below 1 gives 0 and one past the end gives the line's length.
            const size_t at = std::min(static_cast<size_t>(std::max(c.column, 1) - 1), old.size());
            EXPECT_EQ(model.Line(i), old.substr(0, at) + "#" + old.substr(at)) << c.what;
        }
    }
}

TEST(GroupInsertion, ThirdByteExample) {
    TWorkspaceLines model = Model(Groups(17, {5, 11}, ""));
    InsertIntoGroups(model, 2, 3, "#");
    EXPECT_EQ(model.Line(1), "ma#il 1");
    EXPECT_EQ(model.Line(7), "ma#il 7");
    EXPECT_EQ(model.Line(13), "ma#il 13");
}

TEST(GroupInsertion, ColumnIsClampedToTheLine) {
    // In a line of three bytes, column 4 already means the end, and larger columns stay there. The
    // lower bound has to be applied before 1 is taken off, since INT_MIN - 1 would overflow.
    struct Case {
        int column;
        const char* result;
    } cases[] = {{INT_MIN, "Xabc"}, {-1, "Xabc"}, {0, "Xabc"}, {1, "Xabc"}, {2, "aXbc"},
                 {3, "abXc"},       {4, "abcX"}, {10, "abcX"}, {INT_MAX, "abcX"}};
    for (const auto& c : cases) {
        TWorkspaceLines model("abc");
        InsertIntoLine(model, 0, c.column, "X");
        EXPECT_EQ(model.Line(0), c.result) << c.column;
    }
}

TEST(GroupInsertion, EmptyContentOrAnOutsideLineChangesNothing) {
    TWorkspaceLines model = Model(Groups(17, {5, 11}, ""));
    InsertIntoGroups(model, 2, 3, "");
    InsertIntoLine(model, -1, 1, "X");
    // The model has 17 lines, so index 17 is the first one outside.
    InsertIntoLine(model, 17, 1, "X");
    InsertIntoLine(model, LLONG_MAX, 1, "X");
    EXPECT_TRUE(model.ChangedLines().empty());
}

TEST(GroupInsertion, ColumnInsideACharacterMovesToItsStart) {
    // Columns 2 and 3 lie inside the first three-byte character and move back to offset 0, while
    // column 6 is the last byte of the second and moves to offset 3. The "\x81" literals are split
    // because an "A" written directly after would be read as another hex digit.
    struct Case {
        const char* codePage;
        std::string line;
        int column;
        std::string result;
    } cases[] = {
        // UTF-8: two characters of three bytes each.
        {"UTF-8", "\xe4\xbd\xa0\xe5\xa5\xbd", 2, "#\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"UTF-8", "\xe4\xbd\xa0\xe5\xa5\xbd", 3, "#\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"UTF-8", "\xe4\xbd\xa0\xe5\xa5\xbd", 6, "\xe4\xbd\xa0#\xe5\xa5\xbd"},
        // GBK: a trail byte may look like an ASCII letter; 'A' here is the second byte.
        {"GBK", "\x81" "A" "A", 2, "#\x81" "AA"},
        {"GBK", "\x81" "A" "A", 3, "\x81" "A#A"},
        {"GBK", "\xc4\xe3\xba\xc3", 4, "\xc4\xe3#\xba\xc3"},
    };
    for (const auto& c : cases) {
        // The code page decides where characters begin, so it is set before the model is built and
        // the text inserted.
        CodePage::Set(c.codePage);
        TWorkspaceLines model(c.line);
        InsertIntoLine(model, 0, c.column, "#");
        EXPECT_EQ(model.Line(0), c.result) << c.codePage << " column " << c.column;
    }
    // Later tests share the code page, so it does not stay on GBK.
    CodePage::Set("");
}

TEST(GroupInsertion, BadNumberIsReportedBeforeAnyLineChanges) {
    // When both texts are bad the message names the row, which shows that the row is read first.
    // An empty text and a number with a decimal point are refused as well.
    struct Case {
        const char* row;
        const char* column;
        const char* message;
    } cases[] = {
        {"two", "1", "'two' is not a valid integer value"},
        {"x", "y", "'x' is not a valid integer value"},
        {"2", "", "'' is not a valid integer value"},
        {"", "3", "'' is not a valid integer value"},
        {"1", "3.0", "'3.0' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TWorkspaceLines model = Model(Groups(17, {5, 11}, ""));
        try {
            RunInsertion(model, c.row, c.column, "#");
            ADD_FAILURE() << "no error for " << c.row << "/" << c.column;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        // Both numbers must be converted before the first insertion; otherwise a good row with a
        // bad column could leave the text half changed.
        EXPECT_TRUE(model.ChangedLines().empty());
    }
}

TEST(GroupInsertion, RunInsertionTakesSignsAndLeadingBlanks) {
    TWorkspaceLines model = Model(Groups(17, {5, 11}, ""));
    // The texts must read as 2 and 3, giving the same lines as the plain numbers do.
    RunInsertion(model, " +2", "  3", "#");
    EXPECT_EQ(model.ChangedLines(), (std::vector<int>{1, 7, 13}));
    EXPECT_EQ(model.Line(7), "ma#il 7");
}
