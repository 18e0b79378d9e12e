#include "smtp/MimeHeader.h"

#include "platform/CodePage.h"
#include "smtp/Base64.h"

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

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::string SanitizeHeaderValue(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

bool IsAscii(std::string_view value) {
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string EncodeUnstructured(std::string_view value, size_t prefixLength) {
    Folder folder(prefixLength);
    AddEncodedWords(folder, value, false);
    return folder.Take();
}

std::string EncodeAddressList(const std::vector<std::string>& entries, size_t prefixLength) {
    Folder folder(prefixLength);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) folder.Glue(",");
        const std::string_view entry = entries[i];
        const size_t angle = entry.find('<');
        std::string_view name = angle == std::string_view::npos ? std::string_view() : entry.substr(0, angle);
        if (IsAscii(name)) {
            // Nothing to encode: the entry goes out as stored.
            folder.Atom(entry, false);
            continue;
        }
        name = TrimSpaces(name);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        // A blank after the comma keeps the encoded-word a word of its own.
        AddEncodedWords(folder, name, i > 0);
        folder.Atom(entry.substr(angle), true);
    }
    return folder.Take();
}

std::string EncodeWord(std::string_view value) {
    return WordPrefix() + Base64Encode(value) + "?=";
}
