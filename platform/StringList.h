#pragma once
// An indexed list of byte strings, the way the rest of the system keeps lines.

#include <string>
#include <string_view>
#include <vector>

// A-Z to a-z; every other byte, multibyte characters' included, stays as it is.
inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Calls line(start, length) for each line of text, cut at CR LF, lone CR and lone LF; a break at
// the very end starts no further line, and an empty text has no lines.
template <class OnLine> void ForEachLine(std::string_view text, OnLine&& line) {
    const size_t n = text.size();
    size_t start = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        line(start, i - start);
        i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < n) line(start, n - start);
}

// Compares two texts, folding ASCII A-Z only (safe inside multibyte characters).
// Negative, zero or positive as strcmp.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string LowerCaseAscii(std::string_view s);

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Entry i; an index outside the list raises EListError.
    const std::string& Strings(int index) const;
    void Put(int index, std::string value);
    const std::string& operator[](int index) const { return Strings(index); }

    // Appends (or, when sorted, inserts in order); returns the entry's index.
    int Add(std::string value);
    void Insert(int index, std::string value);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Exact, case-sensitive match; -1 when absent.
    int IndexOf(std::string_view value) const;
    void Assign(const TStringList& other) { FItems = other.FItems; }

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);

    // Every entry followed by CR LF.
    std::string Text() const;
    // Cuts at CR LF, lone CR and lone LF; a final line break starts no further line.
    void SetText(std::string_view text);
    // Raises EFOpenError "Cannot open file %s" when the file cannot be read.
    void LoadFromFile(const std::string& path);

    const std::vector<std::string>& Items() const { return FItems; }

protected:
    std::vector<std::string> FItems;
    bool FSorted = false;
};
