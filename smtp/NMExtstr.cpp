/*
 * Looks header lines up by the text before their colon and builds on that one search for both
 * reading and replacing values. An unsorted list is scanned from the front, a sorted one is
 * halved, and both ignore case. GetValue and SetValue first ask for the index, so they act on the
 * same entry for a given name.
 */
#include "smtp/NMExtstr.h"

namespace {

// The name of an entry, or nothing when it has no ":".
bool NameOf(const std::string& entry, std::string_view& name) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return false;
    // The view points into entry, so it holds only while that string stays unchanged.
    name = std::string_view(entry).substr(0, colon);
    return true;
}

} // namespace

int TExStringList::IndexOfName(std::string_view name) const {
    if (!Sorted()) {
        for (int i = 0; i < Count(); ++i) {
            std::string_view entryName;
            if (NameOf(FItems[static_cast<size_t>(i)], entryName) && SameText(entryName, name)) return i;
        }
        return -1;
    }
    // The list is kept in the order of the same comparison, so halving finds the entry.
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        std::string_view entryName;
        // An entry without a colon counts as having an empty name, which sends a search for a
        // non-empty name to its right.
        if (!NameOf(FItems[static_cast<size_t>(middle)], entryName)) entryName = {};
        const int c = CompareText(entryName, name);
        if (c < 0)
            low = middle + 1;
        else if (c > 0)
            high = middle - 1;
        else
            return middle;
    }
    return -1;
}

std::string TExStringList::GetValue(std::string_view name) const {
    const int index = IndexOfName(name);
    if (index < 0) return {};
    const std::string& entry = FItems[static_cast<size_t>(index)];
    std::string value = entry.substr(entry.find(':') + 1);
    // "Subject:  Hi" with two blanks gives " Hi": one blank is the separator, further ones belong
    // to the value.
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
}

void TExStringList::SetValue(std::string_view name, std::string_view value) {
    int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    if (index < 0) index = Add(std::string());
    std::string entry;
    entry.reserve(name.size() + 2 + value.size());
    entry.append(name).append(": ").append(value);
    Put(index, std::move(entry));
}
