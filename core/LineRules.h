#pragma once
// Line rules shared by the send driver's heading sections and the customer-data workspace.

#include <string>
#include <string_view>

// Removes leading and trailing bytes with codes up to 32.
std::string_view TrimBlanks(std::string_view s);
// A text is blank when nothing but bytes with codes up to 32 remains after trimming.
bool IsBlank(std::string_view s);
// A separator line holds "---" or "===" anywhere, or is blank. It ends a heading section and
// delimits the records of a customer file.
bool IsSeparatorLine(std::string_view line);
