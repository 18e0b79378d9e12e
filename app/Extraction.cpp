/*
 * Copies from the workspace lines the records that match a list of entries. Each entry is joined
 * to a label and normalised into a key, the first line beginning or ending with that key is found,
 * and the lines between the separators around it are copied. Short entry lists scan the lines
 * directly, while longer ones use an index of sorted forward and reversed texts that has to return
 * the same line as the scan. PreparePick checks the inputs and loads the entries, and RunPick
 * expects a job that was not refused.
 */
#include "app/Extraction.h"

#include "app/AtomicFile.h"
#include "app/LineRules.h"
#include "app/WorkspaceCommands.h"

#include <algorithm>
#include <climits>

namespace {

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// a (a piece of a line) equals key (already lower-cased) once a is lower-cased.
bool EqualsFolded(std::string_view a, std::string_view key) {
    // Reads key.size() characters of a, so the caller must make sure a is at least that long.
    for (size_t k = 0; k < key.size(); ++k)
        if (FoldAscii(a[k]) != key[k]) return false;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Below this many entries a plain scan per entry costs less than building the index.
constexpr int kIndexFromEntries = 32;

} // namespace

std::string ExtractionKey(std::string_view label, std::string_view entry) {
    std::string joined;
    joined.reserve(label.size() + entry.size());
    joined.append(label).append(entry);
    // Trimming comes after joining, so blanks between label and entry stay part of the key.
    return LowerCaseAscii(TrimBlanks(joined));
}

bool LineMatchesKey(std::string_view line, std::string_view key) {
    const std::string_view t = TrimBlanks(line);
    // Without this check the subtraction below would wrap around. An empty key passes and matches
    // every line.
    if (t.size() < key.size()) return false;
    return EqualsFolded(t.substr(0, key.size()), key) ||
           EqualsFolded(t.substr(t.size() - key.size()), key);
}

int FindKeyLine(const TWorkspaceLines& lines, std::string_view key) {
    for (int i = 0; i < lines.Count(); ++i)
        if (LineMatchesKey(lines.Line(i), key)) return i;
    return -1;
}

// ---- TKeyLineIndex ----

TKeyLineIndex::TRangeMin::TRangeMin(const std::vector<int32_t>& values)
    : FSize(values.size()), FTree(2 * values.size(), INT32_MAX) {
    std::copy(values.begin(), values.end(), FTree.begin() + static_cast<ptrdiff_t>(FSize));
    // Leaves sit at FSize and up, and node k holds the minimum of nodes 2k and 2k+1. Going
    // downwards means both children are ready first.
    for (size_t k = FSize; k-- > 1;) FTree[k] = std::min(FTree[2 * k], FTree[2 * k + 1]);
}

int32_t TKeyLineIndex::TRangeMin::Min(size_t l, size_t r) const {
    int32_t best = INT32_MAX;
    // The range is half-open. With values 5, 2, 7, 1, Min(1, 3) starts at l=5, r=7, takes 2 and 7,
    // then stops at l=r=3 and returns 2. An empty range gives INT32_MAX.
    for (l += FSize, r += FSize; l < r; l /= 2, r /= 2) {
        if (l & 1) best = std::min(best, FTree[l++]);
        if (r & 1) best = std::min(best, FTree[--r]);
    }
    return best;
}

std::string_view TKeyLineIndex::TSortedTexts::Text(int32_t line) const {
    const auto k = static_cast<size_t>(line);
    return std::string_view(Bytes).substr(Offset[k], Offset[k + 1] - Offset[k]);
}

int32_t TKeyLineIndex::TSortedTexts::FirstWithPrefix(std::string_view key,
                                                     const TRangeMin& mins) const {
    // The texts that begin with the key are the run of the sorted order that starts at the
    // first text not below the key.
    const auto lo = std::lower_bound(Order.begin(), Order.end(), key,
                                     [&](int32_t line, std::string_view k) { return Text(line) < k; });
    const auto hi = std::partition_point(lo, Order.end(),
                                         [&](int32_t line) { return StartsWith(Text(line), key); });
    return mins.Min(static_cast<size_t>(lo - Order.begin()), static_cast<size_t>(hi - Order.begin()));
}

TKeyLineIndex::TSortedTexts TKeyLineIndex::Sorted(std::string bytes, std::vector<size_t> offset,
                                                  int count) {
    TSortedTexts t{std::move(bytes), std::move(offset), {}};
    // A blank line normalises to nothing and matches only the empty key, which is answered
    // without the index.
    for (int32_t line = 0; line < count; ++line)
        if (!t.Text(line).empty()) t.Order.push_back(line);
    std::sort(t.Order.begin(), t.Order.end(), [&](int32_t a, int32_t b) {
        const std::string_view ta = t.Text(a), tb = t.Text(b);
        return ta < tb || (ta == tb && a < b);
    });
    return t;
}

namespace {

// The normalised lines one after another, and the same with every line reversed.
struct TNormalised {
    std::string Forward, Backward;
    std::vector<size_t> Offset;
};

TNormalised Normalise(const TWorkspaceLines& lines) {
    TNormalised n;
    n.Offset.reserve(static_cast<size_t>(lines.Count()) + 1);
    n.Offset.push_back(0);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string_view t = TrimBlanks(lines.Line(i));
        for (char c : t) n.Forward += FoldAscii(c);
        // A key at a line's end becomes a prefix here. Reversal keeps the length, so one offset
        // table serves both texts.
        for (auto it = t.rbegin(); it != t.rend(); ++it) n.Backward += FoldAscii(*it);
        n.Offset.push_back(n.Forward.size());
    }
    return n;
}

} // namespace

TKeyLineIndex::TKeyLineIndex(const TWorkspaceLines& lines) : FCount(lines.Count()) {
    TNormalised n = Normalise(lines);
    // The offsets are copied here because the next call still needs them.
    FForward = Sorted(std::move(n.Forward), n.Offset, FCount);
    FBackward = Sorted(std::move(n.Backward), std::move(n.Offset), FCount);
    FForwardMin = TRangeMin(FForward.Order);
    FBackwardMin = TRangeMin(FBackward.Order);
}

int TKeyLineIndex::FindKeyLine(std::string_view key) const {
    if (key.empty()) return FCount > 0 ? 0 : -1;
    const std::string reversed(key.rbegin(), key.rend());
    // INT32_MAX from either side means no match, so the smaller value is the earliest line
    // matching at either end.
    const int32_t first = std::min(FForward.FirstWithPrefix(key, FForwardMin),
                                   FBackward.FirstWithPrefix(reversed, FBackwardMin));
    return first == INT32_MAX ? -1 : first;
}

// ---- ExtractRecords ----

namespace {

void AppendRecord(const TWorkspaceLines& lines, int i, TStringList& out) {
    const int s = PrevSeparatorLine(lines, i);
    const int e = NextSeparatorLine(lines, i);
    for (int j = s + 1; j < e; ++j) out.Add(std::string(lines.Line(j)));
    // RunPick counts these closing items to get its return value.
    out.Add("\r");
}

} // namespace

TStringList ExtractRecords(const TWorkspaceLines& lines, const TStringList& entries,
                           std::string_view label) {
    TStringList out;
    if (entries.Count() < kIndexFromEntries) {
        for (const std::string& entry : entries.Items()) {
            // Entries without a match are skipped, and two entries that hit the same record copy
            // it twice.
            const int i = FindKeyLine(lines, ExtractionKey(label, entry));
            if (i >= 0) AppendRecord(lines, i, out);
        }
        return out;
    }
    const TKeyLineIndex index(lines);
    for (const std::string& entry : entries.Items()) {
        const int i = index.FindKeyLine(ExtractionKey(label, entry));
        if (i >= 0) AppendRecord(lines, i, out);
    }
    return out;
}

// ---- The pick command ----

const char* const kPickNoWorkspace = "请先打开数据文件，再进行数据提取!";
const char* const kPickNoMailList = "邮件列表文件不存在，请重新输入!";
const char* const kPickNoResultFile = "提取结果文件不能为空，请重新输入!";

TPickJob PreparePick(const TWorkspaceLines& lines, const std::string& mailListPath,
                     const std::string& resultPath) {
    TPickJob job;
    if (lines.Count() == 0) {
        job.Refusal = kPickNoWorkspace;
        return job;
    }
    if (!FileExists(mailListPath)) {
        job.Refusal = kPickNoMailList;
        return job;
    }
    job.Entries.LoadFromFile(mailListPath);
    if (IsBlank(resultPath)) {
        job.Refusal = kPickNoResultFile;
        // Drops the list already loaded, so a refused job carries no entries.
        job.Entries.Clear();
        return job;
    }
    job.ResultPath = WithTxtExtension(resultPath).Path;
    return job;
}

int RunPick(const TWorkspaceLines& lines, const TPickJob& job, std::string_view label) {
    const TStringList result = ExtractRecords(lines, job.Entries, label);
    WriteFileAtomically(job.ResultPath, result.Text());
    return static_cast<int>(std::count(result.Items().begin(), result.Items().end(), "\r"));
}
