// The SMTP conversation of TNMSMTP outside a message: addresses, multi-line replies, VRFY and
// EXPN. The greeting, the envelope and the text have files of their own.
#include "smtp/NMsmtp.h"

#include "platform/Exceptions.h"
#include "smtp/SmtpSessionSupport.h"

using namespace smtp_session;

std::string TNMSMTP::ExtractAddress(const std::string& entry) {
    const size_t lt = entry.find('<');
    if (lt != std::string::npos) {
        std::string rest = entry.substr(lt + 1);
        const size_t next = rest.find('<');
        if (next != std::string::npos) rest.resize(next);
        const size_t gt = rest.find('>');
        if (gt != std::string::npos) rest.resize(gt);
        return rest;
    }
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) {
        std::string rest = entry.substr(colon + 1);
        const size_t next = rest.find(':');
        if (next != std::string::npos) rest.resize(next);
        return rest;
    }
    return entry;
}

// Reads on while a line starts with a blank or has "-" as its fourth character: "250-SIZE" goes
// on, "250 OK" or an empty line ends it. On return reply holds the last line, and lines, if given,
// has them all, the first included.
void TNMSMTP::ReadExtraLines(std::string& reply, std::vector<std::string>* lines) {
    auto continues = [](const std::string& line) {
        if (line.empty()) return false;
        if (line[0] == ' ') return true;
        return line.size() >= 4 && line[3] == '-';
    };
    if (lines) lines->push_back(reply);
    while (continues(reply)) {
        reply = ReadLn();
        if (lines) lines->push_back(reply);
    }
}

void TNMSMTP::ClearParameters() {
    PostMessage->ToAddress().Clear();
    PostMessage->ToCarbonCopy().Clear();
    PostMessage->ToBlindCarbonCopy().Clear();
    PostMessage->Attachments().Clear();
}

bool TNMSMTP::Verify(const std::string& name) {
    // Must come before any command: with an envelope ahead the server may be inside DATA, where
    // VRFY would be text.
    ForgetEnvelopeAhead();
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("VRFY " + name);
    // 250 and 251 give true, 252 gives false.
    return ReplyNumber <= 251;
}

bool TNMSMTP::ExpandList(const std::string& name) {
    // A call made while another operation runs sends nothing.
    if (Busy) return false;
    BusyScope busy(Busy);
    ForgetEnvelopeAhead();
    CertifyConnect();
    if (BreaksCommandLine(name)) throw Exception("Invalid character in name");
    Transaction("EXPN " + name); // the whole list is read with the reply
    if (ReplyNumber >= 400) return false;
    if (OnMailListReturn) OnMailListReturn(LastReply);
    return true;
}
