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
