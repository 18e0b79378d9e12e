#include "core/ProviderBrakes.h"

#include <algorithm>
#include <string>

// The order matters: what speaks of the recipient comes before any word of rate or quota (a
// recipient's mailbox over its quota is the recipient's affair), what names the day comes
// before the brakes that rest only a while, and the generic words come last.
const TBrakeRule BrakeRules[] = {
    // The day's quota: rest until tomorrow.
    {"4xx 5xx", "daily user sending quota exceeded", TBrake::RestForTheDay, "Gmail: 550 5.4.5 Daily user sending quota exceeded"},
    {"4xx 5xx", "daily sending quota exceeded", TBrake::RestForTheDay, "Gmail: 550 5.4.5 Daily sending quota exceeded"},
    {"4xx 5xx", "MI:STC", TBrake::RestForTheDay, "NetEase: 550 MI:STC 发件人当天内累计邮件数量超过限制"},
    {"4xx 5xx", "RP:TRC", TBrake::RestForTheDay, "NetEase: 550 RP:TRC 发件人当天内累计的收件人数量超过限制"},
    {"4xx 5xx", "SubmissionQuotaExceeded", TBrake::RestForTheDay, "Outlook.com: 554 5.2.0 ...SubmissionQuotaExceededException"},
    {"4xx 5xx", "daily limit", TBrake::RestForTheDay, "generic: \"daily limit exceeded\""},
    {"4xx 5xx", "per day", TBrake::RestForTheDay, "Sina and others: \"exceeded the maximum number of letters sent per day\""},
    {"4xx 5xx", "limit of sending mails today", TBrake::RestForTheDay, "Tencent: \"you have reached the limit of sending mails today\""},

    // The recipient, not the account (RFC 3463: X.1.x addresses, X.2.x mailboxes).
    {"4xx 5xx", "4.1.", TBrake::None, "RFC 3463 addressing status"},
    {"4xx 5xx", "5.1.", TBrake::None, "RFC 3463 addressing status"},
    {"4xx 5xx", "4.2.", TBrake::None, "RFC 3463 mailbox status (Gmail: 452 4.2.2 ... over quota)"},
    {"4xx 5xx", "5.2.", TBrake::None, "RFC 3463 mailbox status (552 5.2.2 mailbox full)"},
    {"4xx 5xx", "mailbox full", TBrake::None, "recipient's mailbox full"},
    {"4xx 5xx", "mailbox is full", TBrake::None, "recipient's mailbox full"},
    {"4xx 5xx", "user unknown", TBrake::None, "recipient unknown"},
    {"4xx 5xx", "no such user", TBrake::None, "recipient unknown"},
    {"4xx 5xx", "user not found", TBrake::None, "recipient unknown (NetEase: 550 User not found)"},
    {"4xx 5xx", "invalid user", TBrake::None, "recipient unknown (NetEase: 550 Invalid User)"},
    {"4xx 5xx", "mailbox not found", TBrake::None, "recipient unknown (Tencent: 550 Mailbox not found)"},
    {"4xx 5xx", "DT:", TBrake::None, "NetEase DT: codes judge the message's content, not the account"},

    // NetEase's codes for the sending host or account: HL: (the host), MI: (the sender), RP:
    // (the recipients the sender reaches), at 4xx and 5xx alike.
    {"4xx 5xx", "HL:IFC", TBrake::Rest, "NetEase: 421 HL:IFC 该IP短期内发送了大量信件"},
    {"4xx 5xx", "HL:ICC", TBrake::Rest, "NetEase: 421 HL:ICC 该IP同时并发连接数过大"},
    {"4xx 5xx", "MI:DMC", TBrake::Rest, "NetEase: 450 MI:DMC 当前连接发送的邮件数量超出限制"},
    {"4xx 5xx", "RP:DRC", TBrake::Rest, "NetEase: 450 RP:DRC 当前连接发送的收件人数量超出限制"},
    {"4xx 5xx", "MI:SFQ", TBrake::Rest, "NetEase: 451 MI:SFQ 发信人在15分钟内的发信数量超过限制"},
    {"4xx 5xx", "RP:QRC", TBrake::Rest, "NetEase: 451 RP:QRC 发信方短期内累计的收件人数量超过限制"},
    {"4xx 5xx", "HL:", TBrake::Rest, "NetEase: other HL: codes (HL:REP, HL:MEP, HL:IHU ...)"},
    {"4xx 5xx", "MI:", TBrake::Rest, "NetEase: other MI: codes (MI:CEL, MI:CCL ...)"},
    {"4xx 5xx", "RP:", TBrake::Rest, "NetEase: other RP: codes (RP:CCL ...)"},

    // Too many logins or connections in a short time.
    {"454", "4.7.0", TBrake::Rest, "Gmail: 454 4.7.0 Too many login attempts, please try again later"},

    // Rate and quota words, for the temporary replies a provider slows a sender down with.
    {"421 450 451 452", "too many", TBrake::Rest, "Postfix anvil: 421 4.7.0 Error: too many connections from ..."},
    {"421 450 451 452", "too much", TBrake::Rest, "Postfix: 450 4.7.1 Error: too much mail from ..."},
    {"421 450 451 452", "too fast", TBrake::Rest, "generic: \"sending too fast\""},
    {"421 450 451 452", "frequen", TBrake::Rest, "\"too frequently sending\"; Tencent: \"Ip frequency limited\""},
    {"421 450 451 452", "rate", TBrake::Rest, "Gmail: 421 4.7.28 ... unusual rate; \"rate limit exceeded\""},
    {"421 450 451 452", "quota", TBrake::Rest, "generic: \"quota exceeded\""},
    {"421 450 451 452", "limit", TBrake::Rest, "generic: \"limit exceeded\", \"connection limited\""},
    {"421 450 451 452", "slow down", TBrake::Rest, "generic: \"slow down\""},
    {"421 450 451 452", "throttl", TBrake::Rest, "generic: \"throttled\", \"throttling\""},
    {"421 450 451 452", "volume", TBrake::Rest, "Yahoo: 421 4.7.0 [TSS04] ... unexpected volume"},

    // The same for permanent replies, where only plain words of quota and frequency count: a
    // message too large also "exceeds a limit", and resting the account would not help it.
    {"550 554", "quota", TBrake::Rest, "generic: \"550 quota exceeded\""},
    {"550 554", "frequen", TBrake::Rest, "\"550 too frequently sending\"; Tencent: \"550 Ip frequency limited\""},
    {"550 554", "too many mails", TBrake::Rest, "Tencent: \"550 too many mails\""},
    {"550 554", "rate limit", TBrake::Rest, "generic: \"554 5.7.1 rate limit exceeded\""},
    {"550 554", "ratelimit", TBrake::Rest, "generic: \"ratelimited\""},
    {"550 554", "sending limit", TBrake::Rest, "generic: \"sending limit exceeded\""},
};
const size_t BrakeRuleCount = sizeof BrakeRules / sizeof BrakeRules[0];

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool CodeMatches(std::string_view codes, int code) {
    const std::string number = std::to_string(code);
    const std::string klass = number.substr(0, 1) + "xx";
    for (size_t pos = 0; pos < codes.size();) {
        size_t end = codes.find(' ', pos);
        if (end == std::string_view::npos) end = codes.size();
        const std::string_view item = codes.substr(pos, end - pos);
        if (item == number || item == klass) return true;
        pos = end + 1;
    }
    return false;
}

// Words within text, case folded; words that begin with a letter must begin a word of the text.
// Words that begin with a digit are an enhanced status code ("5.1."), which stands right after
// the reply code of a line ("550 5.1.1", "550-5.1.1"), not anywhere else ("[#4.2.0]", an
// address 10.5.1.2).
bool Holds(std::string_view text, std::string_view words) {
    if (words.empty() || words.size() > text.size()) return false;
    const bool atWordStart = IsWordChar(words[0]);
    const bool statusCode = words[0] >= '0' && words[0] <= '9';
    for (size_t i = 0; i + words.size() <= text.size(); ++i) {
        if (statusCode && !(i == 4 || (i >= 5 && text[i - 5] == '\n'))) continue;
        if (atWordStart && i > 0 && IsWordChar(text[i - 1])) continue;
        size_t k = 0;
        while (k < words.size() && Fold(text[i + k]) == Fold(words[k])) ++k;
        if (k == words.size()) return true;
    }
    return false;
}

} // namespace

TBrake ClassifyReply(int code, std::string_view text) {
    if (code < 400 || code > 599) return TBrake::None;
    for (size_t i = 0; i < BrakeRuleCount; ++i) {
        const TBrakeRule& rule = BrakeRules[i];
        if (CodeMatches(rule.Codes, code) && Holds(text, rule.Words)) return rule.Verdict;
    }
    return TBrake::None;
}

std::chrono::minutes BrakeRest(int brakes) {
    // 1, 2, 4 … 32, then the hour.
    return std::chrono::minutes(brakes >= 7 ? 60 : 1 << std::max(0, brakes - 1));
}
