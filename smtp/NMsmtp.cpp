#include "smtp/NMsmtp.h"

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

// The entries joined by ",", as stored while they are ASCII, otherwise with encoded display
// names; for a line that already holds prefixLength characters.
std::string AddressValue(const std::vector<std::string>& stored, size_t prefixLength) {
    std::vector<std::string> entries;
    entries.reserve(stored.size());
    bool ascii = true;
    for (const auto& entry : stored) {
        entries.push_back(SanitizeHeaderValue(entry));
        ascii = ascii && IsAscii(entries.back());
    }
    if (!ascii) return EncodeAddressList(entries, prefixLength);
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) joined += ',';
        joined += entries[i];
    }
    return joined;
}

std::string AddressLine(const std::string& name, const std::vector<std::string>& entries) {
    return name + ": " + AddressValue(entries, name.size() + 2);
}

// An unstructured value as it goes after "Name: ".
std::string HeaderValue(const std::string& name, const std::string& value) {
    const std::string clean = SanitizeHeaderValue(value);
    if (IsAscii(clean)) return clean;
    return EncodeUnstructured(clean, name.size() + 2);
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

void TNMSMTP::AssembleHeader(bool multipart) {
    const TPostMessage& m = *PostMessage;
    FinalHeader->Clear();

    // The sender line keeps its form "Name<address>", with no blank before "<", while the name
    // is ASCII.
    FinalHeader->Add(AddressLine("From", {m.FromName + "<" + m.FromAddress + ">"}));
    if (m.ToAddress().Count() > 0) FinalHeader->Add(AddressLine("To", m.ToAddress().Items()));
    if (m.ToCarbonCopy().Count() > 0) FinalHeader->Add(AddressLine("CC", m.ToCarbonCopy().Items()));

    FinalHeader->SetValue("Subject", HeaderValue("Subject", m.Subject));
    FinalHeader->SetValue("X-Mailer", HeaderValue("X-Mailer", m.LocalProgram));
    if (!m.ReplyTo.empty()) FinalHeader->SetValue("Reply-To", AddressValue({m.ReplyTo}, 10));
    FinalHeader->SetValue("Date", SanitizeHeaderValue(m.Date));
    FinalHeader->Add("Mime-Version: 1.0");

    if (multipart) {
        Boundary = MakeBoundary();
        FinalHeader->Add("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
    } else {
        FinalHeader->Add("Content-Type: " + ContentTypeOf(SubType) + "; charset=" + Charset);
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

void TNMSMTP::WriteBodyLines(std::string preamble) {
    const TStringList& body = PostMessage->Body();
    size_t estimate = preamble.size();
    for (const auto& entry : body.Items()) estimate += entry.size() + entry.size() / 32 + 2;
    // A list send assembles one message after another of much the same size: the last body's
    // memory is taken over, so a large body is not paged in afresh for every recipient. Memory
    // far beyond what this body needs is given back.
    std::string text = BodyStream->Release();
    if (text.capacity() > 2 * estimate + 65536) std::string().swap(text);
    text.clear();
    text.reserve(estimate);
    text += preamble;
    for (const auto& entry : body.Items()) AppendBodyEntry(text, entry);
    BodyStream->Adopt(std::move(text));
}

void TNMSMTP::AssembleMail() {
    const int attachments = PostMessage->Attachments().Count();
    AssembleHeader(attachments > 0);
    if (attachments == 0) {
        WriteBodyLines({});
        return;
    }
    WriteBodyLines("--" + Boundary + "\r\nContent-Type: text/plain; charset=" + Charset + "\r\n\r\n");
    for (int n = 1; n <= attachments; ++n) SendAttachments(n);
    BodyStream->WriteString("--" + Boundary + "--\r\n");
}
