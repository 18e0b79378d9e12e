/*
 * Keeps a set of normalized addresses and answers whether a given one is in it. Both loaders pass
 * their entries through Add, and Add and Contains both go through Normalized, so the stored and
 * the queried form cannot drift apart. A change to Normalized therefore changes both sides of the
 * match.
 */
#include "core/SuppressionList.h"

#include "core/AddressTable.h"
#include "core/LineRules.h"
#include "platform/StringList.h"

std::string TSuppressionList::Normalized(std::string_view address) {
    address = TrimBlanks(address);
    // "Name <address>": the address is what the brackets hold.
    if (const size_t open = address.rfind('<'); open != std::string_view::npos) {
        const size_t close = address.find('>', open);
        address = TrimBlanks(address.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    }
    if (address.find('@') == std::string_view::npos) return {};
    return LowerCaseAscii(address);
}

void TSuppressionList::Add(std::string_view address) {
    std::string normalized = Normalized(address);
    if (normalized.empty()) {
        ++FIgnored;
        return;
    }
    FAddresses.insert(std::move(normalized));
}

bool TSuppressionList::Contains(std::string_view address) const {
    if (FAddresses.empty()) return false;
    const std::string normalized = Normalized(address);
    return !normalized.empty() && FAddresses.count(normalized) > 0;
}

TSuppressionList TSuppressionList::FromLines(const std::vector<std::string>& lines) {
    TSuppressionList list;
    for (const std::string& line : lines) {
        const std::string_view trimmed = TrimBlanks(line);
        // Skipped before Add, so blank and "#" lines do not raise FIgnored, while a table row with
        // a blank address does.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        list.Add(trimmed);
    }
    return list;
}

TSuppressionList TSuppressionList::FromFile(const std::string& path) {
    if (IsAddressTableFile(path)) {
        const TAddressTable table = ReadAddressTable(path);
        TSuppressionList list;
        for (size_t row = 0; row < table.Rows.size(); ++row) list.Add(table.Address(row));
        return list;
    }
    TStringList lines;
    lines.LoadFromFile(path);
    return FromLines(lines.Items());
}
