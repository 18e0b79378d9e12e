#include "smtp/MimeHeader.h"

#include "platform/CodePage.h"
#include "smtp/Base64.h"
#include "smtp/TextEncoding.h"

namespace {

constexpr size_t kMaxWord = 75;  // characters of one encoded-word

// Builds a folded header value: atoms are placed on the current line while they fit, else on a
// continuation line that begins with a blank.
class Folder {
public:
    explicit Folder(size_t used) : FLineLength(used) {}

    // Characters left on the current line for an atom (after its blank, when it takes one).
    size_t Room(bool spaceBefore) const {
        const size_t used = FLineLength + (spaceBefore || FLineLength == 0 ? 1 : 0);
        return used >= MaxHeaderLine ? 0 : MaxHeaderLine - used;
    }
    void Fold() {
        FOut += "\r\n";
        FLineLength = 0;
        FLineHasAtom = false;
    }
    // Places an atom, first folding when it would overrun a line that holds an atom already.
    // A continuation line always starts with a blank.
    void Atom(std::string_view atom, bool spaceBefore) {
        if (FLineHasAtom && FLineLength + (spaceBefore ? 1 : 0) + atom.size() > MaxHeaderLine) Fold();
        if (FLineLength == 0 || spaceBefore) {
            FOut += ' ';
            ++FLineLength;
        }
        FOut += atom;
        FLineLength += atom.size();
        FLineHasAtom = true;
    }
    // Appends to the current line without a break ("," after an entry).
    void Glue(std::string_view text) {
        FOut += text;
        FLineLength += text.size();
    }
    std::string Take() { return std::move(FOut); }

private:
    std::string FOut;
    size_t FLineLength;
    bool FLineHasAtom = false;
};

std::string WordPrefix() { return "=?" + CodePage::MimeName() + "?B?"; }

// Longest run of whole characters from pos whose base64 fits in maxChars.
size_t ChunkEnd(std::string_view text, size_t pos, size_t maxChars) {
    const size_t maxBytes = maxChars / 4 * 3;
    size_t end = pos;
    while (end < text.size()) {
        const size_t len = CodePage::CharLength(text, end);
        if (end + len - pos > maxBytes) break;
        end += len;
    }
    // A single character always goes, even where the room is too small for it.
    if (end == pos) end = pos + CodePage::CharLength(text, pos);
    return end;
}

// Adds text as a run of encoded-words, each as long as the line allows.
void AddEncodedWords(Folder& folder, std::string_view text, bool spaceBefore) {
    const std::string prefix = WordPrefix();
    const size_t overhead = prefix.size() + 2;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const bool space = first ? spaceBefore : true;
        size_t room = std::min(folder.Room(space), kMaxWord);
        if (room < overhead + 4) {
            folder.Fold();
            room = std::min(folder.Room(true), kMaxWord);
        }
        const size_t end = ChunkEnd(text, pos, room - overhead);
        folder.Atom(prefix + Base64Encode(text.substr(pos, end - pos)) + "?=", space);
        pos = end;
        first = false;
    }
}


} // namespace

std::string SanitizeHeaderValue(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

bool IsAscii(std::string_view value) { return !HasEightBitBytes(value); }

std::string EncodeUnstructured(std::string_view value, size_t prefixLength) {
    Folder folder(prefixLength);
    AddEncodedWords(folder, value, false);
    return folder.Take();
}

namespace {

// An address as written in an entry: blanks, display name, blanks, then "<...>" and whatever
// follows it. Without an angle address, the whole piece is the rest and there is no name.
struct TAddressPiece {
    std::string_view Lead;
    std::string_view Name;
    std::string_view Gap;
    std::string_view Address;
};

TAddressPiece ParsePiece(std::string_view piece) {
    const size_t gt = piece.rfind('>');
    const size_t lt = gt == std::string_view::npos ? gt : piece.rfind('<', gt);
    if (lt == std::string_view::npos) return {{}, {}, {}, piece};
    std::string_view name = piece.substr(0, lt);
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
    size_t end = name.size();
    while (end > lead && (name[end - 1] == ' ' || name[end - 1] == '\t')) --end;
    return {name.substr(0, lead), name.substr(lead, end - lead), name.substr(end), piece.substr(lt)};
}

bool IsQuotedString(std::string_view name) { return name.size() >= 2 && name.front() == '"' && name.back() == '"'; }

// The specials of RFC 5322, which a display name may hold only inside a quoted-string.
bool HasSpecials(std::string_view name) {
    return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

// An address with an ASCII display name as it is written: as it stands, or with the name made
// a quoted-string where its specials would make readers take it apart.
std::string AsciiPiece(const TAddressPiece& p, std::string_view piece) {
    if (p.Name.empty() || IsQuotedString(p.Name) || !HasSpecials(p.Name)) return std::string(piece);
    std::string out(p.Lead);
    out += QuotedString(p.Name);
    out.append(p.Gap).append(p.Address);
    return out;
}

bool IsFoldBlank(char c) { return c == ' ' || c == '\t'; }

// Folds an ASCII value on a line that already holds prefixLength characters, so that its lines
// keep within MaxHeaderLine where the value allows. A line may break before a blank (which then
// begins the continuation line) outside quotes and angle brackets, and at the offsets in
// commaBreaks (just after a comma between addresses), where a blank is added.
std::string FoldAscii(std::string_view value, size_t prefixLength, const std::vector<size_t>& commaBreaks) {
    std::vector<std::pair<size_t, bool>> breaks; // offset, blank added
    bool quoted = false;
    int angle = 0;
    size_t nextComma = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        while (nextComma < commaBreaks.size() && commaBreaks[nextComma] < i) ++nextComma;
        const bool commaHere = nextComma < commaBreaks.size() && commaBreaks[nextComma] == i;
        if (i > 0 && !quoted && angle == 0 && IsFoldBlank(c) && !IsFoldBlank(value[i - 1]))
            breaks.emplace_back(i, false);
        else if (commaHere && !IsFoldBlank(c))
            breaks.emplace_back(i, true);
        if (quoted && c == '\\') ++i;
        else if (c == '"') quoted = !quoted;
        else if (!quoted && c == '<') ++angle;
        else if (!quoted && c == '>' && angle > 0) --angle;
    }
    std::string out;
    out.reserve(value.size() + value.size() / 32);
    size_t line = prefixLength;
    size_t start = 0;
    bool addBlank = false;
    for (size_t k = 0; k <= breaks.size(); ++k) {
        const size_t end = k < breaks.size() ? breaks[k].first : value.size();
        const std::string_view segment = value.substr(start, end - start);
        if (start > 0 && line + segment.size() > MaxHeaderLine) {
            out += "\r\n";
            line = 0;
            if (addBlank) {
                out += ' ';
                line = 1;
            }
        }
        out.append(segment);
        line += segment.size();
        if (k < breaks.size()) addBlank = breaks[k].second;
        start = end;
    }
    return out;
}

// A long ASCII unstructured value: folded before blanks; a run without blanks too long for any
// line goes as encoded-words, which may be folded between them.
std::string FoldUnstructuredAscii(std::string_view value, size_t prefixLength) {
    std::string out;
    size_t line = prefixLength;
    size_t pos = 0;
    bool lineHasText = false;
    while (pos < value.size()) {
        // One segment: its blanks, then its run up to the next blank.
        size_t runStart = pos;
        while (runStart < value.size() && IsFoldBlank(value[runStart])) ++runStart;
        size_t end = runStart;
        while (end < value.size() && !IsFoldBlank(value[end])) ++end;
        const std::string_view blanks = value.substr(pos, runStart - pos);
        const std::string_view run = value.substr(runStart, end - runStart);
        // Alone on a continuation line (its blanks in front), would it still be too long?
        if (blanks.size() + run.size() > MaxWireLine || (pos == 0 && prefixLength + run.size() > MaxWireLine)) {
            // Each word as long as its line allows. Blanks between two encoded-words are
            // dropped by readers, so the run stays whole.
            const std::string prefix = "=?" + CodePage::MimeName() + "?B?";
            const size_t overhead = prefix.size() + 2;
            for (size_t p = 0; p < run.size();) {
                std::string_view gap = p == 0 ? blanks : std::string_view(" ");
                size_t room = std::min(line + gap.size() >= MaxHeaderLine ? 0 : MaxHeaderLine - line - gap.size(), kMaxWord);
                if (room < overhead + 4) {
                    out += "\r\n";
                    line = 0;
                    if (gap.empty()) gap = " ";
                    room = std::min(MaxHeaderLine - gap.size(), kMaxWord);
                }
                const size_t bytes = (room - overhead) / 4 * 3;
                const std::string word = prefix + Base64Encode(run.substr(p, bytes)) + "?=";
                out.append(gap).append(word);
                line += gap.size() + word.size();
                lineHasText = true;
                p += bytes;
            }
        } else {
            const size_t length = end - pos;
            if (lineHasText && !blanks.empty() && line + length > MaxHeaderLine) {
                out += "\r\n";
                line = 0;
            }
            out.append(value.substr(pos, length));
            line += length;
            lineHasText = true;
        }
        pos = end;
    }
    return out;
}

} // namespace

std::string UnstructuredValue(std::string_view value, size_t prefixLength) {
    if (!IsAscii(value)) return EncodeUnstructured(value, prefixLength);
    if (value.size() <= MaxHeaderLine) return std::string(value);
    return FoldUnstructuredAscii(value, prefixLength);
}

std::vector<std::string_view> SplitAddressList(std::string_view entry) {
    // The stretches between commas outside quotes and angle brackets, and what each holds.
    struct Stretch {
        size_t Start, End;
        bool Address; // an "@" or an angle address
        bool Angle;   // an angle address
    };
    std::vector<Stretch> stretches;
    Stretch current{0, 0, false, false};
    bool quoted = false;
    int angle = 0;
    for (size_t pos = 0; pos < entry.size();) {
        // Whole characters: a trail byte of the code page may look like a backslash.
        const size_t len = CodePage::CharLength(entry, pos);
        if (len == 1) {
            const char c = entry[pos];
            if (quoted && c == '\\') {
                pos += 1 + CodePage::CharLength(entry, pos + 1);
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == '<') {
                ++angle;
                current.Address = current.Angle = true;
            } else if (!quoted && c == '>' && angle > 0) {
                --angle;
            } else if (!quoted && c == '@') {
                current.Address = true;
            } else if (!quoted && angle == 0 && c == ',') {
                current.End = pos;
                stretches.push_back(current);
                current = {pos + 1, 0, false, false};
            }
        }
        pos += len;
    }
    current.End = entry.size();
    stretches.push_back(current);
    // A comma after text that holds no address, before an angle address, is part of that
    // address's display name ("Smith, John <j@x>"): cut there, the name would go out as an
    // address of its own, as it stands.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    bool address = false;
    for (size_t k = 0; k < stretches.size(); ++k) {
        address = address || stretches[k].Address;
        if (k + 1 < stretches.size() && !address && stretches[k + 1].Angle) continue;
        pieces.push_back(entry.substr(start, stretches[k].End - start));
        if (k + 1 < stretches.size()) start = stretches[k + 1].Start;
        address = false;
    }
    return pieces;
}

std::string AddressListValue(const std::vector<std::string>& entries, size_t prefixLength, bool splitEntries) {
    std::vector<std::string_view> pieces;
    for (const std::string& entry : entries) {
        if (splitEntries) {
            for (const std::string_view piece : SplitAddressList(entry)) pieces.push_back(piece);
        } else {
            pieces.push_back(entry);
        }
    }
    bool ascii = true;
    for (const std::string_view piece : pieces) ascii = ascii && IsAscii(ParsePiece(piece).Name);

    if (ascii) {
        std::string joined;
        std::vector<size_t> commaBreaks;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                joined += ',';
                commaBreaks.push_back(joined.size());
            }
            joined += AsciiPiece(ParsePiece(pieces[i]), pieces[i]);
        }
        if (joined.size() <= MaxHeaderLine) return joined;
        return FoldAscii(joined, prefixLength, commaBreaks);
    }

    Folder folder(prefixLength);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) folder.Glue(",");
        const TAddressPiece p = ParsePiece(pieces[i]);
        if (IsAscii(p.Name)) {
            folder.Atom(AsciiPiece(p, pieces[i]), false);
            continue;
        }
        std::string_view name = p.Name;
        if (IsQuotedString(name)) name = name.substr(1, name.size() - 2);
        // A blank after the comma keeps the encoded-word a word of its own.
        AddEncodedWords(folder, name, i > 0);
        folder.Atom(p.Address, true);
    }
    return folder.Take();
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string EncodeWord(std::string_view value) {
    return WordPrefix() + Base64Encode(value) + "?=";
}
