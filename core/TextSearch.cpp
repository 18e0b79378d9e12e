#include "core/TextSearch.h"

#include "platform/CodePage.h"
#include "platform/StringList.h"

#include <cstring>
#include <vector>

namespace {

inline bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What stands next to a match, as whole word sees it.
enum class TSide { Boundary, Word, NonAscii };

TSide SideOf(std::string_view text, size_t charStart, size_t charLength) {
    if (charLength != 1 || static_cast<unsigned char>(text[charStart]) >= 0x80)
        return TSide::NonAscii;
    return IsWordByte(text[charStart]) ? TSide::Word : TSide::Boundary;
}

// The side of the last character of a text; Boundary for an empty one.
TSide LastSide(std::string_view text) {
    if (text.empty()) return TSide::Boundary;
    const size_t start = CodePage::CharStart(text, text.size() - 1);
    return SideOf(text, start, CodePage::CharLength(text, start));
}

class TMatcher {
public:
    TMatcher(std::string_view search, TFindOptions options) : FSearch(search), FOptions(options) {
        for (size_t k = 0; k < search.size();) {
            FCharLengths.push_back(CodePage::CharLength(search, k));
            k += FCharLengths.back();
        }
        if (!search.empty()) FFirst = Fold(search[0]);
    }

    size_t Size() const { return FSearch.size(); }
    bool WholeWord() const { return FOptions.WholeWord; }

    // Does the search text match at character start p, character for character?
    bool At(std::string_view text, size_t p) const {
        if (Fold(text[p]) != FFirst || text.size() - p < FSearch.size()) return false;
        size_t k = 0;
        for (size_t len : FCharLengths) {
            if (CodePage::CharLength(text, p + k) != len) return false;
            if (len == 1 ? Fold(text[p + k]) != Fold(FSearch[k])
                         : std::memcmp(text.data() + p + k, FSearch.data() + k, len) != 0)
                return false;
            k += len;
        }
        return true;
    }

private:
    char Fold(char c) const { return FOptions.MatchCase ? c : FoldAscii(c); }

    std::string_view FSearch;
    TFindOptions FOptions;
    std::vector<size_t> FCharLengths;
    char FFirst = 0;
};

struct TFound {
    size_t Pos;
    TSide Before; // the character in front of the match
};

// Walks the text character by character from the character start `from`, before which stands
// a character of side `before`.
std::optional<TFound> Scan(std::string_view text, size_t from, TSide before, const TMatcher& m) {
    if (m.Size() == 0) return std::nullopt;
    size_t p = from;
    TSide prev = before;
    while (p < text.size() && text.size() - p >= m.Size()) {
        const size_t len = CodePage::CharLength(text, p);
        if (m.At(text, p)) {
            const size_t end = p + m.Size();
            const TSide after = end == text.size()
                                    ? TSide::Boundary
                                    : SideOf(text, end, CodePage::CharLength(text, end));
            if (!m.WholeWord() || (prev == TSide::Boundary && after == TSide::Boundary))
                return TFound{p, prev};
        }
        prev = SideOf(text, p, len);
        p += len;
    }
    return std::nullopt;
}

// Appends the text with every match replaced to out; returns the number of matches.
int ReplaceInto(std::string_view text, const TMatcher& m, std::string_view replacement,
                TSide replacementEnd, std::string& out) {
    int count = 0;
    size_t p = 0;
    TSide before = TSide::Boundary;
    while (auto found = Scan(text, p, before, m)) {
        out.append(text.substr(p, found->Pos - p)).append(replacement);
        ++count;
        // The search goes on after the inserted text, which is what now stands before it.
        before = replacement.empty() ? found->Before : replacementEnd;
        p = found->Pos + m.Size();
    }
    out.append(text.substr(p));
    return count;
}

} // namespace

std::optional<size_t> FindNextMatch(std::string_view text, std::string_view search,
                                    TFindOptions options, size_t start) {
    if (start > text.size()) return std::nullopt;
    size_t p = CodePage::CharStart(text, start);
    if (p < start) p += CodePage::CharLength(text, p);
    TSide before = TSide::Boundary;
    if (p > 0) {
        const size_t prev = CodePage::CharStart(text, p - 1);
        before = SideOf(text, prev, CodePage::CharLength(text, prev));
    }
    const TMatcher m(search, options);
    const auto found = Scan(text, p, before, m);
    if (!found) return std::nullopt;
    return found->Pos;
}

TReplaceAllResult ReplaceAllMatches(std::string_view text, std::string_view search,
                                    std::string_view replacement, TFindOptions options) {
    TReplaceAllResult r;
    r.Text.reserve(text.size());
    r.Count = ReplaceInto(text, TMatcher(search, options), replacement, LastSide(replacement), r.Text);
    return r;
}

int ReplaceAllMatches(TWorkspaceLines& lines, std::string_view search,
                      std::string_view replacement, TFindOptions options) {
    if (search.find_first_of("\r\n") != std::string_view::npos) return 0;
    const TMatcher m(search, options);
    const TSide replacementEnd = LastSide(replacement);
    int count = 0;
    std::string out;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string_view line = lines.Line(i);
        // Most lines hold no match: look before building anything.
        if (!Scan(line, 0, TSide::Boundary, m)) continue;
        out.clear();
        count += ReplaceInto(line, m, replacement, replacementEnd, out);
        lines.Replace(i, out);
    }
    return count;
}
