#include "core/SendSettings.h"

#include "platform/DataProtection.h"
#include "platform/Registry.h"

const std::string SendSettingsKey = "\\Software\\Kestrow\\Orvane";
const std::string PasswordValueName = "Password";

const TStoredSetting StoredSettings[13] = {
    {"Server", TSendEdit::sle_server, ""},        {"Port", TSendEdit::sle_port, "25"},
    {"User", TSendEdit::sle_user, ""},            {"Password", TSendEdit::sle_passwd, "", true},
    {"Timeout", TSendEdit::sle_timeout, "30000"}, {"Name", TSendEdit::sle_name, ""},
    {"From", TSendEdit::sle_from, ""},            {"LogFile", TSendEdit::sle_logfile, ""},
    {"RatePerMinute", TSendEdit::sle_rate, "0"},  {"IntervalMs", TSendEdit::sle_interval, "0"},
    {"Security", TSendEdit::cmb_security, "0"},   {"CertPin", TSendEdit::sle_certpin, ""},
    {"Pipelining", TSendEdit::chk_pipelining, "1"},
};

const TStoredSetting* FindStoredSetting(TSendEdit edit) {
    for (const TStoredSetting& setting : StoredSettings)
        if (setting.Edit == edit) return &setting;
    return nullptr;
}

std::map<TSendEdit, std::string> ReadStoredSettings() {
    std::map<TSendEdit, std::string> values;
    for (const TStoredSetting& setting : StoredSettings) values[setting.Edit] = setting.Default;
    TRegistry registry;
    if (!registry.OpenKey(SendSettingsKey, false)) return values;
    for (const TStoredSetting& setting : StoredSettings) {
        std::string value;
        if (setting.Protected && registry.GetDataType(setting.Name) == TRegDataType::rdBinary)
            value = UnprotectData(registry.ReadBinaryData(setting.Name)).value_or(std::string());
        else
            value = registry.ReadString(setting.Name);
        if (!value.empty()) values[setting.Edit] = std::move(value);
    }
    registry.CloseKey();
    return values;
}
