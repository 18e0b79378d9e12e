// The ledger of a send's entries, without sockets: each case is a row of attempts and what the
// ledger must make of each, then the counts and the run of given-up entries it ends with.
#include "core/SendLedger.h"
#include "platform/Exceptions.h"
#include "socket/Psock.h"
#include "socket/Reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using O = TSendOutcome;

// Rows fill this by position, so the field order is part of the table: six inputs, then the three
// expected answers. Fields a row leaves out keep their defaults, so one that ends after Applied
// expects neither a retry nor a stop.
struct TStep {
    int32_t Index;
    O Outcome;
    int Code = 0;
    bool RecipientRefused = false;
    bool Current = true; // the list pass is at this entry
    int64_t NowMs = 0;
    // What the ledger must answer.
    O Applied = O::Delivered;
    // A refusal answered with true is not counted yet: three 550s for entry 0 in the pass give
    // true, true, false, and Refused ends at 1, not 3.
    bool Retried = false;
    bool Stop = false;
};

struct TLedgerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    std::vector<TStep> Steps;
    // Counts entries as they stand at the end, not attempts. Deferred goes down again once an
    // entry is settled: two deferred, one of them delivered later, leave Delivered 1 and Deferred
    // 1.
    TSendCounts Counts; // Delivered, Refused, Unknown, Skipped, GivenUp, Deferred
    // The run is of refused entries. A delivery or a 503 sets it back to 0, so 550, 550, 503, 550
    // ends at 1. Unknown and skipped entries leave it alone, and entries given up after deferrals
    // do not add to it.
    int GivenUpInARow;
    std::vector<int32_t> Waiting;
};

class SendLedgerTable : public ::testing::TestWithParam<TLedgerCase> {};

TEST_P(SendLedgerTable, AppliesEveryAttempt) {
    const TLedgerCase& c = GetParam();
    // Three attempts, 10'000 ms. Either limit is enough: a third deferral gives up after only 20
    // ms, and deferrals at 1'000 and 11'000 give up on the second attempt, so a wait of exactly
    // the limit already counts.
    SendLedger ledger(TRetryLimits{3, 10'000});
    for (size_t i = 0; i < c.Steps.size(); ++i) {
        const TStep& step = c.Steps[i];
        const TSendAttempt attempt{step.Outcome, step.Index, "a@example.com\r\n", {step.Code, "", "x", step.RecipientRefused}};
        // One ledger takes all the steps in order, so an answer can rest on earlier ones for the
        // same index. The attempt that comes back may have another outcome than the one passed in,
        // as when Deferred turns into GivenUp.
        const TLedgerVerdict verdict = ledger.Apply(attempt, step.Current, step.NowMs);
        EXPECT_EQ(verdict.Attempt.Outcome, step.Applied) << "step " << i;
        EXPECT_EQ(verdict.Attempt.Retried, step.Retried) << "step " << i;
        EXPECT_EQ(verdict.StopForRefusals, step.Stop) << "step " << i;
    }
    const TSendCounts& n = ledger.Counts();
    EXPECT_EQ(n.Delivered, c.Counts.Delivered);
    EXPECT_EQ(n.Refused, c.Counts.Refused);
    EXPECT_EQ(n.Unknown, c.Counts.Unknown);
    EXPECT_EQ(n.Skipped, c.Counts.Skipped);
    EXPECT_EQ(n.GivenUp, c.Counts.GivenUp);
    EXPECT_EQ(n.Deferred, c.Counts.Deferred);
    EXPECT_EQ(ledger.GivenUpInARow(), c.GivenUpInARow);
    std::vector<int32_t> waiting;
    for (const auto& [index, last] : ledger.Waiting()) waiting.push_back(index);
    EXPECT_EQ(waiting, c.Waiting);
}

// clang-format off
const TLedgerCase kCases[] = {
    {"EachFinalOutcomeMovesItsCount",
     {{0, O::Delivered, 250, false, true, 0, O::Delivered},
      {1, O::Unknown, 0, false, true, 0, O::Unknown},
      {2, O::Skipped, 0, false, true, 0, O::Skipped},
      {3, O::MessageFault, 0, false, true, 0, O::MessageFault},
      {4, O::Stopped, 0, false, true, 0, O::Stopped}},
     {1, 0, 1, 1, 0, 0}, 0, {}},
    {"APermanentRefusalIsTriedAgainTwiceThenCounted",
     {{0, O::Refused, 550, false, true, 0, O::Refused, true},
      {0, O::Refused, 550, false, true, 0, O::Refused, true},
      {0, O::Refused, 550, false, true, 0, O::Refused, false}},
     {0, 1, 0, 0, 0, 0}, 1, {}},
    {"ARefusalOutsideThePassIsFinalAtOnce",
     {{5, O::Refused, 550, false, false, 0, O::Refused}},
     {0, 1, 0, 0, 0, 0}, 1, {}},
    {"ARefusedRecipientIsFinalAtOnce",
     {{0, O::Refused, 550, true, true, 0, O::Refused}},
     {0, 1, 0, 0, 0, 0}, 1, {}},
    {"ThreeRefusedEntriesInARowStopTheSend",
     {{0, O::Refused, 550, true, true, 0, O::Refused},
      {1, O::Refused, 550, true, true, 0, O::Refused},
      {2, O::Refused, 550, true, true, 0, O::Refused, false, true}},
     {0, 3, 0, 0, 0, 0}, 3, {}},
    {"A503EndsTheEntryAndTheRun",
     {{0, O::Refused, 550, true, true, 0, O::Refused},
      {1, O::Refused, 550, true, true, 0, O::Refused},
      {2, O::Refused, 503, false, true, 0, O::Refused},
      {3, O::Refused, 550, true, true, 0, O::Refused}},
     {0, 4, 0, 0, 0, 0}, 1, {}},
    {"ADeliveryEndsTheRunAndOtherOutcomesLeaveIt",
     {{0, O::Refused, 550, true, true, 0, O::Refused},
      {1, O::Unknown, 0, false, true, 0, O::Unknown},
      {2, O::Skipped, 0, false, true, 0, O::Skipped},
      {3, O::Refused, 550, true, true, 0, O::Refused},
      {4, O::Delivered, 250, false, true, 0, O::Delivered}},
     {1, 2, 1, 1, 0, 0}, 0, {}},
    {"ADeferredEntryWaitsUntilItIsDelivered",
     {{0, O::Deferred, 421, false, true, 0, O::Deferred},
      {1, O::Deferred, 0, false, true, 0, O::Deferred},
      {0, O::Delivered, 250, false, false, 100, O::Delivered}},
     {1, 0, 0, 0, 0, 1}, 0, {1}},
    {"AnEntryDeferredAsOftenAsAllowedIsGivenUp",
     {{0, O::Deferred, 421, false, true, 0, O::Deferred},
      {0, O::Deferred, 421, false, false, 10, O::Deferred},
      {0, O::Deferred, 421, false, false, 20, O::GivenUp}},
     {0, 0, 0, 0, 1, 0}, 0, {}},
    {"AnEntryDeferredPastTheTimeLimitIsGivenUp",
     {{0, O::Deferred, 421, false, true, 1'000, O::Deferred},
      {0, O::Deferred, 421, false, false, 11'000, O::GivenUp}},
     {0, 0, 0, 0, 1, 0}, 0, {}},
    {"ARefusalOfAnEntryThatWasDeferredIsNotTriedAgain",
     {{0, O::Deferred, 421, false, true, 0, O::Deferred},
      {0, O::Refused, 550, false, true, 10, O::Refused}},
     {0, 1, 0, 0, 0, 0}, 1, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, SendLedgerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SendLedger, ExpiredEntriesAreTheWaitingOnesPastTheLimit) {
    SendLedger ledger(TRetryLimits{5, 1'000});
    ledger.Apply({O::Deferred, 0, "a\r\n", {421, "refused", "busy"}}, true, 0);
    ledger.Apply({O::Deferred, 1, "b\r\n", {0, "time-out", "slow"}}, true, 600);
    // At 1'200 entry 0 has waited 1'200 ms and entry 1 only 600, so with a limit of 1'000 just the
    // first is due.
    const auto expired = ledger.Expired(1'200);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].first, 0);
    EXPECT_EQ(expired[0].second.Detail, "busy");
    // Entry 1 has now waited exactly 1'000 ms, which is enough. Entry 0 is there again because
    // asking for the expired entries does not take them off the waiting ones.
    EXPECT_EQ(ledger.Expired(1'600).size(), 2u);
}

// The log's entry for each outcome, byte for byte.
TEST(SendOutcomeTable, LogTextOfEachOutcome) {
    const TFailure failure{554, "refused", "554 no"};
    struct {
        O Outcome;
        TFailure Failure;
        const char* Text;
    } const cases[] = {
        {O::Delivered, {}, "a@b\r\n OK"},
        {O::Refused, failure, "a@b\r\nSend Failed,Reply Number is 554,refused: 554 no"},
        {O::Deferred, {0, "", "lost"}, "a@b\r\nSend Failed,Reply Number is 0,lost"},
        {O::Unknown, {0, "time-out", "late"}, "a@b\r\n结果未知（服务器未确认）,Reply Number is 0,time-out: late"},
        {O::Skipped, {0, "", "address too long"}, "a@b\r\nSkipped,address too long"},
        {O::GivenUp, failure, "a@b\r\nGiven up after 4 attempts,Reply Number is 554,refused: 554 no"},
    };
    // The 4 is the number of attempts. It is passed for each outcome but shows in the GivenUp text
    // alone.
    for (const auto& c : cases)
        EXPECT_EQ(OutcomeLogText({c.Outcome, 0, "a@b\r\n", c.Failure}, 4), c.Text) << static_cast<int>(c.Outcome);
}

// The journal and the headless sender name the same last words, and only last words.
TEST(SendOutcomeTable, OnlyALastWordHasAJournalOutcomeAndAWord) {
    for (const O o : {O::Delivered, O::Refused, O::Deferred, O::Unknown, O::Skipped, O::GivenUp, O::MessageFault, O::Stopped}) {
        const TOutcomeRow& row = OutcomeRow(o);
        EXPECT_EQ(row.Journal.has_value(), !row.FinalWord.empty()) << static_cast<int>(o);
        EXPECT_EQ(row.Journal.has_value(), row.LeavesList) << static_cast<int>(o);
        EXPECT_EQ(row.Journal.has_value(), !row.JournalWord.empty()) << static_cast<int>(o);
        // Both ways back are checked, from the journal outcome and from its word, so no two
        // outcomes listed here can share either; a journal read back would otherwise name the
        // wrong one.
        if (row.Journal) {
            EXPECT_EQ(OutcomeRow(*row.Journal).Outcome, o);
            EXPECT_EQ(JournalOutcomeOf(row.JournalWord), row.Journal);
        }
    }
}

TEST(SendOutcomeTable, FailuresAreClassifiedByWhereTheSendStood) {
    const EReplyRefused temporary(TReply{451, {"451 later"}});
    const EReplyRefused permanent(TReply{550, {"550 no"}});
    // A time-out before the final dot is deferred, as the message was not yet complete. After the
    // dot the server may have taken it, and another try could deliver it twice, hence Unknown. A
    // refusal after the dot stays Refused, because the server did answer.
    const ETimeoutError timeout("Time out");
    const Exception other("Cannot open file x");
    // The first flag says the final dot has gone, the second that the send was stopped, the fourth
    // that sending had begun; the third is held at true.
    const TFailureContext sending{false, false, true, true};
    const TFailureContext dotSent{true, false, true, true};
    const TFailureContext stopped{false, true, true, true};
    const TFailureContext notStarted{false, false, true, false};
    struct {
        // A reference keeps the error's real type for the classifier, where a copy as
        // std::exception would lose it. The errors are locals declared above, so they outlive the
        // table.
        const std::exception& Error;
        TFailureContext Context;
        O Outcome;
    } const cases[] = {
        {temporary, sending, O::Deferred}, {permanent, sending, O::Refused},  {permanent, dotSent, O::Refused},
        {timeout, sending, O::Deferred},   {timeout, dotSent, O::Unknown},    {timeout, stopped, O::Stopped},
        {other, notStarted, O::MessageFault}, {other, sending, O::Deferred},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ClassifyFailure(cases[i].Error, DescribeFailure(cases[i].Error), cases[i].Context), cases[i].Outcome)
            << "case " << i;
}

} // namespace
