#include "core/SendOutcome.h"

#include "core/TableText.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "smtp/NMsmtp.h"
#include "socket/Reply.h"

#include <algorithm>
#include <array>

namespace {

using O = TSendOutcome;
using J = TJournalOutcome;

// One row per outcome, in the order of TSendOutcome.
constexpr std::array<TOutcomeRow, 9> kOutcomes{{
    // outcome       log label                      log form                   counter                  leaves run                  journal       its word     headless word
    {O::Delivered,    " OK",                          TLogForm::Label,           &TSendCounts::Delivered, true,  TRunEffect::Resets,  J::Delivered, "delivered", "delivered"},
    {O::Refused,      "Send Failed",                  TLogForm::LabelAndFailure, &TSendCounts::Refused,   true,  TRunEffect::Extends, J::Refused,   "refused",   "refused"},
    {O::Deferred,     "Send Failed",                  TLogForm::LabelAndFailure, nullptr,                 false, TRunEffect::Leaves,  std::nullopt, "",          ""},
    {O::Unknown,      "结果未知（服务器未确认）",     TLogForm::LabelAndFailure, &TSendCounts::Unknown,   true,  TRunEffect::Leaves,  J::Unknown,   "unknown",   "unknown"},
    {O::Skipped,      "Skipped,",                     TLogForm::LabelAndDetail,  &TSendCounts::Skipped,   true,  TRunEffect::Leaves,  J::Skipped,   "skipped",   "skipped"},
    {O::GivenUp,      "Given up after %d attempts",   TLogForm::LabelAndFailure, &TSendCounts::GivenUp,   true,  TRunEffect::Leaves,  J::GivenUp,   "given-up",  "given-up"},
    {O::MessageFault, "Send Failed",                  TLogForm::LabelAndFailure, nullptr,                 false, TRunEffect::Leaves,  std::nullopt, "",          ""},
    {O::Stopped,      "Send Failed",                  TLogForm::LabelAndFailure, nullptr,                 false, TRunEffect::Leaves,  std::nullopt, "",          ""},
    {O::Suppressed,   "已退订，未发送",               TLogForm::Label,           &TSendCounts::Suppressed, true, TRunEffect::Leaves,  J::Suppressed, "suppressed", "suppressed"},
}};

constexpr bool RowsInOrder() {
    for (size_t i = 0; i < kOutcomes.size(); ++i)
        if (static_cast<size_t>(kOutcomes[i].Outcome) != i) return false;
    return true;
}
static_assert(RowsInOrder(), "the rows follow the order of TSendOutcome");

} // namespace

int TSendCounts::Failed() const {
    int failed = 0;
    for (const TOutcomeRow& row : kOutcomes)
        if (row.Counter && row.Outcome != TSendOutcome::Delivered && row.Outcome != TSendOutcome::Suppressed) failed += this->*row.Counter;
    return failed;
}

TSendCounts TSendCounts::Plus(const TSendCounts& other) const {
    TSendCounts sum = *this;
    for (const TOutcomeRow& row : kOutcomes)
        if (row.Counter) sum.*row.Counter += other.*row.Counter;
    return sum;
}

const TOutcomeRow& OutcomeRow(TSendOutcome outcome) { return kOutcomes[static_cast<size_t>(outcome)]; }

const TOutcomeRow& OutcomeRow(TJournalOutcome outcome) {
    for (const TOutcomeRow& row : kOutcomes)
        if (row.Journal == outcome) return row;
    return kOutcomes.front(); // every journal outcome has its row (the table is complete)
}

std::optional<TJournalOutcome> JournalOutcomeOf(std::string_view word) {
    for (const TOutcomeRow& row : kOutcomes)
        if (row.Journal && row.JournalWord == word) return row.Journal;
    return std::nullopt;
}

std::string FailureText(const TFailure& f) {
    std::string text = ",Reply Number is " + IntToStr(f.Code) + ",";
    if (!f.Cause.empty()) text += f.Cause + ": ";
    return text + f.Detail;
}

std::string OutcomeLogText(const TSendAttempt& attempt, int attempts) {
    const TOutcomeRow& row = OutcomeRow(attempt.Outcome);
    // A label in Chinese goes into the log in the code page the log's other entries are in.
    const bool ascii = std::all_of(row.LogLabel.begin(), row.LogLabel.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string label = ascii ? std::string(row.LogLabel) : CodePageText(row.LogLabel);
    if (const size_t at = label.find("%d"); at != std::string::npos) label.replace(at, 2, IntToStr(attempts));
    switch (row.LogForm) {
    case TLogForm::Label: return attempt.Recipient + label;
    case TLogForm::LabelAndDetail: return attempt.Recipient + label + attempt.Failure.Detail;
    case TLogForm::LabelAndFailure: break;
    }
    return attempt.Recipient + label + FailureText(attempt.Failure);
}

TFailure DescribeFailure(const std::exception& e) {
    if (const auto* recipients = dynamic_cast<const ERecipientsRefused*>(&e))
        return {recipients->Reply.Code, "recipient refused", recipients->Reply.Text(), true};
    if (const auto* refused = dynamic_cast<const EReplyRefused*>(&e))
        return {refused->Reply.Code, "refused", refused->Reply.Text()};
    const char* cause = dynamic_cast<const ETimeoutError*>(&e)       ? "time-out"
                        : dynamic_cast<const EConnectionReset*>(&e)  ? "connection reset"
                        : dynamic_cast<const EConnectionClosed*>(&e) ? "closed by server"
                        : dynamic_cast<const EProtocolError*>(&e)    ? "protocol error"
                        : dynamic_cast<const EAbortError*>(&e)       ? "stopped"
                        : dynamic_cast<const ESockError*>(&e)        ? "network error"
                                                                     : "";
    return {0, cause, e.what()};
}

TSendOutcome ClassifyFailure(const std::exception& e, const TFailure& failure, const TFailureContext& context) {
    // A well-formed refusal is an answer, whenever it comes: the server has not taken the message.
    if (dynamic_cast<const EReplyRefused*>(&e))
        return failure.Code >= 400 && failure.Code < 500 ? TSendOutcome::Deferred : TSendOutcome::Refused;
    // After the final "." anything but a reply leaves open whether the server took the message.
    if (context.FinalDotSent) return TSendOutcome::Unknown;
    if (context.StopRequested) return TSendOutcome::Stopped;
    if (dynamic_cast<const ESockError*>(&e)) return TSendOutcome::Deferred;
    // Raised before a single command of this message went out: the message itself is at fault
    // (an attachment, the sender), and sending it again would fail the same way without end.
    if (context.Connected && !context.SendStarted) return TSendOutcome::MessageFault;
    return TSendOutcome::Deferred;
}

TSendOutcome ClassifyUnknownFailure(const TFailureContext& context) {
    return context.FinalDotSent ? TSendOutcome::Unknown : TSendOutcome::Deferred;
}

TRefusalVerdict RefusalRule(const TFailure& failure, const TRefusalContext& context) {
    // Every address refused in a row is a sender or login the server does not take (as with
    // relaying denied): the run still stops the send.
    if (failure.RecipientRefused) return TRefusalVerdict::DoneExtendsRun;
    if (failure.Code == 503) return TRefusalVerdict::DoneResetsRun;
    if (context.ListPass && context.PermanentRefusals + 1 < kPermanentFailuresPerEntry && !context.EverDeferred)
        return TRefusalVerdict::TryAgain;
    return TRefusalVerdict::DoneExtendsRun;
}

bool ConnectFailureSkipsEntry(const TFailure& failure) { return failure.Code == 551; }
