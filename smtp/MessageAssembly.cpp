#include "smtp/MessageAssembly.h"

#include "platform/Exceptions.h"
#include "smtp/MessageId.h"
#include "smtp/MimeHeader.h"
#include "smtp/NMUUE.h"
#include "smtp/NMsmtp.h"
#include "smtp/TextEncoding.h"

#include <cstdint>
#include <string_view>

std::string MakeBoundary() {
    // A 32-bit linear congruential generator that nothing else uses, started at 0.
    static uint32_t state = 0;
    std::string boundary = "====================54535";
    for (int i = 0; i < 6; ++i) {
        state = state * 134775813u + 1u;
        const auto number = static_cast<uint32_t>((static_cast<uint64_t>(state) * 25u) >> 32);
        boundary += static_cast<char>('a' + number);
    }
    boundary += "====";
    return boundary;
}

TMessagePart TMessagePart::TextPart(std::string mediaType, std::string charset, const std::vector<std::string>& lines) {
    TMessagePart part;
    part.Kind = Text;
    part.MediaType = std::move(mediaType);
    part.Charset = std::move(charset);
    part.Lines = &lines;
    return part;
}

TMessagePart TMessagePart::FilePart(std::string entry) {
    TMessagePart part;
    part.Kind = File;
    part.Entry = std::move(entry);
    return part;
}

TMessagePart TMessagePart::PicturePart(const TInlinePicture& picture) {
    TMessagePart part;
    part.Kind = Picture;
    part.MediaType = picture.MediaType;
    part.Shown = &picture;
    return part;
}

TMessagePart HtmlTextParts(const std::string& charset, const std::vector<std::string>& plain,
                           const std::vector<std::string>& html, const std::vector<TInlinePicture>& pictures) {
    TMessagePart htmlPart = TMessagePart::TextPart("text/html", charset, html);
    if (!pictures.empty()) {
        std::vector<TMessagePart> related{std::move(htmlPart)};
        for (const TInlinePicture& picture : pictures) related.push_back(TMessagePart::PicturePart(picture));
        htmlPart = TMessagePart::MultipartOf("related", std::move(related));
    }
    // Readers show the last alternative they can: the plain text comes first.
    return TMessagePart::MultipartOf(
        "alternative", {TMessagePart::TextPart("text/plain", charset, plain), std::move(htmlPart)});
}

TMessagePart TMessagePart::MultipartOf(std::string subtype, std::vector<TMessagePart> parts) {
    TMessagePart part;
    part.Kind = Multipart;
    part.MediaType = std::move(subtype);
    part.Parts = std::move(parts);
    return part;
}

namespace {

std::string AddressLine(const std::string& name, const std::vector<std::string>& entries, bool split = true) {
    std::vector<std::string> clean;
    clean.reserve(entries.size());
    for (const auto& entry : entries) clean.push_back(SanitizeHeaderValue(entry));
    return name + ": " + AddressListValue(clean, name.size() + 2, split);
}

// An unstructured value as it goes after "Name: ".
std::string HeaderValue(const std::string& name, const std::string& value) {
    return UnstructuredValue(SanitizeHeaderValue(value), name.size() + 2);
}

std::string MultipartContentType(const std::string& subtype, const std::string& boundary) {
    return "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"";
}

std::string ContentTypeOf(TSubType subType) {
    switch (subType) {
    case mtEnriched: return "text/enriched";
    case mtSgml: return "text/sgml";
    case mtTabSeperated: return "text/tab-separated-values";
    case mtHtml: return "text/html";
    case mtPlain: break;
    }
    return "text/plain";
}

std::vector<std::string> TextHeaderLines(const TMessagePart& part, TTextEncoding encoding) {
    std::vector<std::string> lines{"Content-Type: " + part.MediaType + "; charset=" + part.Charset};
    if (std::string label = TransferEncodingLine(encoding); !label.empty()) lines.push_back(std::move(label));
    return lines;
}

// Whether boundary occurs anywhere in the parts of body, whose delimiter lines begin at the
// given offsets (each "--" + the boundary of the same length).
bool OccursInParts(const std::string& body, const std::vector<size_t>& delimiters, size_t length,
                   const std::string& boundary) {
    for (size_t k = 0; k < delimiters.size(); ++k) {
        const size_t start = delimiters[k] + 2 + length;
        const size_t end = k + 1 < delimiters.size() ? delimiters[k + 1] : body.size();
        if (start < end && std::string_view(body).substr(start, end - start).find(boundary) != std::string_view::npos)
            return true;
    }
    return false;
}

// Room that the text parts and pictures take, so that a list send reuses the last message's
// memory.
size_t TextEstimate(const TMessagePart& part) {
    if (part.Kind == TMessagePart::File) return 0;
    if (part.Kind == TMessagePart::Picture) {
        const TInlinePicture& picture = *part.Shown;
        const int64_t size = picture.Data ? static_cast<int64_t>(picture.Data->size()) : 0;
        return static_cast<size_t>(EncodedSize(size, uuMime)) + 512;
    }
    if (part.Kind == TMessagePart::Multipart) {
        size_t total = 0;
        for (const auto& child : part.Parts) total += TextEstimate(child);
        return total;
    }
    size_t estimate = 0;
    for (const auto& entry : *part.Lines) estimate += entry.size() + entry.size() / 32 + 2;
    if (TextEncodingOf(*part.Lines) == TTextEncoding::QuotedPrintable) estimate *= 3;
    return estimate;
}

void CollectFiles(const TMessagePart& part, std::vector<std::string>& entries) {
    if (part.Kind == TMessagePart::File) entries.push_back(part.Entry);
    for (const auto& child : part.Parts) CollectFiles(child, entries);
}

// Appends prefix and the lines of a text, in the given encoding, to body.
void AppendText(TMemoryStream& body, const std::string& prefix, const std::vector<std::string>& lines,
                TTextEncoding encoding) {
    std::string text = body.Release();
    text += prefix;
    if (encoding == TTextEncoding::QuotedPrintable) {
        for (const auto& entry : lines) AppendQuotedPrintableEntry(text, entry);
    } else {
        for (const auto& entry : lines) AppendBodyEntry(text, entry);
    }
    body.Adopt(std::move(text));
}

std::string HeaderText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

} // namespace

std::vector<std::string> PartHeaderLines(const TMessagePart& part, const std::string& boundary) {
    if (part.Kind == TMessagePart::Multipart) return {MultipartContentType(part.MediaType, boundary)};
    if (part.Kind == TMessagePart::Text) return TextHeaderLines(part, TextEncodingOf(*part.Lines));
    return {};
}

void AppendBodyEntry(std::string& out, std::string_view entry) {
    const char* p = entry.data();
    const char* const end = p + entry.size();
    bool lineStart = true;
    while (p < end) {
        if (lineStart && *p == '.') out += '.';
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        out.append(p, static_cast<size_t>(q - p));
        if (q == end) break;
        // CR LF, a lone CR and a lone LF all end a line as CR LF.
        q += (*q == '\r' && q + 1 < end && q[1] == '\n') ? 2 : 1;
        out += "\r\n";
        lineStart = true;
        p = q;
    }
    out += "\r\n";
}

TMessageAssembly::TMessageAssembly(TComponent* owner, const TFileItem& onEncodeStart, const TFileItem& onEncodeEnd,
                                   const TFileItem& onAttachmentNotFound)
    : FOwner(owner), FOnEncodeStart(onEncodeStart), FOnEncodeEnd(onEncodeEnd),
      FOnAttachmentNotFound(onAttachmentNotFound) {}

TMessageDescription TMessageAssembly::Describe(const TPostMessage& mail, TSubType subType, const std::string& charset,
                                               const UUMethods& method) {
    TMessageDescription message;
    message.Mail = &mail;
    message.Date = mail.Date;
    // Readers and filters thread and deduplicate by it; one the owner gives is kept.
    message.MessageID = SanitizeHeaderValue(mail.MessageID);
    if (message.MessageID.empty()) message.MessageID = MakeMessageId(mail.FromAddress);
    message.EncodeType = &method;
    const bool html = mail.HtmlBody().Count() > 0;
    if (mail.Attachments().Count() == 0) {
        message.Body = html ? HtmlTextParts(charset, mail.Body().Items(), mail.HtmlBody().Items(), mail.Pictures)
                            : TMessagePart::TextPart(ContentTypeOf(subType), charset, mail.Body().Items());
        return message;
    }
    // Beside files the text goes as plain text, whatever its subtype alone would be.
    std::vector<TMessagePart> parts{
        html ? HtmlTextParts(charset, mail.Body().Items(), mail.HtmlBody().Items(), mail.Pictures)
             : TMessagePart::TextPart("text/plain", charset, mail.Body().Items())};
    for (const auto& entry : mail.Attachments().Items()) parts.push_back(TMessagePart::FilePart(entry));
    message.Body = TMessagePart::MultipartOf("mixed", std::move(parts));
    return message;
}

void TMessageAssembly::AssembleHeader(const TMessageDescription& message, TExStringList& header,
                                      const std::vector<std::string>& contentLines) {
    const TPostMessage& m = *message.Mail;
    header.Clear();

    // The sender line is "Name <address>", with the usual blank (or "<address>" alone); the name
    // is one display name, commas and all.
    const std::string sender = m.FromName.empty() ? "<" + m.FromAddress + ">" : m.FromName + " <" + m.FromAddress + ">";
    header.Add(AddressLine("From", {sender}, false));
    if (m.ToAddress().Count() > 0) header.Add(AddressLine("To", m.ToAddress().Items()));
    if (m.ToCarbonCopy().Count() > 0) header.Add(AddressLine("CC", m.ToCarbonCopy().Items()));

    header.SetValue("Subject", HeaderValue("Subject", m.Subject));
    header.SetValue("X-Mailer", HeaderValue("X-Mailer", m.LocalProgram));
    if (!m.ReplyTo.empty()) header.Add(AddressLine("Reply-To", {m.ReplyTo}));
    header.SetValue("Date", SanitizeHeaderValue(message.Date));
    header.SetValue("Message-ID", message.MessageID);
    for (const auto& line : m.ExtraHeaders) header.Add(line);
    header.Add("Mime-Version: 1.0");
    for (const auto& line : contentLines) header.Add(line);
}

void TMessageAssembly::Assemble(const TMessageDescription& message, TExStringList& header, TMemoryStream& body,
                                std::string& boundary) {
    FReserved = false;
    // A list send assembles one message after another of much the same size: the last body's
    // memory is taken over, so a large body is not paged in afresh for every recipient. Memory
    // far beyond what this body needs is given back.
    const size_t estimate = TextEstimate(message.Body);
    std::string text = body.Release();
    if (text.capacity() > 2 * estimate + 65536) std::string().swap(text);
    text.clear();
    text.reserve(estimate);
    body.Adopt(std::move(text));

    const TMessagePart& root = message.Body;
    if (root.Kind == TMessagePart::Text) {
        const TTextEncoding encoding = TextEncodingOf(*root.Lines);
        AssembleHeader(message, header, TextHeaderLines(root, encoding));
        AppendText(body, {}, *root.Lines, encoding);
        return;
    }
    if (root.Kind == TMessagePart::File || root.Kind == TMessagePart::Picture)
        throw Exception("A file cannot be the whole message");
    boundary = MakeBoundary();
    AssembleHeader(message, header, PartHeaderLines(root, boundary));
    const std::string first = boundary;
    WriteMultipart(root, message, body, boundary);
    ForgetUnused();
    // The header's last line names the boundary; a boundary drawn again has to be named there.
    if (boundary != first) header.Put(header.Count() - 1, MultipartContentType(root.MediaType, boundary));
}

void TMessageAssembly::WriteMultipart(const TMessagePart& part, const TMessageDescription& message,
                                      TMemoryStream& body, std::string& boundary) {
    std::vector<size_t> delimiters;
    for (const TMessagePart& child : part.Parts) {
        delimiters.push_back(static_cast<size_t>(body.Size()));
        switch (child.Kind) {
        case TMessagePart::File:
            if (!FReserved) {
                std::vector<std::string> entries;
                CollectFiles(message.Body, entries);
                ReserveFileParts(body, boundary, entries, *message.EncodeType);
                FReserved = true;
            }
            AppendFilePart(body, boundary, child.Entry, *message.EncodeType);
            break;
        case TMessagePart::Picture:
            AppendPicturePart(body, boundary, *child.Shown);
            break;
        case TMessagePart::Text: {
            const TTextEncoding encoding = TextEncodingOf(*child.Lines);
            AppendText(body, "--" + boundary + "\r\n" + HeaderText(TextHeaderLines(child, encoding)) + "\r\n",
                       *child.Lines, encoding);
            break;
        }
        case TMessagePart::Multipart: {
            std::string own = MakeBoundary();
            const std::string head = "--" + boundary + "\r\n" + MultipartContentType(child.MediaType, own) + "\r\n\r\n";
            body.WriteString(head);
            // Where the part header names the inner boundary, to be rewritten if it is drawn again.
            const size_t namedAt = static_cast<size_t>(body.Size()) - 5 - own.size();
            const std::string drawn = own;
            WriteMultipart(child, message, body, own);
            if (own != drawn) {
                std::string text = body.Release();
                text.replace(namedAt, own.size(), own);
                body.Adopt(std::move(text));
            }
            break;
        }
        }
    }
    delimiters.push_back(static_cast<size_t>(body.Size()));
    body.WriteString("--" + boundary + "--\r\n");

    // A part that holds the boundary (a forwarded message of this program, say) would end the
    // part there for every reader: draw boundaries until one occurs nowhere in the parts. Every
    // boundary has the same length, so the delimiter lines are rewritten in place.
    const std::string first = boundary;
    while (OccursInParts(body.Data(), delimiters, first.size(), boundary)) boundary = MakeBoundary();
    if (boundary != first) {
        std::string text = body.Release();
        for (const size_t at : delimiters) text.replace(at + 2, boundary.size(), boundary);
        body.Adopt(std::move(text));
    }
}
