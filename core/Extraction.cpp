#include "core/Extraction.h"

#include "core/AtomicFile.h"
#include "core/LineRules.h"
#include "core/WorkspaceCommands.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The text from pos on, up to key's length, equals key (already folded) once its single-byte
// characters are folded; pos is the start of a character of t. A double-byte character is never
// folded: its trail byte may look like an ASCII capital (黃 is FC 53 in GBK, "S").
bool MatchesFoldedAt(std::string_view t, size_t pos, std::string_view key) {
    if (t.size() - pos < key.size()) return false;
    for (size_t k = 0; k < key.size();) {
        const size_t len = CodePage::CharLength(t, pos + k);
        if (len == 1) {
            if (FoldAscii(t[pos + k]) != key[k]) return false;
        } else if (t.compare(pos + k, len, key, k, len) != 0) {
            return false;
        }
        k += len;
    }
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Below this many entries a plain scan per entry costs less than building the index.
constexpr int kIndexFromEntries = 32;

} // namespace

namespace {

// Lower-cases A-Z in the characters of one byte only.
std::string FoldSingleByteCharacters(std::string_view s) {
    std::string out(s);
    for (size_t pos = 0; pos < out.size();) {
        const size_t len = CodePage::CharLength(out, pos);
        if (len == 1) out[pos] = FoldAscii(out[pos]);
        pos += len;
    }
    return out;
}

} // namespace

std::string ExtractionKey(std::string_view label, std::string_view entry) {
    std::string joined;
    joined.reserve(label.size() + entry.size());
    joined.append(label).append(entry);
    return FoldSingleByteCharacters(TrimBlanks(joined));
}

bool LineMatchesKey(std::string_view line, std::string_view key) {
    const std::string_view t = TrimBlanks(line);
    if (t.size() < key.size()) return false;
    if (MatchesFoldedAt(t, 0, key)) return true;
    // "Ends with" only where a character of the line begins: the key "b" is not the trail byte
    // of 乥 (81 62).
    const size_t at = t.size() - key.size();
    return CodePage::IsCharStart(t, at) && MatchesFoldedAt(t, at, key);
}

int FindKeyLine(const TWorkspaceLines& lines, std::string_view key) {
    for (int i = 0; i < lines.Count(); ++i)
        if (LineMatchesKey(lines.Line(i), key)) return i;
    return -1;
}

// ---- TKeyLineIndex ----

namespace {

using TEntry = TKeyLineIndex::TEntry;

// Byte d of an entry's text, -1 past its end (so a shorter text sorts first).
inline int ByteAt(const char* bytes, const TEntry& e, size_t d) {
    return d < e.Length ? static_cast<unsigned char>(bytes[e.Offset + d]) : -1;
}

// a < b comparing from byte d on (the bytes before d are equal).
bool LessFrom(const char* bytes, const TEntry& a, const TEntry& b, size_t d) {
    const size_t n = std::min(a.Length, b.Length);
    const int c = d < n ? std::memcmp(bytes + a.Offset + d, bytes + b.Offset + d, n - d) : 0;
    return c < 0 || (c == 0 && a.Length < b.Length);
}

void InsertionSort(const char* bytes, TEntry* a, size_t n, size_t d) {
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && LessFrom(bytes, a[j], a[j - 1], d); --j) std::swap(a[j], a[j - 1]);
}

int Median3(int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); }

// Three-way radix quicksort: texts that share long beginnings (every "email: " line) are not
// compared from their first byte again at every level, as a comparison sort would.
void MultikeySort(const char* bytes, TEntry* a, size_t n, size_t d) {
    while (n > 16) {
        const int v = Median3(ByteAt(bytes, a[0], d), ByteAt(bytes, a[n / 2], d), ByteAt(bytes, a[n - 1], d));
        size_t lt = 0, i = 0, gt = n;
        while (i < gt) {
            const int c = ByteAt(bytes, a[i], d);
            if (c < v) std::swap(a[lt++], a[i++]);
            else if (c > v) std::swap(a[i], a[--gt]);
            else ++i;
        }
        // Three parts: below (byte d), equal (sorted on from byte d + 1; texts that end at d are
        // all equal) and above. Recurse into the two smaller, go on with the largest, so the
        // stack stays logarithmic.
        struct Part {
            TEntry* at;
            size_t n, d;
        } parts[3] = {{a, lt, d}, {a + lt, v < 0 ? 0 : gt - lt, d + 1}, {a + gt, n - gt, d}};
        std::sort(parts, parts + 3, [](const Part& x, const Part& y) { return x.n < y.n; });
        MultikeySort(bytes, parts[0].at, parts[0].n, parts[0].d);
        MultikeySort(bytes, parts[1].at, parts[1].n, parts[1].d);
        a = parts[2].at;
        n = parts[2].n;
        d = parts[2].d;
    }
    InsertionSort(bytes, a, n, d);
}

} // namespace

TKeyLineIndex::TSortedTexts::TSortedTexts(std::string bytes, std::vector<TEntry> entries)
    : FBytes(std::move(bytes)), FEntries(std::move(entries)) {
    MultikeySort(FBytes.data(), FEntries.data(), FEntries.size(), 0);
    const size_t m = FEntries.size();
    FTree.assign(2 * m, INT32_MAX);
    for (size_t k = 0; k < m; ++k) FTree[m + k] = FEntries[k].Line;
    for (size_t k = m; k-- > 1;) FTree[k] = std::min(FTree[2 * k], FTree[2 * k + 1]);
}

int32_t TKeyLineIndex::TSortedTexts::MinLine(size_t l, size_t r) const {
    const size_t m = FEntries.size();
    int32_t best = INT32_MAX;
    for (l += m, r += m; l < r; l /= 2, r /= 2) {
        if (l & 1) best = std::min(best, FTree[l++]);
        if (r & 1) best = std::min(best, FTree[--r]);
    }
    return best;
}

int32_t TKeyLineIndex::TSortedTexts::FirstWithPrefix(std::string_view key) const {
    // The texts that begin with the key are the run of the sorted order that starts at the
    // first text not below the key.
    const auto lo = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                     [&](const TEntry& e, std::string_view k) { return Text(e) < k; });
    const auto hi = std::partition_point(lo, FEntries.end(),
                                         [&](const TEntry& e) { return StartsWith(Text(e), key); });
    return MinLine(static_cast<size_t>(lo - FEntries.begin()), static_cast<size_t>(hi - FEntries.begin()));
}

template <class Pred> size_t TKeyLineIndex::TSortedTexts::Gallop(size_t from, Pred pred) const {
    const size_t m = FEntries.size();
    size_t lo = from, probe = from, step = 1;
    while (probe < m && pred(FEntries[probe])) {
        lo = probe + 1;
        probe = lo + step;
        step *= 2;
    }
    const auto begin = FEntries.begin();
    return static_cast<size_t>(std::partition_point(begin + static_cast<ptrdiff_t>(lo),
                                                    begin + static_cast<ptrdiff_t>(std::min(probe, m)), pred) -
                               begin);
}

void TKeyLineIndex::TSortedTexts::FirstWithPrefixes(const std::vector<std::string>& keys,
                                                    std::vector<int32_t>& first) const {
    std::vector<uint32_t> order(keys.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    size_t lo = 0;
    for (const uint32_t k : order) {
        const std::string_view key = keys[k];
        lo = Gallop(lo, [&](const TEntry& e) { return Text(e) < key; });
        const size_t hi = Gallop(lo, [&](const TEntry& e) { return StartsWith(Text(e), key); });
        first[k] = std::min(first[k], MinLine(lo, hi));
    }
}

TKeyLineIndex::TKeyLineIndex(const TWorkspaceLines& lines) : FLines(&lines), FCount(lines.Count()) {
    // Normalise every line once, into one buffer forwards and one backwards. A blank line
    // normalises to nothing and matches only the empty key, which is answered without the index.
    size_t total = 0;
    for (int i = 0; i < FCount; ++i) total += TrimBlanks(lines.Line(i)).size();
    std::string forward(total, '\0'), backward(total, '\0');
    std::vector<TEntry> forwardEntries, backwardEntries;
    forwardEntries.reserve(static_cast<size_t>(FCount));
    backwardEntries.reserve(static_cast<size_t>(FCount));
    size_t at = 0;
    for (int i = 0; i < FCount; ++i) {
        const std::string_view t = TrimBlanks(lines.Line(i));
        if (t.empty()) continue;
        for (size_t k = 0; k < t.size();) {
            const size_t len = CodePage::CharLength(t, k);
            for (size_t b = k; b < k + len; ++b) {
                forward[at + b] = len == 1 ? FoldAscii(t[b]) : t[b];
                backward[at + t.size() - 1 - b] = forward[at + b];
            }
            k += len;
        }
        const TEntry e{at, static_cast<uint32_t>(t.size()), i};
        forwardEntries.push_back(e);
        backwardEntries.push_back(e);
        at += t.size();
    }
    FForward = TSortedTexts(std::move(forward), std::move(forwardEntries));
    FBackward = TSortedTexts(std::move(backward), std::move(backwardEntries));
}

int TKeyLineIndex::FindKeyLine(std::string_view key) const {
    if (key.empty()) return FCount > 0 ? 0 : -1;
    const std::string reversed(key.rbegin(), key.rend());
    const int32_t first = std::min(FForward.FirstWithPrefix(key), FBackward.FirstWithPrefix(reversed));
    return Checked(key, first);
}

int TKeyLineIndex::Checked(std::string_view key, int32_t first) const {
    if (first == INT32_MAX) return -1;
    // The reversed texts match bytes, not characters: under a double-byte code page the key may
    // stand at the end of a line from a trail byte on. Such a line is no match, and a later
    // line may be; a plain scan settles the rare key that meets one.
    if (!LineMatchesKey(FLines->Line(first), key)) return ::FindKeyLine(*FLines, key);
    return first;
}

std::vector<int> TKeyLineIndex::FindKeyLines(const std::vector<std::string>& keys) const {
    std::vector<int32_t> first(keys.size(), INT32_MAX);
    FForward.FirstWithPrefixes(keys, first);
    std::vector<std::string> reversed(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) reversed[k].assign(keys[k].rbegin(), keys[k].rend());
    FBackward.FirstWithPrefixes(reversed, first);
    std::vector<int> out(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].empty()) out[k] = FCount > 0 ? 0 : -1;
        else out[k] = Checked(keys[k], first[k]);
    }
    return out;
}

// ---- ExtractRecords ----

namespace {

void AppendRecord(const TWorkspaceLines& lines, int i, TStringList& out) {
    const int s = PrevSeparatorLine(lines, i);
    const int e = NextSeparatorLine(lines, i);
    for (int j = s + 1; j < e; ++j) out.Add(std::string(lines.Line(j)));
    out.Add("\r");
}

} // namespace

TStringList ExtractRecords(const TWorkspaceLines& lines, const TStringList& entries,
                           std::string_view label) {
    TStringList out;
    if (entries.Count() < kIndexFromEntries) {
        for (const std::string& entry : entries.Items()) {
            const int i = FindKeyLine(lines, ExtractionKey(label, entry));
            if (i >= 0) AppendRecord(lines, i, out);
        }
        return out;
    }
    std::vector<std::string> keys;
    keys.reserve(entries.Items().size());
    for (const std::string& entry : entries.Items()) keys.push_back(ExtractionKey(label, entry));
    for (const int i : TKeyLineIndex(lines).FindKeyLines(keys))
        if (i >= 0) AppendRecord(lines, i, out);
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
