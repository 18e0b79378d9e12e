/*
 * Checks that registry-style settings survive a round trip through one store file, and that
 * protected text opens again only under the key file that sealed it. The fixture points the config
 * and data folders at a temporary folder before a test runs, because the default TRegistry and the
 * protection functions find their files through those environment variables. Tests write through
 * one TRegistry, save with CloseKey and read back through a fresh object, so the values compared
 * have come from the disk.
 */
#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

const std::string kKey = "\\Software\\Kestrow\\Orvane";

// Every test gets folders of its own, so parallel runs never share a store or a key.
class SettingsStore : public ::testing::Test {
protected:
    // The variables belong to the whole process, so they must be set before a test makes its first
    // TRegistry or calls ProtectData. A failed ASSERT here keeps the test body from running
    // against the real folders.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        setenv("XDG_CONFIG_HOME", (Root() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root() + "/data").c_str(), 1);
    }
    std::string Root() const { return FDir.path().toStdString(); }
    std::string StorePath() const { return Root() + "/config/orvane/settings.reg"; }
    QTemporaryDir FDir;
};

} // namespace

TEST_F(SettingsStore, CreatesTheKeyAndKeepsEveryKindOfBytes) {
    // The length is given because the text holds a zero byte that would end a C string early: ten
    // ASCII and control bytes, the zero among them, plus three for one UTF-8 character and a space
    // make 14.
    const std::string tricky = std::string("a\"b\\c\r\nd\0e \xE4\xB8\xAD", 14);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        EXPECT_EQ(reg.ReadString("Server"), "");
        reg.WriteString("Server", "smtp.example.org");
        reg.WriteString("Name", tricky);
        reg.WriteString("Empty", "");
        reg.WriteBinaryData("Password", std::string("\x00\xFF\x01", 3));
        ASSERT_TRUE(reg.CloseKey());
    }
    struct stat st {};
    ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("Server"), "smtp.example.org");
    EXPECT_EQ(reg.ReadString("Name"), tricky);
    EXPECT_EQ(reg.GetDataType("Empty"), TRegDataType::rdString);
    // ReadString gives "" for a missing value as well as for an empty one, so only the type tells
    // the two apart.
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    EXPECT_EQ(reg.ReadBinaryData("Password"), std::string("\x00\xFF\x01", 3));
    try {
        reg.ReadString("Password");
        FAIL();
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Password'");
    }
}

TEST_F(SettingsStore, MissingKeyWithoutCreationAndUnwritableStoreFail) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    // A store whose folder cannot be made: nothing opens, nothing is saved, nothing raises.
    std::ofstream(Root() + "/blocker") << "x";
    // "blocker" is a regular file, so no folder can be made beneath it. CloseKey still answers
    // true, as no key was opened and there is nothing to save.
    TRegistry blocked(Root() + "/blocker/orvane/settings.reg");
    EXPECT_FALSE(blocked.OpenKey(kKey, true));
    blocked.WriteString("Server", "x");
    EXPECT_TRUE(blocked.CloseKey());
}

TEST_F(SettingsStore, ProtectedDataComesBackOnlyUnderTheSameKey) {
    const std::string secret = "p\xC3\xA4ss:word";
    const std::string sealed = ProtectData(secret);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find(secret), std::string::npos);
    EXPECT_EQ(UnprotectData(sealed), secret);
    // An empty text comes back as an empty string, which must stay distinct from the nullopt that
    // reports a failure.
    EXPECT_EQ(UnprotectData(ProtectData("")), std::string());

    std::string damaged = sealed;
    damaged[damaged.size() - 1] ^= 1;
    EXPECT_EQ(UnprotectData(damaged), std::nullopt);
    EXPECT_EQ(UnprotectData("short"), std::nullopt);

    struct stat st {};
    ASSERT_EQ(stat((Root() + "/data/orvane/protect.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another user's key: the same value no longer opens.
    setenv("XDG_DATA_HOME", (Root() + "/other").c_str(), 1);
    // Sealing something first creates a key in the new folder, so the next check fails because the
    // keys differ and not because there is none.
    ProtectData("x");
    EXPECT_EQ(UnprotectData(sealed), std::nullopt);
}

TEST_F(SettingsStore, AKeyFileOthersMayReadIsMadeOwnerOnlyAndOneOfTheWrongSizeIsReported) {
    const std::string key = Root() + "/data/orvane/protect.key";
    EXPECT_EQ(CheckUserKey(), "");
    const std::string sealed = ProtectData("secret");
    EXPECT_EQ(CheckUserKey(), "");
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    EXPECT_EQ(CheckUserKey(), "密钥文件 " + key + " 原先可被他人读取，已改为仅本人可读。");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(UnprotectData(sealed), "secret");

    // One byte more turns the 32-byte key into 33. The file must be reported and left as it is: a
    // fresh key written in its place would make everything sealed before unreadable for good.
    std::ofstream(key, std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(CheckUserKey(), "密钥文件 " + key + " 的大小不对（33 字节，应为 32 字节），无法用它读取或保存口令。");
    EXPECT_EQ(UnprotectData(sealed), std::nullopt);
    EXPECT_EQ(ProtectData("new"), "");
    EXPECT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 33);
}

// Keys switched to within one change are saved together by one CloseKey; a save that a full disk
// cuts short leaves the whole old store, never a part of the new one.
TEST_F(SettingsStore, KeysChangedTogetherAreSavedWholeOrNotAtAll) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteString("Server", "old");
        ASSERT_TRUE(reg.CloseKey());
    }
    std::ifstream in(StorePath(), std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    const auto stored = [this] {
        std::ifstream file(StorePath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    TRegistry reg;
    const auto change = [&](const std::string& text) {
        EXPECT_TRUE(reg.SwitchKey(kKey));
        reg.WriteString("Server", text);
        EXPECT_TRUE(reg.SwitchKey(kKey + "\\New"));
        reg.WriteString("Value", "v");
        return reg.CloseKey();
    };
    // Starts as true so that the check below also fails if the callback never ran.
    bool saved = true;
    // The new value alone is 97 bytes longer than "old", so a limit 8 bytes above the present size
    // stops the save partway.
    ASSERT_TRUE(WithFileSizeLimit(before.size() + 8, [&] { saved = change(std::string(100, 'n')); }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(reg.ErrorText(), "File too large");
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(TRegistry().OpenKey(kKey + "\\New", false));

    // The same object must be able to save again after the failed attempt, once the limit is gone.
    ASSERT_TRUE(change("new"));
    TRegistry check;
    ASSERT_TRUE(check.OpenKey(kKey, false));
    EXPECT_EQ(check.ReadString("Server"), "new");
    ASSERT_TRUE(check.OpenKey(kKey + "\\New", false));
    EXPECT_EQ(check.ReadString("Value"), "v");
}
