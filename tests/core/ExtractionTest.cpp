/*
 * Checks the search for records in a text and the command that writes them to a file. A label and
 * an entry are joined into a normalised key, the first line that begins or ends with the key is
 * found by a plain scan or by an index, and the lines between the nearest separators are copied
 * out. Tables pin the exact bytes, while random texts compare the scan and the index with each
 * other and, in one test, with a reference written here. The command tests run PreparePick first
 * and hand its job to RunPick. The GBK tests switch the shared code page and set it back at their
 * end.
 */
#include "core/Extraction.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <random>

namespace {

// Each line is closed with CR LF, the last one too, so the model is built from the same line list
// that the reference scan walks.
TWorkspaceLines Workspace(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return TWorkspaceLines(text);
}

TStringList List(const std::vector<std::string>& entries) {
    TStringList list;
    for (const auto& e : entries) list.Add(e);
    return list;
}

// ---- The plain reference scan, written straight from the rules and sharing no code ----

std::string RefNormal(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.erase(0, 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
    // Folding goes byte by byte and touches only ASCII letters. A double-byte trail that looks
    // like a letter would be folded as well, so this reference does not hold under GBK; the GBK
    // tests compare with FindKeyLine instead.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Three dashes or equals signs anywhere in the line are enough, so "--- end" separates as well as
// "---". A line of nothing but blanks and control characters also counts, while "--" does not.
bool RefSeparator(const std::string& line) {
    return line.find("---") != std::string::npos || line.find("===") != std::string::npos ||
           RefNormal(line).empty();
}

// Works entry by entry, so the output follows the order of the entries and not of the text, and an
// entry given twice copies its record twice.
std::string RefExtract(const std::vector<std::string>& lines, const std::vector<std::string>& entries,
                       const std::string& label) {
    std::string out;
    const int n = static_cast<int>(lines.size());
    for (const auto& entry : entries) {
        // Label and entry are joined before trimming, so blanks at the seam stay part of the key
        // and only the outer ones go.
        const std::string key = RefNormal(label + entry);
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i) {
            const std::string t = RefNormal(lines[static_cast<size_t>(i)]);
            if (t.size() >= key.size() &&
                (t.compare(0, key.size(), key) == 0 || t.compare(t.size() - key.size(), key.size(), key) == 0))
                found = i;
        }
        if (found < 0) continue;
        // Both walks start beside the found line, so a found line that is itself a separator does
        // not cut off its own record.
        int s = found - 1;
        while (s >= 0 && !RefSeparator(lines[static_cast<size_t>(s)])) --s;
        int e = found + 1;
        while (e < n && !RefSeparator(lines[static_cast<size_t>(e)])) ++e;
        // Here s is a separator or -1 and e is a separator or n, so both ends are left out and a
        // record at the edge of the text needs no special case.
        for (int j = s + 1; j < e; ++j) out += lines[static_cast<size_t>(j)] + "\r\n";
        out += "\r\r\n";
    }
    return out;
}

std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(Extraction, KeyMatchesTrimmedLinesThatBeginOrEndWithIt) {
    const std::string key = ExtractionKey("id:", "a100");
    EXPECT_EQ(key, "id:a100");
    // A blank inside the line counts, so "id: a100" does not match "id:a100". The key must touch
    // one end of the trimmed line: text before it or after it is allowed, but not both.
    struct Case {
        const char* line;
        bool match;
    } cases[] = {
        {"  ID:A100  ", true},     {"Customer id:a100", true}, {"id:a100 (vip)", true},
        {"id: a100", false},       {"id:a10", false},          {"x id:a100 x", false},
        {"\tid:a100\t\r", true},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LineMatchesKey(c.line, key), c.match) << c.line;
    // The blank after the colon survives because it lies inside the joined text; the leading
    // blanks and the trailing blank and tab do not.
    EXPECT_EQ(ExtractionKey("  Mail: ", "Bob@X.invalid \t"), "mail: bob@x.invalid");
    EXPECT_EQ(ExtractionKey("", ""), "");
}

TEST(Extraction, ResultHoldsEachFoundRecordInMailListOrder) {
    const TWorkspaceLines lines = Workspace({"Ann", "id:a100", "---", "Bob", "id:b200"});
    // The second record comes out first because its entry is first, and the entry without a match
    // leaves no trace between them.
    const TStringList result = ExtractRecords(lines, List({"b200", "nobody", "a100"}), "id:");
    EXPECT_EQ(result.Text(), "Bob\r\nid:b200\r\n\r\r\nAnn\r\nid:a100\r\n\r\r\n");
}

TEST(Extraction, RecordBoundsAndSpecialKeys) {
    const TWorkspaceLines lines =
        Workspace({"  head ", "mail:A", "  \t ", "x", "mail:B", "====", "mail:C", "tail"});
    struct Case {
        std::vector<std::string> entries;
        std::string label, bytes;
    } cases[] = {
        // The record at the very start reaches the first line; untrimmed lines copied as they are.
        {{"a"}, "mail:", "  head \r\nmail:A\r\n\r\r\n"},
        // A blank line of spaces and tabs closes a record like an empty one.
        {{"b"}, "mail:", "x\r\nmail:B\r\n\r\r\n"},
        // The record at the very end reaches the last line.
        {{"c"}, "mail:", "mail:C\r\ntail\r\n\r\r\n"},
        // The same record once per entry that leads to it.
        {{"c", "C "}, "mail:", "mail:C\r\ntail\r\n\r\r\nmail:C\r\ntail\r\n\r\r\n"},
        // An empty key matches line 0.
        {{""}, "", "  head \r\nmail:A\r\n\r\r\n"},
        // No match adds nothing, not even the CR line.
        {{"zz", "mail:"}, "mail:", ""},
        {{}, "mail:", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractRecords(lines, List(c.entries), c.label).Text(), c.bytes) << c.bytes;
}

TEST(Extraction, SeparatorLineThatMatchesBelongsToItsRecord) {
    // The bounds are the separators strictly above and below the matching line.
    const TWorkspaceLines lines = Workspace({"x", "---", "--- end", "b", "===", "c"});
    EXPECT_EQ(ExtractRecords(lines, List({"--- END"}), "").Text(), "--- end\r\nb\r\n\r\r\n");
}

TEST(Extraction, IndexAnswersExactlyAsThePlainScanOnRandomText) {
    // The fixed seed repeats the same texts on each run with the same standard library, so the
    // round number in a failure message is enough to find the case again.
    std::mt19937 rng(20240611);
    // The pieces are few and short so that keys often match. They pair upper with lower case, and
    // the dashes and equals signs can join into separators or fall just short of one.
    const std::vector<std::string> pieces = {"id:", "ID:", "a1", "A1", "b", "B2", " ", "\t", "-",
                                             "--", "=", "==", "x", "mail ", "\xe4\xbd\xa0", ""};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto piecesText = [&](size_t most) {
        std::string s;
        for (size_t k = pick(most + 1); k > 0; --k) s += pieces[pick(pieces.size())];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        // Between 0 and 39 lines, so a workspace without lines is covered too.
        std::vector<std::string> lines(pick(40));
        for (auto& l : lines) l = piecesText(4);
        // Both the plain path (few entries) and the index (many) must give the same bytes.
        std::vector<std::string> entries(round % 2 ? pick(8) : 40 + pick(60));
        for (auto& e : entries) e = piecesText(3);
        // Every third round draws a random label, which may be empty and, with an empty entry,
        // gives the empty key.
        const std::string label = round % 3 ? "id:" : piecesText(2);

        const TWorkspaceLines model = Workspace(lines);
        ASSERT_EQ(ExtractRecords(model, List(entries), label).Text(), RefExtract(lines, entries, label))
            << "round " << round;
        const TKeyLineIndex index(model);
        std::vector<std::string> keys;
        for (const auto& e : entries) keys.push_back(ExtractionKey(label, e));
        // The batch answer must stay in the order of the keys, repeated keys included, since it is
        // compared position by position.
        const std::vector<int> all = index.FindKeyLines(keys);
        for (size_t k = 0; k < keys.size(); ++k) {
            const int plain = FindKeyLine(model, keys[k]);
            ASSERT_EQ(index.FindKeyLine(keys[k]), plain) << "round " << round << " key " << keys[k];
            ASSERT_EQ(all[k], plain) << "round " << round << " key " << keys[k];
        }
    }
}

TEST(Extraction, IndexAgreesOnALargeTextOfLinesWithLongCommonBeginnings) {
    // Enough lines for the sort to partition deeply, most of them sharing long beginnings and
    // endings as the lines of a real customer file do.
    std::mt19937 rng(5);
    auto number = [&](int most) { return std::to_string(std::uniform_int_distribution<int>(0, most)(rng)); };
    // The labels and endings differ partly just in case, so many lines become equal or nearly
    // equal once they are normalised.
    const char* labels[] = {"Email: user", "EMAIL: USER", "email: user", "tel: 010-", "--- "};
    const char* ends[] = {"@example.invalid", "@EXAMPLE.invalid", "", " (vip)", "0"};
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += std::string(i % 7 ? "  " : "") + labels[rng() % 5] + number(400) + ends[rng() % 5] + "\r\n";
    const TWorkspaceLines lines(text);
    std::vector<std::string> keys;
    // Numbers run to 450 while the lines stop at 400, which leaves room for keys that find
    // nothing. For k = 1 the key starts with "email: user", and for k = 3 the number follows
    // "email: " directly.
    for (int k = 0; k < 600; ++k)
        keys.push_back(ExtractionKey(k % 2 ? "email: " : "", (k % 3 ? "user" : "") + number(450) + ends[rng() % 5]));
    const std::vector<int> fast = TKeyLineIndex(lines).FindKeyLines(keys);
    int found = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        // The plain scan serves as the referee here; the test above holds it against the
        // reference.
        ASSERT_EQ(fast[k], FindKeyLine(lines, keys[k])) << keys[k];
        found += fast[k] >= 0;
    }
    EXPECT_GT(found, 100); // the comparison is worth something only if many keys are found
}

// The test framework builds a new fixture for each test, so each has its own folder and its own
// two-record workspace.
class PickCommand : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
    TWorkspaceLines workspace = Workspace({"Ann", "id:a100", "---", "Bob", "id:b200"});
};

TEST_F(PickCommand, RefusesInTheOrderOfItsChecks) {
    const std::string list = Path("mail.lst");
    WriteFile(list, "b200\r\na100\r\n");
    const TWorkspaceLines empty;
    // Rows with more than one fault show which check wins: no workspace comes before no mail list,
    // and that before no result name. A folder given as the mail list is refused like a missing
    // file, and a result name of blanks counts as empty.
    struct Case {
        const TWorkspaceLines* lines;
        std::string mailList, result;
        const char* refusal;
    } cases[] = {
        {&empty, "", "", kPickNoWorkspace},
        {&empty, list, "out", kPickNoWorkspace},
        {&workspace, "", "out", kPickNoMailList},
        {&workspace, Path("missing.lst"), "   ", kPickNoMailList},
        {&workspace, dir.path().toStdString(), "out", kPickNoMailList},
        {&workspace, list, "", kPickNoResultFile},
        {&workspace, list, " \t ", kPickNoResultFile},
    };
    for (const auto& c : cases) {
        const TPickJob job = PreparePick(*c.lines, c.mailList, c.result);
        EXPECT_EQ(job.Refusal, c.refusal) << c.mailList << "|" << c.result;
        EXPECT_EQ(job.Entries.Count(), 0);
    }
    // The comparisons above use the constants themselves, so the wording shown to the user is
    // pinned separately.
    EXPECT_STREQ(kPickNoWorkspace, "请先打开数据文件，再进行数据提取!");
    EXPECT_STREQ(kPickNoMailList, "邮件列表文件不存在，请重新输入!");
    EXPECT_STREQ(kPickNoResultFile, "提取结果文件不能为空，请重新输入!");
}

TEST_F(PickCommand, WritesTheResultFileWithTxtAppended) {
    const std::string list = Path("mail.lst");
    // The entries end with a bare LF, a bare CR and the end of the file, and each form must give a
    // separate entry.
    WriteFile(list, "b200\nnobody\ra100");
    const TPickJob job = PreparePick(workspace, list, Path("result"));
    ASSERT_EQ(job.Refusal, "");
    EXPECT_EQ(job.ResultPath, Path("result.txt"));
    // The return value counts records found, so the entry "nobody" is left out of the 2.
    EXPECT_EQ(RunPick(workspace, job, "id:"), 2);
    EXPECT_EQ(ReadFile(Path("result.txt")), "Bob\r\nid:b200\r\n\r\r\nAnn\r\nid:a100\r\n\r\r\n");
}

TEST_F(PickCommand, NothingFoundWritesAnEmptyFileOverTheOldOne) {
    const std::string list = Path("mail.lst");
    WriteFile(list, "");
    WriteFile(Path("r.txt"), "old result");
    const TPickJob job = PreparePick(workspace, list, Path("r.txt"));
    EXPECT_EQ(job.ResultPath, Path("r.txt"));
    // The old file is replaced even though no record was found, so an earlier result cannot be
    // mistaken for this one.
    EXPECT_EQ(RunPick(workspace, job, "id:"), 0);
    EXPECT_EQ(ReadFile(Path("r.txt")), "");
}

TEST_F(PickCommand, ResultThatCannotBeCreatedNamesThePath) {
    const std::string list = Path("mail.lst");
    WriteFile(list, "a100\r\n");
    // The parent folders do not exist and are not created on the way, so the failure comes when
    // RunPick opens the file.
    const std::string result = Path("no/such/folder/r.txt");
    const TPickJob job = PreparePick(workspace, list, result);
    try {
        RunPick(workspace, job, "id:");
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        // The path, then why, then that nothing was changed.
        EXPECT_EQ(e.Message.rfind("Cannot create file " + result + "\n", 0), 0u) << e.Message;
    }
}

// Under GBK a trail byte may be an ASCII letter: 黃 is FC 53 ("S"), 黶 FC 73 ("s"), 乥 81 62 ("b").
TEST(Extraction, DoubleByteCharactersAreNeverFoldedOrMatchedFromTheirTrailByte) {
    CodePage::Set("GBK");
    const std::string huang = "\xFC\x53", yan = "\xFC\x73", xiansheng = "\xCF\xC8\xC9\xFA"; // 黃 黶 先生
    struct Case {
        std::vector<std::string> lines;
        std::string label, entry;
        int line; // the first matching line, -1 for none
    } const cases[] = {
        {{yan + xiansheng, huang + xiansheng}, "", huang + xiansheng, 1},
        {{huang + xiansheng, yan + xiansheng}, "", yan + xiansheng, 1},
        {{"id:\x81\x62", "xb"}, "", "b", 1},
        {{"id:\x81\x62", "id:\x81\x42"}, "", "B", -1},
        {{"  ID:A100\xCF\xC8  "}, "id:", "a100\xCF\xC8", 0},
        {{"name " + huang, "NAME " + huang}, "", "Name " + huang, 0},
        {{"\xCF\xC8" "b"}, "", "b", 0},
    };
    for (const Case& c : cases) {
        const TWorkspaceLines model = Workspace(c.lines);
        const std::string key = ExtractionKey(c.label, c.entry);
        EXPECT_EQ(FindKeyLine(model, key), c.line) << c.entry;
        const TKeyLineIndex index(model);
        EXPECT_EQ(index.FindKeyLine(key), c.line) << c.entry;
        // The same key twice in one batch must get its answer in both places.
        EXPECT_EQ(index.FindKeyLines({key, key}), (std::vector<int>{c.line, c.line})) << c.entry;
    }
    // The whole extraction, by the plain scan and by the index (many entries).
    const std::vector<std::string> lines = {yan + xiansheng, "id:\x81\x62", "---", huang + xiansheng, "id:b"};
    const TWorkspaceLines model = Workspace(lines);
    const std::string expected = huang + xiansheng + "\r\nid:b\r\n\r\r\n";
    EXPECT_EQ(ExtractRecords(model, List({huang + xiansheng}), "").Text(), expected);
    EXPECT_EQ(ExtractRecords(model, List({"b"}), "").Text(), expected);
    // Forty entries that find nothing add no bytes, so the long list must give the same text as
    // the single entry.
    std::vector<std::string> many(40, "nobody");
    many.push_back(huang + xiansheng);
    EXPECT_EQ(ExtractRecords(model, List(many), "").Text(), expected);
    // The code page is shared state, so it is set back for the tests that run afterwards.
    CodePage::Set("");
}

TEST(Extraction, IndexAnswersAsThePlainScanUnderGbk) {
    CodePage::Set("GBK");
    std::mt19937 rng(20261215);
    // The double-byte pieces come in pairs whose trail bytes are the two cases of one letter, and
    // those letters also stand alone. A wrong fold or a match starting inside a character is
    // therefore likely to show.
    const std::vector<std::string> pieces = {"\xFC\x53", "\xFC\x73", "\x81\x62", "\x81\x42", "S", "s",
                                             "b",        "B",        "id:",      " ",        "\xCF\xC8"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto piecesText = [&](size_t most) {
        std::string s;
        for (size_t k = pick(most + 1); k > 0; --k) s += pieces[pick(pieces.size())];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> lines(1 + pick(30));
        for (auto& l : lines) l = piecesText(4);
        const TWorkspaceLines model = Workspace(lines);
        const TKeyLineIndex index(model);
        // Keys are made of at most two pieces, so empty and repeated keys turn up among the forty.
        std::vector<std::string> keys(40);
        for (auto& k : keys) k = ExtractionKey("", piecesText(2));
        const std::vector<int> all = index.FindKeyLines(keys);
        for (size_t k = 0; k < keys.size(); ++k) {
            const int plain = FindKeyLine(model, keys[k]);
            ASSERT_EQ(index.FindKeyLine(keys[k]), plain) << "round " << round;
            ASSERT_EQ(all[k], plain) << "round " << round;
        }
    }
    CodePage::Set("");
}
