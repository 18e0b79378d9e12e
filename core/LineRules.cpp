/*
 * Byte-wise tests for blank and separator lines, all built on one notion of a blank.
 */
#include "core/LineRules.h"

namespace {
// Without the cast, bytes above 127 would be negative where char is signed and count as blanks.
inline bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }
} // namespace

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlankByte(s[b])) ++b;
    while (e > b && IsBlankByte(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsBlank(std::string_view s) { return TrimBlanks(s).empty(); }

bool IsSeparatorLine(std::string_view line) {
    return line.find("---") != std::string_view::npos || line.find("===") != std::string_view::npos ||
           IsBlank(line);
}
