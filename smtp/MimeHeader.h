#pragma once
// Header values that are not plain ASCII, written so that mail programs read them back:
// RFC 2047 encoded-words in the system code page, folded to the line limits of RFC 5322.
// Plain ASCII values never pass through here, so they go out exactly as given.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest header line that this program writes, in characters before CR LF: the length that
// RFC 5322 asks every line to keep within.
constexpr size_t MaxHeaderLine = 78;

// CR, LF and NUL would start a header line of their own or cut the header block short; each
// becomes a blank. Nothing else changes.
std::string SanitizeHeaderValue(std::string_view value);

bool IsAscii(std::string_view value);

// The value of an unstructured header (Subject, X-Mailer) as encoded-words, for a line that
// already holds prefixLength characters ("Subject: " is 9). Continuation lines begin with CR LF
// and a blank.
std::string EncodeUnstructured(std::string_view value, size_t prefixLength);

// A list of address entries joined by ",", each as stored but with a non-ASCII display name
// (the text before "<") encoded and followed by a blank before "<".
std::string EncodeAddressList(const std::vector<std::string>& entries, size_t prefixLength);

// One encoded-word per call holding the whole text, unfolded (for parameters such as name=).
std::string EncodeWord(std::string_view value);
