#pragma once
// How the text of a message goes out: as it is while it is ASCII in lines that every server takes,
// labelled 8bit when it holds bytes beyond ASCII, and quoted-printable when a line is too long
// for the wire (RFC 2045, RFC 5321).

#include <string>
#include <string_view>
#include <vector>

enum class TTextEncoding { SevenBit, EightBit, QuotedPrintable };

// Whether any byte of text is beyond ASCII.
bool HasEightBitBytes(std::string_view text);

// The encoding of the text made of these body entries (each may hold several lines).
TTextEncoding TextEncodingOf(const std::vector<std::string>& entries);

// The header line that labels the encoding, without its line end; empty for 7-bit text, which
// needs no label.
std::string TransferEncodingLine(TTextEncoding encoding);

// Appends entry and CR LF to out, quoted-printable, as AppendBodyEntry does for plain text: every
// line of the entry becomes one or more encoded lines of at most 76 characters joined by soft
// breaks, which never fall inside a character of the code page, and a "." that begins a line on
// the wire is doubled.
void AppendQuotedPrintableEntry(std::string& out, std::string_view entry);
