#pragma once
// The small rules of the workspace tab's commands, kept out of the widgets so they are tested
// on their own: the ".txt" rule of saving and extracting, the save question, the context menu's
// enabling and where find next starts.

#include <cstddef>
#include <string>
#include <string_view>

// A path that does not hold ".txt" anywhere (bytes, case-sensitive) gets ".txt" appended:
// 'list' -> 'list.txt', 'a.TXT' -> 'a.TXT.txt', 'a.txt.bak' stays.
struct TTxtPath {
    std::string Path;
    bool Appended = false;
};
TTxtPath WithTxtExtension(std::string path);

// True when a file (not a folder) exists at the path; an empty path names none.
bool FileExists(const std::string& path);

// The save dialog asked about the name as chosen; when ".txt" was appended after it, the file
// actually written may exist too, and only then the tab asks again with kReplaceQuestion.
bool AskBeforeReplacing(const TTxtPath& path);
// UTF-8 like every caption of the program; "%1" stands for the path as the user sees it (a path
// is bytes in the file-name encoding, so the tab puts it in after decoding both).
extern const char* const kReplaceQuestion;

// Which items of the workspace's context menu are enabled as it opens.
struct TMenuDealEnabling {
    bool Clear = false, Cut = false, Copy = false, Paste = false, Delete = false, All = false;
    bool operator==(const TMenuDealEnabling&) const = default;
};
TMenuDealEnabling MenuDealEnabling(bool hasSelection, bool hasLines);

// Find next starts at the end of the selection, or at the top when nothing is selected,
// wherever the caret stands.
size_t SearchStart(size_t selectionStart, size_t selectionLength);

// How a text file writes what is not its text: a byte-order mark at its start (kept, and not
// shown), and the line break that a new line of the user gets. Every line of the file keeps its
// own break; a new one takes the break the file uses most (CR LF on a tie, and in a file without
// any).
struct TTextFileForm {
    std::string Bom;
    std::string LineBreak = "\r\n";
    bool operator==(const TTextFileForm&) const = default;
};
// How many line breaks of each kind bytes hold. A file read in parts that end after a line
// break, never between a CR and its LF, has the counts of its parts added up.
struct TLineBreakCounts {
    size_t Lf = 0, Cr = 0, CrLf = 0;
    TLineBreakCounts& operator+=(const TLineBreakCounts& other);
};
TLineBreakCounts CountLineBreaks(std::string_view bytes);
// The form of a file in the system code page that begins with head (its text is what follows the
// mark) and has these line breaks.
TTextFileForm TextFileForm(std::string_view head, const TLineBreakCounts& breaks);

// True when the file at the path exists and its mode lets nobody write it (a file the user
// marked read-only; the folder may still let a save replace it).
bool IsReadOnlyFile(const std::string& path);
// UTF-8, as kReplaceQuestion.
extern const char* const kReadOnlyQuestion;
