// The settings kept between runs: read when the main window is created, written when it is
// destroyed, the password only ever in its protected form.
#include "GuiFixture.h"

#include "platform/DataProtection.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

namespace {

const std::string Key = "\\Software\\Kestrow\\Orvane";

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

class Settings : public GuiTest {};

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

TEST_F(Settings, APasswordThatCannotBeUnprotectedReadsAsEmpty) {
    // A damaged value, and one protected under a key this user no longer has.
    std::string damaged = ProtectData("secret");
    damaged[damaged.size() - 1] ^= 0x01;
    const std::string foreign = ProtectData("secret");
    const std::vector<std::string> unreadable = {damaged, "garbage", ""};
    for (const std::string& value : unreadable) {
        Store({{"Timeout", "9000"}}, {{"Password", value}});
        auto window = NewWindow();
        EXPECT_EQ(window->sle_passwd->text(), "");
        // Reading goes on after the password.
        EXPECT_EQ(window->sle_timeout->text(), "9000");
        window.reset();
    }
    ASSERT_TRUE(QFile::remove(PathIn("data/orvane/protect.key")));
    Store({}, {{"Password", foreign}});
    auto window = NewWindow();
    EXPECT_EQ(window->sle_passwd->text(), "");
    EXPECT_TRUE(FDialogs.Messages.empty());
}

TEST_F(Settings, AValueOfAnotherKindStopsTheReadingWithTheRegistryMessage) {
    Store({{"Server", "mail.example.invalid"}, {"User", "someone"}, {"Timeout", "777"}},
          {{"Port", "\x01\x02"}});
    auto window = NewWindow();
    ASSERT_EQ(FDialogs.Messages.size(), 1u);
    EXPECT_EQ(FDialogs.Messages[0].Caption, "Orvane");
    EXPECT_EQ(FDialogs.Messages[0].Text, "Invalid data type for 'Port'");
    EXPECT_EQ(window->sle_server->text(), "mail.example.invalid");
    EXPECT_EQ(window->sle_port->text(), "25");
    EXPECT_EQ(window->sle_user->text(), "");
    EXPECT_EQ(window->sle_timeout->text(), "30000");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Settings, AStoreThatCannotBeOpenedReadsAndSavesNothingSilently) {
    // The config folder is a plain file: the store can be neither read nor created.
    WriteFile("blocked", "not a folder");
    setenv("XDG_CONFIG_HOME", QFile::encodeName(PathIn("blocked")).constData(), 1);
    auto window = NewWindow();
    EXPECT_EQ(window->sle_port->text(), "25");
    window->sle_server->setText("smtp.example.invalid");
    window->sle_passwd->setText("secret");
    CloseWindow(window);
    EXPECT_TRUE(FDialogs.Messages.empty());
    QFile blocked(PathIn("blocked"));
    ASSERT_TRUE(blocked.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocked.readAll(), "not a folder");
}

} // namespace
