#pragma once

#include <string>
#include <string_view>

// The base64 alphabet of RFC 4648, value 0 first.
inline constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 (RFC 4648 alphabet, "=" padding), no line breaks.
std::string Base64Encode(std::string_view bytes);
