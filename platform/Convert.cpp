/*
 * Strict conversions between text and numbers: the two parsers accept a string only when all of it
 * is one number and otherwise throw EConvertError quoting the input, while the formatters and the
 * hex digit lookup cannot fail that way.
 */
#include "platform/Convert.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

// Leading spaces are skipped, but a trailing space fails like any other non-digit.
int32_t StrToInt(const std::string& s) {
    auto fail = [&]() -> int32_t { throw EConvertError("'" + s + "' is not a valid integer value"); };
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return fail();
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return fail();
        value = value * 10 + (c - '0');
        // The bound is one above INT32_MAX so that "-2147483648" gets through; testing it at each
        // digit also keeps value from overflowing on long input. Without the minus, 2147483648 is
        // refused by the range check below.
        if (value > 2147483648LL) return fail();
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return fail();
    return static_cast<int32_t>(value);
}

double StrToFloat(const std::string& s) {
    auto fail = [&]() -> double { throw EConvertError("'" + s + "' is not a valid floating point value"); };
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    const std::string body = s.substr(b, e - b);
    if (body.empty()) return fail();
    // Only digits, one sign, one point and an exponent: strtod would also take hex, inf and nan.
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return fail();
    // A fixed "C" locale keeps the point as decimal separator whatever the process locale says; it
    // is made once and kept.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    // strtod_l sets errno only on failure, so an older ERANGE would reject a good number.
    errno = 0;
    const double v = strtod_l(body.c_str(), &end, cLocale);
    // The end test refuses text that passed the character filter but is only partly a number, such
    // as "1-2" or "1e".
    if (end != body.c_str() + body.size() || errno == ERANGE || !std::isfinite(v)) return fail();
    return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// The high digit goes first: 0x3C appends "3C" or "3c".
void AppendHexByte(std::string& out, unsigned char byte, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Returns -1 for a character that is no hex digit, so test the result before using it.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
