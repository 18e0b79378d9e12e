#pragma once
// Find and replace in the workspace text. Positions count bytes of the system code page; a match
// always covers whole characters, so the editor can select it.

#include "core/WorkspaceLines.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Which characters the bytes searched form: those of the system code page, or UTF-8 (the
// workspace editor's text, whatever the code page; a byte that is no character stands alone).
enum class TTextBytes { CodePage, Utf8 };

struct TFindOptions {
    // Off: ASCII letters A-Z match their lower-case forms; other characters match only themselves.
    bool MatchCase = false;
    // On: the bytes just before and just after a match are not ASCII letters, digits or "_" and
    // not part of a multibyte character (the text's ends count as boundaries).
    bool WholeWord = false;
};

// The position of the first match at or after start, searching forward to the end of the text
// without wrapping; none when there is none or the search text is empty. A start inside a
// character moves on to the next character.
std::optional<size_t> FindNextMatch(std::string_view text, std::string_view search,
                                    TFindOptions options, size_t start,
                                    TTextBytes bytes = TTextBytes::CodePage);

// Replace all: from the top, each match is replaced and the search goes on after the inserted
// text, so every occurrence present before is replaced once, also when the replacement holds the
// search text.
struct TReplaceAllResult {
    std::string Text;
    int Count = 0;
};
TReplaceAllResult ReplaceAllMatches(std::string_view text, std::string_view search,
                                    std::string_view replacement, TFindOptions options);

// The same, line by line in the workspace model, so that the editor takes back only the changed
// lines. Gives what the whole text would give for any search text without a line break (which
// is all the one-line find box can hold); a search text with a line break matches nothing here.
// A replacement with a line break stays inside its changed line, so an editor that splits it
// again puts the changed lines back from the last to the first. Returns the number of
// replacements.
int ReplaceAllMatches(TWorkspaceLines& lines, std::string_view search,
                      std::string_view replacement, TFindOptions options);
