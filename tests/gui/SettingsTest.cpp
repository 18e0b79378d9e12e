// The settings kept between runs: read when the main window is created, written when it is
// destroyed, the password only ever in its protected form.
#include "GuiFixture.h"

#include "core/SendSettings.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDirIterator>
#include <QTest>

#include <functional>
#include <iostream>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Key = "\\Software\\Kestrow\\Orvane";
constexpr uid_t Nobody = 65534;

// Writes values into the store before the window reads it.
void Store(const std::vector<std::pair<std::string, std::string>>& strings,
           const std::vector<std::pair<std::string, std::string>>& binaries = {}) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(Key, true));
    for (const auto& [name, value] : strings) registry.WriteString(name, value);
    for (const auto& [name, value] : binaries) registry.WriteBinaryData(name, value);
    ASSERT_TRUE(registry.CloseKey());
}

void Retype(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

class Settings : public GuiTest {
public:
    using GuiTest::PathIn;
    using GuiTest::StorePath;
    QString Root() const { return FDir.path(); }
    // The store's bytes as its owner reads them, whoever the test plays.
    std::string StoreBytes() const {
        const int played = geteuid() == 0 ? setfsuid(0) : -1;
        std::string bytes = ReadStoreFile();
        if (played >= 0) setfsuid(static_cast<uid_t>(played));
        return bytes;
    }
};

TEST_F(Settings, FirstRunCreatesTheKeyAndShowsTheBuiltInTexts) {
    auto window = NewWindow();
    EXPECT_EQ(window->sle_port->text(), "25");
    EXPECT_EQ(window->sle_timeout->text(), "30000");
    for (QLineEdit* edit : {window->sle_server, window->sle_user, window->sle_passwd,
                            window->sle_name, window->sle_from, window->sle_logfile})
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    EXPECT_TRUE(FDialogs.Messages.empty());

    TRegistry registry;
    EXPECT_TRUE(registry.OpenKey(Key, false));
}

TEST_F(Settings, EveryFieldSurvivesACloseAndANewWindowEmptiedOnesToo) {
    auto window = NewWindow();
    Retype(window->sle_server, "smtp.example.invalid");
    Retype(window->sle_port, "2525");
    Retype(window->sle_user, "sender@example.invalid");
    Retype(window->sle_passwd, "pa55 word");
    Retype(window->sle_timeout, "4500.5");
    window->sle_name->setText(QStringLiteral("王小明"));
    Retype(window->sle_from, "reply@example.invalid");
    Retype(window->sle_logfile, "/tmp/orvane-test.log");
    CloseWindow(window);

    // Every value of the table is in the store; the password is not there in the clear.
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Key, false));
        EXPECT_EQ(registry.ReadString("Server"), "smtp.example.invalid");
        EXPECT_EQ(registry.ReadString("Timeout"), "4500.5");
        EXPECT_EQ(registry.ReadString("Name"), "王小明");
        EXPECT_EQ(registry.GetDataType("Password"), TRegDataType::rdBinary);
        EXPECT_EQ(UnprotectData(registry.ReadBinaryData("Password")), "pa55 word");
    }
    EXPECT_EQ(ReadStoreFile().find("pa55"), std::string::npos);

    window = NewWindow();
    EXPECT_EQ(window->sle_server->text(), "smtp.example.invalid");
    EXPECT_EQ(window->sle_port->text(), "2525");
    EXPECT_EQ(window->sle_user->text(), "sender@example.invalid");
    EXPECT_EQ(window->sle_passwd->text(), "pa55 word");
    EXPECT_EQ(window->sle_timeout->text(), "4500.5");
    EXPECT_EQ(window->sle_name->text(), QStringLiteral("王小明"));
    EXPECT_EQ(window->sle_from->text(), "reply@example.invalid");
    EXPECT_EQ(window->sle_logfile->text(), "/tmp/orvane-test.log");

    // Emptied fields are stored as empty texts; the port comes back as its default.
    window->sle_name->clear();
    window->sle_port->clear();
    window->sle_passwd->clear();
    CloseWindow(window);
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Key, false));
        EXPECT_EQ(registry.GetDataType("Name"), TRegDataType::rdString);
        EXPECT_EQ(registry.ReadString("Name"), "");
        EXPECT_EQ(registry.ReadString("Port"), "");
    }
    window = NewWindow();
    EXPECT_EQ(window->sle_name->text(), "");
    EXPECT_EQ(window->sle_port->text(), "25");
    EXPECT_EQ(window->sle_passwd->text(), "");
    EXPECT_EQ(window->sle_server->text(), "smtp.example.invalid");
}

// The window and the headless sender share one table of stored settings: whatever the user
// sets on the settings tab is what the headless sender reads, for every setting of that table.
TEST_F(Settings, EveryStoredSettingSetInTheWindowIsWhatTheHeadlessSenderReads) {
    auto window = NewWindow();
    Retype(window->sle_server, "smtp.example.invalid");
    Retype(window->sle_port, "2525");
    Retype(window->sle_user, "sender@example.invalid");
    Retype(window->sle_passwd, "pa55 word");
    Retype(window->sle_timeout, "4500");
    window->sle_name->setText(QStringLiteral("王小明"));
    Retype(window->sle_from, "reply@example.invalid");
    Retype(window->sle_logfile, "/tmp/orvane-test.log");
    Retype(window->sle_rate, "7");
    Retype(window->sle_interval, "250");
    window->cmb_security->setCurrentIndex(2);
    Retype(window->sle_certpin, "AB:CD");
    window->chk_pipelining->setChecked(false);
    // As an input method puts it in: QTest types only what a keyboard has keys for.
    window->sle_unsubscribe->setText(QStringLiteral("mailto:leave@example.invalid https://example.invalid/u?e={{邮箱}}"));
    Retype(window->sle_suppress, "/tmp/orvane-left.txt");
    std::map<TSendEdit, std::string> shown;
    for (const TStoredSetting& setting : StoredSettings) {
        shown[setting.Edit] = window->EditText(setting.Edit);
        // Each one moved off its default, so a setting read from the wrong value would show.
        EXPECT_NE(shown[setting.Edit], setting.Default) << setting.Name;
    }
    CloseWindow(window);

    const std::map<TSendEdit, std::string> read = ReadStoredSettings();
    for (const TStoredSetting& setting : StoredSettings) EXPECT_EQ(read.at(setting.Edit), shown[setting.Edit]) << setting.Name;
}

TEST_F(Settings, StoredTextsAreShownAsTheyStandEmptyOnesAsTheirDefault) {
    struct Case {
        std::string Port, Timeout;
        QString ShownPort, ShownTimeout;
    };
    const Case cases[] = {
        {"", "", "25", "30000"},
        {"abc", "1e3", "abc", "1e3"},
        {" 25 ", "0", " 25 ", "0"},
    };
    for (const Case& c : cases) {
        Store({{"Port", c.Port}, {"Timeout", c.Timeout}});
        auto window = NewWindow();
        EXPECT_EQ(window->sle_port->text(), c.ShownPort) << c.Port;
        EXPECT_EQ(window->sle_timeout->text(), c.ShownTimeout) << c.Timeout;
        CloseWindow(window);
    }
}

TEST_F(Settings, APlainStoredPasswordIsShownAndComesBackProtected) {
    Store({{"Server", "mail.example.invalid"}, {"Password", "older-secret"}});
    auto window = NewWindow();
    EXPECT_EQ(window->sle_passwd->text(), "older-secret");
    EXPECT_EQ(window->sle_passwd->displayText(), QString(12, QLatin1Char('*')));
    CloseWindow(window);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(Key, false));
    ASSERT_EQ(registry.GetDataType("Password"), TRegDataType::rdBinary);
    EXPECT_EQ(UnprotectData(registry.ReadBinaryData("Password")), "older-secret");
    EXPECT_EQ(ReadStoreFile().find("older-secret"), std::string::npos);
    window = NewWindow();
    EXPECT_EQ(window->sle_passwd->text(), "older-secret");
}

// Plays another user for the file system (root passes every permission check), so that a store
// the program may not read or write behaves as it would for a user. False when the test cannot.
bool PlayAnotherUser(const QString& root) {
    if (geteuid() != 0) return false;
    const std::string top = Bytes(root);
    chmod(top.c_str(), 0755);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    if (chown(top.c_str(), Nobody, Nobody) != 0) return false;
    while (it.hasNext())
        if (chown(Bytes(it.next()).c_str(), Nobody, Nobody) != 0) return false;
    setfsuid(Nobody);
    return true;
}

void BeOwnerAgain() {
    if (geteuid() == 0) setfsuid(0);
}

// Each case spoils one thing in a full store and opens the window: what cannot be read is said
// once, everything else loads. Closed untouched, the store comes back byte for byte; after the
// spoilt control was retyped, its new text is stored (where the store can be written at all).
TEST_F(Settings, WhatCannotBeReadIsToldKeptAndOnlyReplacedByAnEdit) {
    struct Case {
        const char* Name;
        std::function<bool(Settings&)> Spoil; // false: cannot be played here
        QString Message;                      // how what the window says at start-up begins
        QLineEdit* TFormMain::*Spoilt;         // shows its default; nullptr: none (or all)
        bool Loads = true;                    // the other values load
        bool Saves = true;                    // an edit is stored
    };
    std::string sealed; // made anew for each case: an earlier one may have changed the key
    const Case cases[] = {
        {"a value of another kind",
         [](Settings&) { return Store({}, {{"Port", "\x01\x02"}}), true; },
         "Invalid data type for 'Port'", &TFormMain::sle_port},
        {"a damaged password",
         [&](Settings&) {
             std::string damaged = sealed;
             damaged.back() ^= 0x01;
             return Store({}, {{"Password", damaged}}), true;
         },
         "保存的邮箱口令无法读取", &TFormMain::sle_passwd},
        {"a missing key file",
         [](Settings& t) { return QFile::remove(t.PathIn("data/orvane/protect.key")); },
         "保存的邮箱口令无法读取", &TFormMain::sle_passwd},
        {"an unreadable store",
         [](Settings& t) { return chmod(t.StorePath().c_str(), 0) == 0 && PlayAnotherUser(t.Root()); },
         "设置无法保存到 " + QString::fromStdString(StorePath()) + "：", nullptr, false, false},
        {"a read-only folder",
         [](Settings& t) {
             return PlayAnotherUser(t.Root()) && chmod(Bytes(t.PathIn("config/orvane")).c_str(), 0555) == 0;
         },
         "设置无法保存到 " + QString::fromStdString(StorePath()) + "：", nullptr, true, false},
    };
    const std::pair<QLineEdit* TFormMain::*, QString> stored[] = {
        {&TFormMain::sle_server, "mail.example.invalid"}, {&TFormMain::sle_port, "2525"},
        {&TFormMain::sle_user, "someone"},  {&TFormMain::sle_passwd, "secret"},
        {&TFormMain::sle_timeout, "777"},   {&TFormMain::sle_name, "Ann"},
        {&TFormMain::sle_from, "ann@example.invalid"}, {&TFormMain::sle_logfile, "/tmp/ann.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FDialogs.Messages.clear();
        QDir(PathIn("config")).removeRecursively();
        sealed = ProtectData("secret");
        Store({{"Server", "mail.example.invalid"}, {"Port", "2525"}, {"User", "someone"},
               {"Timeout", "777"}, {"Name", "Ann"}, {"From", "ann@example.invalid"},
               {"LogFile", "/tmp/ann.log"}, {"Pipelining", "1"}, {"Security", "1"}, {"CertPin", "AB:CD"},
               {"RatePerMinute", "0"}, {"IntervalMs", "0"}, {"Unsubscribe", "mailto:leave@example.invalid"},
               {"SuppressionFile", "/tmp/left.txt"}},
              {{"Password", sealed}});
        struct Restore {
            Settings& T;
            ~Restore() {
                BeOwnerAgain();
                chmod(T.StorePath().c_str(), 0600);
                chmod(Bytes(T.PathIn("config/orvane")).c_str(), 0700);
            }
        } restore{*this};
        if (!c.Spoil(*this)) {
            BeOwnerAgain();
            std::cout << "[  SKIPPED ] " << c.Name << ": cannot be played by this user\n";
            continue;
        }
        const std::string before = StoreBytes();

        auto window = NewWindow();
        ASSERT_EQ(FDialogs.Messages.size(), 1u);
        EXPECT_TRUE(FDialogs.Messages[0].Text.startsWith(c.Message)) << Bytes(FDialogs.Messages[0].Text);
        for (const auto& [edit, text] : stored) {
            const bool spoilt = !c.Loads || edit == c.Spoilt;
            const QString expected = !spoilt ? text : edit == &TFormMain::sle_port ? "25"
                                                   : edit == &TFormMain::sle_timeout ? "30000" : "";
            EXPECT_EQ((*window.*edit)->text(), expected) << Bytes((*window.*edit)->objectName());
        }
        CloseWindow(window);
        EXPECT_EQ(FDialogs.Messages.size(), 1u) << "said once only";
        BeOwnerAgain();
        EXPECT_EQ(StoreBytes(), before);

        if (c.Saves) {
            window = NewWindow();
            Retype(*window.*c.Spoilt, "2626");
            CloseWindow(window);
            TRegistry registry;
            ASSERT_TRUE(registry.OpenKey(Key, false));
            if (c.Spoilt == &TFormMain::sle_passwd)
                EXPECT_EQ(UnprotectData(registry.ReadBinaryData("Password")), "2626");
            else
                EXPECT_EQ(registry.ReadString("Port"), "2626");
            EXPECT_EQ(registry.ReadString("Timeout"), "777");
        }
    }
}

// 加密方式 is kept as the number of its mode. A store from before it existed, or an empty
// value, shows "无" and the send stays plain; a value this program never wrote is said, shows
// "无", and stays in the store. Reading a mode never moves the port the store holds.
TEST_F(Settings, SecurityIsReadByItsNumberAndAStoreWithoutItMeansNone) {
    struct Case {
        std::optional<std::string> Stored;
        QString Shown;
        std::string Driver;  // what the send driver reads
        std::string Written; // in the store after the window closed untouched
        bool Told = false;
    };
    const Case cases[] = {
        {std::nullopt, "无", "0", "0"},
        {"", "无", "0", "0"},
        {"0", "无", "0", "0"},
        {"1", "STARTTLS", "1", "1"},
        {"2", "SSL/TLS", "2", "2"},
        {"3", "无", "0", "3", true},
        {"SSL/TLS", "无", "0", "SSL/TLS", true},
        {" 1", "无", "0", " 1", true},
    };
    for (const Case& c : cases) {
        const std::string name = c.Stored ? "\"" + *c.Stored + "\"" : "none";
        // The first case runs on the test's own empty store: no value "Security" at all.
        if (c.Stored) Store({{"Port", "25"}, {"Security", *c.Stored}});
        else Store({{"Port", "25"}});
        FDialogs.Messages.clear();
        auto window = NewWindow();
        EXPECT_EQ(window->cmb_security->currentText(), c.Shown) << name;
        EXPECT_EQ(window->EditText(TSendEdit::cmb_security), c.Driver) << name;
        EXPECT_EQ(window->sle_port->text(), "25") << name;
        if (c.Told) {
            ASSERT_EQ(FDialogs.Messages.size(), 1u) << name;
            EXPECT_EQ(FDialogs.Messages[0].Text, QStringLiteral("设置“Security”的值无法识别，已使用默认值")) << name;
        } else {
            EXPECT_TRUE(FDialogs.Messages.empty()) << name;
        }
        CloseWindow(window);
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Key, false));
        EXPECT_EQ(registry.ReadString("Security"), c.Written) << name;
        EXPECT_EQ(registry.ReadString("Port"), "25") << name;
    }
}

// Choosing a mode brings its usual port (25, 587, 465) while the port box holds one of those;
// a port the user typed stays. The chosen mode is kept as its number.
TEST_F(Settings, ChoosingAModeMovesOnlyAUsualPortAndTheModeIsKeptByItsNumber) {
    auto window = NewWindow();
    QComboBox* box = window->cmb_security;
    box->setFocus();
    const auto choose = [&](Qt::Key key) { QTest::keyClick(box, key); };
    struct Step {
        Qt::Key Key;
        QString Mode, Port;
    };
    const Step steps[] = {
        {Qt::Key_Down, "STARTTLS", "587"},
        {Qt::Key_Down, "SSL/TLS", "465"},
        {Qt::Key_Up, "STARTTLS", "587"},
        {Qt::Key_Up, "无", "25"},
    };
    EXPECT_EQ(window->sle_port->text(), "25");
    for (const Step& step : steps) {
        choose(step.Key);
        EXPECT_EQ(box->currentText(), step.Mode);
        EXPECT_EQ(window->sle_port->text(), step.Port) << step.Mode.toStdString();
    }
    Retype(window->sle_port, "2525");
    choose(Qt::Key_Down);
    EXPECT_EQ(box->currentText(), "STARTTLS");
    EXPECT_EQ(window->sle_port->text(), "2525");
    EXPECT_EQ(window->EditText(TSendEdit::cmb_security), "1");
    CloseWindow(window);
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Key, false));
        EXPECT_EQ(registry.ReadString("Security"), "1");
        EXPECT_EQ(registry.ReadString("Port"), "2525");
    }
    window = NewWindow();
    EXPECT_EQ(window->cmb_security->currentText(), "STARTTLS");
    EXPECT_EQ(window->sle_port->text(), "2525");
}

TEST_F(Settings, TheTrustedFingerprintSurvivesAsTyped) {
    const QString fingerprint =
        "sha256 Fingerprint=0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";
    auto window = NewWindow();
    EXPECT_EQ(window->sle_certpin->text(), "");
    Retype(window->sle_certpin, fingerprint);
    CloseWindow(window);
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Key, false));
        EXPECT_EQ(registry.ReadString("CertPin"), Bytes(fingerprint));
    }
    window = NewWindow();
    EXPECT_EQ(window->sle_certpin->text(), fingerprint);
    EXPECT_EQ(window->EditText(TSendEdit::sle_certpin), Bytes(fingerprint));
    window->sle_certpin->clear();
    CloseWindow(window);
    window = NewWindow();
    EXPECT_EQ(window->sle_certpin->text(), "");
}

} // namespace
