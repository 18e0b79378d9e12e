#include "core/TextSearch.h"

#include "core/WorkspaceCommands.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr TFindOptions kPlain{false, false};
constexpr TFindOptions kCase{true, false};
constexpr TFindOptions kWord{false, true};

// The replace-all loop exactly as the editor would run it by hand: find, splice, and search on
// from the end of the inserted text in the text as it now stands.
std::string SpliceAll(std::string text, const std::string& search, const std::string& with,
                      TFindOptions o) {
    auto at = FindNextMatch(text, search, o, 0);
    while (at) {
        text.replace(*at, search.size(), with);
        at = FindNextMatch(text, search, o, *at + with.size());
    }
    return text;
}

// A plain reference find for UTF-8 text, straight from the rules.
std::optional<size_t> RefFind(const std::string& text, const std::string& search, TFindOptions o,
                              size_t start) {
    auto fold = [&](char c) { return !o.MatchCase && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    auto continuation = [&](size_t p) { return p < text.size() && (text[p] & 0xC0) == 0x80; };
    auto boundary = [&](size_t p) { // byte p is a neighbour of a match
        if (p >= text.size()) return true;
        const char c = text[p];
        return static_cast<unsigned char>(c) < 0x80 && !isalnum(static_cast<unsigned char>(c)) && c != '_';
    };
    if (search.empty()) return std::nullopt;
    for (size_t p = start; p + search.size() <= text.size(); ++p) {
        if (continuation(p) || continuation(p + search.size())) continue;
        bool same = true;
        for (size_t k = 0; k < search.size() && same; ++k) same = fold(text[p + k]) == fold(search[k]);
        if (!same) continue;
        if (o.WholeWord && ((p > 0 && !boundary(p - 1)) || !boundary(p + search.size()))) continue;
        return p;
    }
    return std::nullopt;
}

} // namespace

TEST(FindNext, WalksTheMatchesFromTheTopAndStopsAfterTheLast) {
    const std::string text = "ab ab ab";
    size_t selStart = 8, selLength = 0; // caret at the end, nothing selected
    std::vector<size_t> found;
    for (int click = 0; click < 4; ++click) {
        const auto at = FindNextMatch(text, "ab", kPlain, SearchStart(selStart, selLength));
        if (!at) break;
        found.push_back(*at);
        selStart = *at;
        selLength = 2;
    }
    EXPECT_EQ(found, (std::vector<size_t>{0, 3, 6}));
    EXPECT_EQ(selStart, 6u); // the fourth click left the selection as it was
}

TEST(FindNext, OptionsTable) {
    struct Case {
        std::string text, search;
        TFindOptions options;
        size_t start;
        std::optional<size_t> at;
    } cases[] = {
        {"Tel tel", "tel", kPlain, 0, 0},
        {"Tel tel", "tel", kCase, 0, 4},
        {"TEL", "tel", kCase, 0, std::nullopt},
        {"concat cat", "cat", kWord, 0, 7},
        {"cat_ cat1 _cat", "cat", kWord, 0, std::nullopt},
        {"(cat),", "cat", kWord, 0, 1},
        {"cat", "cat", kWord, 0, 0},
        {"a-b", "-", kWord, 0, std::nullopt},
        {"a - b", "-", kWord, 0, 2},
        // A Chinese character next to a match is not a word boundary.
        {"\xe4\xbd\xa0" "cat \xe5\xa5\xbd", "cat", kWord, 0, std::nullopt},
        {"\xe4\xbd\xa0" "cat", "cat", kPlain, 0, 3},
        // A start inside a character moves on to the next one.
        {"\xe4\xbd\xa0\xe4\xbd\xa0", "\xe4\xbd\xa0", kPlain, 1, 3},
        {"abc", "", kPlain, 0, std::nullopt},
        {"abc", "c", kPlain, 3, std::nullopt},
        {"abc", "c", kPlain, 99, std::nullopt},
        // A start right after a letter: that letter is the match's neighbour.
        {"xab ab", "ab", kWord, 1, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindNextMatch(c.text, c.search, c.options, c.start), c.at) << c.text << " / " << c.search;
}

TEST(FindNext, GbkTrailBytesNeverMatchAsciiSearches) {
    CodePage::Set("GBK");
    // 0x81 0x41 is one double-byte character whose second byte equals 'A'.
    const std::string text = "\x81" "A" "A a";
    EXPECT_EQ(FindNextMatch(text, "A", kCase, 0), 2u);
    EXPECT_EQ(FindNextMatch(text, "a", kPlain, 0), 2u);
    EXPECT_EQ(FindNextMatch(text, "a", kWord, 0), 4u); // the 'A' at 2 touches the Chinese character
    EXPECT_EQ(FindNextMatch(text, "\x81" "a", kPlain, 0), std::nullopt); // another character entirely
    EXPECT_EQ(FindNextMatch(text, "\x81" "A", kCase, 0), 0u);
    EXPECT_EQ(ReplaceAllMatches(text, "a", "b", kPlain).Text, "\x81" "Ab b");
    CodePage::Set("");
}

TEST(ReplaceAll, Table) {
    struct Case {
        std::string text, search, with;
        TFindOptions options;
        std::string result;
        int count;
    } cases[] = {
        {"a-a", "a", "aa", kPlain, "aa-aa", 2},
        {"Tel tel TEL", "tel", "x", kPlain, "x x x", 3},
        {"Tel tel TEL", "tel", "x", kCase, "Tel x TEL", 1},
        {"aaa", "aa", "a", kPlain, "aa", 1},
        {"abc", "", "x", kPlain, "abc", 0},
        {"a b", "a", "", kPlain, " b", 1},
        {"cat concat cat", "cat", "dog", kWord, "dog concat dog", 2},
        // The search goes on in the changed text: the second '-' now follows the inserted 'x'.
        {"--", "-", "x", kWord, "x-", 1},
        {"- -", "-", "x", kWord, "x x", 2},
    };
    for (const auto& c : cases) {
        const TReplaceAllResult r = ReplaceAllMatches(c.text, c.search, c.with, c.options);
        EXPECT_EQ(r.Text, c.result) << c.text << " / " << c.search;
        EXPECT_EQ(r.Count, c.count) << c.text << " / " << c.search;
        EXPECT_EQ(SpliceAll(c.text, c.search, c.with, c.options), c.result) << c.text;
    }
}

TEST(ReplaceAll, LineByLineChangesOnlyLinesWithMatches) {
    TWorkspaceLines lines("tel 1\r\nnone\r\nTEL 2 tel\r\n");
    EXPECT_EQ(ReplaceAllMatches(lines, "tel", "phone", kPlain), 3);
    EXPECT_EQ(lines.ChangedLines(), (std::vector<int>{0, 2}));
    EXPECT_EQ(lines.Text(), "phone 1\r\nnone\r\nphone 2 phone\r\n");
}

TEST(FindAndReplace, AgreeWithPlainReferencesOnRandomText) {
    std::mt19937 rng(77);
    const std::vector<std::string> pieces = {"a", "A", "b", "ab", " ", "_", "-", "1",
                                             "\xe4\xbd\xa0", "\r\n", "aB"};
    const std::vector<std::string> searches = {"a", "ab", "AB", "-", "a a", "\xe4\xbd\xa0", "b-", "_a"};
    const std::vector<std::string> withs = {"", "a", "x", "aa", "-", "\xe4\xbd\xa0", "_"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (size_t k = pick(25); k > 0; --k) text += pieces[pick(pieces.size())];
        const std::string& search = searches[pick(searches.size())];
        const std::string& with = withs[pick(withs.size())];
        const TFindOptions o{pick(2) == 1, pick(2) == 1};
        const size_t start = pick(text.size() + 2);

        ASSERT_EQ(FindNextMatch(text, search, o, start), RefFind(text, search, o, start))
            << text << " / " << search << " from " << start;
        // The editor's UTF-8, searched whatever the code page.
        CodePage::Set("GBK");
        const auto utf8 = FindNextMatch(text, search, o, start, TTextBytes::Utf8);
        CodePage::Set("");
        ASSERT_EQ(utf8, RefFind(text, search, o, start)) << text << " / " << search << " from " << start;
        const TReplaceAllResult whole = ReplaceAllMatches(text, search, with, o);
        ASSERT_EQ(whole.Text, SpliceAll(text, search, with, o)) << text << " / " << search;
        TWorkspaceLines lines(text);
        const int count = ReplaceAllMatches(lines, search, with, o);
        ASSERT_EQ(count, whole.Count) << text;
        ASSERT_EQ(lines.Text(), TWorkspaceLines(whole.Text).Text()) << text;
    }
}

// Bytes that form no UTF-8 character each stand alone: a match may begin at one that is no
// continuation of a character, never inside a character.
TEST(FindNext, Utf8BytesThatAreNoCharacter) {
    struct Case {
        std::string text, search;
        TFindOptions options;
        std::optional<size_t> at;
    } cases[] = {
        {"\xE4\xB8" "ab", "ab", kPlain, 2},
        {"\xE4\xB8" "ab", "ab", kWord, std::nullopt},
        {"\xE4\xBD\xA0" "a", "\xBD\xA0" "a", kPlain, std::nullopt},
        {"\xBD\xA0" "a", "\xBD\xA0" "a", kPlain, 0},
        {"x\xFF" "AB ab", "ab", kWord, 5},
        {"x\xFF" "AB ab", "ab", kPlain, 2},
    };
    for (const auto& c : cases) {
        for (const char* codePage : {"UTF-8", "GBK"}) {
            CodePage::Set(codePage);
            EXPECT_EQ(FindNextMatch(c.text, c.search, c.options, 0, TTextBytes::Utf8), c.at) << c.text << " " << codePage;
        }
        CodePage::Set("");
    }
}
