// Sender accounts: the accounts file read line by line with its faults named by line, the
// choice of accounts, and the accounts kept in the settings store with their passwords protected.
#include "core/AccountsFile.h"
#include "core/SendSettings.h"
#include "core/SenderAccount.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A SHA-256 fingerprint in the form a certificate viewer shows it.
const std::string kPin = "0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0";

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read as soon as this returns. Binary mode writes "\r\n" and "\n" exactly as given, which the
// line-end cases depend on. A file already there is replaced.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw bytes, line ends included, so that two readings can be compared for an unchanged
// file. A file that cannot be opened reads as "".
std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, holding
// only the two password files made in SetUp.
class AccountsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // folder that does not exist.
        ASSERT_TRUE(FDir.isValid());
        Folder = FDir.path().toStdString();
        // Only the first line, without its "\r\n", is the password: the tests expect "s3cret". The
        // other password file has no line end at all, so both endings are covered.
        WriteText(Folder + "/qq-1.pass", "s3cret\r\nignored second line\r\n");
        WriteText(Folder + "/163.pass", "pw163");
    }
    // accounts.ini is never written to disk. Its path only gives the faults their prefix and tells
    // the parser which folder a relative password-file starts from.
    std::vector<TSenderAccount> Parse(const std::string& text) { return ParseAccounts(text, Folder + "/accounts.ini"); }
    // The fault's message after the file's path, or "" when the text reads.
    std::string Fault(const std::string& text, int* line = nullptr) {
        // Only EAccountsFile is turned into text here. An exception of another type leaves this
        // method and fails the test.
        try {
            Parse(text);
        } catch (const EAccountsFile& e) {
            // The caller's number is touched only when there is a fault, so a start value such as
            // -1 survives a text that reads.
            if (line) *line = e.Line();
            const std::string what = e.what();
            const std::string prefix = Folder + "/accounts.ini:";
            // A message that lacks the expected path is returned whole, so the comparison in the
            // test fails and shows it.
            if (what.rfind(prefix, 0) != 0) return what;
            // A fault of a line goes on directly with its number, "accounts.ini:5: port…", and
            // becomes "5: port…". A fault of the whole file has a space there instead, which is
            // dropped too. Reading the character at prefix.size() is valid even if the message
            // ends there, since a std::string gives '\0' at its size.
            return what.substr(prefix.size() + (what[prefix.size()] == ' ' ? 1 : 0));
        }
        return "";
    }
    QTemporaryDir FDir;
    std::string Folder;
};

// An account with the fields a test names; the rest as a new account has them.
TSenderAccount MakeAccount(std::string name, std::string server, std::string user, std::string password,
                           std::string from) {
    TSenderAccount a;
    a.Name = std::move(name);
    a.Server = std::move(server);
    a.User = std::move(user);
    a.Password = std::move(password);
    a.FromAddress = std::move(from);
    return a;
}

} // namespace

TEST_F(AccountsFileTest, AnExampleFileAndASecondAccountRead) {
    // The two sections differ on purpose: CRLF against LF line ends, spaces around "=" against
    // none with blanks at both ends of the line, an absolute password-file against a relative one,
    // and every limit given against none.
    const auto accounts = Parse("# my senders\r\n"
                                "[qq-1]\r\n"
                                "server = smtp.qq.com\r\n"
                                "port = 465\r\n"
                                "security = ssl\r\n"
                                "user = 123456@qq.com\r\n"
                                "password-file = " + Folder + "/qq-1.pass\r\n"
                                "from = 123456@qq.com\r\n"
                                "name = 张三\r\n"
                                "per-minute = 20\r\n"
                                "per-hour = 300\r\n"
                                "per-day = 450\r\n"
                                "per-connection = 50\r\n"
                                "\r\n"
                                "[163]\n"
                                "  server=smtp.163.com  \n"
                                "security = starttls\n"
                                "user = me@163.com\n"
                                "password-file = 163.pass\n"
                                "time-zone = Asia/Shanghai\n"
                                "cert-pin = SHA256 Fingerprint=" + kPin + "\n"
                                "enabled = no\n");
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(accounts.size(), 2u);
    const TSenderAccount& qq = accounts[0];
    EXPECT_EQ(qq.Name, "qq-1");
    EXPECT_EQ(qq.Server, "smtp.qq.com");
    EXPECT_EQ(qq.Port, 465);
    EXPECT_EQ(qq.Security, TAccountSecurity::Ssl);
    EXPECT_EQ(qq.User, "123456@qq.com");
    EXPECT_EQ(qq.Password, "s3cret");
    EXPECT_EQ(qq.FromAddress, "123456@qq.com");
    EXPECT_EQ(qq.FromName, "张三");
    // The order of the four numbers is per minute, per hour, per day and per connection. They all
    // differ, so two swapped fields would show.
    EXPECT_EQ(qq.Limits, (TAccountLimits{20, 300, 450, 50}));
    EXPECT_TRUE(qq.Enabled);
    EXPECT_EQ(qq.TimeZone, "");
    EXPECT_EQ(qq.CertPin, "") << "no pin: the system's authorities decide";
    const TSenderAccount& n = accounts[1];
    EXPECT_EQ(n.Server, "smtp.163.com");
    // The section says starttls and names no port, which gives 587.
    EXPECT_EQ(n.Port, 587) << "the port of the security mode when none is given";
    EXPECT_EQ(n.Password, "pw163") << "a relative password-file is found beside the accounts file";
    EXPECT_EQ(n.FromAddress, "me@163.com") << "from defaults to a user that is an address";
    EXPECT_EQ(n.Limits, TAccountLimits{});
    EXPECT_EQ(n.TimeZone, "Asia/Shanghai");
    EXPECT_EQ(n.CertPin, "SHA256 Fingerprint=" + kPin) << "kept as given, as the settings keep theirs";
    EXPECT_FALSE(n.Enabled);
}

TEST_F(AccountsFileTest, AFaultNamesItsLineAndWhatIsWrong) {
    const std::string head = "[a]\nserver = s\nuser = u@x\npassword-file = 163.pass\n"; // lines 1-4
    struct Case {
        std::string Text;
        int Line;
        std::string Message;
    } cases[] = {
        {"server = s\n", 1, "1: 'server' 不在任何 [账户] 之下"},
        {head + "port = 0\n", 5, "5: port 需要 1 到 65535 之间的整数: '0'"},
        {head + "port = 25x\n", 5, "5: port 需要 1 到 65535 之间的整数: '25x'"},
        {head + "security = tls\n", 5, "5: security 只能是 none、starttls 或 ssl: 'tls'"},
        {head + "per-day = -5\n", 5, "5: per-day 需要一个非负整数（0 为不限）: '-5'"},
        {head + "per-minute = many\n", 5, "5: per-minute 需要一个非负整数（0 为不限）: 'many'"},
        {head + "\n# note\nperday = 5\n", 7,
         "7: 不认识的键 'perday'（可用的键：cert-pin、enabled、from、name、password-file、per-connection、per-day、per-hour、"
         "per-minute、port、security、server、time-zone、user）"},
        {head + "server = t\n", 5, "5: 键 'server' 在本账户中出现了两次"},
        {head + "just words\n", 5, "5: 应为 键 = 值: 'just words'"},
        {head + "[a]\nserver = t\nfrom = a@b\n", 5, "5: 账户 [a] 已经有了"},
        {head + "[b\n", 5, "5: 节的名称应写成 [名称]: '[b'"},
        {head + "[ ]\n", 5, "5: 账户的名称不能为空"},
        {head + "password = hunter2\n", 5, "5: 口令不能写在账户文件中：请用 password-file 指向一个只有本人可读的文件"},
        {"[a]\nserver = s\nuser = u@x\nname = n\npassword-file = missing.pass\n", 5, "5: password-file 无法读取: Cannot open file " + Folder + "/missing.pass"},
        {head + "from = nobody\n", 5, "5: from 需要一个邮件地址: 'nobody'"},
        {head + "from = a b@c\n", 5, "5: from 不能含有空白: 'a b@c'"},
        {head + "time-zone = Mars/Olympus\n", 5, "5: time-zone 不是已知的时区（如 Asia/Shanghai）: 'Mars/Olympus'"},
        {head + "enabled = maybe\n", 5, "5: enabled 只能是 yes 或 no: 'maybe'"},
        {head + "cert-pin = " + kPin.substr(3) + "\n", 5,
         "5: cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: '" + kPin.substr(3) + "'"},
        {head + "cert-pin = " + kPin + ":00\n", 5,
         "5: cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: '" + kPin + ":00'"},
        {head + "cert-pin = sha1/" + kPin + "\n", 5,
         "5: cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: 'sha1/" + kPin + "'"},
        {head + "cert-pin =\n", 5, "5: cert-pin 需要证书的 SHA-256 指纹（64 个十六进制数字，如 AB:CD:…）: ''"},
        // What a section lacks is told at its first line, when the section has ended.
        {"[a]\nport = 25\n\n[b]\nserver = s\nfrom = a@b\n", 1, "1: 账户 [a] 缺少 server"},
        {"[a]\nserver = s\nuser = u\npassword-file = 163.pass\n", 1, "1: 账户 [a] 缺少 from（发件人地址）"},
        {"[x]\nserver = s\nuser = u@x\n", 1, "1: 账户 [x] 有 user 但缺少 password-file"},
        {"# nothing\n\n", 0, "文件中没有任何账户（每个账户以 [名称] 开头）"},
    };
    // The file exists and can be read, but its first line is empty. That is a different fault from
    // a missing file, and it must be written before the last check of this test.
    WriteText(Folder + "/empty.pass", "\n");
    for (const Case& c : cases) {
        // Set anew for each case, so that a text which unexpectedly reads shows -1 and not the
        // line of the case before.
        int line = -1;
        EXPECT_EQ(Fault(c.Text, &line), c.Message) << c.Text;
        EXPECT_EQ(line, c.Line) << c.Text;
    }
    EXPECT_EQ(Fault("[a]\nserver = s\nuser = u@x\nname = n\npassword-file = empty.pass\n"), "5: password-file 是空的: " + Folder + "/empty.pass");
}

TEST_F(AccountsFileTest, AnUnreadableFileIsAFaultOfTheFile) {
    try {
        ReadAccountsFile(Folder + "/nothing.ini");
        // Without this, a call that returns normally would let the test pass with no check made.
        FAIL() << "no fault";
    } catch (const EAccountsFile& e) {
        EXPECT_EQ(e.Line(), 0);
        // The path appears twice: first as the prefix that every fault of an accounts file
        // carries, then within the message of the failed open.
        EXPECT_EQ(std::string(e.what()), Folder + "/nothing.ini: Cannot open file " + Folder + "/nothing.ini");
    }
}

TEST_F(AccountsFileTest, AccountsAreChosenByNameOrEnabled) {
    const auto all = Parse("[a]\nserver = s\nfrom = a@x\n[b]\nserver = s\nfrom = b@x\nenabled = no\n[c]\nserver = s\nfrom = c@x\n");
    // Puts order, names and enabled state into one string, so a single comparison covers all
    // three: "a+ c+ " is a then c, both enabled.
    const auto names = [](const std::vector<TSenderAccount>& accounts) {
        std::string text;
        for (const auto& a : accounts) text += a.Name + (a.Enabled ? "+" : "-") + " ";
        return text;
    };
    // An empty choice means the enabled accounts in file order, so b is left out.
    EXPECT_EQ(names(ChooseAccounts(all, {})), "a+ c+ ");
    // b is disabled in the file yet comes back as "b+": naming an account also enables it in the
    // result. The second "c" adds nothing, and c keeps the place of its first mention.
    EXPECT_EQ(names(ChooseAccounts(all, {"c", "b", "c"})), "c+ b+ ") << "named, in that order, once each";
    try {
        // One unknown name fails the whole choice, although a exists. The message names only the
        // unknown one.
        ChooseAccounts(all, {"a", "d"});
        FAIL() << "no fault";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "没有名为 d 的账户");
    }
}

TEST(SenderAccount, QuotaKeyNamesTheMailboxNotTheAccountsName) {
    // The two accounts differ in name and in the letter case of the server, and neither may change
    // the key. A renamed account would otherwise start with a fresh quota for the same mailbox.
    TSenderAccount a = MakeAccount("one", "SMTP.QQ.com", "123@qq.com", "", "");
    TSenderAccount b = a;
    b.Name = "renamed";
    b.Server = "smtp.qq.com";
    EXPECT_EQ(a.QuotaKey(), b.QuotaKey());
    b.User = "456@qq.com";
    EXPECT_NE(a.QuotaKey(), b.QuotaKey());
    const TSenderAccount noLogin = MakeAccount("", "relay", "", "", "x@y");
    // Without a user the sender address takes its place, after the server and a line break.
    EXPECT_EQ(noLogin.QuotaKey(), "relay\nx@y");
}

namespace {

class StoredAccountsTest : public ::testing::Test {
protected:
    // Both variables must point into the temporary folder before a test touches the store: the
    // settings file lies below config and the key that protects passwords below data. The
    // variables hold for the whole process, so each test sets them again for its own folder.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        const std::string root = FDir.path().toStdString();
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }
    QTemporaryDir FDir;
};

} // namespace

TEST_F(StoredAccountsTest, NothingStoredIsNoAccount) {
    EXPECT_TRUE(ReadStoredAccounts().empty());
    // Checked after the read above, so it also shows that reading an empty store does not create
    // the table.
    EXPECT_FALSE(AccountsStored());
    EXPECT_EQ(WriteStoredAccounts({}), "");
    EXPECT_TRUE(AccountsStored()) << "an emptied table is a table";
}

TEST_F(StoredAccountsTest, TheSingleServerBecomesTheFirstAccountAndStaysWhereItIs) {
    {
        // The block ends the registry object's life before the file is read again below.
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        registry.WriteString("Server", "smtp.example.com");
        registry.WriteString("Port", "465");
        registry.WriteString("Security", "2");
        registry.WriteString("User", "me@example.com");
        registry.WriteString("Name", "张三");
        registry.WriteString("From", "me@example.com");
        registry.WriteString("RatePerMinute", "30");
        registry.WriteString("CertPin", "sha256 Fingerprint=" + kPin);
        registry.WriteBinaryData("Password", "");
        ASSERT_TRUE(registry.CloseKey());
    }
    // The password as the window stores it: protected.
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, false));
        registry.WriteBinaryData("Password", ProtectData("pw"));
        ASSERT_TRUE(registry.CloseKey());
    }
    // Taken after both writes and before the first read. The byte comparison further down then
    // shows that taking over the single server is done in memory only, with nothing written back.
    const std::string before = FileText(TRegistry::DefaultFilePath());
    const auto accounts = ReadStoredAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    const TSenderAccount& a = accounts[0];
    // The account is named after the mailbox. The stored value "Name" is the sender's display name
    // and ends up in FromName.
    EXPECT_EQ(a.Name, "me@example.com");
    EXPECT_EQ(a.Server, "smtp.example.com");
    EXPECT_EQ(a.Port, 465);
    EXPECT_EQ(a.Security, TAccountSecurity::Ssl);
    EXPECT_EQ(a.Password, "pw");
    EXPECT_EQ(a.FromName, "张三");
    // The single server knew one limit, so its 30 becomes the limit per minute and the other three
    // are 0, which means unlimited.
    EXPECT_EQ(a.Limits, (TAccountLimits{30, 0, 0, 0}));
    EXPECT_EQ(a.CertPin, "sha256 Fingerprint=" + kPin) << "the single server's trusted certificate comes along";
    EXPECT_TRUE(a.Enabled);
    EXPECT_EQ(FileText(TRegistry::DefaultFilePath()), before) << "reading changes nothing";

    // Once accounts are stored they are what is read; the single server's values stay.
    TSenderAccount second = MakeAccount("second", "smtp.2.com", "u2", "p2", "u2@2.com");
    second.Limits = {1, 2, 3, 4};
    second.TimeZone = "Asia/Shanghai";
    // Far too short for a SHA-256 fingerprint, which shows that the store keeps the text without
    // checking it. IsCertPin is a separate step.
    second.CertPin = "ab cd ef";
    second.Enabled = false;
    EXPECT_EQ(WriteStoredAccounts({a, second}), "");
    const auto stored = ReadStoredAccounts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].CertPin, "sha256 Fingerprint=" + kPin);
    EXPECT_EQ(stored[1].CertPin, "ab cd ef") << "stored as it was given";
    // Unlike a password, the pin can be found in the file as it is.
    EXPECT_NE(FileText(TRegistry::DefaultFilePath()).find("ab cd ef"), std::string::npos) << "a plain value";
    EXPECT_EQ(stored[1].Name, "second");
    EXPECT_EQ(stored[1].Password, "p2");
    EXPECT_EQ(stored[1].Limits, (TAccountLimits{1, 2, 3, 4}));
    EXPECT_EQ(stored[1].TimeZone, "Asia/Shanghai");
    EXPECT_FALSE(stored[1].Enabled);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(SendSettingsKey, false));
    // Writing the list left the single server's own values alone, even though they are no longer
    // what is read.
    EXPECT_EQ(registry.ReadString("Server"), "smtp.example.com");
}

// Accounts stored before they had a trusted certificate read without one; the first save gives
// each its own, and removing an account leaves no pin of it behind.
TEST_F(StoredAccountsTest, AnAccountStoredWithoutAPinReadsWithoutOne) {
    {
        TRegistry registry;
        // Each account has its own numbered key below AccountsKey, counted from 1, while the
        // list's "Count" is in AccountsKey itself.
        ASSERT_TRUE(registry.OpenKey(AccountsKey + "\\1", true));
        // The first element names std::pair so that the braced ones after it can take its type.
        // Neither "CertPin" nor "Password" is among the values, as in a store from before pins.
        for (const auto& [name, value] : {std::pair{"AccountName", "old"}, {"Server", "smtp.old"}, {"Port", "465"},
                                          {"Security", "2"}, {"From", "me@old"}, {"Enabled", "1"}})
            registry.WriteString(name, value);
        ASSERT_TRUE(registry.SwitchKey(AccountsKey));
        registry.WriteString("Count", "1");
        // The single server's pin belongs to it alone once accounts are stored.
        ASSERT_TRUE(registry.SwitchKey(SendSettingsKey));
        registry.WriteString("Server", "smtp.single");
        // If reading fell back to the single server for a missing pin, this value would turn up in
        // the account and fail the check for "".
        registry.WriteString("CertPin", kPin);
        ASSERT_TRUE(registry.CloseKey());
    }
    std::vector<std::string> unread;
    std::vector<TSenderAccount> accounts = ReadStoredAccounts(&unread);
    // A value that is absent is not an unreadable one, so there is nothing to tell the user.
    EXPECT_TRUE(unread.empty());
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].Server, "smtp.old");
    EXPECT_EQ(accounts[0].CertPin, "");

    accounts[0].CertPin = kPin;
    TSenderAccount other = MakeAccount("other", "smtp.other", "", "", "o@other");
    // The new account goes first, which moves the old one from key 1 to key 2. The pin has to move
    // with its account and must not appear on the one that now has key 1.
    ASSERT_EQ(WriteStoredAccounts({other, accounts[0]}), "");
    const auto stored = ReadStoredAccounts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].CertPin, "");
    EXPECT_EQ(stored[1].CertPin, kPin);
    ASSERT_EQ(WriteStoredAccounts({other}), "");
    TRegistry registry;
    // After the list shrinks to one account the second key can still be opened, but its values are
    // gone. A later, longer list would otherwise find the old pin there.
    ASSERT_TRUE(registry.OpenKey(AccountsKey + "\\2", false));
    EXPECT_EQ(registry.ReadString("CertPin"), "");
}

TEST(SenderAccount, ACertPinIsASha256FingerprintInAFormTheCheckReads) {
    // The same 32 bytes as 64 hex digits without separators.
    std::string bare;
    for (char c : kPin)
        if (c != ':') bare += c;
    // Valid forms differ only in letter case, in the separator (colon, space or none) and in a
    // label ending in "=". What remains must be exactly 64 hex digits: dropping "0F:" leaves 62,
    // and adding ":00" makes 66.
    const struct {
        std::string Text;
        bool Valid;
    } cases[] = {
        {kPin, true},
        {bare, true},
        {QString::fromStdString(kPin).toLower().toStdString(), true},
        {"SHA256 Fingerprint=" + kPin, true},
        {QString::fromStdString(kPin).replace(':', ' ').toStdString(), true},
        {"", false},
        {kPin.substr(3), false},              // 31 bytes
        {kPin + ":00", false},                // 33 bytes
        {bare.substr(0, 40), false},          // a SHA-1 fingerprint
        {"0G" + kPin.substr(2), false},       // not hex
        {kPin + "=", false},                  // the label's "=" after the digits leaves none
        {"sha256//" + bare, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCertPin(c.Text), c.Valid) << c.Text;
}

TEST_F(StoredAccountsTest, PasswordsAreNeverInTheStoreInTheClear) {
    const TSenderAccount a = MakeAccount("a", "s", "u", "Pa55-w0rd-in-clear", "u@s");
    EXPECT_EQ(WriteStoredAccounts({a}), "");
    EXPECT_EQ(FileText(TRegistry::DefaultFilePath()).find("Pa55-w0rd-in-clear"), std::string::npos);
    // Belongs with the check above: the password is missing from the file's text because it is
    // protected, not because it was lost.
    EXPECT_EQ(ReadStoredAccounts().at(0).Password, "Pa55-w0rd-in-clear");

    // Removing an account leaves nothing of it behind.
    TSenderAccount b = MakeAccount("b", "s", "v", "other", "v@s");
    // Puts a in the second key, so that the next save, of b alone, has something to clear there.
    EXPECT_EQ(WriteStoredAccounts({b, a}), "");
    EXPECT_EQ(WriteStoredAccounts({b}), "");
    const auto left = ReadStoredAccounts();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Name, "b");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(AccountsKey + "\\2", false));
    EXPECT_EQ(registry.ReadString("Server"), "");
    EXPECT_EQ(registry.ReadBinaryData("Password"), "");

    // Without a key to protect it, the password stays as it was stored, and the user is told.
    // A data folder below a plain file: no key can be made there, whoever runs the test.
    const std::string dataHome = FDir.path().toStdString() + "/data";
    const std::string plainFile = FDir.path().toStdString() + "/plain";
    WriteText(plainFile, "");
    ::setenv("XDG_DATA_HOME", (plainFile + "/data").c_str(), 1);
    b.Password = "changed";
    // The save reports the problem in its result instead of throwing, and names the account
    // concerned.
    EXPECT_EQ(WriteStoredAccounts({b}), "口令无法加密，没有可用的密钥：账户 b 的口令未保存");
    EXPECT_EQ(FileText(TRegistry::DefaultFilePath()).find("changed"), std::string::npos);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // Read with the first data folder in place again: the failed save neither stored "changed" nor
    // removed the protected "other".
    EXPECT_EQ(ReadStoredAccounts().at(0).Password, "other");
}

namespace {

// Changes one value of a stored account (1 the first) in the store.
void StoreRaw(const std::string& key, const std::string& name, const std::string& bytes, bool binary) {
    // An ASSERT that fails in here ends only this helper. The calling test is marked as failed but
    // goes on.
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(key, true));
    // The choice of kind lets a test put binary data where the reader expects a string, which is
    // how a value of another kind is made.
    if (binary) registry.WriteBinaryData(name, bytes);
    else registry.WriteString(name, bytes);
    ASSERT_TRUE(registry.CloseKey());
}

// Gives the password's bytes as stored, still protected. This function returns a value, so it
// cannot use ASSERT. It answers with a marker text instead, which makes a missing key or a wrong
// kind visible in the failed comparison.
std::string StoredBytes(const std::string& key, const std::string& name) {
    TRegistry registry;
    if (!registry.OpenKey(key, false)) return "<no key>";
    return registry.GetDataType(name) == TRegDataType::rdBinary ? registry.ReadBinaryData(name) : "<not binary>";
}

} // namespace

// A password that cannot be unprotected (damaged, or its key gone) reads as empty, is said, and
// stays in the store as it was through every save of the list until the user gives a new one.
TEST_F(StoredAccountsTest, APasswordThatCannotBeReadSurvivesEverySaveUntilANewOneIsGiven) {
    const std::string keyFile = FDir.path().toStdString() + "/data/orvane/protect.key";
    // Spoil gets the protected bytes just stored and makes them unreadable. Mend is null where
    // there is no way back, and the loop below takes a different end for each.
    struct Case {
        const char* Name;
        std::function<void(const std::string& sealed)> Spoil;
        std::function<void()> Mend; // makes the kept password readable again, or nothing
    };
    const Case cases[] = {
        {"a damaged password",
         [](const std::string& sealed) {
             std::string damaged = sealed;
             // Flips the lowest bit of the last byte, so the length stays the same and only the
             // content is wrong.
             damaged.back() ^= 0x01;
             StoreRaw(AccountsKey + "\\1", "Password", damaged, true);
         },
         nullptr},
        {"a missing key",
         [&](const std::string&) { ASSERT_EQ(::rename(keyFile.c_str(), (keyFile + ".aside").c_str()), 0); },
         [&] {
             ::unlink(keyFile.c_str());
             // The very same key has to come back, because the kept bytes were protected with it.
             // Any key file made in the meantime is removed first.
             ASSERT_EQ(::rename((keyFile + ".aside").c_str(), keyFile.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Account b has no password, so exactly one message is expected. Writing the list anew
        // also frees each case from what the one before left behind.
        ASSERT_EQ(WriteStoredAccounts({MakeAccount("a", "smtp.a", "ua", "pa", "ua@a"),
                                       MakeAccount("b", "smtp.b", "ub", "", "ub@b")}),
                  "");
        c.Spoil(StoredBytes(AccountsKey + "\\1", "Password"));
        // Read after Spoil, so this is the state that must survive: the damaged bytes in the first
        // case, the untouched ones in the second.
        const std::string kept = StoredBytes(AccountsKey + "\\1", "Password");
        std::vector<std::string> unread;
        std::vector<TSenderAccount> accounts = ReadStoredAccounts(&unread);
        ASSERT_EQ(accounts.size(), 2u);
        EXPECT_EQ(accounts[0].Password, "");
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0], "发件账户 a：保存的邮箱口令无法读取，已原样保留；输入新口令后才会替换它。");

        // Another account edited, this one edited but for its password, and an account removed:
        // the kept bytes move along with their account.
        TSenderAccount edited = accounts[0];
        edited.Limits.PerDay = 9;
        // Compares the edited account with the one that was read and forgets the unread value of a
        // field that changed. Only PerDay did here, so the password's entry stays and the next
        // save writes its old bytes back.
        DropUnreadEdited(edited, accounts[0]);
        accounts[0] = edited;
        accounts[1].FromName = "B";
        ASSERT_EQ(WriteStoredAccounts(accounts), "");
        EXPECT_EQ(StoredBytes(AccountsKey + "\\1", "Password"), kept);
        // With the order reversed, a is stored under key 2. The kept bytes follow the account and
        // not the position.
        ASSERT_EQ(WriteStoredAccounts({accounts[1], accounts[0]}), "");
        EXPECT_EQ(StoredBytes(AccountsKey + "\\2", "Password"), kept);
        if (c.Mend) {
            c.Mend();
            // Once the key is back the password reads as "pa" again, so the saves in between
            // really kept it. a is now the second account, hence index 1.
            EXPECT_EQ(ReadStoredAccounts().at(1).Password, "pa");
            continue;
        }
        // A password typed replaces it; typed and cleared again does not.
        TSenderAccount retyped = accounts[0];
        DropUnreadEdited(retyped, accounts[0]);
        // The password is still "" as it was read, which counts as not edited, so the entry
        // remains. This is the state after typing something and clearing it again.
        ASSERT_EQ(retyped.Unread.count("Password"), 1u);
        retyped.Password = "new";
        // Has to run after the edit and before the save. "new" differs from the "" that was read,
        // so the kept bytes give way to it.
        DropUnreadEdited(retyped, accounts[0]);
        ASSERT_EQ(WriteStoredAccounts({retyped}), "");
        EXPECT_EQ(ReadStoredAccounts().at(0).Password, "new");
    }
}

// A value of another kind reads as its default and is said, naming the account; the other values
// and accounts read as stored, and the value stays as stored until its field is edited. The
// single server of older versions reads the same way.
TEST_F(StoredAccountsTest, AValueOfAnotherKindReadsAsItsDefaultAndTheRestAsStored) {
    TSenderAccount a = MakeAccount("a", "smtp.a", "ua", "pa", "ua@a");
    a.Security = TAccountSecurity::StartTls;
    // Neither 587 nor 465, so a port that falls back to its default can be told from the stored
    // one.
    a.Port = 2525;
    a.Limits = {1, 2, 3, 4};
    const TSenderAccount b = MakeAccount("b", "smtp.b", "ub", "pb", "ub@b");
    // Value is the one spoiled; Port and Limits are what must then be read. A spoiled Port becomes
    // 587, the default for StartTls, and a spoiled PerHour turns {1, 2, 3, 4} into {1, 0, 3, 4}.
    struct Case {
        const char* Value;
        int Port;
        TAccountLimits Limits;
    } cases[] = {
        {"Port", 587, {1, 2, 3, 4}},
        {"PerHour", 2525, {1, 0, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        ASSERT_EQ(WriteStoredAccounts({a, b}), "");
        StoreRaw(AccountsKey + "\\1", c.Value, "\x01\x02", true);
        std::vector<std::string> unread;
        std::vector<TSenderAccount> accounts = ReadStoredAccounts(&unread);
        ASSERT_EQ(accounts.size(), 2u);
        EXPECT_EQ(unread, std::vector<std::string>{"发件账户 a：Invalid data type for '" + std::string(c.Value) + "'"});
        EXPECT_EQ(accounts[0].Port, c.Port);
        EXPECT_EQ(accounts[0].Limits, c.Limits);
        EXPECT_EQ(accounts[0].Password, "pa");
        EXPECT_EQ(accounts[0].Security, TAccountSecurity::StartTls);
        EXPECT_EQ(accounts[1].Password, "pb");

        // Only the other account is edited, so saving the list must write the first one's
        // unreadable value back byte for byte.
        accounts[1].Enabled = false;
        ASSERT_EQ(WriteStoredAccounts(accounts), "");
        EXPECT_EQ(StoredBytes(AccountsKey + "\\1", c.Value), "\x01\x02") << "kept while not edited";
        TSenderAccount edited = accounts[0];
        // Both fields are edited in both cases: one replaces the spoiled value and the other is an
        // ordinary change, so the same checks serve each row.
        edited.Port = 26;
        edited.Limits.PerHour = 7;
        DropUnreadEdited(edited, accounts[0]);
        ASSERT_EQ(WriteStoredAccounts({edited, accounts[1]}), "");
        // Emptied first, so that a message from the earlier read cannot be mistaken for one from
        // this read.
        unread.clear();
        const auto read = ReadStoredAccounts(&unread);
        EXPECT_TRUE(unread.empty());
        EXPECT_EQ(read.at(0).Port, 26);
        EXPECT_EQ(read.at(0).Limits.PerHour, 7);
    }

    // The single server, before any account was stored.
    QDir(FDir.path() + "/config").removeRecursively();
    {
        // With the config folder gone no accounts are stored any more, so reading turns to the
        // single server again. The data folder is left in place and ProtectData still has its key.
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SendSettingsKey, true));
        registry.WriteString("Server", "smtp.old");
        registry.WriteString("Security", "2");
        registry.WriteBinaryData("Port", "\x01");
        registry.WriteString("User", "old@old");
        registry.WriteBinaryData("Password", ProtectData("old pw"));
        ASSERT_TRUE(registry.CloseKey());
    }
    std::vector<std::string> unread;
    const auto accounts = ReadStoredAccounts(&unread);
    ASSERT_EQ(accounts.size(), 1u);
    // Security "2" is Ssl, so the unreadable port falls back to 465 here and not to 587.
    EXPECT_EQ(accounts[0].Port, 465);
    EXPECT_EQ(accounts[0].Password, "old pw");
    EXPECT_EQ(unread, std::vector<std::string>{"发件账户 old@old：Invalid data type for 'Port'"});
}

// The list is stored in one save: a store that fails partway (a full disk) keeps the old list
// byte for byte, never a mix of both; with room, the new list is stored whole.
TEST_F(StoredAccountsTest, AFailedSaveLeavesTheOldListWhole) {
    TSenderAccount a = MakeAccount("a", "smtp.a", "ua", "", "ua@a");
    // Padding that makes the first store large. The store takes it although it is no known time
    // zone.
    a.TimeZone = std::string(200, 'x');
    const TSenderAccount b = MakeAccount("b", "smtp.b", "ub", "", "ub@b");
    TSenderAccount c = MakeAccount("c", "smtp.c", "uc", "", "uc@c");
    ASSERT_EQ(WriteStoredAccounts({a, b, c}), "");
    const std::string path = TRegistry::DefaultFilePath();
    const std::string before = FileText(path);
    // a removed, c grown: writing key by key would first save a smaller store (b over a), then
    // fail on c.
    c.TimeZone = std::string(400, 'y');
    std::string problem;
    // The limit is the exact size of the old file. Dropping a frees its 200 characters and a few
    // short values, while c grows by 400, so the new list is meant not to fit.
    ASSERT_TRUE(WithFileSizeLimit(before.size(), [&] { problem = WriteStoredAccounts({b, c}); }));
    // Tests only how the message begins; the reason that follows is not fixed here.
    EXPECT_EQ(problem.rfind("设置无法保存：", 0), 0u) << problem;
    EXPECT_EQ(FileText(path), before);
    const auto read = ReadStoredAccounts();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].Name, "a");
    EXPECT_EQ(read[1].Name, "b");
    // c had no time zone in the old list, so "" shows that none of the new one got through.
    EXPECT_EQ(read[2].TimeZone, "");

    // The same list is stored once the limit is gone, which shows that the failure came from the
    // lack of room and not from the accounts themselves.
    ASSERT_EQ(WriteStoredAccounts({b, c}), "");
    const auto stored = ReadStoredAccounts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Name, "b");
    EXPECT_EQ(stored[1].TimeZone, std::string(400, 'y'));
}
