#include "core/TextSearch.h"

#include "platform/CodePage.h"
#include "platform/StringList.h"

#include <cstring>
#include <vector>

namespace {

// The character rules of the bytes searched, chosen once per search.
struct TChars {
    TTextBytes Bytes = TTextBytes::CodePage;
    // UTF-8 marks where its characters begin, so a search may jump to a candidate byte and look
    // back a few bytes; the double-byte code pages must be walked from the start.
    bool Utf8() const { return Bytes == TTextBytes::Utf8 || CodePage::Current() == CodePage::Kind::Utf8; }
    size_t Length(std::string_view s, size_t pos) const {
        if (Bytes == TTextBytes::CodePage) return CodePage::CharLength(s, pos);
        if (pos >= s.size()) return 0;
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0xC2) return 1;
        const size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
        for (size_t k = 1; k < want; ++k)
            if (pos + k >= s.size() || (static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return 1;
        return want;
    }
    size_t Start(std::string_view s, size_t pos) const {
        if (Bytes == TTextBytes::CodePage) return CodePage::CharStart(s, pos);
        if (pos >= s.size()) return pos;
        size_t p = pos;
        while (p > 0 && pos - p < 3 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        return p + Length(s, p) > pos ? p : pos;
    }
};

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
TSide LastSide(std::string_view text, const TChars& chars) {
    if (text.empty()) return TSide::Boundary;
    const size_t start = chars.Start(text, text.size() - 1);
    return SideOf(text, start, chars.Length(text, start));
}

class TMatcher {
public:
    TMatcher(std::string_view search, TFindOptions options, TChars chars = {})
        : FSearch(search), FOptions(options), FChars(chars) {
        for (size_t k = 0; k < search.size();) {
            FCharLengths.push_back(chars.Length(search, k));
            k += FCharLengths.back();
        }
        if (!search.empty()) FFirst = Fold(search[0]);
    }

    size_t Size() const { return FSearch.size(); }
    bool WholeWord() const { return FOptions.WholeWord; }
    const TChars& Chars() const { return FChars; }
    char FirstByte() const { return FSearch[0]; }
    bool FoldsFirst() const {
        const char c = static_cast<char>(FSearch[0] | 0x20);
        return !FOptions.MatchCase && c >= 'a' && c <= 'z';
    }

    // Does the search text match at character start p, character for character?
    bool At(std::string_view text, size_t p) const {
        if (Fold(text[p]) != FFirst || text.size() - p < FSearch.size()) return false;
        size_t k = 0;
        for (size_t len : FCharLengths) {
            if (FChars.Length(text, p + k) != len) return false;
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
    TChars FChars;
    std::vector<size_t> FCharLengths;
    char FFirst = 0;
};

struct TFound {
    size_t Pos;
    TSide Before; // the character in front of the match
};

// Walks the text character by character from the character start `from`, before which stands
// a character of side `before`.
// Scan for UTF-8: the library finds the candidates for the first byte, and only those are looked
// at character by character. The same matches as the walk below.
std::optional<TFound> ScanUtf8(std::string_view text, size_t from, TSide before, const TMatcher& m) {
    const char* data = text.data();
    const size_t n = text.size();
    if (n < m.Size()) return std::nullopt;
    const size_t last = n - m.Size();
    const char first = m.FirstByte();
    const bool fold = m.FoldsFirst();
    const char lower = static_cast<char>(first | 0x20);
    for (size_t p = from; p <= last;) {
        size_t q = p;
        if (fold) {
            while (q <= last && static_cast<char>(data[q] | 0x20) != lower) ++q;
            if (q > last) return std::nullopt;
        } else {
            const void* hit = std::memchr(data + p, first, last - p + 1);
            if (!hit) return std::nullopt;
            q = static_cast<size_t>(static_cast<const char*>(hit) - data);
        }
        if (m.Chars().Start(text, q) == q && m.At(text, q)) {
            TSide prev = before;
            if (q != from) {
                const size_t start = m.Chars().Start(text, q - 1);
                prev = SideOf(text, start, m.Chars().Length(text, start));
            }
            const size_t end = q + m.Size();
            const TSide after = end == n ? TSide::Boundary : SideOf(text, end, m.Chars().Length(text, end));
            if (!m.WholeWord() || (prev == TSide::Boundary && after == TSide::Boundary)) return TFound{q, prev};
        }
        p = q + 1;
    }
    return std::nullopt;
}

std::optional<TFound> Scan(std::string_view text, size_t from, TSide before, const TMatcher& m) {
    if (m.Size() == 0) return std::nullopt;
    if (m.Chars().Utf8()) return ScanUtf8(text, from, before, m);
    size_t p = from;
    TSide prev = before;
    while (p < text.size() && text.size() - p >= m.Size()) {
        const size_t len = m.Chars().Length(text, p);
        if (m.At(text, p)) {
            const size_t end = p + m.Size();
            const TSide after = end == text.size()
                                    ? TSide::Boundary
                                    : SideOf(text, end, m.Chars().Length(text, end));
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
                                    TFindOptions options, size_t start, TTextBytes bytes) {
    if (start > text.size()) return std::nullopt;
    const TChars chars{bytes};
    size_t p = chars.Start(text, start);
    if (p < start) p += chars.Length(text, p);
    TSide before = TSide::Boundary;
    if (p > 0) {
        const size_t prev = chars.Start(text, p - 1);
        before = SideOf(text, prev, chars.Length(text, prev));
    }
    const TMatcher m(search, options, chars);
    const auto found = Scan(text, p, before, m);
    if (!found) return std::nullopt;
    return found->Pos;
}

TReplaceAllResult ReplaceAllMatches(std::string_view text, std::string_view search,
                                    std::string_view replacement, TFindOptions options) {
    TReplaceAllResult r;
    r.Text.reserve(text.size());
    r.Count = ReplaceInto(text, TMatcher(search, options), replacement, LastSide(replacement, TChars{}), r.Text);
    return r;
}

int ReplaceAllMatches(TWorkspaceLines& lines, std::string_view search,
                      std::string_view replacement, TFindOptions options) {
    if (search.find_first_of("\r\n") != std::string_view::npos) return 0;
    const TMatcher m(search, options);
    const TSide replacementEnd = LastSide(replacement, TChars{});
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
