/*
 * Turns an HTML page into the parts of a letter: cleaned HTML, a plain-text rendering and the
 * pictures it shows. A tokenizer records byte offsets into the source; changes are gathered as
 * edits against those offsets and applied in one pass, so bytes outside an edit stay as they were.
 * PrepareHtmlBody cleans first, tokenizes the cleaned text again because the offsets have moved,
 * swaps picture addresses for cid: references and derives the plain text from the result. Reading
 * a file brings its text to the code page, with numeric references for characters the code page
 * lacks.
 */
#include "core/HtmlBody.h"

#include "core/TableText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "smtp/MessageId.h"

#include <libxml/HTMLparser.h>

#include <QByteArray>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace {

// ---- Reading HTML as tokens, with where each one stands in the source ---------------------------

// One attribute of a tag: where it begins, where its value's raw bytes are (inside the quotes)
// and where it ends (after the closing quote).
struct TAttr {
    std::string Name; // lower case
    // For alt="x" with Begin at 5, ValueBegin is 10, ValueEnd 11 and End 12. An attribute without
    // a value has ValueBegin, ValueEnd and End all right behind its name.
    size_t Begin = 0, ValueBegin = 0, ValueEnd = 0, End = 0;
};

// A piece of the source as the half-open byte range from Begin to End. The offsets mean something
// only together with the very text that was tokenized. Attrs is filled for start tags only, and
// Name stays empty for Text, Comment and Markup.
struct TToken {
    enum TKind { Text, StartTag, EndTag, Comment, Markup, Raw } Kind = Text;
    size_t Begin = 0, End = 0;
    std::string Name; // a tag's name in lower case; for Raw, the element holding it
    std::vector<TAttr> Attrs;

    // The first attribute wins when a name is repeated. The name must be given in lower case, and
    // the pointer is good only as long as Attrs lives unchanged.
    const TAttr* Attr(std::string_view name) const {
        for (const TAttr& a : Attrs)
            if (a.Name == name) return &a;
        return nullptr;
    }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::string Lowered(std::string_view s) { return LowerCaseAscii(s); }

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
    // The length is compared first, so substr is never asked for a position past the end.
    return at + prefix.size() <= s.size() && SameText(s.substr(at, prefix.size()), prefix);
}

// The elements whose content is text up to their own end tag, never markup.
bool IsRawTextElement(std::string_view name) {
    return name == "script" || name == "style" || name == "title" || name == "textarea" || name == "xmp";
}

// Reads a start tag at s[at] == '<' followed by a letter; returns the position after it.
size_t ReadStartTag(std::string_view s, size_t at, TToken& token) {
    size_t p = at + 1;
    const size_t nameStart = p;
    while (p < s.size() && !IsSpace(s[p]) && s[p] != '/' && s[p] != '>') ++p;
    token.Kind = TToken::StartTag;
    token.Name = Lowered(s.substr(nameStart, p - nameStart));
    // Each round takes the first character of a name whatever it is, so the position moves on
    // every time and the loop must end.
    for (;;) {
        while (p < s.size() && (IsSpace(s[p]) || s[p] == '/')) ++p;
        // A tag cut off by the end of the text ends there and keeps the attributes read so far.
        if (p >= s.size()) return p;
        if (s[p] == '>') return p + 1;
        TAttr attr;
        attr.Begin = p;
        const size_t attrStart = p;
        ++p; // a name may begin with "="
        while (p < s.size() && !IsSpace(s[p]) && s[p] != '/' && s[p] != '>' && s[p] != '=') ++p;
        attr.Name = Lowered(s.substr(attrStart, p - attrStart));
        size_t q = p;
        while (q < s.size() && IsSpace(s[q])) ++q;
        if (q < s.size() && s[q] == '=') {
            ++q;
            while (q < s.size() && IsSpace(s[q])) ++q;
            if (q < s.size() && (s[q] == '"' || s[q] == '\'')) {
                const char quote = s[q];
                // Without a closing quote the value runs to the end of the text and swallows
                // whatever tags follow.
                const size_t close = s.find(quote, q + 1);
                attr.ValueBegin = q + 1;
                attr.ValueEnd = close == std::string_view::npos ? s.size() : close;
                p = close == std::string_view::npos ? s.size() : close + 1;
            } else {
                // An unquoted value ends only at a blank or ">", so a slash belongs to it: href=x/
                // has the value "x/".
                attr.ValueBegin = q;
                while (q < s.size() && !IsSpace(s[q]) && s[q] != '>') ++q;
                attr.ValueEnd = p = q;
            }
        } else {
            // The blanks after the name were passed with q alone, so p still stands right behind
            // the name and the next round skips them.
            attr.ValueBegin = attr.ValueEnd = p;
        }
        attr.End = p;
        token.Attrs.push_back(std::move(attr));
    }
}

// Splits s into tokens that cover it in order and without gaps. textStart marks where text not yet
// written out begins; it becomes a Text token when the next markup or the end of s is reached.
// Unfinished markup runs to the end of s, and an empty s gives no tokens.
std::vector<TToken> Tokenize(std::string_view s) {
    std::vector<TToken> tokens;
    size_t p = 0;
    size_t textStart = 0;
    const auto flushText = [&](size_t end) {
        if (end > textStart) tokens.push_back({TToken::Text, textStart, end, {}, {}});
    };
    while (p < s.size()) {
        const size_t lt = s.find('<', p);
        // A "<" as the very last byte opens nothing and stays part of the final text.
        if (lt == std::string_view::npos || lt + 1 >= s.size()) break;
        TToken token;
        token.Begin = lt;
        size_t end;
        if (IsAlpha(s[lt + 1])) {
            end = ReadStartTag(s, lt, token);
        } else if (s[lt + 1] == '/' && lt + 2 < s.size() && IsAlpha(s[lt + 2])) {
            size_t q = lt + 2;
            while (q < s.size() && !IsSpace(s[q]) && s[q] != '/' && s[q] != '>') ++q;
            token.Kind = TToken::EndTag;
            token.Name = Lowered(s.substr(lt + 2, q - lt - 2));
            // Whatever follows the name in an end tag is skipped up to the next ">", with no
            // regard to quotes.
            const size_t gt = s.find('>', q);
            end = gt == std::string_view::npos ? s.size() : gt + 1;
        } else if (s.compare(lt, 4, "<!--") == 0) {
            const size_t close = s.find("-->", lt + 4);
            token.Kind = TToken::Comment;
            end = close == std::string_view::npos ? s.size() : close + 3;
        } else if (s[lt + 1] == '!' || s[lt + 1] == '?' || s[lt + 1] == '/') {
            // A "</" with no letter after it lands here too: "</3>" becomes one Markup token,
            // which the plain text leaves out.
            const size_t gt = s.find('>', lt + 2);
            token.Kind = TToken::Markup;
            end = gt == std::string_view::npos ? s.size() : gt + 1;
        } else {
            p = lt + 1; // a "<" that opens nothing is text
            // textStart is not moved, so "a < b" comes out as a single Text token.
            continue;
        }
        flushText(lt);
        token.End = end;
        tokens.push_back(token);
        p = textStart = end;
        if (token.Kind == TToken::StartTag && IsRawTextElement(token.Name)) {
            // Up to "</name" followed by a blank, "/" or ">".
            size_t close = end;
            // Inside a style element "</styles>" is passed over, because an "s" follows the name
            // instead of a blank, "/" or ">". Without a matching end tag the rest of the text is
            // raw.
            for (;;) {
                close = s.find("</", close);
                if (close == std::string_view::npos) {
                    close = s.size();
                    break;
                }
                const size_t after = close + 2 + token.Name.size();
                if (StartsWithNoCase(s, close + 2, token.Name) &&
                    (after >= s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>'))
                    break;
                close += 2;
            }
            if (close > end) tokens.push_back({TToken::Raw, end, close, token.Name, {}});
            // The scan resumes at the end tag itself, which the next round reads as an ordinary
            // EndTag token.
            p = textStart = close;
        }
    }
    flushText(s.size());
    return tokens;
}

// ---- Characters ----------------------------------------------------------------------------------

// The code point's bytes in the code page ("?" where the code page has no such character).
std::string CodePointBytes(char32_t c) {
    // Zero, surrogates and numbers above 0x10FFFF are no characters; they become U+FFFD, the
    // replacement character.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    return CodePage::FromQString(QString::fromUcs4(&c, 1));
}

// raw with its character references decoded; a "&" that begins none stays.
std::string DecodeReferences(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t p = 0; p < raw.size();) {
        if (raw[p] != '&') {
            out += raw[p++];
            continue;
        }
        const size_t semi = raw.find(';', p + 1);
        // A reference has to reach its ";" within 40 bytes. Otherwise the "&" is plain text, as in
        // "AT&T" with no semicolon near.
        if (semi == std::string_view::npos || semi - p > 40) {
            out += raw[p++];
            continue;
        }
        const std::string_view name = raw.substr(p + 1, semi - p - 1);
        char32_t code = 0;
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const std::string digits(name.substr(hex ? 2 : 1));
            // At most eight digits keep the number within 32 bits, so stoul cannot overflow.
            // "&#65;" and "&#x41;" both give 65, the letter A.
            bool ok = !digits.empty() && digits.size() <= 8 &&
                      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
            if (ok) code = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
            if (!ok) code = 0;
        } else if (name == "apos") {
            code = '\'';
        } else if (!name.empty()) {
            // The lookup takes a zero-terminated string, which a view into the middle of raw is
            // not; hence the copy.
            const std::string key(name);
            if (const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key.c_str())))
                code = entity->value;
        }
        // Unknown names, malformed numbers and "&#0;" stay as written: only the "&" is copied, and
        // the scan goes on right behind it.
        if (code == 0) {
            out += raw[p++];
            continue;
        }
        // A blank that must not break is a blank in plain text (and GBK has no such character).
        out += code == 0xA0 ? std::string(" ") : CodePointBytes(code);
        // Going on behind the ";" keeps the output from being decoded twice: "&amp;lt;" becomes
        // "&lt;" and not "<".
        p = semi + 1;
    }
    return out;
}

// The result is a view into s, so the bytes behind s must outlive it.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The declarations of a style text without those of the editor's own ("-qt-…"), in the order
// they stood.
std::string WithoutEditorProperties(std::string_view style) {
    // Splits at semicolons and joins the kept declarations with one blank, each closed by its own
    // ";". "-qt-block-indent:0; color:red" becomes "color:red;", and a style of editor properties
    // alone becomes empty, which CleanHtml takes as the sign to drop the attribute.
    std::string out;
    size_t start = 0;
    // start may equal the size, as after a closing ";"; that round sees an empty declaration and
    // drops it.
    while (start <= style.size()) {
        size_t semi = style.find(';', start);
        if (semi == std::string_view::npos) semi = style.size();
        const std::string_view declaration = Trimmed(style.substr(start, semi - start));
        if (!declaration.empty() && !StartsWithNoCase(declaration, 0, "-qt-")) {
            if (!out.empty()) out += ' ';
            out += std::string(declaration) + ';';
        }
        start = semi + 1;
    }
    return out;
}

// A style sheet without the editor's properties: each rule's block cleaned as a style attribute.
std::string CleanStyleSheet(std::string_view sheet) {
    std::string out;
    size_t p = 0;
    for (;;) {
        const size_t open = sheet.find('{', p);
        if (open == std::string_view::npos) break;
        const size_t close = sheet.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(sheet.substr(p, open + 1 - p));
        out += ' ' + WithoutEditorProperties(sheet.substr(open + 1, close - open - 1)) + ' ';
        // p rests on the "}" itself, so the brace is copied together with what precedes the next
        // "{" or with the remainder. "p{-qt-x:1;color:red}" becomes "p{ color:red; }".
        p = close;
    }
    out.append(sheet.substr(p));
    return out;
}

// Whether text holds an editor property: only such a text is rewritten, so that nothing else of
// a page changes.
bool HasEditorProperty(std::string_view text) { return Lowered(text).find("-qt-") != std::string::npos; }

// A text's edits: the bytes from Begin to End become Text.
struct TEdit {
    // Both offsets count in the text before any edit. Equal offsets insert, and an empty Text
    // deletes.
    size_t Begin, End;
    std::string Text;
};

std::string Applied(std::string_view s, std::vector<TEdit> edits) {
    // The edits may come in any order. The stable sort keeps those with the same Begin in the
    // order they were added, so two insertions at one place do not change places.
    std::stable_sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.Begin < b.Begin; });
    std::string out;
    out.reserve(s.size() + 256);
    size_t p = 0;
    for (const TEdit& e : edits) {
        if (e.Begin < p) continue; // overlaps an edit before it
        out.append(s.substr(p, e.Begin - p));
        out += e.Text;
        // An insertion leaves p at its own position, so a following edit that begins there still
        // applies.
        p = e.End;
    }
    out.append(s.substr(p));
    return out;
}

// Decodes a value only when it is asked for. s must be the text the attribute was read from; an
// attribute without a value gives an empty string.
std::string AttrValue(std::string_view s, const TAttr& a) {
    return DecodeReferences(s.substr(a.ValueBegin, a.ValueEnd - a.ValueBegin));
}

// Whether a <meta> declares the character set: charset=, or http-equiv="content-type".
bool DeclaresCharset(std::string_view s, const TToken& meta) {
    if (meta.Attr("charset")) return true;
    const TAttr* equiv = meta.Attr("http-equiv");
    return equiv && Lowered(Trimmed(AttrValue(s, *equiv))) == "content-type";
}

// ---- The plain text -----------------------------------------------------------------------------

bool IsParagraphBlock(std::string_view name) {
    // As start tags p, pre, hr, ul and ol meet branches of their own in HtmlToPlainText before
    // this list is asked.
    static const char* const names[] = {"p",       "h1",     "h2",     "h3",   "h4",     "h5",       "h6",
                                        "blockquote", "pre", "table",  "form", "hr",     "address",  "section",
                                        "article", "header", "footer", "nav",  "aside",  "main",     "figure",
                                        "dl",      "center", "fieldset", "ul", "ol"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool IsLineBlock(std::string_view name) {
    // li and tr have their own branches as start tags in HtmlToPlainText; for them this list
    // serves the end tags.
    static const char* const names[] = {"div", "tr", "li", "dt", "dd", "figcaption", "caption", "body", "html"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A paragraph whose style puts no margin above and below it reads as a line of its own, not as
// a paragraph: the rich-text editor writes every line so.
bool HasNoMargins(std::string_view s, const TToken& tag) {
    const TAttr* style = tag.Attr("style");
    if (!style) return false;
    const std::string value = Lowered(AttrValue(s, *style));
    // Takes the first mention of the property and tests that its value begins with a 0 not
    // followed by another digit: "margin-top:0px" passes, "margin-top:12px" does not. A missing
    // property counts as not zero.
    const auto zero = [&](std::string_view property) {
        const size_t at = value.find(property);
        if (at == std::string::npos) return false;
        size_t p = at + property.size();
        while (p < value.size() && (IsSpace(value[p]) || value[p] == ':')) ++p;
        return p < value.size() && value[p] == '0' && (p + 1 >= value.size() || !(value[p + 1] >= '0' && value[p + 1] <= '9'));
    };
    // Both margins have to be named, so the shorthand "margin:0" alone does not make a line of a
    // paragraph.
    return zero("margin-top") && zero("margin-bottom");
}

// Builds the plain text while collapsing white space. Line ends and blanks are held back in
// FPending and FSpace until visible content arrives, so the breaks of nested blocks merge into the
// largest one instead of adding up.
class TPlainWriter {
public:
    // Content follows only after at least n line ends (2: a blank line).
    void Break(int n) { FPending = std::max(FPending, n); }
    // A line ends here, an empty one too.
    void LineBreak() {
        // Waiting breaks are written first, so this line end comes on top of them.
        Settle();
        FOut += '\n';
        FSpace = false;
    }
    // The marker waits for the next content byte and is written right before it. If an item stays
    // empty, the next item's marker replaces its own.
    void SetPrefix(std::string prefix) { FPrefix = std::move(prefix); }
    // Expects text with its references already decoded. Outside pre a run of blanks shrinks to
    // one, even across calls, because FSpace survives from one piece of text to the next; "a "
    // followed by " b" gives "a b".
    void Text(std::string_view text, bool pre) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (pre && (c == '\n' || c == '\r')) {
                // CR LF counts as one line end, a lone CR or LF as one each.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                LineBreak();
                continue;
            }
            if (!pre && IsSpace(c)) {
                FSpace = true;
                continue;
            }
            Settle();
            if (!FPrefix.empty()) {
                // The marker goes straight to FOut rather than through Put, so it is never taken
                // for link text.
                FOut += FPrefix;
                FPrefix.clear();
                FSpace = false;
            }
            // A waiting blank is dropped at the start of the text, after a line end and after
            // another blank.
            if (FSpace && !FOut.empty() && FOut.back() != '\n' && FOut.back() != ' ') Put(' ');
            FSpace = false;
            Put(c);
        }
    }
    // A link opened before the last one was closed takes its place; the earlier address and text
    // are forgotten.
    void OpenLink(std::string href) {
        FLink = true;
        FHref = std::move(href);
        FLinkText.clear();
    }
    void CloseLink() {
        if (!FLink) return;
        // Reset before anything is written, so that the address put out below is not gathered as
        // link text itself.
        FLink = false;
        std::string shown = FHref;
        const std::string lower = Lowered(shown);
        if (lower.rfind("mailto:", 0) == 0) shown = shown.substr(7);
        else if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 && lower.rfind("ftp://", 0) != 0)
            return; // an anchor in the page, a script: nothing a reader could follow
        const std::string text(Trimmed(FLinkText));
        // The address is left out where the link's text already shows it, compared both with and
        // without "mailto:".
        if (shown.empty() || text == shown || text == FHref) return;
        if (text.empty()) {
            Text(shown, false);
            return;
        }
        // The leading blank passes through the collapsing in Text, so it merges with one the
        // link's text ended in.
        Text(" (" + shown + ")", false);
    }
    // Only asks for a blank: it merges with others and vanishes if a line break comes before the
    // next content.
    void Space() { FSpace = true; }

    // Does not write out FPending or FSpace, so breaks asked for after the last content leave no
    // trace.
    std::string Result() const {
        // Lines without blanks at their ends, CR LF between them, no blank lines at either end.
        std::vector<std::string_view> lines;
        std::string_view all(FOut);
        size_t start = 0;
        for (;;) {
            const size_t nl = all.find('\n', start);
            std::string_view line = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
            lines.push_back(line);
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        size_t first = 0;
        while (first < lines.size() && lines[first].empty()) ++first;
        std::string out;
        for (size_t i = first; i < lines.size(); ++i) {
            if (i > first) out += "\r\n";
            out.append(lines[i]);
        }
        return out;
    }

private:
    // Gathers the link's text alongside the output. Line ends are appended to FOut directly and so
    // never enter FLinkText.
    void Put(char c) {
        FOut += c;
        if (FLink) FLinkText += c;
    }
    // Writes the line ends that content waits for.
    void Settle() {
        if (FPending == 0) return;
        if (!FOut.empty()) {
            // Line ends already written count towards the number wanted: with one at the end of
            // FOut and FPending at 2, one more is added. At the very start of the text none are
            // written.
            int have = 0;
            for (size_t i = FOut.size(); i > 0 && FOut[i - 1] == '\n'; --i) ++have;
            for (; have < FPending; ++have) FOut += '\n';
        }
        FPending = 0;
        // The break takes the place of a blank that was waiting.
        FSpace = false;
    }

    std::string FOut;
    int FPending = 0;
    bool FSpace = false;
    std::string FPrefix;
    bool FLink = false;
    std::string FHref, FLinkText;
};

// ---- Pictures -----------------------------------------------------------------------------------

std::string FileBytesOf(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file passes and is read as that file.
    struct stat st {};
    // A named pipe would block, a device or a file of the kernel's own would never end.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) RaiseOpenError(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) RaiseOpenError(path);
    std::stringstream bytes;
    // For an empty file this sets the failbit of bytes, and str() still returns the empty string.
    bytes << file.rdbuf();
    return bytes.str();
}

bool HasScheme(std::string_view url) {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":"; one letter alone
    // would be a drive.
    if (url.empty() || !IsAlpha(url[0])) return false;
    size_t p = 1;
    while (p < url.size() && (IsAlpha(url[p]) || (url[p] >= '0' && url[p] <= '9') || url[p] == '+' || url[p] == '-' ||
                              url[p] == '.'))
        ++p;
    return p > 1 && p < url.size() && url[p] == ':';
}

// Serves also as the list of accepted picture types: PictureMediaType turns away a type for which
// this returns nothing. An entry added here therefore lets that type into letters.
std::string Extension(const std::string& mediaType) {
    static const std::map<std::string, std::string> extensions{{"image/png", ".png"},   {"image/jpeg", ".jpg"},
                                                              {"image/gif", ".gif"},   {"image/webp", ".webp"},
                                                              {"image/bmp", ".bmp"}};
    const auto it = extensions.find(mediaType);
    return it == extensions.end() ? std::string() : it->second;
}

// Gathers the pictures of one letter and gives each a Content-ID. A file or a data: content met
// again returns the id it got the first time. Files and data: URLs are remembered in separate
// maps, so equal bytes from the two sources become two pictures.
class TPictureCollector {
public:
    TPictureCollector(std::string baseDir, std::string_view sender) : FBaseDir(std::move(baseDir)), FSender(sender) {}

    // The Content-ID for the picture at url, taking it in; empty for a url that stays as it is.
    std::string Take(const std::string& url) {
        // The lowered copy serves only to recognise the scheme. Paths and base64 data depend on
        // case, so url itself is passed on.
        const std::string lower = Lowered(url);
        if (lower.rfind("data:", 0) == 0) return TakeData(url);
        std::string path;
        if (lower.rfind("file:", 0) == 0) {
            path = QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())))
                       .toLocalFile()
                       .toLocal8Bit()
                       .toStdString();
            if (path.empty()) return {};
        } else if (HasScheme(url) || url.empty() || url[0] == '#') {
            return {}; // on the web, already a part, or nothing at all
        } else {
            path = LocalPath(url);
        }
        // Different spellings of one file, such as "a/../x.png" and "x.png", resolve to the same
        // key. realpath gives null when it cannot resolve the path; the path then serves as key
        // and reading it reports the failure. The buffer comes from malloc, and freeing null is
        // allowed.
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string key = real ? real : path;
        std::free(real);
        if (const auto it = FByPath.find(key); it != FByPath.end()) return it->second;
        std::string bytes;
        try {
            bytes = FileBytesOf(path);
        } catch (const std::exception&) {
            // An unreadable local picture ends the whole preparation, with its path in the
            // message, instead of leaving a broken reference in the letter.
            throw Exception(CodePageText("HTML 中的图片无法读取：") + path);
        }
        const std::string type = PictureMediaType(bytes);
        if (type.empty()) throw Exception(CodePageText("HTML 中的图片不是图片文件：") + path);
        // Without a "/" find_last_of returns npos, and npos + 1 wraps to 0, so the whole path
        // becomes the name.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const std::string id = Add(type, name, std::move(bytes));
        FByPath[key] = id;
        return id;
    }

    std::vector<TInlinePicture> Pictures;

private:
    // A relative path is relative to the HTML's folder. A URL writes a blank and other bytes as
    // %XX; a file whose name holds such a sequence as it stands is taken first.
    std::string LocalPath(const std::string& url) const {
        // Absolute paths stay as they are, and so do all paths when there is no base folder. Take
        // has already turned away an empty url.
        const auto placed = [&](const std::string& p) {
            return p[0] == '/' || FBaseDir.empty() ? p : FBaseDir + "/" + p;
        };
        const std::string literal = placed(url);
        struct stat st {};
        if (::stat(literal.c_str(), &st) == 0) return literal;
        // "my%20cat.png" is tried as it stands above; only if no such file exists does it become
        // "my cat.png" here. The result is not checked, since Take reads the file next.
        const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray(url.data(), static_cast<qsizetype>(url.size())));
        return placed(decoded.toStdString());
    }

    std::string TakeData(const std::string& url) {
        const size_t comma = url.find(',');
        if (comma == std::string::npos) return {};
        // Skips the five characters of "data:". For "data:image/png;base64,AAAA" the head is
        // "image/png;base64".
        const std::string head = Lowered(url.substr(5, comma - 5));
        // Only base64 content is taken in. The empty id tells the caller to leave the URL as it
        // is.
        if (head.size() < 7 || head.compare(head.size() - 7, 7, ";base64") != 0) return {};
        const QByteArray raw = QByteArray::fromBase64(QByteArray(url.data() + comma + 1, static_cast<qsizetype>(url.size() - comma - 1)));
        std::string bytes(raw.constData(), static_cast<size_t>(raw.size()));
        // The type is read from the bytes; the one stated in the URL is not used.
        const std::string type = PictureMediaType(bytes);
        if (type.empty()) return {};
        if (const auto it = FByData.find(bytes); it != FByData.end()) return it->second;
        // The number counts pictures from files as well, so after two pictures of either kind a
        // PNG is named "image3.png".
        const std::string name = "image" + std::to_string(Pictures.size() + 1) + Extension(type);
        // Add gets a copy, because the bytes themselves move into the map as its key on the next
        // line.
        const std::string id = Add(type, name, bytes);
        FByData[std::move(bytes)] = id;
        return id;
    }

    std::string Add(const std::string& type, const std::string& name, std::string bytes) {
        std::string id = MakeMessageId(FSender);
        // Drops the angle brackets around the id, since a cid: reference names the Content-ID
        // without them.
        id = id.substr(1, id.size() - 2);
        TInlinePicture picture;
        picture.ContentId = id;
        picture.MediaType = type;
        picture.FileName = name;
        picture.Data = std::make_shared<const std::string>(std::move(bytes));
        Pictures.push_back(std::move(picture));
        return id;
    }

    std::string FBaseDir;
    std::string FSender;
    // Content-IDs by resolved path and by picture content. The keys of FByData are the complete
    // bytes, a second copy beside the one in Pictures.
    std::map<std::string, std::string> FByPath, FByData;
};

// Whether the code page holds a character: UTF-8 and GB18030 hold every one; GBK is asked, with
// one converter each way for a whole text.
class TCodePageCheck {
public:
    // For other code pages the converters stay unset, and Holds then answers true at once.
    // Stateless keeps the outcome for one character from affecting the next.
    TCodePageCheck() {
        if (CodePage::Current() != CodePage::Kind::Gbk) return;
        FEncoder.emplace("GBK", QStringConverter::Flag::Stateless);
        FDecoder.emplace("GBK", QStringConverter::Flag::Stateless);
    }
    bool Holds(QStringView character) {
        // Both converters are set together, so testing FEncoder also covers the use of FDecoder. A
        // GBK converter that is not available makes each character count as held.
        if (!FEncoder || !FEncoder->isValid() || !FDecoder->isValid()) return true;
        const QByteArray bytes = FEncoder->encode(character);
        // A character that GBK lacks comes back from the round trip as something else, and that
        // difference is the answer.
        return QString(FDecoder->decode(bytes)) == character;
    }

private:
    std::optional<QStringEncoder> FEncoder;
    std::optional<QStringDecoder> FDecoder;
};

} // namespace

// ---- The units -------------------------------------------------------------------------------------

std::string PictureMediaType(std::string_view b) {
    // Read from the bytes by the system's MIME database; only the pictures every mail program
    // shows go as pictures.
    static const QMimeDatabase mimes;
    // fromRawData does not copy: the array borrows the bytes of b, which have to live until the
    // type is determined.
    const QString name =
        mimes.mimeTypeForData(QByteArray::fromRawData(b.data(), static_cast<qsizetype>(b.size()))).name();
    const std::string type = name.toStdString();
    return Extension(type).empty() ? std::string() : type;
}

// Escaping both kinds of quote makes the result fit for attribute values as well as for text.
// Going byte by byte is sound in GBK and GB18030 too, because none of the five characters occurs
// as a later byte of a multibyte character there.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Gathers all changes in one pass over the tokens: the editor's properties and its qrichtext
// marker go, and one declaration naming charset remains. Edits refer to offsets in s, so nothing
// is changed until the pass is over.
std::string CleanHtml(std::string_view s, const std::string& charset) {
    const std::vector<TToken> tokens = Tokenize(s);
    std::vector<TEdit> edits;
    const std::string meta = "<meta charset=\"" + charset + "\">";
    bool metaPlaced = false;
    // These point into tokens, which is const and does not grow, so they stay valid until the
    // insertion at the end.
    const TToken* head = nullptr;
    const TToken* html = nullptr;
    const TToken* doctype = nullptr;
    for (const TToken& t : tokens) {
        if (t.Kind == TToken::Markup && !doctype && StartsWithNoCase(s, t.Begin, "<!doctype")) doctype = &t;
        if (t.Kind == TToken::Raw && t.Name == "style" && HasEditorProperty(s.substr(t.Begin, t.End - t.Begin)))
            edits.push_back({t.Begin, t.End, CleanStyleSheet(s.substr(t.Begin, t.End - t.Begin))});
        if (t.Kind != TToken::StartTag) continue;
        if (t.Name == "head" && !head) head = &t;
        if (t.Name == "html" && !html) html = &t;
        if (t.Name == "meta") {
            const TAttr* name = t.Attr("name");
            if (name && Lowered(AttrValue(s, *name)) == "qrichtext") {
                // An empty replacement removes the whole tag.
                edits.push_back({t.Begin, t.End, {}});
                continue;
            }
            if (DeclaresCharset(s, t)) {
                // The first declaration becomes the one that is true; others would contradict it.
                edits.push_back({t.Begin, t.End, metaPlaced ? std::string() : meta});
                metaPlaced = true;
                continue;
            }
        }
        if (const TAttr* style = t.Attr("style")) {
            const std::string raw(s.substr(style->ValueBegin, style->ValueEnd - style->ValueBegin));
            if (!HasEditorProperty(raw)) continue;
            const std::string clean = WithoutEditorProperties(raw);
            if (!clean.empty()) {
                edits.push_back({style->ValueBegin, style->ValueEnd, clean});
            } else {
                // The attribute goes with the blank before it.
                size_t from = style->Begin;
                while (from > t.Begin && IsSpace(s[from - 1])) --from;
                // The blank and the attribute go in one edit, so a p tag with nothing but
                // style="-qt-x:1;" becomes a bare "<p>".
                edits.push_back({from, style->End, {}});
            }
        }
    }
    // With no declaration to replace, one is inserted as early as the page allows. It goes behind
    // a doctype rather than before it, since browsers fall back to their quirks mode when a tag
    // precedes the doctype. With an html tag but no head, a head is supplied around it.
    if (!metaPlaced) {
        if (head) edits.push_back({head->End, head->End, meta});
        else if (html) edits.push_back({html->End, html->End, "<head>" + meta + "</head>"});
        else if (doctype) edits.push_back({doctype->End, doctype->End, meta});
        else edits.push_back({0, 0, meta});
    }
    return Applied(s, std::move(edits));
}

// Walks the tokens once and drives a TPlainWriter. Start and end tags need not match: only list
// nesting and pre depth are tracked, and surplus end tags leave both at zero. References are
// decoded token by token after the split, so a decoded "<" is text and cannot open a tag.
std::string HtmlToPlainText(std::string_view s) {
    const std::vector<TToken> tokens = Tokenize(s);
    TPlainWriter out;
    // One open list. Next is the number its next item gets, and it is used only when Ordered is
    // set.
    struct TList {
        bool Ordered;
        int Next;
    };
    std::vector<TList> lists;
    int preDepth = 0;
    // Whether the current row already had a cell, so that neighbouring cells are kept apart by a
    // blank: cells "a" and "b" give "a b".
    bool cellBefore = false;
    for (const TToken& t : tokens) {
        switch (t.Kind) {
        case TToken::Text:
            out.Text(DecodeReferences(s.substr(t.Begin, t.End - t.Begin)), preDepth > 0);
            break;
        case TToken::Raw:
            if (t.Name == "textarea" || t.Name == "xmp")
                out.Text(DecodeReferences(s.substr(t.Begin, t.End - t.Begin)), true);
            break; // a script, a style sheet and the title are no part of the letter
        case TToken::StartTag: {
            const std::string& n = t.Name;
            if (n == "br") {
                out.LineBreak();
            } else if (n == "ul" || n == "ol") {
                // An outermost list is set off by a blank line, a nested one just starts on a new
                // line. The test must precede the push, which makes lists non-empty.
                out.Break(lists.empty() ? 2 : 1);
                lists.push_back({n == "ol", 1});
            } else if (n == "li") {
                out.Break(1);
                // Two blanks for each level below the first: with two lists open the indent is 2.
                // An item outside any list gets no indent and a dash.
                const std::string indent(lists.empty() ? 0 : 2 * (lists.size() - 1), ' ');
                if (!lists.empty() && lists.back().Ordered)
                    out.SetPrefix(indent + std::to_string(lists.back().Next++) + ". ");
                else
                    out.SetPrefix(indent + "- ");
            } else if (n == "p") {
                out.Break(HasNoMargins(s, t) ? 1 : 2);
            } else if (n == "pre") {
                out.Break(2);
                ++preDepth;
            } else if (n == "hr") {
                out.Break(2);
                out.Text("----------", true);
                out.Break(2);
            } else if (n == "tr") {
                out.Break(1);
                cellBefore = false;
            } else if (n == "td" || n == "th") {
                if (cellBefore) out.Space();
                cellBefore = true;
            } else if (n == "a") {
                const TAttr* href = t.Attr("href");
                // An anchor without an address opens no link, and CloseLink returns at once when
                // none is open.
                if (href) out.OpenLink(std::string(Trimmed(AttrValue(s, *href))));
            } else if (n == "img") {
                // A picture is represented by its alternative text; without one it leaves nothing.
                if (const TAttr* alt = t.Attr("alt")) out.Text(AttrValue(s, *alt), false);
            } else if (IsParagraphBlock(n)) {
                out.Break(2);
            } else if (IsLineBlock(n)) {
                out.Break(1);
            }
            break;
        }
        case TToken::EndTag: {
            const std::string& n = t.Name;
            if (n == "ul" || n == "ol") {
                if (!lists.empty()) lists.pop_back();
                // Tested after the pop, so only the end of the outermost list asks for a blank
                // line.
                out.Break(lists.empty() ? 2 : 1);
            } else if (n == "a") {
                out.CloseLink();
            } else if (n == "pre") {
                if (preDepth > 0) --preDepth;
                out.Break(2);
            } else if (n == "p") {
                // One line end is enough here, because the next block states its own distance and
                // the larger of the two counts. Asking for 2 would pull the editor's margin-free
                // lines apart.
                out.Break(1);
            } else if (IsParagraphBlock(n)) {
                out.Break(2);
            } else if (IsLineBlock(n)) {
                out.Break(1);
            }
            break;
        }
        case TToken::Comment:
        case TToken::Markup:
            break;
        }
    }
    return out.Result();
}

// Expects html in the current code page, whose name goes into the charset declaration. An
// unreadable local picture, or a local file that is no accepted picture, throws before any body is
// returned.
THtmlBody PrepareHtmlBody(std::string_view html, const std::string& baseDir, std::string_view senderAddress) {
    const std::string clean = CleanHtml(html, CodePage::MimeName());
    TPictureCollector pictures(baseDir, senderAddress);
    std::vector<TEdit> edits;
    // These offsets belong to clean and not to html, so the edits below have to be applied to
    // clean.
    for (const TToken& t : Tokenize(clean)) {
        if (t.Kind != TToken::StartTag || t.Name != "img") continue;
        const TAttr* src = t.Attr("src");
        if (!src) continue;
        const std::string id = pictures.Take(std::string(Trimmed(AttrValue(clean, *src))));
        // An empty id means the address stays as written, as for pictures on the web.
        if (id.empty()) continue;
        // The value and its quotes, whichever they were (or none).
        const size_t begin = src->ValueBegin > 0 && (clean[src->ValueBegin - 1] == '"' || clean[src->ValueBegin - 1] == '\'')
                                 ? src->ValueBegin - 1
                                 : src->ValueBegin;
        // src->End lies behind a closing quote, so the old quotes are replaced along with the
        // value: src=x.png and src='x.png' both end up with a double-quoted cid: value.
        edits.push_back({begin, src->End, "\"cid:" + HtmlEscape(id) + "\""});
    }
    THtmlBody body;
    body.Html = Applied(clean, std::move(edits));
    // Made from the finished HTML. Of a picture only the alternative text is used there, so the
    // cid: addresses do not show up in the plain text.
    body.Plain = HtmlToPlainText(body.Html);
    body.Pictures = std::move(pictures.Pictures);
    return body;
}

// Puts heading in front of the page's content as a paragraph of its own. It is plain text and gets
// escaped, while its line ends, whether CR LF, CR or LF, become line breaks.
std::string HtmlWithHeading(std::string_view html, std::string_view heading) {
    std::string paragraph = "<p>";
    size_t start = 0;
    // i runs one step past the last byte so that the last line is written as well. "a", CR LF, "b"
    // gives two lines with one break between them, and an empty heading gives an empty paragraph.
    for (size_t i = 0;; ++i) {
        if (i < heading.size() && heading[i] != '\r' && heading[i] != '\n') continue;
        paragraph += HtmlEscape(heading.substr(start, i - start));
        if (i >= heading.size()) break;
        if (heading[i] == '\r' && i + 1 < heading.size() && heading[i + 1] == '\n') ++i;
        paragraph += "<br>\r\n";
        start = i + 1;
    }
    paragraph += "</p>\r\n";
    // After the body's start tag; without one, after what belongs to the head (the doctype, the
    // character set and the like), so that the heading is the first thing shown.
    const std::vector<TToken> tokens = Tokenize(html);
    size_t at = 0;
    for (const TToken& t : tokens) {
        if (t.Kind == TToken::StartTag && t.Name == "body") {
            at = t.End;
            break;
        }
    }
    // A start tag cannot end at 0, so 0 here means that no body tag was found.
    if (at == 0) {
        static const char* const head[] = {"html", "head", "meta", "title", "style", "link", "base"};
        for (const TToken& t : tokens) {
            const bool headPart =
                t.Kind == TToken::Markup || t.Kind == TToken::Comment || t.Kind == TToken::Raw ||
                (t.Kind == TToken::Text && Trimmed(html.substr(t.Begin, t.End - t.Begin)).empty()) ||
                ((t.Kind == TToken::StartTag || t.Kind == TToken::EndTag) &&
                 std::find(std::begin(head), std::end(head), t.Name) != std::end(head));
            // The first token that shows something ends the search, for example a paragraph or a
            // text that is not blank. Blank text between head elements is passed over.
            if (!headPart) break;
            at = t.End;
        }
    }
    return std::string(html.substr(0, at)) + paragraph + std::string(html.substr(at));
}

// Converts in runs: characters the code page holds gather between runStart and i and are converted
// together. One it lacks is written between two runs as a numeric reference, such as "&#x1F600;"
// under GBK, which an HTML reader still resolves to the character.
std::string HtmlFromQString(QStringView html) {
    std::string out;
    out.reserve(static_cast<size_t>(html.size()));
    qsizetype runStart = 0;
    TCodePageCheck codePage;
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        // A surrogate pair is judged and written as one character of length 2; a lone surrogate
        // counts as length 1.
        const qsizetype length = c.isHighSurrogate() && i + 1 < html.size() && html[i + 1].isLowSurrogate() ? 2 : 1;
        // ASCII passes at the first test and so costs no conversion.
        if (c.unicode() < 0x80 || CodePage::IsEscape(c) || codePage.Holds(html.mid(i, length))) {
            i += length;
            continue;
        }
        out += CodePage::FromQString(html.mid(runStart, i - runStart));
        const char32_t code = length == 2 ? QChar::surrogateToUcs4(c, html[i + 1]) : c.unicode();
        char reference[16];
        // The longest reference, "&#x10FFFF;", takes 10 characters and a closing zero, so 16 bytes
        // are enough.
        std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(code));
        out += reference;
        i += length;
        runStart = i;
    }
    out += CodePage::FromQString(html.mid(runStart));
    return out;
}

// Settles the encoding by the strongest evidence first: the byte-order mark, then the page's
// declaration, then whether the bytes are UTF-8. Each of these ends in HtmlFromQString, so the
// text returned is in the code page. Errors on opening the file pass through to the caller.
std::string ReadHtmlFile(const std::string& path) {
    const std::string bytes = FileBytesOf(path);
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A byte-order mark says it all.
    if (auto bom = QStringConverter::encodingForData(data); bom) {
        QStringDecoder decoder(*bom, QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder.decode(data);
        // A mark that comes through decoding as U+FEFF is removed, so that it does not stand
        // before the doctype.
        if (!text.isEmpty() && text[0] == QChar(0xFEFF)) text.remove(0, 1);
        return HtmlFromQString(text);
    }
    // Else the page's own <meta>, in its first bytes as browsers look for it.
    const std::string_view head = std::string_view(bytes).substr(0, 4096);
    std::string declared;
    for (const TToken& t : Tokenize(head)) {
        if (t.Kind != TToken::StartTag || t.Name != "meta") continue;
        if (const TAttr* charset = t.Attr("charset")) {
            declared = std::string(Trimmed(AttrValue(head, *charset)));
        } else if (const TAttr* content = t.Attr("content"); content && DeclaresCharset(head, t)) {
            const std::string value = AttrValue(head, *content);
            const size_t at = Lowered(value).find("charset=");
            if (at != std::string::npos) {
                // Skips the eight characters of "charset=": "text/html; charset=gb2312" yields
                // "gb2312". The next line cuts off any further parameter after a ";".
                declared = value.substr(at + 8);
                declared = std::string(Trimmed(declared.substr(0, declared.find(';'))));
            }
        }
        // The first declaration that names something wins; an empty one lets the search go on.
        if (!declared.empty()) break;
    }
    if (!declared.empty()) {
        QStringDecoder decoder(declared.c_str());
        // A name that Qt does not know leaves the decoder invalid, and the UTF-8 test below
        // decides instead.
        if (decoder.isValid()) return HtmlFromQString(QString(decoder.decode(data)));
    }
    // Else UTF-8 where every byte fits it, and the code page's own bytes otherwise.
    QStringDecoder utf8(QStringConverter::Utf8);
    // decode does its work only on conversion to QString, so this line must come before hasError
    // is asked.
    const QString text = utf8.decode(data);
    if (!utf8.hasError()) return HtmlFromQString(text);
    return bytes;
}
