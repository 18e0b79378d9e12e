/*
 * Maps the edits of the send window to named values in the settings store and reads them back over
 * built-in defaults. One table drives both the lookup by edit and the bulk read, so a setting is
 * added in one place. Passwords take a path of their own, which the account code shares: the
 * stored value's type tells protected bytes from plain text.
 */
#include "core/SendSettings.h"

#include "platform/DataProtection.h"
#include "platform/Registry.h"

const std::string SendSettingsKey = "\\Software\\Kestrow\\Orvane";
const std::string PasswordValueName = "Password";
const char UnreadablePasswordNote[] = "保存的邮箱口令无法读取，已原样保留；输入新口令后才会替换它。";

const TStoredSetting StoredSettings[15] = {
    {"Server", TSendEdit::sle_server, ""},        {"Port", TSendEdit::sle_port, "25"},
    {"User", TSendEdit::sle_user, ""},            {"Password", TSendEdit::sle_passwd, "", true},
    {"Timeout", TSendEdit::sle_timeout, "30000"}, {"Name", TSendEdit::sle_name, ""},
    {"From", TSendEdit::sle_from, ""},            {"LogFile", TSendEdit::sle_logfile, ""},
    {"RatePerMinute", TSendEdit::sle_rate, "0"},  {"IntervalMs", TSendEdit::sle_interval, "0"},
    {"Security", TSendEdit::cmb_security, "0"},   {"CertPin", TSendEdit::sle_certpin, ""},
    {"Pipelining", TSendEdit::chk_pipelining, "1"},
    {"Unsubscribe", TSendEdit::sle_unsubscribe, ""}, {"SuppressionFile", TSendEdit::sle_suppress, ""},
};

const TStoredSetting* FindStoredSetting(TSendEdit edit) {
    for (const TStoredSetting& setting : StoredSettings)
        if (setting.Edit == edit) return &setting;
    // The account reader dereferences the result unchecked, so the rows it asks for must stay in
    // the table.
    return nullptr;
}

std::map<TSendEdit, std::string> ReadStoredSettings() {
    std::map<TSendEdit, std::string> values;
    // Defaults go in first, so the early return below still hands back a complete map.
    for (const TStoredSetting& setting : StoredSettings) values[setting.Edit] = setting.Default;
    TRegistry registry;
    if (!registry.OpenKey(SendSettingsKey, false)) return values;
    for (const TStoredSetting& setting : StoredSettings) {
        std::string value;
        if (setting.Protected)
            value = ReadStoredPassword(registry, setting.Name).Plain;
        else
            value = registry.ReadString(setting.Name);
        // An empty value leaves the default standing: an empty "Port" still reads as "25".
        if (!value.empty()) values[setting.Edit] = std::move(value);
    }
    registry.CloseKey();
    return values;
}

TStoredPassword ReadStoredPassword(const TRegistry& registry, const std::string& name) {
    if (registry.GetDataType(name) != TRegDataType::rdBinary) return {registry.ReadString(name), {}};
    std::string stored = registry.ReadBinaryData(name);
    if (std::optional<std::string> plain = UnprotectData(stored)) return {std::move(*plain), {}};
    // The bytes go back undecoded, so that a caller can store them again unchanged.
    return {{}, std::move(stored)};
}

bool WriteStoredPassword(TRegistry& registry, const std::string& name, const std::string& plain) {
    // Never in the clear: without a key to protect it, nothing is written.
    const std::string protectedText = ProtectData(plain);
    // Returning before the write keeps the old value in place.
    if (protectedText.empty()) return false;
    registry.WriteBinaryData(name, protectedText);
    return true;
}
