/*
 * Keeps an indexed list of strings, optionally in order, and turns it into CR LF text and back.
 * Loading a file goes through SetText, which hands each line to Add, so the sorted flag decides
 * where the lines land. Ordering folds ASCII case through CompareText, while IndexOf compares
 * exact bytes and scans from the front.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <algorithm>

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Going through unsigned char ranks bytes from 0x80 up after ASCII, even where char is
        // signed.
        const int ca = static_cast<unsigned char>(FoldAscii(a[i]));
        const int cb = static_cast<unsigned char>(FoldAscii(b[i]));
        if (ca != cb) return ca - cb;
    }
    // With equal beginnings the shorter text goes first: "ab" before "abc".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string LowerCaseAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = FoldAscii(c);
    return out;
}

const std::string& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FItems[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string value) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(std::string value) {
    if (!FSorted) {
        FItems.push_back(std::move(value));
        return Count() - 1;
    }
    // An entry lands after those that compare equal, so duplicates keep their order of arrival:
    // adding "B" to a, b, c returns 2. The binary search relies on FItems already being in
    // CompareText order.
    auto at = std::upper_bound(FItems.begin(), FItems.end(), value,
                               [](const std::string& a, const std::string& b) {
                                   return CompareText(a, b) < 0;
                               });
    const auto index = at - FItems.begin();
    FItems.insert(at, std::move(value));
    return static_cast<int>(index);
}

void TStringList::Insert(int index, std::string value) {
    // An index equal to Count() is valid here and appends.
    if (index < 0 || index > Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems.insert(FItems.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(std::string_view value) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == value) return static_cast<int>(i);
    return -1;
}

void TStringList::SetSorted(bool sorted) {
    // Sorting happens just on the change to sorted; being stable, it keeps "b" and "B" in their
    // former order.
    if (sorted && !FSorted)
        std::stable_sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
            return CompareText(a, b) < 0;
        });
    FSorted = sorted;
}

std::string TStringList::Text() const {
    size_t total = 0;
    for (const auto& s : FItems) total += s.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& s : FItems) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text) {
    // The old entries are destroyed first, so text must not view one of them.
    FItems.clear();
    ForEachLine(text, [&](size_t start, size_t length) { Add(std::string(text.substr(start, length))); });
}

void TStringList::LoadFromFile(const std::string& path) {
    SetText(ReadWholeFile(path));
}
