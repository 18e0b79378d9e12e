#pragma once
// The message as bytes: a description of one message (its record, its tree of parts, its date
// and Message-ID) turned into the header block and the body that go out after DATA. Nothing here
// talks to a server, so the message can be built, looked at and tested without one.

#include "platform/Component.h"
#include "platform/Streams.h"
#include "smtp/NMExtstr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPostMessage;
enum UUMethods : int;
enum TSubType : int;

// An event about one attachment, given its entry as stored in Attachments.
using TFileItem = std::function<void(const std::string& Filename)>;

// What tells one state of a file from another (device, inode, size, times of change).
struct TFileIdentity {
    uint64_t Device = 0, Inode = 0, Size = 0, Modified = 0, Changed = 0;
    bool operator==(const TFileIdentity& o) const;
};

// A fresh multipart boundary from the process-wide generator (never reseeded, so the first
// boundaries of every run are the same).
std::string MakeBoundary();

// A picture that an HTML text shows: it goes beside the text in a "related" multipart, and the
// text names it as "cid:" and its Content-ID.
struct TInlinePicture {
    std::string ContentId; // without the angle brackets
    std::string MediaType; // "image/png"
    std::string FileName;  // the name a reader offers when the picture is saved
    // Where its bytes are: a file, or Data for a picture that never was one (a data: URL).
    std::string Path;
    std::shared_ptr<const std::string> Data;
};

// One part of a message body: a text, a file to attach, a picture shown by an HTML text, or a
// multipart that holds parts of its own — "mixed" for a text and its files, "alternative" for
// one text in several forms, "related" for a text and the images it shows. A part that is the
// whole body has its content headers in the message header.
struct TMessagePart {
    enum TKind { Text, File, Multipart, Picture };
    TKind Kind = Text;
    // A text's media type ("text/plain"); a multipart's subtype ("mixed", "alternative").
    std::string MediaType;
    std::string Charset;                             // a text's charset parameter
    const std::vector<std::string>* Lines = nullptr; // a text's lines; the caller keeps them
    std::string Entry;                               // a file's entry as listed in Attachments
    std::vector<TMessagePart> Parts;                 // a multipart's parts, in order
    const TInlinePicture* Shown = nullptr;           // a picture's; the caller keeps it

    static TMessagePart TextPart(std::string mediaType, std::string charset, const std::vector<std::string>& lines);
    static TMessagePart FilePart(std::string entry);
    static TMessagePart PicturePart(const TInlinePicture& picture);
    static TMessagePart MultipartOf(std::string subtype, std::vector<TMessagePart> parts);
};

// An HTML text with its plain form, as mail readers expect them: an "alternative" of the plain
// text and the HTML, in that order, the HTML inside a "related" multipart with its pictures where
// it shows any.
TMessagePart HtmlTextParts(const std::string& charset, const std::vector<std::string>& plain,
                           const std::vector<std::string>& html, const std::vector<TInlinePicture>& pictures);

// Everything the bytes of one message are made from.
struct TMessageDescription {
    // Sender, recipients, subject, reply address and program name; the caller's.
    const TPostMessage* Mail = nullptr;
    std::string Date;
    std::string MessageID; // the value as it goes out
    TMessagePart Body;
    // How files are encoded: the owner's setting, read as each file part begins (a handler of
    // the encoding events may change it between parts).
    const UUMethods* EncodeType = nullptr;
};

// Builds messages, and keeps the encodings of attached files for as long as their files stay the
// same: a list send attaches the same files to every message and encodes each once.
class TMessageAssembly {
public:
    // The events are the owner's and are read at each use; owner owns the encoders.
    TMessageAssembly(TComponent* owner, const TFileItem& onEncodeStart, const TFileItem& onEncodeEnd,
                     const TFileItem& onAttachmentNotFound);

    // The description of the record as the SMTP component sends it: its text alone (or, where it
    // has an HTML form, the HtmlTextParts of it), or a "mixed" multipart of that and each
    // attachment. A record without a Message-ID gets a fresh one here.
    static TMessageDescription Describe(const TPostMessage& mail, TSubType subType, const std::string& charset,
                                        const UUMethods& method);

    // Writes the header lines into header and the body into body, taking over the body's
    // memory. boundary is set to the outermost multipart's boundary (left alone for a text
    // alone). Raises the file errors of an attachment.
    void Assemble(const TMessageDescription& message, TExStringList& header, TMemoryStream& body,
                  std::string& boundary);

    // Makes room in body for the given file parts, so that copying large ones in never moves
    // what body already holds.
    void ReserveFileParts(TMemoryStream& body, const std::string& boundary, const std::vector<std::string>& entries,
                          UUMethods method) const;
    // Appends the part for the file entry (its header, starting with the boundary line, and its
    // encoded lines) to body.
    void AppendFilePart(TMemoryStream& body, const std::string& boundary, const std::string& entry, UUMethods method);
    // Appends the part of a picture (base64, whatever the files' method: readers show nothing
    // else inline) to body. Raises EFOpenError for a picture file that cannot be read.
    void AppendPicturePart(TMemoryStream& body, const std::string& boundary, const TInlinePicture& picture);
    // Drops the encodings that the message just assembled did not use.
    void ForgetUnused();
    // Gives back every encoding held.
    void Forget();
    // The bytes held for encodings.
    size_t HeldBytes() const;

private:
    struct TEncodedAttachment {
        std::string Entry;
        UUMethods Method;
        TFileIdentity Identity;
        std::string Lines;
        bool Used;
        // A picture held in memory: the encoding is its bytes' for as long as they are held here.
        std::shared_ptr<const std::string> Data;
    };
    // The message's header lines, ending with contentLines (the content headers of its body).
    void AssembleHeader(const TMessageDescription& message, TExStringList& header,
                        const std::vector<std::string>& contentLines);
    // Writes a multipart's parts and closing delimiter into body under boundary, drawn by the
    // caller; where a part holds it, boundary is drawn again and the delimiters rewritten. The
    // multiparts inside draw their own.
    void WriteMultipart(const TMessagePart& part, const TMessageDescription& message, TMemoryStream& body,
                        std::string& boundary);

    TComponent* FOwner;
    const TFileItem& FOnEncodeStart;
    const TFileItem& FOnEncodeEnd;
    const TFileItem& FOnAttachmentNotFound;
    std::vector<TEncodedAttachment> FEncoded;
    bool FReserved = false; // the file parts of the message being assembled have their room
};

// The header lines of a picture's part, each ended by CR LF: its type, encoding, Content-ID and
// the name it is saved under.
std::string PicturePartHeader(const TInlinePicture& picture);

// The content headers of a part that is not a file, each without its CR LF: Content-Type (with
// the boundary for a multipart) and, for a text, the transfer encoding where it needs one.
std::vector<std::string> PartHeaderLines(const TMessagePart& part, const std::string& boundary);

// Appends entry and CR LF to out, writing every lone CR or LF as CR LF and doubling a "." at the
// start of every line, so that no line of the body can end the DATA early.
void AppendBodyEntry(std::string& out, std::string_view entry);
