#pragma once
// An HTML body made ready for mail: the HTML a rich-text editor gives (or a file holds) cleaned of
// the editor's own properties and labelled with its character set, its local pictures taken in
// to go beside it and named by Content-ID, and a plain form of it that reads as a letter. Texts
// are bytes of the system code page, as every text of the program is.

#include "smtp/MessageAssembly.h"

#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

struct THtmlBody {
    std::string Html;  // the HTML to send, its local pictures as "cid:"
    std::string Plain; // its plain form, lines ended by CR LF
    std::vector<TInlinePicture> Pictures;
};

// The body made from html. A relative picture path is taken relative to baseDir (the folder of
// the file the HTML came from; empty for the working folder). Pictures on the web stay links; a
// local picture used several times goes once. The Content-IDs are at the sender's domain.
// Raises Exception (naming the path) for a local picture that cannot be read or is no picture:
// the mail would show a hole where the user saw the picture, and a page from elsewhere could
// otherwise name any file the user can read.
THtmlBody PrepareHtmlBody(std::string_view html, const std::string& baseDir, std::string_view senderAddress);

// html without the editor's "-qt-" style properties and its own marker, with one
// <meta charset="charset"> in its head (any other declaration of the character set removed).
std::string CleanHtml(std::string_view html, const std::string& charset);

// The plain text of html as a letter: paragraphs and other blocks separated by a blank line, a
// line break where the HTML breaks one, list items as "- " (numbered in a numbered list), a link
// as "text (address)", a picture as its alt text, character references decoded, no markup.
// Lines are ended by CR LF; blanks at line ends and blank lines at either end are left out.
std::string HtmlToPlainText(std::string_view html);

// text with &, <, >, " and ' written as character references, safe in HTML text and in a quoted
// attribute value.
std::string HtmlEscape(std::string_view text);

// html with heading (plain text, its line breaks kept) as a paragraph of its own at the start of
// its body.
std::string HtmlWithHeading(std::string_view html, std::string_view heading);

// An .html file's text in the code page: its own character set (a byte-order mark, else its
// <meta> declaration, else UTF-8 where the bytes are UTF-8, else the code page) converted, and a
// character the code page cannot hold written as a character reference. Raises EFOpenError
// where the file cannot be read.
std::string ReadHtmlFile(const std::string& path);

// The editor's HTML in the code page, a character the code page cannot hold written as a
// character reference, so that nothing typed is lost on the way to the bytes.
std::string HtmlFromQString(QStringView html);

// The media type of a picture's bytes by their signature ("image/png", "image/jpeg",
// "image/gif", "image/webp", "image/bmp"); empty for anything else.
std::string PictureMediaType(std::string_view bytes);
