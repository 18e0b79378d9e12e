/*
 * Encodes bytes as base64, three at a time into four characters, then pads a remainder of one or
 * two.
 */
#include "smtp/Base64.h"

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (; n >= 3; n -= 3, p += 3) {
        const unsigned v = (p[0] << 16) | (p[1] << 8) | p[2];
        out += Base64Alphabet[v >> 18];
        out += Base64Alphabet[(v >> 12) & 63];
        out += Base64Alphabet[(v >> 6) & 63];
        out += Base64Alphabet[v & 63];
    }
    if (n > 0) {
        // Missing bytes count as zero bits: "M" gives "TQ==", "Ma" gives "TWE=".
        const unsigned v = (p[0] << 16) | (n == 2 ? p[1] << 8 : 0);
        out += Base64Alphabet[v >> 18];
        out += Base64Alphabet[(v >> 12) & 63];
        out += n == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
