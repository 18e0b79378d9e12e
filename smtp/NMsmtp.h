#pragma once
// The SMTP client component and its mail message record.

#include "platform/StringList.h"
#include "platform/Streams.h"
#include "smtp/MessageAssembly.h"
#include "smtp/NMExtstr.h"
#include "smtp/SmtpCapabilities.h"
#include "smtp/SmtpLogin.h"
#include "smtp/SmtpPhase.h"
#include "smtp/TextEncoding.h"
#include "socket/Psock.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum UUMethods : int { uuMime = 0, uuCode = 1 };
enum TSubType : int { mtPlain = 0, mtEnriched = 1, mtSgml = 2, mtTabSeperated = 3, mtHtml = 4 };
// How the connection is protected: plain text, TLS after STARTTLS, or TLS from the first byte.
enum TSecurity : int { secNone = 0, secStartTls = 1, secImplicitTls = 2 };

using THeaderInComplete = std::function<void(bool& handled, int32_t hiType)>;
using TRecipientNotFound = std::function<void(const std::string& Recipient)>;
using TMailListReturn = std::function<void(const std::string& MailAddress)>;

// The message to send: sender, recipients, header values, body lines and files to attach.
// The lists belong to the record for its whole life; assigning one copies its lines.
class TPostMessage {
public:
    TPostMessage();
    ~TPostMessage();
    TPostMessage(const TPostMessage&) = delete;
    TPostMessage& operator=(const TPostMessage&) = delete;

    std::string FromName;
    std::string FromAddress;
    std::string Subject;
    std::string LocalProgram;
    std::string Date;
    std::string ReplyTo;
    // The Message-ID header's value; when empty, the component makes a unique one.
    std::string MessageID;
    // Further header lines, each "Name: value" with any folding inside, without a final CR LF.
    std::vector<std::string> ExtraHeaders;

    TStringList& ToAddress() { return *FToAddress; }
    TStringList& ToCarbonCopy() { return *FToCarbonCopy; }
    TStringList& ToBlindCarbonCopy() { return *FToBlindCarbonCopy; }
    TStringList& Body() { return *FBody; }
    TStringList& Attachments() { return *FAttachments; }
    // The HTML form of the text; where it has one, Body is its plain form and both go out as
    // alternatives, with Pictures beside the HTML.
    TStringList& HtmlBody() { return *FHtmlBody; }
    const TStringList& HtmlBody() const { return *FHtmlBody; }
    std::vector<TInlinePicture> Pictures;
    const TStringList& ToAddress() const { return *FToAddress; }
    const TStringList& ToCarbonCopy() const { return *FToCarbonCopy; }
    const TStringList& ToBlindCarbonCopy() const { return *FToBlindCarbonCopy; }
    const TStringList& Body() const { return *FBody; }
    const TStringList& Attachments() const { return *FAttachments; }

    void SetLinesTo(const TStringList& lines) { FToAddress->Assign(lines); }
    void SetLinesCC(const TStringList& lines) { FToCarbonCopy->Assign(lines); }
    void SetLinesBCC(const TStringList& lines) { FToBlindCarbonCopy->Assign(lines); }
    void SetLinesBody(const TStringList& lines) { FBody->Assign(lines); }
    void SetLinesAttachments(const TStringList& lines) { FAttachments->Assign(lines); }

private:
    std::unique_ptr<TStringList> FToAddress;
    std::unique_ptr<TStringList> FToCarbonCopy;
    std::unique_ptr<TStringList> FToBlindCarbonCopy;
    std::unique_ptr<TStringList> FBody;
    std::unique_ptr<TStringList> FAttachments;
    std::unique_ptr<TStringList> FHtmlBody;
};

// The SMTP client: greets a server, delivers one message at a time to its To, CC and BCC
// recipients, verifies and expands names, and says QUIT.
class TNMSMTP : public TPowersock {
public:
    explicit TNMSMTP(TComponent* AOwner = nullptr);
    ~TNMSMTP() override;

    std::string UserID;
    std::unique_ptr<TPostMessage> PostMessage;
    std::unique_ptr<TExStringList> FinalHeader;
    std::unique_ptr<TMemoryStream> BodyStream;
    UUMethods EncodeType = uuMime;
    bool ClearParams = true;
    TSubType SubType = mtPlain;
    std::string Charset = "us-ascii";
    bool Busy = false;
    // The commands of a message's envelope go out together where the server offers PIPELINING.
    bool Pipelining = true;
    // Whether commands go together on this connection: Pipelining is set, the server offers
    // PIPELINING, and it has not left a group of them unanswered (a time-out) before. A server
    // that offers it and then loses what comes behind the first command gets one command at a
    // time from then on, as long as Host and Port stay the same.
    bool PipeliningHere() const;
    // The envelope of the message that will follow this one, where the caller knows it before
    // this one ends.
    struct TNextEnvelope {
        std::string FromAddress;
        std::vector<std::string> Recipients; // entries of To, then CC, then BCC
        bool EightBitBody = false;           // the body has bytes above 127 (not quoted-printable)
        bool operator==(const TNextEnvelope&) const = default;
    };
    // Where the envelope commands go together, SendMail writes these right behind its final ".",
    // so that the next message saves the wait for them (RFC 2920 lets a group begin with the
    // message text); the next SendMail then only reads their replies. SendMail takes the value:
    // it is empty afterwards.
    std::optional<TNextEnvelope> NextEnvelope;
    // An envelope went out behind the last message and waits for its message: the server may
    // be inside DATA, where anything but that message's text would be taken as text.
    bool EnvelopeAhead() const { return Phase() == TSmtpPhase::EnvelopeAhead; }
    // The envelope that went out ahead was made from this one.
    bool EnvelopeAheadIs(const TNextEnvelope& envelope) const { return EnvelopeAhead() && FAhead == envelope; }
    // Closes the connection where an envelope went out ahead (no QUIT: inside DATA it would be
    // taken as text); the server drops a message whose text never ended.
    void ForgetEnvelopeAhead();
    std::string Boundary;
    // The extensions the server offered when this connection greeted it; none after HELO.
    TSmtpCapabilities Capabilities;
    // secStartTls and secImplicitTls never fall back to plain text: a server that does not offer
    // STARTTLS, or refuses it, fails the connection (the offer may have been stripped on the way).
    TSecurity Security = secNone;

    // Fired after the greeting was accepted (not the transport's connect notification).
    TNotifyEvent OnConnect;
    THandlerEvent OnAuthenticationFailed;
    THeaderInComplete OnHeaderIncomplete;
    TNotifyEvent OnSendStart;
    TRecipientNotFound OnRecipientNotFound;
    TNotifyEvent OnFailure;
    TNotifyEvent OnSuccess;
    // The message text is out and its final "." goes next: from then on the server may have it.
    // A handler that raises keeps the "." back: the connection is closed and SendMail raises
    // what it raised.
    TNotifyEvent OnFinalDot;
    TMailListReturn OnMailListReturn;
    TFileItem OnEncodeStart;
    TFileItem OnEncodeEnd;
    TFileItem OnAttachmentNotFound;

    void SetFinalHeader(const TStringList& lines) { FinalHeader->Assign(lines); }

    // Transport connect, (TLS,) greeting, EHLO (or HELO), (STARTTLS, TLS, EHLO again); then
    // OnConnect. Raises what the transport's Connect and StartTLS raise; EReplyRefused for a
    // greeting of 400 or more (its last line) or a refused EHLO and HELO ("Authentication
    // failed"), after QUIT and close; ETlsError when the chosen security cannot be had (STARTTLS
    // not offered or refused); the transport's failures of the reply reader (time-out, closed,
    // reset, protocol error) after closing without QUIT.
    void Connect() override;
    // The login on the greeted connection: "auth login" where the server names no mechanism
    // (and only after a 250), else PLAIN or LOGIN as it offers them; nothing without a user.
    // Raises ETlsError where the chosen protection is not in place, ELoginRefused for a refusal,
    // EReplyRefused for a login put off (4xx). password is wiped.
    void LogIn(const std::string& user, std::string password);
    // QUIT, then the transport disconnect whatever the reply; without QUIT during a TLS
    // handshake or with an envelope ahead. Raises EReplyRefused for a QUIT reply above 339, and
    // the reply reader's failures; closed in every case.
    void Disconnect() override;
    void Abort() override;
    // Assembles and delivers the message in PostMessage. Raises: the file errors of an
    // attachment; "Not Connected"; "Incomplete Header"; Exception for CR, LF or NUL in the
    // sender; EReplyRefused for a reply of 400 or more to RSET, MAIL, DATA or "." (after
    // OnFailure), or when every recipient was refused and one of them for now (4xx); the
    // transport's failures, the connection closed; EProtocolError for a reply to "." that is
    // neither positive nor a refusal, or for replies to an envelope sent ahead that are out of
    // step; EConnectionClosed when an envelope sent ahead belongs to another message (the
    // connection closed before anything of this one went out). FinalDotSent tells whether the
    // text was complete.
    void SendMail();
    // The last SendMail sent the final "." of its text: from here on a failure leaves the
    // outcome unknown (the server may have taken the message).
    bool FinalDotSent() const { return PhaseRow(FReached).OutcomeUnknown; }
    // Where the conversation stands now (Closed whenever the connection is).
    TSmtpPhase Phase() const { return Connected ? FPhase : TSmtpPhase::Closed; }
    bool Verify(const std::string& name);
    bool ExpandList(const std::string& name);
    void ClearParameters();
    static std::string ExtractAddress(const std::string& entry);
    // Reads the rest of a multi-line reply line by line; reply is left holding its last line. With
    // lines, every line of the reply, the first included, is added to it. Transaction reads
    // whole replies itself; this serves callers that read lines of their own.
    void ReadExtraLines(std::string& reply, std::vector<std::string>* lines = nullptr);

    // Gives back the encoded attachments and the last message's text: a send that has ended
    // holds no copy of them (a large attachment would otherwise stay in memory while idle).
    void ForgetEncodedAttachments();
    // The bytes held for the encoded attachments and the last message's text.
    size_t HeldBytes() const;

    // Rebuilds FinalHeader and BodyStream from PostMessage (see TMessageAssembly).
    void AssembleMail();
    // The header block exactly as it goes out after DATA, in front of BodyStream.
    std::string HeaderBlock() const { return FinalHeader->Text() + "\r\n\r\n"; }
    // Appends attachment number n (counted from 1) to BodyStream as a part of the multipart body.
    virtual void SendAttachments(int n);

protected:
    void Greet();
    // STARTTLS on the greeted connection and the greeting again, inside TLS.
    void StartTlsSession();
    std::string GreetingName() const;
    // This host's name as the system gives it ("" when it gives none).
    virtual std::string HostName() const;
    std::string LocalAddressText() const;
    void CheckComplete();
    // Delivers finished bytes (the header block and the body after it) with envelope on the
    // greeted connection: the envelope (or the replies to one sent ahead), the text, the final
    // "." and its reply; next, where given, may go ahead behind the ".". Raises as SendMail does
    // once the message is assembled.
    void SendMessage(const TNextEnvelope& envelope, const std::string& head, TMemoryStream& body,
                     const std::optional<TNextEnvelope>& next);
    // Tells OnFinalDot; where it raises, closes the connection before raising on.
    void FinalDotNext();

    // One command of a message's envelope, and what its reply means.
    struct TEnvelopeStep {
        enum TKind { Reset, Mail, Recipient, Unsendable, Data } Kind;
        std::string Command; // empty for a recipient that cannot be sent
        std::string Entry;   // a recipient's entry as stored in its list
    };
    // What the replies to the recipients have told so far, and a failure of the message.
    struct TEnvelopeTally {
        bool AnyAccepted = false;
        TReply Transient; // the first recipient refused for now
        TReply Refused;   // the first recipient refused for good
        TReply Failure;
        bool RecipientsRefused = false; // the failure is that every recipient was refused
    };
    // Raises the tally's failure: ERecipientsRefused where every recipient was refused for good.
    [[noreturn]] static void Fail(const TEnvelopeTally& tally);
    // declaredSize: the SIZE= to declare (RFC 1870), 0 for none.
    static std::string MailCommand(const std::string& fromAddress, bool declareEightBit, uint64_t declaredSize = 0);
    // The most the server takes, from its SIZE offer: 0 when it names no limit or offers none.
    uint64_t SizeLimit() const;
    static std::vector<TEnvelopeStep> EnvelopeSteps(const std::string& mailCommand,
                                                    const std::vector<std::string>& recipients);
    // The envelope's commands as one group, or "" when they are too long for one.
    static std::string EnvelopeGroup(const std::vector<TEnvelopeStep>& steps);
    bool JudgeStep(const TEnvelopeStep& step, TEnvelopeTally& tally);
    bool RefusedForNow(TEnvelopeTally& tally);
    // RSET, MAIL FROM, every RCPT TO and DATA: one command at a time, or together where
    // PipeliningHere(). Raises EReplyRefused when the message fails.
    void SendEnvelope(const std::vector<TEnvelopeStep>& steps);
    // aheadSent: the whole envelope went out behind the last message; only its replies are read.
    void SendEnvelopePipelined(const std::vector<TEnvelopeStep>& steps, TEnvelopeTally& tally, bool aheadSent);

private:
    // Where the conversation stood last; it stays where it broke off when the connection is
    // dropped, and Phase() reads Closed then.
    TSmtpPhase FPhase = TSmtpPhase::Closed;
    // How far the last SendMail took its message: a failure there is judged by it.
    TSmtpPhase FReached = TSmtpPhase::Closed;
    // The message's text is out up to its final ".", or all of it.
    void TextSent(bool dotOut);
    // The server (Host and Port) that let a group of commands time out.
    std::string FPipeliningFailedAt;
    std::string ServerName() const { return Host + ':' + std::to_string(Port); }
    // The envelope written behind the last message's final "." (phase EnvelopeAhead).
    TNextEnvelope FAhead;
    // The envelope commands for next as one group; "" when they cannot go ahead.
    std::string GroupFor(const TNextEnvelope& next, uint64_t declaredSize) const;
    // The size declared for the message whose envelope went ahead (the one before it's size:
    // its own is not known yet).
    uint64_t FAheadSize = 0;
    // Builds the message and keeps the encodings of its attachments between messages.
    TMessageAssembly FAssembly{this, OnEncodeStart, OnEncodeEnd, OnAttachmentNotFound};
};

// The message is larger than the server takes (its SIZE offer): no recipient can have it, so
// it never goes.
class EMessageTooLarge : public Exception {
public:
    explicit EMessageTooLarge(uint64_t limit)
        : Exception("邮件过大：服务器最多接受 " + std::to_string(limit) + " 字节"), Limit(limit) {}
    uint64_t Limit;
};

// Every recipient of a message was refused for good: the message goes to nobody. Carries the
// reply to the first refused RCPT, which says why (not the reply to a DATA that followed it).
class ERecipientsRefused : public EReplyRefused {
public:
    using EReplyRefused::EReplyRefused;
};
