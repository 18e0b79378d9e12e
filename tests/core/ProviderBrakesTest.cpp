// A provider's brake told from any other refusal: the replies of real providers and servers,
// each with what it must mean for the account.
#include "core/ProviderBrakes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the judgement that tells a provider's brake on the sending account from any other
// refusal. One test hands ClassifyReply a table of codes and texts and compares verdicts through
// Name, so that a failure reads in words. The other turns each entry of BrakeRules into a reply of
// its own, so a rule added there is tried without a new case here. The two tests share no state.
const char* Name(TBrake b) {
    // The last branch takes whatever is neither None nor Rest, so a value added to TBrake needs a
    // branch here, or it would compare equal to RestForTheDay.
    return b == TBrake::None ? "none" : b == TBrake::Rest ? "rest" : "rest for the day";
}

} // namespace

// Near misses count as much as hits: 452 with "Sending quota exceeded" means Rest, while 452 with
// "over quota" speaks of the recipient's mailbox and means None. The words "separate generated
// accurate" hold "rate" only inside longer words and must not match.
TEST(ProviderBrakes, RepliesOfRealServersAreJudgedForTheAccount) {
    struct Case {
        // Handed over beside the text because the number decides too: the rows with 0 and 250 hold
        // brake words, yet must give None.
        int Code;
        const char* Text;
        TBrake Expected;
    } cases[] = {
        // The day's quota.
        {550, "550 5.4.5 Daily sending quota exceeded", TBrake::RestForTheDay},
        {550, "550-5.4.5 Daily user sending quota exceeded.\r\n550 5.4.5 https://support.google.com - gsmtp", TBrake::RestForTheDay},
        {550, "550 MI:STC 发件人当天内累计邮件数量超过限制", TBrake::RestForTheDay},
        {550, "550 RP:TRC 发件人当天内累计的收件人数量超过限制", TBrake::RestForTheDay},
        {554, "554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException", TBrake::RestForTheDay},
        {451, "451 daily limit exceeded, try tomorrow", TBrake::RestForTheDay},
        // NetEase's codes, temporary and permanent.
        {421, "421 HL:IFC 该IP短期内发送了大量信件，超过了网易的限制", TBrake::Rest},
        {421, "421 HL:ICC 该IP同时并发连接数过大", TBrake::Rest},
        {450, "450 MI:DMC 当前连接发送的邮件数量超出限制", TBrake::Rest},
        {450, "450 RP:DRC 当前连接发送的收件人数量超出限制", TBrake::Rest},
        {451, "451 MI:SFQ 发信人在15分钟内的发信数量超过限制", TBrake::Rest},
        {554, "554 HL:IHU 发信IP因发送垃圾邮件或存在异常的连接行为，被暂时挂起", TBrake::Rest},
        // Gmail, Postfix, and the common words.
        {454, "454 4.7.0 Too many login attempts, please try again later", TBrake::Rest},
        {421, "421-4.7.28 Our system has detected an unusual rate of unsolicited mail", TBrake::Rest},
        {421, "421 4.7.0 mx.example.com Error: too many connections from 127.0.0.1", TBrake::Rest},
        {450, "450 4.7.1 Error: too much mail from 127.0.0.1", TBrake::Rest},
        {451, "451 too frequently sending, please slow down", TBrake::Rest},
        {452, "452 4.3.1 Sending quota exceeded, try later", TBrake::Rest},
        {421, "421 4.7.0 [TSS04] Messages from 10.5.1.2 temporarily deferred due to unexpected volume", TBrake::Rest},
        {550, "550 too frequently sending", TBrake::Rest},
        {550, "550 Ip frequency limited [#4.2.0]", TBrake::Rest},
        {554, "554 5.7.1 Quota exceeded for this sender", TBrake::Rest},
        // Not about the account: the recipient, the message, or nothing to slow down for.
        {550, "550 5.1.1 <a@b.com>: Recipient address rejected: User unknown", TBrake::None},
        {452, "452 4.2.2 The email account that you tried to reach is over quota", TBrake::None},
        {552, "552 5.2.2 Mailbox full: quota exceeded", TBrake::None},
        {550, "550 User not found: ab@163.com", TBrake::None},
        {550, "550 Mailbox not found or access denied", TBrake::None},
        {450, "450 4.2.1 The user you are trying to contact is receiving mail at a rate that prevents additional messages", TBrake::None},
        {554, "554 DT:SPM 发送的邮件内容包含了未被许可的信息", TBrake::None},
        {552, "552 5.3.4 Message size exceeds fixed limit", TBrake::None},
        {554, "554 5.7.1 Message rejected: size limit", TBrake::None},
        {451, "451 4.7.1 Greylisting in action, please come back later", TBrake::None},
        {451, "451 4.3.0 Local error in processing", TBrake::None},
        {421, "421 4.4.2 Timeout exceeded", TBrake::None},
        {450, "450 separate generated accurate", TBrake::None},
        {250, "250 rate limit fine", TBrake::None},
        {0, "too many connections", TBrake::None},
        {530, "530 5.7.0 Authentication required", TBrake::None},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Name(ClassifyReply(c.Code, c.Text)), Name(c.Expected)) << c.Text;
}

TEST(ProviderBrakes, EveryRuleNamesItsSourceAndIsReached) {
    for (size_t i = 0; i < BrakeRuleCount; ++i) {
        const TBrakeRule& rule = BrakeRules[i];
        EXPECT_NE(std::string(rule.Source), "") << rule.Words;
        // A rule never reached because an earlier one takes all its replies is dead weight.
        const std::string code = std::string(rule.Codes).substr(0, 3);
        // The first three characters of Codes pick the number to try: "4xx" becomes 451, "5xx"
        // becomes 550, and "421" would stay 421. Other values must start with a digit, or
        // std::stoi throws and the test fails.
        const int number = code == "4xx" ? 451 : code == "5xx" ? 550 : std::stoi(code);
        // An earlier rule that gives this text another verdict shows up here as a mismatch.
        EXPECT_EQ(ClassifyReply(number, std::to_string(number) + " " + rule.Words), rule.Verdict) << rule.Words;
    }
}
