// The attachment parts of a multipart message: a part header naming the file, then the file's
// bytes encoded as text lines.
#include "smtp/NMsmtpAttach.h"

#include "smtp/NMsmtp.h"

#include "platform/CodePage.h"
#include "platform/Component.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "smtp/MimeHeader.h"
#include "smtp/NMS_Stream.h"
#include "smtp/NMUUE.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <vector>

namespace {

bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// RFC 2231 attribute-char: printable ASCII but for blank, "*", "'", "%" and the tspecials.
bool IsAttributeChar(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    static constexpr std::string_view kSpecials = "*'%()<>@,;:\\\"/[]?=";
    return kSpecials.find(static_cast<char>(c)) == std::string_view::npos;
}

// Each character of the name percent-encoded as RFC 2231 wants it, one string per character,
// so that a long value can be cut into segments between characters.
std::vector<std::string> PercentEncodedChars(std::string_view name) {
    std::vector<std::string> chars;
    for (size_t pos = 0; pos < name.size();) {
        const size_t len = CodePage::CharLength(name, pos);
        std::string out;
        for (size_t i = pos; i < pos + len; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (IsAttributeChar(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                AppendHexByte(out, c, true);
            }
        }
        chars.push_back(std::move(out));
        pos += len;
    }
    return chars;
}

// "; filename*=" with the name in the code page, on continuation lines of the header; a name
// too long for one line goes out in numbered segments (filename*0*=, filename*1*=, ...).
std::string ExtendedFileNameParameter(std::string_view name) {
    const std::vector<std::string> chars = PercentEncodedChars(name);
    const std::string charsetPrefix = CodePage::MimeName() + "''";
    std::string whole;
    for (const auto& c : chars) whole += c;
    if (std::string(" filename*=").size() + charsetPrefix.size() + whole.size() <= MaxHeaderLine)
        return ";\r\n filename*=" + charsetPrefix + whole;

    std::string out;
    size_t next = 0;
    for (int segment = 0; next < chars.size(); ++segment) {
        std::string line = " filename*" + std::to_string(segment) + "*=" + (segment == 0 ? charsetPrefix : "");
        // At least one character per segment, however long, so the loop always ends.
        do {
            line += chars[next++];
        } while (next < chars.size() && line.size() + chars[next].size() + 1 <= MaxHeaderLine);
        out += ";\r\n" + line;
    }
    return out;
}

// The name as encoded-words folded inside a quoted-string that starts after prefixLength
// characters; the two characters after it (closing quote and ";") still fit on the line.
std::string EncodedWords(std::string_view name, size_t prefixLength) {
    return EncodeUnstructured(name, prefixLength + 2);
}

// The label of the part's encoding: readers decode by it, and UU lines read as base64 are
// garbage.
std::string AttachmentEncodingLine(UUMethods method) {
    return std::string("Content-Transfer-Encoding: ") + (method == uuCode ? "x-uuencode" : "base64");
}

// The lines naming the file in the part header: its type, its encoding and its disposition, each
// naming the file.
std::string NameLines(const std::string& fileName, const std::string& mediaType, const std::string& encodingLine,
                      const std::string& extraLines, const std::string& disposition) {
    if (IsAscii(fileName)) {
        const std::string q = QuotedString(fileName);
        return "Content-Type: " + mediaType + "; name=" + q + "\r\n" + encodingLine + "\r\n" + extraLines +
               "Content-Disposition: " + disposition + "; filename=" + q + "\r\n";
    }
    // A name beyond ASCII goes as encoded-words, which mail programs show even in name= and
    // filename=, and in the standard extended form, which they prefer where they know it.
    const std::string type = "Content-Type: " + mediaType + "; name=\"";
    const std::string dispositionStart = "Content-Disposition: " + disposition + "; filename=\"";
    return type + EncodedWords(fileName, type.size()) + "\"\r\n" + encodingLine + "\r\n" + extraLines +
           dispositionStart + EncodedWords(fileName, dispositionStart.size()) + "\"" +
           ExtendedFileNameParameter(fileName) + "\r\n";
}

std::string NameLines(const std::string& fileName, UUMethods method) {
    return NameLines(fileName, "application/octet-stream", AttachmentEncodingLine(method), {}, "attachment");
}

// A file whose bytes are what its size says. A named pipe would block the open (and the window
// with it); a device, or a file of the kernel's pseudo file systems (size 0, content made up at
// each read), would go out empty or without end.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return true; // the open will judge
    return fs.f_type != PROC_SUPER_MAGIC && fs.f_type != SYSFS_MAGIC;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

// Bytes read from the encoded part at a time while it is copied into the body.
constexpr int64_t kCopyChunk = 65536;

// Copies count bytes of source to the end of body, doubling a "." that begins a line, as the
// body lines are: a UU line whose length character is "." would otherwise lose it on the way.
void AppendStuffed(TStream& source, int64_t count, TMemoryStream& body) {
    std::vector<char> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
    // The part starts on a line of its own, after the empty line that ends its header.
    bool lineStart = true;
    while (count > 0) {
        const int64_t n = std::min(count, kCopyChunk);
        source.ReadBuffer(chunk.data(), n);
        const char* p = chunk.data();
        const char* const end = p + n;
        const char* runStart = p;
        for (; p < end; ++p) {
            if (lineStart && *p == '.') {
                body.WriteBuffer(runStart, p - runStart);
                body.WriteBuffer(".", 1);
                runStart = p;
            }
            lineStart = *p == '\n';
        }
        body.WriteBuffer(runStart, end - runStart);
        count -= n;
    }
}

} // namespace

std::string AttachmentFileName(std::string_view entry) {
    size_t start = 0;
    // Walks whole characters, so a "\" that is the second byte of a double-byte character is
    // not taken for a separator.
    for (size_t pos = 0; pos < entry.size();) {
        const size_t len = CodePage::CharLength(entry, pos);
        if (len == 1 && IsPathSeparator(entry[pos])) start = pos + 1;
        pos += len;
    }
    std::string name;
    for (char c : entry.substr(start))
        if (c != '\r' && c != '\n' && c != '\0') name += c;  // they would end the header line
    return name;
}

std::string AttachmentPartHeader(const std::string& boundary, std::string_view entry, UUMethods method) {
    return "--" + boundary + "\r\n" + NameLines(AttachmentFileName(entry), method) + "\r\n";
}

namespace {

// What tells one state of a file from another: an attachment whose file is still this one can
// take its earlier encoding.
TFileIdentity IdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec),
            static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_ctim.tv_nsec)};
}

// The bytes of a file (or of a stream in memory) encoded as lines, with a "." at a line start
// doubled.
std::string EncodeFile(TComponent* owner, TStream& file, UUMethods method) {
    // Declared so that they go in this order whatever happens: the buffered stream (writing out
    // what it holds), the memory stream, the encoder.
    TNMUUProcessor encoder(owner);
    encoder.Method = method;
    TMemoryStream memory;
    TS_BufferStream buffered(memory);
    encoder.OutputStream = &buffered;
    encoder.InputStream = &file;
    memory.Reserve(EncodedSize(file.Size(), method));
    encoder.Encode();
    buffered.SetPosition(0);
    TMemoryStream stuffed;
    // One byte more for a "." doubled at a line start, which only a short last UU line needs.
    stuffed.Reserve(EncodedSize(file.Size(), method) + 1);
    AppendStuffed(buffered, buffered.Size(), stuffed);
    return stuffed.Release();
}

} // namespace

bool TFileIdentity::operator==(const TFileIdentity& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified == o.Modified && Changed == o.Changed;
}

void TMessageAssembly::ReserveFileParts(TMemoryStream& body, const std::string& boundary,
                                        const std::vector<std::string>& entries, UUMethods method) const {
    // Room for the body as it will be when every part and the closing boundary are in.
    int64_t total = body.Size() + static_cast<int64_t>(boundary.size()) + 6;
    for (const auto& entry : entries) {
        // One byte more for a "." doubled at a line start, which only a short last UU line needs.
        total += static_cast<int64_t>(AttachmentPartHeader(boundary, entry, method).size()) +
                 EncodedSize(FileSize(entry), method) + 1;
    }
    body.Reserve(total);
}

void TMessageAssembly::AppendFilePart(TMemoryStream& body, const std::string& boundary, const std::string& entry,
                                      UUMethods method) {
    body.WriteString(AttachmentPartHeader(boundary, entry, method));

    std::unique_ptr<TFileStream> file;
    try {
        if (!IsRegularFile(entry)) RaiseOpenError(entry);
        file = std::make_unique<TFileStream>(entry, fmOpenRead);
    } catch (const EFOpenError&) {
        if (FOnAttachmentNotFound) FOnAttachmentNotFound(entry);
        throw;
    }

    // A list send attaches the same files to every message: each is encoded once and its lines
    // reused for as long as the file stays as it was (only the boundary lines around it differ).
    const TFileIdentity identity = IdentityOf(file->Handle());
    auto cached = std::find_if(FEncoded.begin(), FEncoded.end(), [&](const TEncodedAttachment& a) {
        return !a.Data && a.Entry == entry && a.Method == method && a.Identity == identity;
    });
    if (FOnEncodeStart) FOnEncodeStart(entry);
    if (cached == FEncoded.end()) {
        TEncodedAttachment fresh{entry, method, identity, EncodeFile(FOwner, *file, method), true, nullptr};
        // Another state of the same file is of no more use.
        std::erase_if(FEncoded, [&](const TEncodedAttachment& a) { return !a.Data && a.Entry == entry; });
        FEncoded.push_back(std::move(fresh));
        cached = FEncoded.end() - 1;
    }
    cached->Used = true;
    if (FOnEncodeEnd) FOnEncodeEnd(entry);
    body.WriteBuffer(cached->Lines.data(), static_cast<int64_t>(cached->Lines.size()));
}

std::string PicturePartHeader(const TInlinePicture& picture) {
    std::string name = AttachmentFileName(picture.FileName);
    if (name.empty()) name = "image";
    return NameLines(name, picture.MediaType, AttachmentEncodingLine(uuMime),
                     "Content-ID: <" + SanitizeHeaderValue(picture.ContentId) + ">\r\n", "inline");
}

void TMessageAssembly::AppendPicturePart(TMemoryStream& body, const std::string& boundary,
                                         const TInlinePicture& picture) {
    body.WriteString("--" + boundary + "\r\n" + PicturePartHeader(picture) + "\r\n");
    // A picture the text shows in every message of a send is encoded once, as attachments are:
    // a file while it stays as it was, bytes in memory while they are the same bytes.
    std::vector<TEncodedAttachment>::iterator cached;
    if (picture.Data) {
        cached = std::find_if(FEncoded.begin(), FEncoded.end(),
                              [&](const TEncodedAttachment& a) { return a.Data == picture.Data; });
        if (cached == FEncoded.end()) {
            TMemoryStream bytes;
            bytes.Adopt(std::string(*picture.Data));
            FEncoded.push_back({{}, uuMime, {}, EncodeFile(FOwner, bytes, uuMime), true, picture.Data});
            cached = FEncoded.end() - 1;
        }
    } else {
        if (!IsRegularFile(picture.Path)) RaiseOpenError(picture.Path);
        TFileStream file(picture.Path, fmOpenRead);
        const TFileIdentity identity = IdentityOf(file.Handle());
        cached = std::find_if(FEncoded.begin(), FEncoded.end(), [&](const TEncodedAttachment& a) {
            return !a.Data && a.Entry == picture.Path && a.Method == uuMime && a.Identity == identity;
        });
        if (cached == FEncoded.end()) {
            TEncodedAttachment fresh{picture.Path, uuMime, identity, EncodeFile(FOwner, file, uuMime), true, nullptr};
            std::erase_if(FEncoded, [&](const TEncodedAttachment& a) { return !a.Data && a.Entry == picture.Path; });
            FEncoded.push_back(std::move(fresh));
            cached = FEncoded.end() - 1;
        }
    }
    cached->Used = true;
    body.WriteBuffer(cached->Lines.data(), static_cast<int64_t>(cached->Lines.size()));
}

void TMessageAssembly::Forget() { std::vector<TEncodedAttachment>().swap(FEncoded); }

size_t TMessageAssembly::HeldBytes() const {
    size_t bytes = 0;
    for (const auto& a : FEncoded) bytes += a.Lines.capacity();
    return bytes;
}

void TMessageAssembly::ForgetUnused() {
    std::erase_if(FEncoded, [](const TEncodedAttachment& a) { return !a.Used; });
    for (auto& a : FEncoded) a.Used = false;
}

void TNMSMTP::SendAttachments(int n) {
    // The whole multipart body is sized once, before its first part, so that copying large
    // parts in never moves what the body already holds.
    if (n == 1) FAssembly.ReserveFileParts(*BodyStream, Boundary, PostMessage->Attachments().Items(), EncodeType);
    FAssembly.AppendFilePart(*BodyStream, Boundary, PostMessage->Attachments().Strings(n - 1), EncodeType);
}

void TNMSMTP::ForgetEncodedAttachments() {
    FAssembly.Forget();
    // Released, not cleared: a cleared text keeps its memory.
    (void)BodyStream->Release();
}

size_t TNMSMTP::HeldBytes() const { return BodyStream->Data().capacity() + FAssembly.HeldBytes(); }
