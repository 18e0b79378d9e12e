#pragma once
// A string list of header lines (name, ":", value) with lookup and replacement by name.

#include "platform/StringList.h"

#include <string>
#include <string_view>

class TExStringList : public TStringList {
public:
    // Index of the first entry whose name (the text before its first ":") equals name, folding
    // ASCII case; -1 when there is none. A sorted list is searched by halving.
    int IndexOfName(std::string_view name) const;
    // The value after the name's ":", with exactly one leading blank removed; empty when absent.
    std::string GetValue(std::string_view name) const;
    // A non-empty value replaces the entry in place (or appends one) as name + ": " + value;
    // an empty value deletes the entry.
    void SetValue(std::string_view name, std::string_view value);
};
