// A message's text and the final reply: the bytes after DATA, the final "." and what the reply
// to it means.
#include "smtp/NMsmtp.h"

#include "platform/Exceptions.h"
#include "smtp/SmtpSessionSupport.h"

using namespace smtp_session;

void TNMSMTP::FinalDotNext() {
    if (!OnFinalDot) return;
    try {
        OnFinalDot(this);
    } catch (...) {
        // The owner cannot have the message go now: the server, inside DATA, gets no "." and
        // drops what it has of the text when the connection closes.
        DropConnection();
        throw;
    }
}

void TNMSMTP::TextSent(bool dotOut) {
    if (dotOut) FPhase = FReached = TSmtpPhase::DotSent;
}

void TNMSMTP::SendMail() {
    // The hint belongs to this call alone, however it ends.
    const std::optional<TNextEnvelope> next = std::move(NextEnvelope);
    NextEnvelope.reset();
    if (Busy) return;
    {
        BusyScope busy(Busy);
        FReached = TSmtpPhase::Ready;
        AssembleMail();
        CertifyConnect();
        CheckComplete();
        if (BreaksCommandLine(PostMessage->FromAddress)) throw Exception("Invalid character in sender address");
        // A body with 8-bit text is declared where the server takes it (RFC 6152); a 7-bit one
        // goes with the plain command.
        const TNextEnvelope envelope{PostMessage->FromAddress, RecipientsOf(*PostMessage),
                                     Capabilities.Has("8BITMIME") && HasEightBitBytes(BodyStream->Data())};
        SendMessage(envelope, HeaderBlock(), *BodyStream, next);
        if (ClearParams) ClearParameters();
    }
    if (OnSuccess) OnSuccess(this);
}

void TNMSMTP::SendMessage(const TNextEnvelope& envelope, const std::string& head, TMemoryStream& bodyStream,
                          const std::optional<TNextEnvelope>& next) {
    const std::string_view body(bodyStream.Memory(), static_cast<size_t>(bodyStream.Size()));
    // A refusal raises with its reply; the connection stays, as the server expects more.
    const bool declareEightBit = envelope.EightBitBody;
    // Where the server names its limit (RFC 1870), a message beyond it never goes: no
    // recipient could have it, and its text would be uploaded only to be refused. Where it
    // offers SIZE, the size is declared, so that it can refuse before the text.
    const uint64_t size = head.size() + body.size();
    if (const uint64_t limit = SizeLimit(); limit > 0 && size > limit) throw EMessageTooLarge(limit);
    const bool ahead = EnvelopeAhead();
    // An envelope that went ahead declared the size of the message before it (this one's
    // was not known then); the server takes a declared size as an estimate.
    const uint64_t declaredSize = !Capabilities.Has("SIZE") ? 0 : ahead ? FAheadSize : size;
    const std::vector<TEnvelopeStep> steps =
        EnvelopeSteps(MailCommand(envelope.FromAddress, declareEightBit, declaredSize), envelope.Recipients);
    if (ahead && EnvelopeGroup(steps) != GroupFor(FAhead, FAheadSize)) {
        // The server waits, perhaps inside DATA, for another message than this one.
        ForgetEnvelopeAhead();
        throw EConnectionClosed("Connection closed: the envelope sent ahead was another message's");
    }
    FPhase = TSmtpPhase::Ready;
    if (OnSendStart) OnSendStart(this);

    if (ahead) {
        TEnvelopeTally tally;
        SendEnvelopePipelined(steps, tally, true);
        // Replies read out of step (a reply given twice before them, say) end on something
        // else than the go-ahead: no text goes into a conversation out of step.
        if (ReplyNumber != 354) {
            DropConnection();
            throw EProtocolError("Protocol error: unexpected reply to DATA");
        }
    } else {
        SendEnvelope(steps);
    }

    // After the go-ahead the header block, the body and the final line go out in as few sends
    // as the socket takes, and the next message's envelope with them where it may. A DATA
    // accepted without it comes from a server that may answer the lines of the text as
    // commands: there the final line goes as a command of its own, so that such answers are
    // caught out before it.
    const bool goAhead = ReplyNumber == 354;
    try {
        if (goAhead) {
            RefuseUnaskedInput();
            // The final line goes with the text: the server may have the message from the
            // first byte on.
            FinalDotNext();
            const uint64_t nextSize = Capabilities.Has("SIZE") ? size : 0;
            const std::string nextGroup = next && PipeliningHere() ? GroupFor(*next, nextSize) : std::string();
            const size_t text = head.size() + body.size() + 3;
            size_t sent = 0;
            FPhase = FReached = TSmtpPhase::InText;
            try {
                SendText({head, body, ".\r\n", nextGroup}, sent);
            } catch (...) {
                TextSent(sent >= text);
                throw;
            }
            TextSent(sent >= text);
            if (!nextGroup.empty() && sent == text + nextGroup.size()) {
                FPhase = TSmtpPhase::EnvelopeAhead;
                FAhead = *next;
                FAheadSize = nextSize;
            }
        } else {
            FPhase = FReached = TSmtpPhase::InText;
            Write(head);
            SendStream(bodyStream);
        }
    } catch (const ESockError&) {
        DropConnection(); // the server is somewhere inside the message text
        throw;
    }
    if (goAhead) {
        TakeReply();
    } else {
        FinalDotNext();
        bool dotOut = false;
        try {
            Transaction(".", dotOut);
        } catch (...) {
            TextSent(dotOut);
            throw;
        }
        TextSent(dotOut);
    }
    // The reply to the text is in: the server is ready for the next message (or its envelope,
    // where that went ahead).
    if (FPhase == TSmtpPhase::DotSent) FPhase = TSmtpPhase::Ready;
    if (ReplyNumber >= 400) {
        // A refused message leaves the server ready for the next one: an envelope sent
        // ahead still stands.
        if (OnFailure) OnFailure(this);
        throw EReplyRefused(Reply());
    }
    // Only a positive reply to the text delivers it; anything else there is out of step.
    if (!Reply().Positive()) {
        DropConnection();
        throw EProtocolError("Protocol error: unexpected reply to the message text");
    }
}
