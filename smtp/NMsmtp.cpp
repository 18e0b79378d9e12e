#include "smtp/NMsmtp.h"

#include "smtp/MessageId.h"
#include "smtp/MimeHeader.h"

#include <cstdint>

TPostMessage::TPostMessage()
    : FToAddress(std::make_unique<TStringList>()), FToCarbonCopy(std::make_unique<TStringList>()),
      FToBlindCarbonCopy(std::make_unique<TStringList>()), FBody(std::make_unique<TStringList>()),
      FAttachments(std::make_unique<TStringList>()) {}

TPostMessage::~TPostMessage() = default;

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

TNMSMTP::TNMSMTP(TComponent* AOwner)
    : TPowersock(AOwner), PostMessage(std::make_unique<TPostMessage>()), FinalHeader(std::make_unique<TExStringList>()),
      BodyStream(std::make_unique<TMemoryStream>()) {
    Port = 25;
}

TNMSMTP::~TNMSMTP() = default;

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

std::string MultipartContentType(const std::string& boundary) {
    return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"";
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

} // namespace

void TNMSMTP::AssembleHeader(bool multipart, TTextEncoding encoding) {
    const TPostMessage& m = *PostMessage;
    FinalHeader->Clear();

    // The sender line is "Name <address>", with the usual blank (or "<address>" alone); the name
    // is one display name, commas and all.
    const std::string sender = m.FromName.empty() ? "<" + m.FromAddress + ">" : m.FromName + " <" + m.FromAddress + ">";
    FinalHeader->Add(AddressLine("From", {sender}, false));
    if (m.ToAddress().Count() > 0) FinalHeader->Add(AddressLine("To", m.ToAddress().Items()));
    if (m.ToCarbonCopy().Count() > 0) FinalHeader->Add(AddressLine("CC", m.ToCarbonCopy().Items()));

    FinalHeader->SetValue("Subject", HeaderValue("Subject", m.Subject));
    FinalHeader->SetValue("X-Mailer", HeaderValue("X-Mailer", m.LocalProgram));
    if (!m.ReplyTo.empty()) FinalHeader->Add(AddressLine("Reply-To", {m.ReplyTo}));
    FinalHeader->SetValue("Date", SanitizeHeaderValue(m.Date));
    // Readers and filters thread and deduplicate by it; one the owner gives is kept.
    const std::string messageId = SanitizeHeaderValue(m.MessageID);
    FinalHeader->SetValue("Message-ID", messageId.empty() ? MakeMessageId(m.FromAddress) : messageId);
    FinalHeader->Add("Mime-Version: 1.0");

    if (multipart) {
        FinalHeader->Add(MultipartContentType(Boundary));
    } else {
        FinalHeader->Add("Content-Type: " + ContentTypeOf(SubType) + "; charset=" + Charset);
        if (const std::string label = TransferEncodingLine(encoding); !label.empty()) FinalHeader->Add(label);
    }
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

void TNMSMTP::WriteBodyLines(std::string preamble, TTextEncoding encoding) {
    const TStringList& body = PostMessage->Body();
    size_t estimate = preamble.size();
    for (const auto& entry : body.Items()) estimate += entry.size() + entry.size() / 32 + 2;
    if (encoding == TTextEncoding::QuotedPrintable) estimate *= 3;
    // A list send assembles one message after another of much the same size: the last body's
    // memory is taken over, so a large body is not paged in afresh for every recipient. Memory
    // far beyond what this body needs is given back.
    std::string text = BodyStream->Release();
    if (text.capacity() > 2 * estimate + 65536) std::string().swap(text);
    text.clear();
    text.reserve(estimate);
    text += preamble;
    if (encoding == TTextEncoding::QuotedPrintable) {
        for (const auto& entry : body.Items()) AppendQuotedPrintableEntry(text, entry);
    } else {
        for (const auto& entry : body.Items()) AppendBodyEntry(text, entry);
    }
    BodyStream->Adopt(std::move(text));
}

namespace {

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

} // namespace

void TNMSMTP::AssembleMail() {
    const int attachments = PostMessage->Attachments().Count();
    const TTextEncoding encoding = TextEncodingOf(PostMessage->Body().Items());
    if (attachments == 0) {
        AssembleHeader(false, encoding);
        WriteBodyLines({}, encoding);
        return;
    }
    Boundary = MakeBoundary();
    AssembleHeader(true, encoding);
    std::string partHeader = "Content-Type: text/plain; charset=" + Charset + "\r\n";
    if (const std::string label = TransferEncodingLine(encoding); !label.empty()) partHeader += label + "\r\n";
    WriteBodyLines("--" + Boundary + "\r\n" + partHeader + "\r\n", encoding);
    std::vector<size_t> delimiters{0};
    for (int n = 1; n <= attachments; ++n) {
        delimiters.push_back(static_cast<size_t>(BodyStream->Size()));
        SendAttachments(n);
    }
    ForgetUnusedAttachments();
    delimiters.push_back(static_cast<size_t>(BodyStream->Size()));
    BodyStream->WriteString("--" + Boundary + "--\r\n");

    // A part that holds the boundary (a forwarded message of this program, say) would end the
    // part there for every reader: draw boundaries until one occurs nowhere in the parts. Every
    // boundary has the same length, so the delimiter lines are rewritten in place.
    const std::string first = Boundary;
    while (OccursInParts(BodyStream->Data(), delimiters, first.size(), Boundary)) Boundary = MakeBoundary();
    if (Boundary != first) {
        std::string text = BodyStream->Release();
        for (const size_t at : delimiters) text.replace(at + 2, Boundary.size(), Boundary);
        BodyStream->Adopt(std::move(text));
        FinalHeader->Put(FinalHeader->Count() - 1, MultipartContentType(Boundary));
    }
}
