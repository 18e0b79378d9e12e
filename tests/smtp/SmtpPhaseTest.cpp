// Where the conversation stands: the table of phases, and the phase a send passes through.
#include "SmtpTestClient.h"
#include "smtp/NMsmtp.h"
#include "smtp/SmtpPhase.h"
#include "tests/support/FakeSmtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SmtpPhase, EachPhaseSaysWhetherQuitMayGoAndWhetherAFailureLeavesTheOutcomeOpen) {
    struct Row {
        TSmtpPhase Phase;
        bool QuitMayGo, OutcomeUnknown;
    };
    const std::vector<Row> rows = {
        {TSmtpPhase::Closed, false, false},       {TSmtpPhase::Greeting, true, false},
        {TSmtpPhase::TlsHandshake, false, false}, {TSmtpPhase::Ready, true, false},
        {TSmtpPhase::EnvelopeAhead, false, false}, {TSmtpPhase::InText, false, false},
        {TSmtpPhase::DotSent, true, true},
    };
    for (const Row& row : rows) {
        const TSmtpPhaseRow& got = PhaseRow(row.Phase);
        const int n = static_cast<int>(row.Phase);
        EXPECT_EQ(got.Phase, row.Phase) << n;
        EXPECT_EQ(got.QuitMayGo, row.QuitMayGo) << n;
        EXPECT_EQ(got.OutcomeUnknown, row.OutcomeUnknown) << n;
        EXPECT_FALSE(got.LogWords.empty()) << n;
    }
}

// Ready before the envelope and at the final "."; the envelope of the next message ahead after a
// pipelined send; the "." counted as sent after the send; Closed after QUIT.
TEST(SmtpPhase, ASendGoesFromReadyToTheEnvelopeAheadAndTheConnectionEndsClosed) {
    FakeSmtpServer server({{"EHLO", "250-test\r\n250 PIPELINING\r\n"}});
    TNMSMTP smtp;
    PointAt(smtp, server.Port(), 5000);
    smtp.UserID = "client.test";
    smtp.ClearParams = false;
    smtp.PostMessage->FromAddress = "me@x.test";
    smtp.PostMessage->ToAddress().Add("a@y.test");
    smtp.PostMessage->Body().Add("hello");
    std::vector<TSmtpPhase> seen;
    smtp.OnSendStart = [&](TObject*) { seen.push_back(smtp.Phase()); };
    smtp.OnFinalDot = [&](TObject*) { seen.push_back(smtp.Phase()); };
    EXPECT_EQ(smtp.Phase(), TSmtpPhase::Closed);
    smtp.Connect();
    EXPECT_EQ(smtp.Phase(), TSmtpPhase::Ready);
    smtp.NextEnvelope = TNMSMTP::TNextEnvelope{"me@x.test", {"a@y.test"}, false};
    smtp.SendMail();
    EXPECT_EQ(seen, (std::vector<TSmtpPhase>{TSmtpPhase::Ready, TSmtpPhase::Ready}));
    EXPECT_TRUE(smtp.FinalDotSent());
    EXPECT_EQ(smtp.Phase(), TSmtpPhase::EnvelopeAhead);
    smtp.SendMail(); // the message the envelope went ahead for
    EXPECT_EQ(smtp.Phase(), TSmtpPhase::Ready);
    smtp.Disconnect();
    EXPECT_EQ(smtp.Phase(), TSmtpPhase::Closed);
    EXPECT_EQ(server.Messages().size(), 2u);
}
