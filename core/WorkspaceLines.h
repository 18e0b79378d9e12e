#pragma once
// The workspace text as lines: the model that extraction, group insertion and replace-all work on.
// It keeps the bytes it was given and cuts them into lines once; replaced lines are kept beside
// them, so the editor can take back only the lines that changed and keep the user's view.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TWorkspaceLines {
public:
    TWorkspaceLines() = default;
    // Cuts at CR LF, lone CR and lone LF; a break at the very end starts no further line, and an
    // empty text has no lines.
    explicit TWorkspaceLines(std::string text);
    // The same over bytes that stay where they are, unchanged, while the lines are used (the
    // editor's own text): no copy of a large text for one command.
    static TWorkspaceLines Borrow(std::string_view text);
    TWorkspaceLines(const TWorkspaceLines& other);
    TWorkspaceLines(TWorkspaceLines&& other) noexcept;
    TWorkspaceLines& operator=(const TWorkspaceLines& other);
    TWorkspaceLines& operator=(TWorkspaceLines&& other) noexcept;

    int Count() const { return static_cast<int>(FSpans.size()); }
    // Line i without its break; an index outside the lines raises EListError.
    std::string_view Line(int index) const;
    // Replaces the text of line i; an index outside the lines changes nothing.
    void Replace(int index, std::string text);

    // The lines replaced since the text was set, in ascending order, each once.
    std::vector<int> ChangedLines() const;
    // Every line followed by CR LF, except the last one when the text did not end with a break.
    std::string Text() const;

private:
    // A line is a piece of FText, or (Replaced) an entry of FStore.
    struct Span {
        size_t Offset = 0;
        uint32_t Length = 0;
        bool Replaced = false;
    };
    void Cut();
    // Points FText at the owned copy when there is one.
    void Repoint();

    std::string FOwned;
    std::string_view FText;
    bool FBorrowed = false;
    std::vector<Span> FSpans;
    std::vector<std::string> FStore;
    std::vector<int> FChanged;
    bool FEndsWithBreak = false;
};

// The largest j < i whose line is a separator line, examining i-1 down to 0; -1 when none is.
int PrevSeparatorLine(const TWorkspaceLines& lines, int i);
// The smallest j > i whose line is a separator line, examining i+1 up to the last line; the line
// count when none is.
int NextSeparatorLine(const TWorkspaceLines& lines, int i);
