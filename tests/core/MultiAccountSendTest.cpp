// A list sent through several sender accounts against fake providers that hold their limits and
// answer past them with their own words: every recipient once, no account over its limits in any
// minute or on any connection (counted on the servers' side), a braked account's entries taken by
// the others, a day that turns during the send, and counts that survive a restart. The clock is
// moved by hand wherever the send would wait.
#include "core/SendDriver.h"
#include "tests/core/FakeSendWindow.h"
#include "tests/support/LimitedSmtpServer.h"
#include "tests/support/SmtpServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

TWallTime LocalTime(int day, int hour) {
    return TWallTime(std::chrono::milliseconds(QDateTime(QDate(2026, 12, day), QTime(hour, 0)).toMSecsSinceEpoch()));
}

struct TProvider {
    std::string Name;
    TAccountLimits Limits;
};

class MultiAccountSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Window.Edits[TSendEdit::sle_subject] = "News";
        Window.Edits[TSendEdit::mle_body] = "Body\r\n";
        Window.Edits[TSendEdit::sle_to] = Dir.path().toStdString() + "/list.lst";
        Window.Edits[TSendEdit::sle_logfile] = Dir.path().toStdString() + "/send.log";
    }
    // One fake provider per account, holding the account's own limits (serverLimits where given).
    void AddAccount(const std::string& name, TAccountLimits limits, std::optional<TServerLimits> serverLimits = {},
                    TLimitReplies replies = TLimitReplies::NetEase()) {
        TServerLimits held;
        held.PerMinute = limits.PerMinute;
        held.PerConnection = limits.PerConnection;
        held.PerDay = limits.PerDay;
        held.Zone = QTimeZone::systemTimeZone();
        Servers[name] = std::make_unique<LimitedSmtpServer>(Clock, serverLimits.value_or(held), replies, name, "pw-" + name);
        TSenderAccount a;
        a.Name = name;
        a.Server = "127.0.0.1";
        a.Port = Servers[name]->Port();
        a.User = name;
        a.Password = "pw-" + name;
        a.FromAddress = name + "@sender.test";
        a.FromName = "Sender " + name;
        a.Limits = limits;
        Accounts.push_back(a);
    }
    std::unique_ptr<SendDriver> NewDriver(int entries, int first = 0) {
        auto driver = std::make_unique<SendDriver>(Window);
        for (int i = first; i < first + entries; ++i) driver->EnsureAddressList().Add("r" + std::to_string(i) + "@x.test");
        driver->Accounts = Accounts;
        driver->AccountClock = &Clock;
        driver->QuotaFolder = Dir.path().toStdString() + "/quota";
        driver->OnAccountWait = [this](TWallTime until) {
            ++Waits;
            Clock.Set(until);
        };
        driver->OnDayIsOver = [this](const std::string& line) { DayLines.push_back(line); };
        return driver;
    }
    // How many times each recipient arrived, over every server.
    std::map<std::string, int> Arrivals() const {
        std::map<std::string, int> arrivals;
        for (const auto& [name, server] : Servers)
            for (const auto& t : server->Taken())
                for (const auto& r : t.Rcpt) ++arrivals[r];
        return arrivals;
    }
    std::string Log() const { return FileBytes(Window.Edits.at(TSendEdit::sle_logfile)); }

    QTemporaryDir Dir;
    TManualClock Clock{LocalTime(18, 10)};
    FakeSendWindow Window;
    std::map<std::string, std::unique_ptr<LimitedSmtpServer>> Servers;
    std::vector<TSenderAccount> Accounts;
    std::vector<std::string> DayLines;
    int Waits = 0;
};

} // namespace

TEST_F(MultiAccountSend, ThreeHundredEntriesGoOnceEachWithEveryAccountWithinItsLimits) {
    AddAccount("a", {20, 0, 0, 7});
    AddAccount("b", {15, 100, 0, 10});
    AddAccount("c", {10, 0, 0, 4});
    auto driver = NewDriver(300);
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 300);
    const auto arrivals = Arrivals();
    EXPECT_EQ(arrivals.size(), 300u);
    for (const auto& [rcpt, times] : arrivals) EXPECT_EQ(times, 1) << rcpt;
    for (const TSenderAccount& a : Accounts) {
        const LimitedSmtpServer& server = *Servers.at(a.Name);
        SCOPED_TRACE(a.Name);
        EXPECT_TRUE(server.Refusals().empty()) << server.Refusals().front().Reply;
        EXPECT_LE(server.MostInAnyMinute(), a.Limits.PerMinute);
        EXPECT_LE(server.MostOnAnyConnection(), a.Limits.PerConnection);
        EXPECT_GT(server.Taken().size(), 50u) << "every account carries its share";
        for (const auto& t : server.Taken()) {
            EXPECT_EQ(t.MailFrom, a.FromAddress);
            EXPECT_NE(t.Content.find("From: Sender " + a.Name + " <" + a.FromAddress + ">\r\n"), std::string::npos);
        }
    }
    EXPECT_GT(Waits, 0) << "the minutes' limits made the send wait";
    EXPECT_NE(Log().find("[b] r"), std::string::npos) << "the log names the account";
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
}

TEST_F(MultiAccountSend, ABrakedAccountsEntriesMoveToTheOthersAndNothingFails) {
    // a's provider allows it five a day, and says so in Gmail's words when the sixth comes.
    TServerLimits fiveADay;
    fiveADay.PerDay = 5;
    fiveADay.Zone = QTimeZone::systemTimeZone();
    AddAccount("a", {}, fiveADay, TLimitReplies::Gmail());
    AddAccount("b", {});
    AddAccount("c", {});
    auto driver = NewDriver(30);
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 30);
    EXPECT_EQ(driver->Counts().Failed(), 0);
    for (const auto& [rcpt, times] : Arrivals()) EXPECT_EQ(times, 1) << rcpt;
    EXPECT_EQ(Arrivals().size(), 30u);
    EXPECT_EQ(Servers["a"]->Taken().size(), 5u);
    EXPECT_EQ(Servers["a"]->Refusals().size(), 1u) << "rested until the next day after the first brake";
    EXPECT_EQ(Servers["b"]->Taken().size() + Servers["c"]->Taken().size(), 25u);
    EXPECT_NE(Log().find("账户 a 被服务器限制发送，暂停至 明天 00:00：550 5.4.5 Daily user sending quota exceeded"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Waits, 0) << "the others took the entries at once";
}

TEST_F(MultiAccountSend, AnAccountWhoseLoginIsRefusedIsSetAsideAndTheOthersCarryTheList) {
    AddAccount("a", {});
    AddAccount("b", {});
    AddAccount("c", {});
    Accounts[0].Password = "not-a's-password";
    auto driver = NewDriver(30);
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 30);
    EXPECT_EQ(driver->Counts().Failed(), 0);
    EXPECT_EQ(Arrivals().size(), 30u);
    for (const auto& [rcpt, times] : Arrivals()) EXPECT_EQ(times, 1) << rcpt;
    EXPECT_TRUE(Servers["a"]->Taken().empty());
    EXPECT_EQ(Servers["b"]->Taken().size() + Servers["c"]->Taken().size(), 30u);
    EXPECT_NE(Log().find("账户 a 登录被拒绝，本次发送不再使用它：登录失败：535 5.7.8"), std::string::npos) << Log();
    EXPECT_TRUE(Window.Messages.empty()) << Window.Messages.front();
    EXPECT_EQ(Waits, 0) << "the next account took over at once";
    EXPECT_EQ(Window.Panels[2], "邮件全部发送完毕!");
}

TEST_F(MultiAccountSend, WhenEveryAccountsLoginIsRefusedTheSendEndsSayingSo) {
    AddAccount("a", {});
    AddAccount("b", {});
    Accounts[0].Password = Accounts[1].Password = "wrong";
    auto driver = NewDriver(5);
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 0);
    EXPECT_TRUE(Arrivals().empty());
    EXPECT_NE(Log().find("账户 a 登录被拒绝"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("账户 b 登录被拒绝"), std::string::npos) << "the last account ends the send as one server does";
    ASSERT_FALSE(Window.Messages.empty());
    EXPECT_NE(Window.Messages.back().find("535"), std::string::npos) << Window.Messages.back();
}

TEST_F(MultiAccountSend, WhenEveryAccountsDayIsOverTheSendWaitsForTheNextDayAndGoesOn) {
    Clock.Set(LocalTime(18, 23));
    AddAccount("a", {0, 0, 3, 0});
    AddAccount("b", {0, 0, 2, 0});
    auto driver = NewDriver(8);
    driver->cb_sendClick();
    EXPECT_EQ(DayLines, std::vector<std::string>{"今日发送额度已用完：已发送 5 封，剩余 3 封将于 明天 00:00 继续"});
    EXPECT_NE(Log().find("今日发送额度已用完：已发送 5 封，剩余 3 封将于 明天 00:00 继续"), std::string::npos);
    EXPECT_EQ(driver->Counts().Delivered, 8);
    EXPECT_EQ(Clock.Now(), LocalTime(19, 0));
    // The account last in use goes on first in the new day.
    EXPECT_EQ(Servers["a"]->TakenByDay(), (std::map<std::string, int>{{"2026-12-18", 3}, {"2026-12-19", 1}}));
    EXPECT_EQ(Servers["b"]->TakenByDay(), (std::map<std::string, int>{{"2026-12-18", 2}, {"2026-12-19", 2}}));
    for (const auto& [name, server] : Servers) EXPECT_TRUE(server->Refusals().empty()) << name;
}

TEST_F(MultiAccountSend, ARestartMidDayKeepsTheCountAndALaterSendResumesThroughTheJournal) {
    AddAccount("a", {0, 0, 5, 0});
    {
        auto first = NewDriver(3, 100);
        Window.Edits[TSendEdit::sle_to] = Dir.path().toStdString() + "/first.lst";
        first->cb_sendClick();
        EXPECT_EQ(first->Counts().Delivered, 3);
    }
    // The program closed and started again the same day: two more today, then Stop.
    Window.Edits[TSendEdit::sle_to] = Dir.path().toStdString() + "/second.lst";
    auto second = NewDriver(4);
    second->OnDayIsOver = [&](const std::string& line) {
        DayLines.push_back(line);
        second->cb_stopClick();
    };
    second->cb_sendClick();
    EXPECT_EQ(second->Counts().Delivered, 2);
    EXPECT_EQ(DayLines, std::vector<std::string>{"今日发送额度已用完：已发送 2 封，剩余 2 封将于 明天 00:00 继续"});
    EXPECT_EQ(Servers["a"]->TakenByDay(), (std::map<std::string, int>{{"2026-12-18", 5}}));

    // The next day a new Send of the same list and message goes on where it stopped.
    Clock.Set(LocalTime(19, 9));
    auto third = NewDriver(4);
    Window.Answers = {true};
    third->cb_sendClick();
    EXPECT_EQ(third->Counts().Delivered, 2);
    for (const auto& [rcpt, times] : Arrivals()) EXPECT_EQ(times, 1) << rcpt;
    EXPECT_EQ(Arrivals().size(), 7u);
    EXPECT_TRUE(Servers["a"]->Refusals().empty());
}

TEST_F(MultiAccountSend, OneAccountWithoutLimitsTalksAsTheSingleServerDoes) {
    AddAccount("a", {});
    auto driver = NewDriver(3);
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 3);
    EXPECT_EQ(Servers["a"]->Peer().Connections(), 1) << "one connection for the whole list";
    EXPECT_EQ(Waits, 0);
}

// The test mail goes where the list's first message would, as that account's sender, and counts
// against the account's day as the provider counts it; the one server of the settings is not
// asked at all.
TEST_F(MultiAccountSend, TheTestMailGoesThroughTheAccountThatWouldSendFirst) {
    AddAccount("a", {0, 0, 1, 0});
    AddAccount("b", {});
    Window.Edits[TSendEdit::sle_server] = "192.0.2.1"; // would never answer
    Window.Edits[TSendEdit::sle_from] = "single@old.test";
    auto driver = NewDriver(3);
    ASSERT_TRUE(driver->SendTestMail("tester@x.test")) << (Window.Messages.empty() ? "" : Window.Messages.back());
    ASSERT_EQ(Servers["a"]->Taken().size(), 1u);
    EXPECT_EQ(Servers["a"]->Taken()[0].MailFrom, "a@sender.test");
    EXPECT_EQ(Servers["a"]->Taken()[0].Rcpt, std::vector<std::string>{"tester@x.test"});
    EXPECT_TRUE(Servers["b"]->Taken().empty());
    EXPECT_EQ(Window.Panels[2], "测试邮件已发送到 tester@x.test");
    // The preview shows the messages as the account that would send first sends them: b now.
    const TPreviewResult preview = driver->WritePreview(Dir.path().toStdString() + "/preview");
    EXPECT_EQ(preview.Written, 3);
    EXPECT_NE(FileBytes(Dir.path().toStdString() + "/preview/1-r0@x.test.eml").find("From: Sender b <b@sender.test>\r\n"),
              std::string::npos);
    // The test mail was a's one message of the day: the list goes through b alone.
    driver->cb_sendClick();
    EXPECT_EQ(driver->Counts().Delivered, 3) << Log();
    EXPECT_EQ(Servers["a"]->Taken().size(), 1u);
    EXPECT_EQ(Servers["b"]->Taken().size(), 3u);
}

TEST_F(MultiAccountSend, AMessageIsCountedOnDiskBeforeItsFinalDotAndNeverTwice) {
    // What the quota file holds each time the server has a "." and has not answered yet,
    // whatever answer then comes (or none: the send is stopped while it waits), and after the
    // send: every message the server was offered, once.
    struct Case {
        const char* Name;
        TAccountLimits Limits;
        std::optional<std::string> Answer; // instead of the server's 250; "" for none at all
        bool StopAtDot;
        int Delivered;
    } cases[] = {
        {"delivered", {0, 0, 10, 0}, std::nullopt, false, 2},
        {"refused after the dot", {0, 0, 10, 0}, "554 5.6.0 Message refused\r\n", false, 0},
        {"stopped before the reply", {0, 0, 10, 0}, "", true, 0},
        {"with a per-minute limit", {5, 0, 0, 0}, std::nullopt, false, 2},
        // Without limits the count only informs: written once a minute and at the end.
        {"without limits", {}, std::nullopt, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Servers.clear();
        Accounts.clear();
        AddAccount("a", c.Limits);
        const std::string folder = Dir.path().toStdString() + "/quota-" + std::to_string(&c - cases);
        const std::string path = TQuotaStore(Clock, folder).PathFor(Accounts[0]);
        auto driver = NewDriver(2);
        driver->QuotaFolder = folder;
        Window.Edits[TSendEdit::sle_to] = folder + ".lst";
        std::vector<std::string> atDot;
        Servers["a"]->OnDot = [&](int) -> std::optional<std::string> {
            atDot.push_back(FileBytes(path));
            if (c.StopAtDot) driver->cb_stopClick();
            return c.Answer;
        };
        driver->cb_sendClick();
        EXPECT_EQ(driver->Counts().Delivered, c.Delivered);
        ASSERT_FALSE(atDot.empty());
        if (c.StopAtDot) {
            EXPECT_EQ(atDot.size(), 1u);
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock.Now().time_since_epoch()).count();
        const auto fileWith = [&](size_t count) {
            std::string text = "orvane quota 1\nday 2026-12-18 " + std::to_string(count) + "\n";
            // The per-minute limit keeps the times: two in one millisecond are two.
            for (size_t k = 0; c.Limits.PerMinute > 0 && k < count; ++k) text += std::to_string(now) + "\n";
            return text;
        };
        if (c.Limits == TAccountLimits{}) {
            EXPECT_EQ(atDot[0], fileWith(1)) << "the first count is written at once";
        } else {
            for (size_t k = 0; k < atDot.size(); ++k) EXPECT_EQ(atDot[k], fileWith(k + 1)) << "at dot " << k + 1;
        }
        EXPECT_EQ(FileBytes(path), fileWith(atDot.size())) << "nothing counted twice after the reply";
    }
}

TEST_F(MultiAccountSend, AMessageWhoseCountCannotBeWrittenNeverReachesTheServer) {
    AddAccount("a", {0, 0, 10, 0});
    auto driver = NewDriver(3);
    // A quota folder below a plain file cannot be made, whoever runs the test.
    const std::string plain = Dir.path().toStdString() + "/plain";
    std::ofstream(plain) << "";
    driver->QuotaFolder = plain + "/quota";
    int dots = 0;
    Servers["a"]->OnDot = [&](int) -> std::optional<std::string> {
        ++dots;
        return std::nullopt;
    };
    driver->cb_sendClick();
    EXPECT_EQ(dots, 0) << "the server never got a whole message";
    EXPECT_TRUE(Servers["a"]->Taken().empty());
    EXPECT_EQ(driver->Counts().Delivered, 0);
    ASSERT_FALSE(Window.Messages.empty());
    EXPECT_EQ(Window.Messages.back().rfind("邮件无法发送：发送额度记录无法写入，发送已停止：Cannot create file " + plain + "/quota/", 0), 0u)
        << Window.Messages.back();
}

// Each account trusts the certificate it pins, on its first connection and when the send moves
// to it, and only that one: the settings' single server's pin does not stand in for a missing
// one. Two servers no authority vouches for, with two different certificates, one speaking TLS
// from the first byte, one STARTTLS.
TEST_F(MultiAccountSend, EachAccountTrustsTheCertificateItPinsAndNoOther) {
    const auto& certificates = TestCertificates::Get();
    ASSERT_TRUE(certificates.Made());
    using Kind = TestCertificates::Kind;
    SmtpServerFixture implicitServer("a@x.test", "pw-a", {},
                                     {FixtureTls::Implicit, certificates.CertificateFile(Kind::SelfSigned),
                                      certificates.KeyFile(Kind::SelfSigned)});
    SmtpServerFixture startTlsServer("b@x.test", "pw-b", {},
                                     {FixtureTls::StartTls, certificates.CertificateFile(Kind::OtherSelfSigned),
                                      certificates.KeyFile(Kind::OtherSelfSigned)});
    ASSERT_TRUE(implicitServer.Started());
    ASSERT_TRUE(startTlsServer.Started());
    const auto account = [](const std::string& name, int port, TAccountSecurity security) {
        TSenderAccount a;
        a.Name = name;
        a.Server = "localhost";
        a.Port = port;
        a.Security = security;
        a.User = a.FromAddress = name + "@x.test";
        a.Password = "pw-" + name;
        a.Limits.PerDay = 2;
        return a;
    };
    TSenderAccount a = account("a", implicitServer.Port(), TAccountSecurity::Ssl);
    TSenderAccount b = account("b", startTlsServer.Port(), TAccountSecurity::StartTls);
    const std::string pinA = certificates.Fingerprint(Kind::SelfSigned);
    const std::string pinB = certificates.Fingerprint(Kind::OtherSelfSigned);
    Window.Edits[TSendEdit::sle_certpin] = pinA;

    // Without its own pin the account is refused, though the settings pin its server's certificate.
    Accounts = {a};
    auto refused = NewDriver(2);
    refused->Smtp1->TrustFile = certificates.AuthorityFile();
    refused->cb_sendClick();
    const std::string expected =
        "服务器证书未通过检查：证书不受信任（不是由受信任的证书机构签发）。证书的 SHA-256 指纹：" + pinA;
    EXPECT_EQ(Window.Messages, std::vector<std::string>{expected});
    EXPECT_EQ(refused->Counts().Delivered, 0);
    EXPECT_TRUE(implicitServer.Messages().empty());

    // Pinned, both deliver: two each, as their days allow, the send moving from one to the other.
    Window.Messages.clear();
    a.CertPin = pinA;
    b.CertPin = "SHA256 Fingerprint=" + QString::fromStdString(pinB).toLower().toStdString();
    Accounts = {a, b};
    auto pinned = NewDriver(4, 10);
    pinned->Smtp1->TrustFile = certificates.AuthorityFile();
    pinned->cb_sendClick();
    EXPECT_TRUE(Window.Messages.empty()) << Window.Messages.front();
    EXPECT_EQ(pinned->Counts().Delivered, 4);
    const auto fromA = implicitServer.WaitForMessages(2);
    const auto fromB = startTlsServer.WaitForMessages(2);
    ASSERT_EQ(fromA.size(), 2u);
    ASSERT_EQ(fromB.size(), 2u);
    for (const auto& m : fromA) EXPECT_EQ(m.MailFrom, "a@x.test");
    for (const auto& m : fromB) EXPECT_EQ(m.MailFrom, "b@x.test");
}
