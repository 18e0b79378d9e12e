#pragma once
// The system code page: the character set in which every text of the program is kept as bytes.
// Taken from the locale once; tests set it explicitly (for instance GBK on a UTF-8 machine).

#include <QString>

#include <string>
#include <string_view>

class CodePage {
public:
    enum class Kind { Utf8, Gbk, Gb18030 };

    static Kind Current();
    // Sets the code page by MIME name ("UTF-8", "GBK", "GB2312", "GB18030"); an unknown name
    // falls back to UTF-8. An empty name goes back to the locale's code page.
    static void Set(std::string_view mimeName);
    // The code page's name as MIME labels write it: "UTF-8", "GBK" or "GB18030".
    static std::string MimeName();

    // Length in bytes of the character that begins at pos (at least 1, at most what is left).
    static size_t CharLength(std::string_view s, size_t pos);
    // The start of the character that holds byte pos, walking from the start of s.
    static size_t CharStart(std::string_view s, size_t pos);
    // True when pos is the first byte of a character or the end of s.
    static bool IsCharStart(std::string_view s, size_t pos) { return CharStart(s, pos) == pos; }

    // Conversion at the widget boundary only, and reversible: every byte that does not form a
    // character of the code page (or forms one the editor would not keep as it is) is carried
    // as one character of its own, EscapeBase + the byte, from the private use area, and turned
    // back into that byte. So FromQString(ToQString(b)) == b for any bytes b. undecodable, when
    // given, receives the number of bytes so carried.
    static QString ToQString(std::string_view bytes, size_t* undecodable = nullptr);
    static std::string FromQString(QStringView text);
    static constexpr char16_t EscapeBase = 0xF700;
    // True for a character that carries one undecodable byte.
    static bool IsEscape(QChar c) { return c.unicode() >= EscapeBase + 0x80 && c.unicode() <= EscapeBase + 0xFF; }

    // The character of a strict UTF-8 sequence at pos (no overlong forms, no surrogates, nothing
    // above U+10FFFF), and its length; NotAChar and length 1 when the bytes there form none.
    static constexpr char32_t NotAChar = 0xFFFFFFFF;
    static char32_t DecodeUtf8(std::string_view s, size_t pos, size_t& length);
    // False for the characters a text widget would not give back as they are, which the mapping
    // therefore carries as escapes: the editor's block and frame marks, the paragraph separator
    // and the escapes themselves.
    static bool EditorKeeps(char32_t c);
};
