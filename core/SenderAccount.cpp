#include "core/SenderAccount.h"

#include "core/TableText.h"
#include "core/SendSettings.h"
#include "platform/DataProtection.h"
#include "platform/Registry.h"

#include <algorithm>
#include <map>

const std::string AccountsKey = SendSettingsKey + "\\Accounts";

namespace {

const std::string kCountValue = "Count";
const std::string kPasswordValue = "Password";

std::string AccountKey(size_t index) { return AccountsKey + "\\" + std::to_string(index + 1); }

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A stored count: digits only, anything else (a hand-edited store) reads as fallback.
int Count(const std::string& text, int fallback) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    return std::stoi(text);
}

TAccountSecurity SecurityOf(const std::string& index) {
    return index == "1" ? TAccountSecurity::StartTls : index == "2" ? TAccountSecurity::Ssl : TAccountSecurity::None;
}

// The string values of an account, by name; the password goes apart, protected.
struct TAccountValue {
    const char* Name;
    std::string TSenderAccount::*Text = nullptr;
    int TAccountLimits::*Limit = nullptr;
};
const TAccountValue kTextValues[] = {
    {"AccountName", &TSenderAccount::Name},  {"Server", &TSenderAccount::Server},
    {"User", &TSenderAccount::User},         {"SenderName", &TSenderAccount::FromName},
    {"From", &TSenderAccount::FromAddress},  {"TimeZone", &TSenderAccount::TimeZone},
    {"PerMinute", nullptr, &TAccountLimits::PerMinute}, {"PerHour", nullptr, &TAccountLimits::PerHour},
    {"PerDay", nullptr, &TAccountLimits::PerDay},       {"PerConnection", nullptr, &TAccountLimits::PerConnection},
};

// The single server of the send settings as the first account.
std::vector<TSenderAccount> AccountsOfSingleServer() {
    const std::map<TSendEdit, std::string> settings = ReadStoredSettings();
    TSenderAccount account;
    account.Server = settings.at(TSendEdit::sle_server);
    if (account.Server.find_first_not_of(" \t") == std::string::npos) return {};
    account.Security = SecurityOf(settings.at(TSendEdit::cmb_security));
    account.Port = Count(settings.at(TSendEdit::sle_port), DefaultPort(account.Security));
    account.User = settings.at(TSendEdit::sle_user);
    account.Password = settings.at(TSendEdit::sle_passwd);
    account.FromName = settings.at(TSendEdit::sle_name);
    account.FromAddress = settings.at(TSendEdit::sle_from);
    account.Limits.PerMinute = Count(settings.at(TSendEdit::sle_rate), 0);
    account.Name = account.User.empty() ? account.Server : account.User;
    return {account};
}

TSenderAccount ReadAccount(TRegistry& registry) {
    TSenderAccount account;
    for (const TAccountValue& value : kTextValues) {
        const std::string text = registry.ReadString(value.Name);
        if (value.Text) account.*value.Text = text;
        else account.Limits.*value.Limit = Count(text, 0);
    }
    account.Security = SecurityOf(registry.ReadString("Security"));
    account.Port = Count(registry.ReadString("Port"), DefaultPort(account.Security));
    account.Enabled = registry.ReadString("Enabled") != "0";
    if (registry.GetDataType(kPasswordValue) == TRegDataType::rdBinary)
        account.Password = UnprotectData(registry.ReadBinaryData(kPasswordValue)).value_or(std::string());
    return account;
}

} // namespace

std::string TSenderAccount::QuotaKey() const {
    return Lower(Server) + "\n" + (User.empty() ? FromAddress : User);
}

int32_t DefaultPort(TAccountSecurity security) {
    switch (security) {
    case TAccountSecurity::StartTls: return 587;
    case TAccountSecurity::Ssl: return 465;
    case TAccountSecurity::None: break;
    }
    return 25;
}

std::vector<TSenderAccount> ReadStoredAccounts() {
    std::string countText;
    {
        TRegistry registry;
        if (registry.OpenKey(AccountsKey, false)) countText = registry.ReadString(kCountValue);
    }
    if (countText.empty()) return AccountsOfSingleServer();
    std::vector<TSenderAccount> accounts;
    const int count = Count(countText, 0);
    for (int i = 0; i < count; ++i) {
        TRegistry registry;
        if (registry.OpenKey(AccountKey(static_cast<size_t>(i)), false)) accounts.push_back(ReadAccount(registry));
    }
    return accounts;
}

bool AccountsStored() {
    TRegistry registry;
    return registry.OpenKey(AccountsKey, false) && !registry.ReadString(kCountValue).empty();
}

std::string WriteStoredAccounts(const std::vector<TSenderAccount>& accounts) {
    // What is stored now: how many, and each mailbox's protected password, kept where a new one
    // cannot be protected.
    int oldCount = 0;
    std::map<std::string, std::string> oldPasswords;
    {
        TRegistry registry;
        if (registry.OpenKey(AccountsKey, false)) oldCount = Count(registry.ReadString(kCountValue), 0);
    }
    for (int i = 0; i < oldCount; ++i) {
        TRegistry registry;
        if (!registry.OpenKey(AccountKey(static_cast<size_t>(i)), false)) continue;
        if (registry.GetDataType(kPasswordValue) != TRegDataType::rdBinary) continue;
        TSenderAccount old = ReadAccount(registry);
        oldPasswords[old.QuotaKey()] = registry.ReadBinaryData(kPasswordValue);
    }

    std::string problem;
    TRegistry registry;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const TSenderAccount& account = accounts[i];
        if (!registry.OpenKey(AccountKey(i), true)) return CodePageText("设置无法保存：") + registry.ErrorText();
        for (const TAccountValue& value : kTextValues)
            registry.WriteString(value.Name, value.Text ? account.*value.Text
                                                        : std::to_string(account.Limits.*value.Limit));
        registry.WriteString("Port", std::to_string(account.Port));
        registry.WriteString("Security", std::to_string(static_cast<int>(account.Security)));
        registry.WriteString("Enabled", account.Enabled ? "1" : "0");
        std::string protectedPassword = account.Password.empty() ? std::string() : ProtectData(account.Password);
        if (!account.Password.empty() && protectedPassword.empty()) {
            protectedPassword = oldPasswords[account.QuotaKey()];
            problem = CodePageText("口令无法加密，没有可用的密钥：账户 ") + account.Name + CodePageText(" 的口令未保存");
        }
        registry.WriteBinaryData(kPasswordValue, protectedPassword);
        if (!registry.CloseKey()) return CodePageText("设置无法保存：") + registry.ErrorText();
    }
    // Accounts removed leave nothing behind, their protected passwords least of all.
    for (int i = static_cast<int>(accounts.size()); i < oldCount; ++i) {
        if (!registry.OpenKey(AccountKey(static_cast<size_t>(i)), false)) continue;
        for (const TAccountValue& value : kTextValues) registry.WriteString(value.Name, "");
        for (const char* name : {"Port", "Security", "Enabled"}) registry.WriteString(name, "");
        registry.WriteBinaryData(kPasswordValue, "");
        if (!registry.CloseKey()) return CodePageText("设置无法保存：") + registry.ErrorText();
    }
    if (!registry.OpenKey(AccountsKey, true)) return CodePageText("设置无法保存：") + registry.ErrorText();
    registry.WriteString(kCountValue, std::to_string(accounts.size()));
    if (!registry.CloseKey()) return CodePageText("设置无法保存：") + registry.ErrorText();
    return problem;
}
