// A message's envelope: RSET, MAIL FROM, RCPT TO and DATA, one at a time or as one group, and
// the envelope of the next message sent ahead.
#include "smtp/NMsmtp.h"

#include "platform/Exceptions.h"
#include "smtp/SmtpSessionSupport.h"

using namespace smtp_session;

void TNMSMTP::CheckComplete() {
    const TPostMessage& m = *PostMessage;
    auto complete = [&m] {
        return !m.FromAddress.empty() &&
               (m.ToAddress().Count() > 0 || m.ToCarbonCopy().Count() > 0 || m.ToBlindCarbonCopy().Count() > 0);
    };
    bool failedOnce = false;
    while (!complete()) {
        if (failedOnce || !OnHeaderIncomplete) throw Exception("Incomplete Header");
        bool handled = false;
        OnHeaderIncomplete(handled, m.FromAddress.empty() ? 1 : 2);
        if (!handled) throw Exception("Incomplete Header");
        failedOnce = true;
    }
}

std::string TNMSMTP::MailCommand(const std::string& fromAddress, bool declareEightBit, uint64_t declaredSize) {
    std::string command = "MAIL FROM:<" + fromAddress + ">";
    if (declareEightBit) command += " BODY=8BITMIME";
    if (declaredSize > 0) command += " SIZE=" + std::to_string(declaredSize);
    return command;
}

uint64_t TNMSMTP::SizeLimit() const {
    // "SIZE 500000"; "SIZE" alone or "SIZE 0" names no limit. A number too long for us names
    // none we could reach either.
    const std::string limit = Capabilities.Parameters("SIZE");
    if (limit.empty() || limit.size() > 18 || limit.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoull(limit);
}

std::vector<TNMSMTP::TEnvelopeStep> TNMSMTP::EnvelopeSteps(const std::string& mailCommand,
                                                           const std::vector<std::string>& recipients) {
    std::vector<TEnvelopeStep> steps;
    steps.reserve(recipients.size() + 3);
    steps.push_back({TEnvelopeStep::Reset, "RSET", {}});
    steps.push_back({TEnvelopeStep::Mail, mailCommand, {}});
    for (const std::string& entry : recipients) {
        const std::string address = ExtractAddress(entry);
        if (address.empty()) continue;
        // An address that would break the command line never goes out; it is refused here.
        if (BreaksCommandLine(address))
            steps.push_back({TEnvelopeStep::Unsendable, {}, entry});
        else
            steps.push_back({TEnvelopeStep::Recipient, "RCPT TO:<" + address + ">", entry});
    }
    steps.push_back({TEnvelopeStep::Data, "DATA", {}});
    return steps;
}

std::string TNMSMTP::EnvelopeGroup(const std::vector<TEnvelopeStep>& steps) {
    std::string group;
    for (const TEnvelopeStep& step : steps) {
        if (step.Command.empty()) continue;
        group += step.Command;
        group += "\r\n";
    }
    return group.size() <= kMaxGroup ? group : std::string();
}

std::string TNMSMTP::GroupFor(const TNextEnvelope& next, uint64_t declaredSize) const {
    if (next.Recipients.empty() || BreaksCommandLine(next.FromAddress)) return {};
    // Attachments go in 7-bit encodings: only the text can make a body 8-bit.
    const bool declareEightBit = Capabilities.Has("8BITMIME") && next.EightBitBody;
    return EnvelopeGroup(EnvelopeSteps(MailCommand(next.FromAddress, declareEightBit, declaredSize), next.Recipients));
}

void TNMSMTP::ForgetEnvelopeAhead() {
    if (FPhase != TSmtpPhase::EnvelopeAhead) return;
    FPhase = TSmtpPhase::Closed;
    if (!Connected) return;
    try {
        TPowersock::Disconnect();
    } catch (...) {
        DropConnection();
    }
}

// Judges the reply to one step of the envelope (the last reply read), as the conversation goes
// one command at a time: a refused RSET, MAIL FROM or DATA fails the message; a refused
// recipient is reported and the send goes on. Returns false when the message fails; the tally's
// failure then holds the refusal that fails it.
bool TNMSMTP::JudgeStep(const TEnvelopeStep& step, TEnvelopeTally& tally) {
    switch (step.Kind) {
    case TEnvelopeStep::Reset:
    case TEnvelopeStep::Mail:
    case TEnvelopeStep::Data:
        if (ReplyNumber < 400) return true;
        tally.Failure = Reply();
        return false;
    case TEnvelopeStep::Unsendable:
        if (OnRecipientNotFound) OnRecipientNotFound(step.Entry);
        return true;
    case TEnvelopeStep::Recipient:
        if (ReplyNumber <= 300) {
            tally.AnyAccepted = true;
            return true;
        }
        if (Reply().Transient() && tally.Transient.Lines.empty()) tally.Transient = Reply();
        if (Reply().Permanent() && tally.Refused.Lines.empty()) tally.Refused = Reply();
        if (OnRecipientNotFound) OnRecipientNotFound(step.Entry);
        return true;
    }
    return true;
}

// Every recipient refused: the message fails with the reply to a recipient, not with whatever
// the server answers to DATA ("no valid recipients" says nothing of why). One refused for now
// only: the message is to be tried again later.
bool TNMSMTP::RefusedForNow(TEnvelopeTally& tally) {
    if (tally.AnyAccepted) return false;
    if (!tally.Transient.Lines.empty()) {
        tally.Failure = tally.Transient;
        return true;
    }
    if (tally.Refused.Lines.empty()) return false;
    tally.Failure = tally.Refused;
    tally.RecipientsRefused = true;
    return true;
}

void TNMSMTP::Fail(const TEnvelopeTally& tally) {
    if (tally.RecipientsRefused) throw ERecipientsRefused(tally.Failure);
    throw EReplyRefused(tally.Failure);
}

bool TNMSMTP::PipeliningHere() const {
    return Pipelining && Capabilities.Has("PIPELINING") && FPipeliningFailedAt != ServerName();
}

void TNMSMTP::SendEnvelope(const std::vector<TEnvelopeStep>& steps) {
    TEnvelopeTally tally;
    if (PipeliningHere()) {
        SendEnvelopePipelined(steps, tally, false);
        return;
    }
    for (const TEnvelopeStep& step : steps) {
        if (step.Kind == TEnvelopeStep::Data && RefusedForNow(tally)) Fail(tally);
        if (!step.Command.empty()) Transaction(step.Command);
        if (!JudgeStep(step, tally)) Fail(tally);
    }
}

// The envelope as one group of commands (RFC 2920): written together, their replies read in
// order and judged exactly as one at a time. After a failure the replies still due are read, so
// the conversation stays in step, and nothing more is judged or reported; the failure leaves the
// last reply read where the one-at-a-time conversation would have left it. Only a DATA that the
// server accepted although the message failed leaves the server waiting for text that will not
// come: then the connection is closed.
void TNMSMTP::SendEnvelopePipelined(const std::vector<TEnvelopeStep>& steps, TEnvelopeTally& tally, bool aheadSent) {
    // An envelope sent ahead was one group (EnvelopeGroup): all of it is out already.
    bool written = aheadSent;
    bool failed = false;
    bool dataAccepted = false;
    TReply stateAtFailure;
    size_t next = 0;
    while (next < steps.size() && !failed) {
        std::string group;
        size_t end = next;
        while (end < steps.size() && (group.empty() || group.size() + steps[end].Command.size() + 2 <= kMaxGroup)) {
            if (!steps[end].Command.empty()) {
                group += steps[end].Command;
                group += "\r\n";
            }
            ++end;
        }
        if (!group.empty() && !written) WriteCommands(group);
        written = false;
        try {
            for (; next < end; ++next) {
                const TEnvelopeStep& step = steps[next];
                if (failed) {
                    if (step.Command.empty()) continue;
                    TakeReply();
                    if (step.Kind == TEnvelopeStep::Data) dataAccepted = ReplyNumber < 400;
                    continue;
                }
                if (step.Kind == TEnvelopeStep::Data && RefusedForNow(tally)) {
                    failed = true;
                    stateAtFailure = Reply();
                    TakeReply();
                    dataAccepted = ReplyNumber < 400;
                    continue;
                }
                if (!step.Command.empty()) TakeReply();
                if (!JudgeStep(step, tally)) {
                    failed = true;
                    stateAtFailure = Reply();
                }
            }
        } catch (const ETimeoutError&) {
            // A server that offers PIPELINING and then leaves what comes behind a command
            // unanswered would fail every message so: from now on it gets one command at a time.
            FPipeliningFailedAt = ServerName();
            throw;
        }
    }
    if (!failed) return;
    if (dataAccepted) DropConnection();
    if (!stateAtFailure.Lines.empty()) SetLastReply(stateAtFailure);
    Fail(tally);
}
