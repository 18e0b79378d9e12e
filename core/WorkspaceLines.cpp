/*
 * Holds a text as a table of spans over bytes that stay unchanged, with replaced lines in a side
 * store. Cut fills the table once, Replace redirects a span to the store, and Line and Text read
 * through whichever applies. The separator searches see the lines only through Line, so they also
 * find replaced ones.
 */
#include "core/WorkspaceLines.h"

#include "core/LineRules.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <algorithm>

TWorkspaceLines::TWorkspaceLines(std::string text) : FOwned(std::move(text)) {
    FText = FOwned;
    Cut();
}

// FOwned stays empty, and copies or moves of the result keep viewing the caller's bytes, which
// must outlive them all.
TWorkspaceLines TWorkspaceLines::Borrow(std::string_view text) {
    TWorkspaceLines lines;
    lines.FText = text;
    lines.FBorrowed = true;
    lines.Cut();
    return lines;
}

TWorkspaceLines::TWorkspaceLines(const TWorkspaceLines& other)
    : FOwned(other.FOwned), FText(other.FText), FBorrowed(other.FBorrowed), FSpans(other.FSpans),
      FStore(other.FStore), FChanged(other.FChanged), FEndsWithBreak(other.FEndsWithBreak) {
    // The copied view still points into other's buffer; without this it would dangle once other is
    // gone.
    Repoint();
}

TWorkspaceLines::TWorkspaceLines(TWorkspaceLines&& other) noexcept
    : FOwned(std::move(other.FOwned)), FText(other.FText), FBorrowed(other.FBorrowed),
      FSpans(std::move(other.FSpans)), FStore(std::move(other.FStore)), FChanged(std::move(other.FChanged)),
      FEndsWithBreak(other.FEndsWithBreak) {
    // A short string lives inside its object, so even a move can change the address of the text.
    Repoint();
}

TWorkspaceLines& TWorkspaceLines::operator=(const TWorkspaceLines& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves this object
    // as it was.
    if (this != &other) *this = TWorkspaceLines(other);
    return *this;
}

TWorkspaceLines& TWorkspaceLines::operator=(TWorkspaceLines&& other) noexcept {
    FOwned = std::move(other.FOwned);
    FText = other.FText;
    FBorrowed = other.FBorrowed;
    FSpans = std::move(other.FSpans);
    FStore = std::move(other.FStore);
    FChanged = std::move(other.FChanged);
    FEndsWithBreak = other.FEndsWithBreak;
    Repoint();
    return *this;
}

void TWorkspaceLines::Repoint() {
    if (!FBorrowed) FText = FOwned;
}

void TWorkspaceLines::Cut() {
    // Growing a vector of a million lines step by step costs more in fresh pages than the
    // count costs in reading.
    size_t breaks = 0;
    for (char c : FText) breaks += (c == '\r' || c == '\n');
    // CR LF was counted as two, so this is an upper bound.
    FSpans.reserve(breaks + 1);
    size_t end = 0;
    ForEachLine(FText, [&](size_t start, size_t length) {
        FSpans.push_back({start, static_cast<uint32_t>(length), false});
        end = start + length;
    });
    // Whatever follows the last line's text is its break.
    FEndsWithBreak = end < FText.size();
}

std::string_view TWorkspaceLines::Line(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format("List index out of bounds (%d)", index));
    const Span& s = FSpans[static_cast<size_t>(index)];
    // This view points into FStore: a later Replace can move or overwrite the string, so don't
    // hold it across one.
    if (s.Replaced) return FStore[s.Offset];
    return FText.substr(s.Offset, s.Length);
}

void TWorkspaceLines::Replace(int index, std::string text) {
    if (index < 0 || index >= Count()) return;
    Span& s = FSpans[static_cast<size_t>(index)];
    // A second replacement reuses the entry, which keeps the index from entering FChanged twice.
    if (s.Replaced) {
        FStore[s.Offset] = std::move(text);
        return;
    }
    // Offset now means the index in FStore, so it must be taken before the push.
    s = {FStore.size(), 0, true};
    FStore.push_back(std::move(text));
    FChanged.push_back(index);
}

std::vector<int> TWorkspaceLines::ChangedLines() const {
    std::vector<int> out = FChanged;
    std::sort(out.begin(), out.end());
    return out;
}

std::string TWorkspaceLines::Text() const {
    std::string out;
    out.reserve(FText.size() + FSpans.size() + 2);
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) out += "\r\n";
        out += Line(i);
    }
    if (FEndsWithBreak) out += "\r\n";
    return out;
}

int PrevSeparatorLine(const TWorkspaceLines& lines, int i) {
    // An i past the end starts at the last line, and 0 or less finds nothing.
    for (int j = std::min(i, lines.Count()) - 1; j >= 0; --j)
        if (IsSeparatorLine(lines.Line(j))) return j;
    return -1;
}

int NextSeparatorLine(const TWorkspaceLines& lines, int i) {
    const int n = lines.Count();
    for (int j = std::max(i, -1) + 1; j < n; ++j)
        if (IsSeparatorLine(lines.Line(j))) return j;
    return n;
}
