// A list send that goes on where an earlier one left off, and the pauses between messages.
#include "core/SendDriver.h"
#include "core/SendJournal.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

class SendResume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        ::setenv("XDG_STATE_HOME", Dir.path().toLocal8Bit().constData(), 1);
        QDir(Dir.path()).mkdir("orvane");
        ASSERT_TRUE(Server.Started());
        Window.Edits[TSendEdit::sle_server] = "127.0.0.1";
        Window.Edits[TSendEdit::sle_port] = std::to_string(Server.Port());
        Window.Edits[TSendEdit::sle_from] = "me@x.test";
        Window.Edits[TSendEdit::sle_subject] = "News";
        Window.Edits[TSendEdit::mle_body] = "Body\r\n";
        Window.Edits[TSendEdit::sle_to] = Dir.path().toStdString() + "/list.lst";
        Window.Edits[TSendEdit::sle_header] = Dir.path().toStdString() + "/heading.txt";
        for (const char* a : {"a@x.test", "b@x.test", "", "d@x.test", "e@x.test"}) Driver.EnsureAddressList().Add(a);
        for (const char* h : {"Dear A", "---", "Dear B", "---", "-", "---", "Dear D", "---", "Dear E"})
            Driver.EnsureHeadingList().Add(h);
    }
    std::string JournalPath() const {
        return SendJournal::PathFor({Window.Edits.at(TSendEdit::sle_to), Driver.AddressList.get(), "News", "Body\r\n",
                                     Window.Edits.at(TSendEdit::sle_header), Driver.HeadingList.get(), {}});
    }
    // Received recipients with the heading line each got, "b@x.test:Dear B".
    std::vector<std::string> Received(size_t count) const {
        std::vector<std::string> out;
        for (const auto& m : Server.WaitForMessages(count)) {
            const size_t heading = m.Content.find("\r\n\r\n\r\n\r\n") + 8;
            out.push_back(m.RcptTo.at(0) + ":" + m.Content.substr(heading, m.Content.find("\r\n", heading) - heading));
        }
        return out;
    }

    QTemporaryDir Dir;
    SmtpServerFixture Server;
    FakeSendWindow Window;
    SendDriver Driver{Window};
};

} // namespace

TEST_F(SendResume, AnUnfinishedSendIsResumedLeavingOutWhatItSettledWithHeadingsInPlace) {
    struct Case {
        std::vector<bool> Answers;
        size_t Questions;
        std::vector<std::string> Received;
    };
    const Case cases[] = {
        // 是, and the unknown entry is left out.
        {{true, false}, 2, {"d@x.test:Dear D", "e@x.test:Dear E"}},
        // 是, and the unknown entry is sent again.
        {{true, true}, 2, {"b@x.test:Dear B", "d@x.test:Dear D", "e@x.test:Dear E"}},
        // 否: from the beginning.
        {{false}, 1, {"a@x.test:Dear A", "b@x.test:Dear B", "d@x.test:Dear D", "e@x.test:Dear E"}},
    };
    size_t before = 0;
    for (const Case& c : cases) {
        // An earlier send delivered a, was killed while waiting for b's answer.
        std::ofstream(JournalPath(), std::ios::binary) << "orvane send journal 1\n0 sending\n0 delivered\n1 sending\n";
        Window.Questions.clear();
        Window.Answers = c.Answers;
        Driver.cb_sendClick();
        ASSERT_EQ(Window.Questions.size(), c.Questions);
        EXPECT_EQ(Window.Questions[0], "上次发送在第 4 个收件人处中断（已发送 1 封），是否从中断处继续？\n\n"
                                       "以下 1 个收件人的邮件已发出，但没有收到服务器的确认，继续时不再发送：\n"
                                       "第 2 个：b@x.test");
        std::vector<std::string> received = Received(before + c.Received.size());
        received.erase(received.begin(), received.begin() + static_cast<long>(before));
        EXPECT_EQ(received, c.Received);
        before += c.Received.size();
        const TJournalState after = SendJournal::Read(JournalPath());
        EXPECT_TRUE(after.Done);
        EXPECT_EQ(after.Delivered(), c.Answers[0] ? 1 + static_cast<int>(c.Received.size()) : 4);
    }
    // A finished journal is asked about: 否 sends nothing, 是 sends the list again as a new send.
    Window.Questions.clear();
    Window.Answers = {false};
    Driver.cb_sendClick();
    ASSERT_EQ(Window.Questions.size(), 1u);
    EXPECT_TRUE(Window.Questions[0].starts_with("这个列表和邮件已于 ")) << Window.Questions[0];
    EXPECT_TRUE(Window.Questions[0].ends_with(" 全部发送（4 封），确定要再发一遍吗？")) << Window.Questions[0];
    EXPECT_EQ(Server.Messages().size(), before);
    Window.Answers = {true};
    Driver.cb_sendClick();
    EXPECT_EQ(Received(before + 4).size(), before + 4);
}

TEST_F(SendResume, AStoppedSendStaysResumableAndASecondSendOfTheListIsRefusedWhileOneRuns) {
    SendJournal other;
    other.Open(JournalPath(), true);
    Driver.cb_sendClick();
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_NE(Window.Messages[0].find("发送记录无法打开"), std::string::npos) << Window.Messages[0];
    EXPECT_TRUE(Server.Messages().empty());
    other.Close();

    Window.Messages.clear();
    Driver.OnOutcome = [this](const TSendAttempt& attempt) {
        if (attempt.Index == 1) QTimer::singleShot(0, [this] { Driver.cb_stopClick(); });
    };
    Driver.cb_sendClick();
    const TJournalState state = SendJournal::Read(JournalPath());
    EXPECT_FALSE(state.Done);
    EXPECT_EQ(state.Delivered(), 2);
    EXPECT_TRUE(state.Settled(1, false));
    EXPECT_FALSE(state.Settled(3, false));
}

// The disk fills up just as the second entry is to be marked as going. Its final "." must not go
// then: the server would have a message the journal does not know of, and the resume would send
// it again. The resume sends every entry that is still to go, once.
TEST_F(SendResume, AnEntryTheJournalCannotMarkIsNotSentUntilTheResume) {
    // The format line, then the first entry going and delivered: the next line finds the disk full.
    const unsigned long full = std::string("orvane send journal 1\n0 sending\n0 delivered\n").size();
    const bool limited = WithFileSizeLimit(full, [this] { Driver.cb_sendClick(); });
    if (!limited) GTEST_SKIP() << "the file size limit cannot be set here";
    EXPECT_EQ(Received(1), std::vector<std::string>{"a@x.test:Dear A"});
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_NE(Window.Messages[0].find("发送记录无法写入"), std::string::npos) << Window.Messages[0];
    const TJournalState state = SendJournal::Read(JournalPath());
    EXPECT_TRUE(state.Settled(0, false));
    EXPECT_FALSE(state.Settled(1, false));

    Window.Answers = {true};
    Driver.cb_sendClick();
    EXPECT_EQ(Received(4), (std::vector<std::string>{"a@x.test:Dear A", "b@x.test:Dear B", "d@x.test:Dear D",
                                                     "e@x.test:Dear E"}));
    EXPECT_TRUE(SendJournal::Read(JournalPath()).Done);
}

// A text the server refuses for now, the send stopped before its next round: the resume sends
// that entry, as it was never taken (it is not one of the unknown ones).
TEST_F(SendResume, ATextRefusedForNowIsStillToSendOnResume) {
    SmtpServerFixture later({}, {}, {{"b@x.test", "451 4.3.0 Try again later"}});
    ASSERT_TRUE(later.Started());
    Window.Edits[TSendEdit::sle_port] = std::to_string(later.Port());
    Driver.OnOutcome = [this](const TSendAttempt& attempt) {
        if (attempt.Outcome == TSendOutcome::Deferred) QTimer::singleShot(0, [this] { Driver.cb_stopClick(); });
    };
    Driver.cb_sendClick();
    const TJournalState state = SendJournal::Read(JournalPath());
    EXPECT_FALSE(state.Done);
    EXPECT_TRUE(state.Settled(0, false));
    EXPECT_FALSE(state.Settled(1, false));
    EXPECT_TRUE(state.Unknown().empty());

    Driver.OnOutcome = nullptr;
    Window.Edits[TSendEdit::sle_port] = std::to_string(Server.Port());
    Window.Answers = {true};
    Driver.cb_sendClick();
    EXPECT_EQ(Window.Questions.size(), 1u);
    EXPECT_EQ(Received(3), (std::vector<std::string>{"b@x.test:Dear B", "d@x.test:Dear D", "e@x.test:Dear E"}));
}

TEST_F(SendResume, PacingWaitsBetweenMessagesShowsThePauseAndStopEndsItAtOnce) {
    Driver.Journaling = false;
    Window.Edits[TSendEdit::sle_interval] = "300";
    QElapsedTimer clock;
    clock.start();
    Driver.cb_sendClick();
    EXPECT_GE(clock.elapsed(), 3 * 300 - 50); // four messages, three pauses
    EXPECT_EQ(Received(4).size(), 4u);
    EXPECT_NE(std::find_if(Window.PanelHistory[2].begin(), Window.PanelHistory[2].end(),
                           [](const std::string& t) { return t.rfind("按发送速度限制暂停 ", 0) == 0; }),
              Window.PanelHistory[2].end());

    // One a minute: the pause after the first message is long, and Stop ends it.
    Window.Edits[TSendEdit::sle_interval] = "0";
    Window.Edits[TSendEdit::sle_rate] = "1";
    Driver.OnOutcome = [this](const TSendAttempt&) { QTimer::singleShot(200, [this] { Driver.cb_stopClick(); }); };
    clock.restart();
    Driver.cb_sendClick();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(Server.Messages().size(), 5u);
    EXPECT_EQ(Window.Panels[2], "邮件发送被用户中断!");

    Window.Edits[TSendEdit::sle_rate] = "often";
    EXPECT_THROW(Driver.cb_sendClick(), EConvertError);
}
