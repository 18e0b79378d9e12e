#pragma once
// Texts that come into the program from spreadsheets and CSV files in some character set of their
// own: the cells of an address table are kept, like every other text, as bytes of the system code
// page. A character the code page has no place for cannot be kept; the conversion says so, so
// that the reader can tell the user instead of sending a "?" unawares.

#include <QStringView>

#include <string>
#include <string_view>

// The text in the system code page. lossy, when given, is set when a character of the text has
// no place in the code page (it becomes "?").
std::string TableTextFromUnicode(QStringView text, bool* lossy = nullptr);
// The same for UTF-8 bytes; in a UTF-8 code page they stay exactly as they are.
std::string TableTextFromUtf8(std::string_view utf8, bool* lossy = nullptr);
// A fixed text of the program (written in UTF-8 in the source) in the system code page.
std::string CodePageText(std::string_view utf8);
