#pragma once
// Data extraction: the whole customer records that carry the entries of a mail list, in mail-list
// order, and the checks of the pick command in front of it.

#include "core/WorkspaceLines.h"
#include "platform/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The key of a mail-list entry: label and entry joined, trimmed of bytes up to 32 and lower-cased
// over ASCII A-Z in the characters of one byte (a double-byte character stays as it is).
std::string ExtractionKey(std::string_view label, std::string_view entry);
// A line matches a key when its trimmed, lower-cased text begins with the key, or ends with it
// from the start of a character on.
bool LineMatchesKey(std::string_view line, std::string_view key);
// The first line, from line 0 on, that matches the key (already trimmed and lower-cased); -1 when
// none does. A plain scan: right for a few keys, too slow for a whole mail list.
int FindKeyLine(const TWorkspaceLines& lines, std::string_view key);

// Answers FindKeyLine for many keys in logarithmic time. Every line is normalised once; the
// normalised lines sorted as they are, and sorted read backwards, turn "begins with" and "ends
// with" into runs of the sorted order, and a range minimum over line numbers gives the first
// line in text order.
class TKeyLineIndex {
public:
    // Answers for these lines, which must stay unchanged while the index is used.
    explicit TKeyLineIndex(const TWorkspaceLines& lines);
    int FindKeyLine(std::string_view key) const;
    // FindKeyLine for every key at once. The keys are taken in sorted order, so each search
    // starts where the last one ended and walks memory forwards instead of jumping about.
    std::vector<int> FindKeyLines(const std::vector<std::string>& keys) const;

    // A normalised line: a piece of the index's bytes and the line it came from.
    struct TEntry {
        size_t Offset;
        uint32_t Length;
        int32_t Line;
    };

private:
    // Texts sorted bytewise, with the smallest line number of any run of them at hand.
    class TSortedTexts {
    public:
        TSortedTexts() = default;
        TSortedTexts(std::string bytes, std::vector<TEntry> entries);
        // The smallest line whose text begins with the key; INT32_MAX when none does.
        int32_t FirstWithPrefix(std::string_view key) const;
        // The same for each key, lowering first[k] where key k gives a smaller line.
        void FirstWithPrefixes(const std::vector<std::string>& keys, std::vector<int32_t>& first) const;

    private:
        std::string_view Text(const TEntry& e) const { return {FBytes.data() + e.Offset, e.Length}; }
        // The smallest line among entries [l, r), through a bottom-up segment tree.
        int32_t MinLine(size_t l, size_t r) const;
        // The first index from `from` on whose entry fails pred (which holds for a leading run).
        template <class Pred> size_t Gallop(size_t from, Pred pred) const;

        std::string FBytes;
        std::vector<TEntry> FEntries;
        std::vector<int32_t> FTree;
    };

    // first as a result: -1 for none, and checked against the line itself.
    int Checked(std::string_view key, int32_t first) const;

    const TWorkspaceLines* FLines;
    int FCount = 0;
    TSortedTexts FForward;  // normalised lines
    TSortedTexts FBackward; // normalised lines, each reversed
};

// The result lines: for each entry whose key matches a line, in mail-list order, the lines of
// that line's record unchanged, then a line holding a single CR.
TStringList ExtractRecords(const TWorkspaceLines& lines, const TStringList& entries,
                           std::string_view label);

// The refusals of the pick command, shown in a message box before anything is written.
extern const char* const kPickNoWorkspace;
extern const char* const kPickNoMailList;
extern const char* const kPickNoResultFile;

// What the pick command will do once its inputs passed the checks.
struct TPickJob {
    std::string Refusal;    // not empty: show it and stop
    TStringList Entries;    // the mail list as read
    std::string ResultPath; // the path written, ".txt" appended where needed
};

// The checks of the pick command in their order: a workspace with lines, an existing mail list
// (then read; one that cannot be opened raises "Cannot open file %s"), a result path that is not
// blank. The edits' texts are taken as typed.
TPickJob PreparePick(const TWorkspaceLines& lines, const std::string& mailListPath,
                     const std::string& resultPath);
// Extracts the records and writes the result file whole, replacing it safely; raises
// "Cannot create file %s" when it cannot be written. Returns the number of records written.
int RunPick(const TWorkspaceLines& lines, const TPickJob& job, std::string_view label);
