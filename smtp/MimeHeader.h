#pragma once
// Header values written so that mail programs read them back as they were set: values beyond
// ASCII as RFC 2047 encoded-words in the system code page, long values folded to the line limits
// of RFC 5322, display names with specials quoted. A short plain value goes out exactly as given.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest header line that this program writes, in characters before CR LF: the length that
// RFC 5322 asks every line to keep within.
constexpr size_t MaxHeaderLine = 78;
// The longest line that any server must take, in characters before CR LF (RFC 5321).
constexpr size_t MaxWireLine = 998;

// CR, LF and NUL would start a header line of their own or cut the header block short; each
// becomes a blank. Nothing else changes.
std::string SanitizeHeaderValue(std::string_view value);

bool IsAscii(std::string_view value);

// The value of an unstructured header (Subject, X-Mailer) as encoded-words, for a line that
// already holds prefixLength characters ("Subject: " is 9). Continuation lines begin with CR LF
// and a blank.
std::string EncodeUnstructured(std::string_view value, size_t prefixLength);

// The value of an unstructured header (Subject, X-Mailer) for a line that already holds
// prefixLength characters. ASCII up to MaxHeaderLine characters goes as given; a longer ASCII
// value is folded before its blanks, and a run without blanks that would leave a line longer
// than MaxWireLine goes as encoded-words; a value beyond ASCII goes as encoded-words.
std::string UnstructuredValue(std::string_view value, size_t prefixLength);

// The addresses of an address entry: the entry cut at every comma outside quotes and angle
// brackets, but for one inside a display name (before an angle address, after no address of its
// own); each piece as it stands (blanks kept).
std::vector<std::string_view> SplitAddressList(std::string_view entry);

// The value of an address header (From, To, CC, Reply-To): the entries joined by ",", with
// splitEntries each cut into its addresses. The display name of an address is everything before
// its last "<...>"; an ASCII one holding specials becomes a quoted-string, a non-ASCII one
// encoded-words followed by a blank. A value longer than MaxHeaderLine is folded before blanks
// and after the commas between addresses.
std::string AddressListValue(const std::vector<std::string>& entries, size_t prefixLength, bool splitEntries = true);

// text as a quoted-string: between double quotes, with quote and backslash escaped.
std::string QuotedString(std::string_view text);

// One encoded-word per call holding the whole text, unfolded (for parameters such as name=).
std::string EncodeWord(std::string_view value);
