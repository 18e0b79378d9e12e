#pragma once
// Number conversions with the framework's error texts.

#include <cstdint>
#include <string>

// Signed 32-bit decimal; leading blanks and a sign allowed. Anything else raises
// EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& s);
// Decimal floating point with optional exponent, blanks around it allowed. Anything else raises
// EConvertError "'%s' is not a valid floating point value".
double StrToFloat(const std::string& s);
std::string IntToStr(int64_t value);

// Appends the two hex digits of byte to out, in lower case unless upperCase.
void AppendHexByte(std::string& out, unsigned char byte, bool upperCase = false);
// The value of a hex digit of either case, or -1 for any other character.
int HexDigitValue(char c);
