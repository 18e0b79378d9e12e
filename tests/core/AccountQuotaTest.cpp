// The accounts' counts by minute, hour and day, kept across runs and turned at the provider's
// midnight; and the choice of the account each message goes through. The clock is moved by hand.
#include "core/AccountQuota.h"
#include "core/AccountScheduler.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A local time in a zone ("2026-12-18T23:59:30", "Asia/Shanghai") as a wall-clock time.
TWallTime At(const char* local, const char* zone = "Asia/Shanghai") {
    // The string is read first as a plain date and time; setting the zone then keeps that reading
    // and changes the moment it stands for. So 10:00 in Shanghai, eight hours ahead, becomes 02:00
    // UTC whatever the zone of the machine that runs the tests.
    QDateTime t = QDateTime::fromString(local, Qt::ISODate);
    t.setTimeZone(QTimeZone(zone));
    return TWallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

int64_t Ms(TWallTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

// Opened as binary so that the comparisons below are byte for byte. A file that cannot be opened
// gives an empty text, which then fails the comparison instead of throwing.
std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The four numbers in the limits are, in order, messages per minute, per hour, per day and per
// connection; 0 means no limit of that kind.
TSenderAccount Account(const std::string& name, TAccountLimits limits, const std::string& zone = "Asia/Shanghai") {
    TSenderAccount a;
    a.Name = name;
    a.Server = "smtp.example.com";
    a.User = a.FromAddress = name + "@example.com";
    a.Limits = limits;
    a.TimeZone = zone;
    return a;
}

class QuotaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // Several levels deep and not made here: the store has to create the whole path itself.
        Folder = FDir.path().toStdString() + "/state/orvane/quota";
    }
    QTemporaryDir FDir;
    std::string Folder;
    // gtest builds a new fixture for each test, so every test starts at 10:00 in Shanghai with an
    // empty folder. Stores and schedulers are given this clock, and time stands still until a test
    // moves it.
    TManualClock Clock{At("2026-12-18T10:00:00")};
};

} // namespace

TEST_F(QuotaTest, TheDayTurnsAtMidnightInTheAccountsZone) {
    const TSenderAccount shanghai = Account("a", {0, 0, 100, 0});
    const TSenderAccount utc = Account("b", {0, 0, 100, 0}, "UTC");
    TQuotaStore store(Clock, Folder);
    Clock.Set(At("2026-12-18T23:59:30"));
    for (int i = 0; i < 3; ++i) {
        store.Record(shanghai);
        store.Record(utc);
    }
    EXPECT_EQ(store.SentToday(shanghai), 3);
    EXPECT_EQ(store.NextDayBegins(shanghai), At("2026-12-19T00:00:00"));
    Clock.Advance(30s);
    EXPECT_EQ(store.SentToday(shanghai), 0) << "midnight in Shanghai";
    EXPECT_EQ(store.SentToday(utc), 3) << "16:00 in UTC, the same day";
    EXPECT_EQ(store.NextDayBegins(utc), At("2026-12-19T00:00:00", "UTC"));
    // UTC's midnight is 08:00 in Shanghai, so this account's day turns eight hours after the
    // other's.
    Clock.Set(At("2026-12-19T00:00:00", "UTC"));
    EXPECT_EQ(store.SentToday(utc), 0);
}

TEST_F(QuotaTest, CountsSurviveARestartAndTheFileHoldsThemWhole) {
    const TSenderAccount a = Account("a", {0, 3, 10, 0});
    {
        TQuotaStore store(Clock, Folder);
        for (int i = 0; i < 5; ++i) {
            store.Record(a);
            Clock.Advance(1s);
        }
        // Written at each message, not at the end: a crash right now loses nothing.
        const int64_t t = Ms(At("2026-12-18T10:00:00"));
        // The file is a heading, the day with its count, then one send time per line in
        // milliseconds, oldest first. Five were sent at 0 to 4 seconds, but a limit of 3 an hour
        // can be judged from the last three times, so those at 0 and 1 second are dropped while
        // the day's count stays 5.
        EXPECT_EQ(FileText(store.PathFor(a)), "orvane quota 1\nday 2026-12-18 5\n" + std::to_string(t + 2000) + "\n" +
                                                  std::to_string(t + 3000) + "\n" + std::to_string(t + 4000) + "\n")
            << "only as many times as the per-hour limit needs";
    }
    struct stat st {};
    ASSERT_EQ(::stat(Folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TQuotaStore restarted(Clock, Folder);
    EXPECT_EQ(restarted.SentToday(a), 5);
    // Three, not five: times beyond what the limit needs were not kept. The oldest of the three
    // was sent at 10:00:02, so the next message may go an hour after it.
    EXPECT_EQ(restarted.SentWithin(a, 1h), 3);
    EXPECT_EQ(restarted.MaySendAt(a), At("2026-12-18T11:00:02")) << "the hour's limit holds after the restart";
    Clock.Set(At("2026-12-19T09:00:00"));
    // The file still says 5, but for the 18th; a count under another date is not today's.
    TQuotaStore nextDay(Clock, Folder);
    EXPECT_EQ(nextDay.SentToday(a), 0) << "the day turned while the program was closed";
}

TEST_F(QuotaTest, EachLimitSaysWhenTheNextMessageMayGo) {
    // With N allowed per window, the next message may go one window after the Nth newest. For 2 a
    // minute sent at 0, 10 and 61 seconds, the second newest is at 10, so the answer is 70
    // seconds, 10:01:10. A message exactly 60 seconds old no longer counts, as the case asked at
    // 60 shows. Where several limits are reached, the latest time wins.
    struct Case {
        TAccountLimits Limits;
        std::vector<int> SentAtSeconds; // after 10:00:00
        int NowSeconds;
        const char* MayAt; // local Shanghai time
    } cases[] = {
        {{0, 0, 0, 0}, {0, 1, 2, 3}, 3, "2026-12-18T10:00:03"},
        {{2, 0, 0, 0}, {0, 10}, 10, "2026-12-18T10:01:00"},
        {{2, 0, 0, 0}, {0, 10}, 60, "2026-12-18T10:01:00"},
        {{2, 0, 0, 0}, {0, 10, 61}, 61, "2026-12-18T10:01:10"},
        {{3, 0, 0, 0}, {0, 10}, 10, "2026-12-18T10:00:10"},
        {{0, 2, 0, 0}, {0, 1800}, 1800, "2026-12-18T11:00:00"},
        {{5, 2, 0, 0}, {0, 5}, 5, "2026-12-18T11:00:00"},
        {{0, 0, 2, 0}, {0, 5}, 5, "2026-12-19T00:00:00"},
        {{1, 0, 2, 0}, {0, 5}, 5, "2026-12-19T00:00:00"},
        {{0, 0, 3, 0}, {0, 5}, 5, "2026-12-18T10:00:05"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // A folder of its own for each case, since all use the account name "a" and would
        // otherwise add to one count.
        TQuotaStore store(Clock, dir.path().toStdString());
        const TSenderAccount a = Account("a", c.Limits);
        for (int s : c.SentAtSeconds) {
            Clock.Set(At("2026-12-18T10:00:00") + std::chrono::seconds(s));
            store.Record(a);
        }
        Clock.Set(At("2026-12-18T10:00:00") + std::chrono::seconds(c.NowSeconds));
        // A time already past means the message may go at once, so anything earlier than now is
        // taken as now.
        EXPECT_EQ(std::max(store.MaySendAt(a), Clock.Now()), At(c.MayAt)) << c.MayAt << " after " << c.SentAtSeconds.size() << " sent";
        EXPECT_EQ(store.DayIsFull(a), c.Limits.PerDay > 0 && c.SentAtSeconds.size() >= size_t(c.Limits.PerDay));
    }
}

TEST_F(QuotaTest, AnAccountWithoutLimitsWritesAtMostOnceAMinute) {
    const TSenderAccount a = Account("a", {});
    TQuotaStore store(Clock, Folder);
    store.Record(a);
    store.Record(a);
    store.Record(a);
    // The first message is written at once; the next two are held in memory. No send times follow
    // the day line, as no limit needs them.
    EXPECT_EQ(FileText(store.PathFor(a)), "orvane quota 1\nday 2026-12-18 1\n");
    Clock.Advance(59s);
    store.Record(a);
    EXPECT_EQ(FileText(store.PathFor(a)), "orvane quota 1\nday 2026-12-18 1\n");
    // A full minute after the first write, the next message writes everything held: three at the
    // start, one at 59 seconds and this one make 5.
    Clock.Advance(1s);
    store.Record(a);
    EXPECT_EQ(FileText(store.PathFor(a)), "orvane quota 1\nday 2026-12-18 5\n");
    store.Record(a);
    // The sixth falls within a minute of the last write and would stay in memory without this.
    store.Flush();
    EXPECT_EQ(FileText(store.PathFor(a)), "orvane quota 1\nday 2026-12-18 6\n");
}

TEST_F(QuotaTest, ACountThatCannotBeSavedIsAFailure) {
    // A state folder below a plain file cannot be made, whoever runs the test.
    const std::string plainFile = FDir.path().toStdString() + "/plain";
    std::ofstream(plainFile) << "";
    // Building the store does not fail, even on an impossible folder; the error comes from the
    // first message that has to be written.
    TQuotaStore store(Clock, plainFile + "/quota");
    EXPECT_THROW(store.Record(Account("a", {0, 0, 10, 0})), EFCreateError);
}

TEST_F(QuotaTest, TwoStoresOnOneFolderKeepTheLimitsTogetherAndSeeEachOthersCounts) {
    // Two processes sending through one account, each asking its own store before each message.
    const TSenderAccount a = Account("a", {4, 10, 25, 0});
    TQuotaStore first(Clock, Folder), second(Clock, Folder);
    std::vector<int64_t> sent;
    // Two messages go per step until a limit stops them: ten in the first hour, ten in the second
    // and five in the third. 2000 steps of 7 seconds are nearly four hours, enough to reach 25,
    // and the bound of 40 leaves room for an excess to show.
    for (int step = 0; step < 2000 && sent.size() < 40; ++step) {
        for (TQuotaStore* store : {&first, &second})
            if (store->MaySendAt(a) <= Clock.Now() && !store->DayIsFull(a)) {
                store->Record(a);
                sent.push_back(Ms(Clock.Now()));
            }
        Clock.Advance(7s);
        if (Clock.Now() >= At("2026-12-19T00:00:00")) break;
    }
    ASSERT_EQ(sent.size(), 25u) << "the day's limit holds for both together";
    // It is enough to test windows that start at a message: if any span held too many, the one
    // starting at its first message would too.
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto within = [&](int64_t windowMs) {
            return std::count_if(sent.begin(), sent.end(), [&](int64_t t) { return t >= sent[i] && t < sent[i] + windowMs; });
        };
        EXPECT_LE(within(60 * 1000), 4) << "minute from message " << i;
        EXPECT_LE(within(3600 * 1000), 10) << "hour from message " << i;
    }
    EXPECT_EQ(first.SentToday(a), 25);
    EXPECT_EQ(second.SentToday(a), 25);
    EXPECT_TRUE(first.DayIsFull(a));
    EXPECT_EQ(second.MaySendAt(a), At("2026-12-19T00:00:00"));

    // An account without limits writes lazily; the other store sees what was written and adds
    // its own to it, never writing over the first's.
    const TSenderAccount free = Account("free", {});
    first.Record(free);
    EXPECT_EQ(second.SentToday(free), 1);
    // The once-a-minute pause is kept by each store for itself, so this first message of the
    // second store is written at once and the file goes to 2. The first store's next one must
    // wait.
    second.Record(free);
    first.Record(free);
    EXPECT_EQ(first.SentToday(free), 3) << "its own unwritten message on top of the file's two";
    EXPECT_EQ(second.SentToday(free), 2);
    first.Flush();
    EXPECT_EQ(second.SentToday(free), 3);
    EXPECT_EQ(FileText(first.PathFor(free)), "orvane quota 1\nday 2026-12-18 3\n");
}

TEST_F(QuotaTest, RecordsFromTwoProcessesAddUpExactly) {
    // The same millisecond for every message, from both processes: each one counts.
    const TSenderAccount a = Account("a", {1000, 0, 1000, 0});
    constexpr int kEach = 100;
    TQuotaStore(Clock, Folder).SentToday(a); // the zone's data read before the fork
    // The pipe is a starting gate: the child blocks on its read until the parent's store is ready
    // as well, so the two loops run against each other and not one after the other.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on every path. If it returned or let an exception out, it
    // would go on as a second test run, and destroying its copy of the fixture would delete the
    // folder the parent is still using.
    if (child == 0) {
        int status = 0;
        try {
            TQuotaStore store(Clock, Folder);
            char go = 0;
            if (::read(ready[0], &go, 1) != 1) ::_exit(3);
            for (int i = 0; i < kEach; ++i) store.Record(a);
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    TQuotaStore store(Clock, Folder);
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    for (int i = 0; i < kEach; ++i) store.Record(a);
    // -1 does not read as a normal exit, so it stands for "still running" if the wait below ends
    // first: 600 polls of 100 ms, about a minute.
    int status = -1;
    for (int waited = 0; waited < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) ::usleep(100 * 1000);
    if (!WIFEXITED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the other process did not end";
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(store.SentToday(a), 2 * kEach);
    EXPECT_EQ(store.SentWithin(a, 60s), 2 * kEach);
    std::string expected = "orvane quota 1\nday 2026-12-18 " + std::to_string(2 * kEach) + "\n";
    // The fork copied the clock and nobody moves it, so all 200 lines are the same number. Equal
    // times must not be merged, and a limit of 1000 a minute keeps all of them in the file.
    for (int i = 0; i < 2 * kEach; ++i) expected += std::to_string(Ms(Clock.Now())) + "\n";
    EXPECT_EQ(FileText(store.PathFor(a)), expected);
}

namespace {

class SchedulerTest : public QuotaTest {
protected:
    // The accounts each Next() chose, sending through each at once: "a a b -" (- for none).
    std::string Picks(TAccountScheduler& s, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            // Next() only chooses; the message counts once Sent() is called. Without that call the
            // limits would never be reached.
            const auto choice = s.Next();
            if (choice.Account < 0) {
                text += "- ";
                continue;
            }
            text += s.Account(choice.Account).Name + (choice.NewConnection ? "* " : " ");
            s.Sent(choice.Account);
        }
        return text;
    }
};

} // namespace

TEST_F(SchedulerTest, TheAccountInUseSendsWhileItMayThenTheOneThatMaySoonest) {
    TQuotaStore store(Clock, Folder);
    TAccountScheduler s({Account("a", {2, 0, 0, 0}), Account("b", {2, 0, 0, 0}), Account("c", {3, 0, 0, 0})}, store,
                        Clock);
    // The clock stands still, so the picks end when the minute's limits are used up: 2 + 2 + 3 =
    // 7, and the eighth finds none.
    EXPECT_EQ(Picks(s, 8), "a a b b c c c - ");
    const auto none = s.Next();
    EXPECT_EQ(none.At, At("2026-12-18T10:01:00"));
    EXPECT_FALSE(none.DayIsOver);
    Clock.Set(none.At);
    // At 10:01:00 all three are free again. When c has used its three, a and b have sent two each,
    // and the tie goes to a.
    EXPECT_EQ(Picks(s, 4), "c c c a ") << "the account in use goes on as soon as it may, then the one that sent least";
}

TEST_F(SchedulerTest, ADisabledAccountIsNeverChosenAndNoAccountWaitsForever) {
    TQuotaStore store(Clock, Folder);
    TSenderAccount off = Account("off", {});
    off.Enabled = false;
    TAccountScheduler s({off, Account("on", {})}, store, Clock);
    EXPECT_EQ(Picks(s, 3), "on on on ");
    TAccountScheduler none({off}, store, Clock);
    const auto choice = none.Next();
    EXPECT_EQ(choice.Account, -1);
    // The largest time means that no waiting will help, so a caller must not treat it as a moment
    // to sleep until.
    EXPECT_EQ(choice.At, TWallTime::max());
    EXPECT_FALSE(choice.DayIsOver);
}

TEST_F(SchedulerTest, AConnectionCarriesItsMessagesThenANewOneOpens) {
    TQuotaStore store(Clock, Folder);
    TAccountScheduler s({Account("a", {0, 0, 0, 2})}, store, Clock);
    EXPECT_EQ(Picks(s, 3), "a a a* ");
    s.ConnectionClosed(0);
    // The third message above had already used one place on its connection. Had closing not reset
    // that count, this would read "a a* a".
    EXPECT_EQ(Picks(s, 3), "a a a* ");
}

TEST_F(SchedulerTest, ABrakeRestsTheAccountLongerEachTimeUntilItDeliversAgain) {
    TQuotaStore store(Clock, Folder);
    TAccountScheduler s({Account("a", {}), Account("b", {})}, store, Clock);
    EXPECT_EQ(Picks(s, 1), "a ");
    EXPECT_EQ(s.Braked(0, TBrake::Rest), At("2026-12-18T10:01:00"));
    EXPECT_EQ(Picks(s, 2), "b b ") << "the entry goes to the other account at once";
    Clock.Set(At("2026-12-18T10:01:00"));
    EXPECT_EQ(s.Braked(0, TBrake::Rest), At("2026-12-18T10:03:00")) << "2 minutes";
    Clock.Set(At("2026-12-18T10:03:00"));
    EXPECT_EQ(s.Braked(0, TBrake::Rest), At("2026-12-18T10:07:00")) << "4 minutes";
    Clock.Set(At("2026-12-18T10:07:00"));
    // b is in use and would simply go on; it is braked here so that the next message goes through
    // a.
    s.Braked(1, TBrake::Rest);
    EXPECT_EQ(Picks(s, 1), "a ") << "a delivery ends the run of brakes";
    EXPECT_EQ(s.Braked(0, TBrake::Rest), At("2026-12-18T10:08:00"));
    EXPECT_EQ(s.Braked(0, TBrake::None), At("2026-12-18T10:07:00")) << "no brake, no rest";

    // The rest doubles from one minute, 2^(n-1), and stops at an hour: the seventh would be 64
    // minutes and is cut to 60.
    for (const auto& [brakes, minutes] : {std::pair{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}, {7, 60}, {12, 60}})
        EXPECT_EQ(BrakeRest(brakes), std::chrono::minutes(minutes)) << brakes;
}

TEST_F(SchedulerTest, WhenEveryAccountHasReachedItsDayTheSendWaitsForTheNextDay) {
    TQuotaStore store(Clock, Folder);
    TAccountScheduler s({Account("a", {0, 0, 2, 0}), Account("b", {0, 0, 1, 0}, "UTC"), Account("c", {})}, store, Clock);
    // Affects the texts alone; set here so that they do not depend on the machine's own zone.
    s.DisplayZone = QTimeZone("Asia/Shanghai");
    // c is told by its provider that its day is over, whatever its own count says.
    EXPECT_EQ(s.Braked(2, TBrake::RestForTheDay), At("2026-12-19T00:00:00"));
    EXPECT_EQ(Picks(s, 4), "a a b - ");
    const auto over = s.Next();
    EXPECT_TRUE(over.DayIsOver);
    EXPECT_EQ(over.At, At("2026-12-19T00:00:00")) << "the first next day: Shanghai's, before UTC's";
    EXPECT_EQ(DayIsOverText(3, 297, s.WhenText(over.At)), "今日发送额度已用完：已发送 3 封，剩余 297 封将于 明天 00:00 继续")
        << "shown in the local zone, here Shanghai";

    // The day turns in the middle of the send: Shanghai's accounts go on, UTC's waits.
    Clock.Set(At("2026-12-19T00:00:00"));
    // a comes before c although it sent two the day before, and c's rest for the day has ended
    // with the same midnight.
    EXPECT_EQ(Picks(s, 4), "a a c c ") << "b's day is not over till 08:00 here";
    Clock.Set(At("2026-12-19T08:00:00"));
    EXPECT_EQ(store.SentToday(s.Account(1)), 0);
}

TEST_F(SchedulerTest, TheStatusTellsTheAccountsAtWorkAndUntilWhenTheOthersRest) {
    TQuotaStore store(Clock, Folder);
    TAccountScheduler s({Account("a", {2, 0, 0, 0}), Account("b", {0, 0, 1, 0}), Account("c", {}), Account("d", {})},
                        store, Clock);
    s.DisplayZone = QTimeZone("Asia/Shanghai");
    EXPECT_EQ(s.StatusText(), "4 个账户发送中");
    s.Sent(0);
    s.Sent(0);
    EXPECT_EQ(s.StatusText(), "4 个账户发送中") << "a minute's wait is still at work";
    Clock.Set(At("2026-12-18T14:10:00"));
    s.Braked(2, TBrake::Rest);
    s.Braked(2, TBrake::Rest);
    s.Braked(2, TBrake::Rest);
    s.Braked(2, TBrake::Rest);
    // Each rest is counted from now and replaces the one before: 14:10 plus 16 minutes is 14:26,
    // not the sum of all five.
    s.Braked(2, TBrake::Rest); // 16 minutes
    EXPECT_EQ(s.StatusText(), "3 个账户发送中，1 个暂停至 14:26");
    // This uses up b's one message for the day, so b rests until midnight, unlike a with its wait
    // of a minute.
    s.Sent(1);
    EXPECT_EQ(s.StatusText(), "2 个账户发送中，2 个暂停至 14:26") << "the first of the resting comes back at 14:26";
    s.Braked(0, TBrake::RestForTheDay);
    s.Braked(3, TBrake::RestForTheDay);
    EXPECT_EQ(s.StatusText(), "4 个账户全部暂停至 14:26");
    // A day that is neither today nor tomorrow is shown with its month and day.
    EXPECT_EQ(s.WhenText(At("2026-12-21T08:05:00")), "12-21 08:05");
}
