#include "core/SenderAccount.h"

#include "core/TableText.h"
#include "core/SendSettings.h"
#include "platform/Registry.h"
#include "platform/StringList.h"

#include <algorithm>
#include <map>

const std::string AccountsKey = SendSettingsKey + "\\Accounts";

namespace {

const std::string kCountValue = "Count";
const std::string kPasswordValue = "Password";

std::string AccountKey(size_t index) { return AccountsKey + "\\" + std::to_string(index + 1); }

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
    {"CertPin", &TSenderAccount::CertPin},
    {"PerMinute", nullptr, &TAccountLimits::PerMinute}, {"PerHour", nullptr, &TAccountLimits::PerHour},
    {"PerDay", nullptr, &TAccountLimits::PerDay},       {"PerConnection", nullptr, &TAccountLimits::PerConnection},
};

// What is read of one account: its unread values go into the account, a line on each into
// notes.
struct TAccountReader {
    const TRegistry& Registry;
    TSenderAccount& Account;
    std::vector<std::string> Notes;

    // The text of a value; one of another kind reads as empty, which is its default.
    std::string Text(const std::string& name, const std::string& accountName) {
        try {
            return Registry.ReadString(name);
        } catch (const ERegistryException& e) {
            Account.Unread[accountName] = Registry.ReadBinaryData(name);
            Notes.push_back(e.what());
            return {};
        }
    }
    std::string Text(const std::string& name) { return Text(name, name); }

    void Password(const std::string& name) {
        TStoredPassword password = ReadStoredPassword(Registry, name);
        Account.Password = std::move(password.Plain);
        if (password.Unread.empty()) return;
        Account.Unread[kPasswordValue] = std::move(password.Unread);
        Notes.push_back(UnreadablePasswordNote);
    }

    // Hands the lines to unread, each naming the account.
    void Tell(std::vector<std::string>* unread, const std::string& label) {
        if (!unread) return;
        for (const std::string& note : Notes)
            unread->push_back(CodePageText("发件账户 ") + label + CodePageText("：") + CodePageText(note));
    }
};

// The single server of the send settings as the first account. Its values keep the names the
// settings give them; what cannot be read is kept under the account's names.
std::vector<TSenderAccount> AccountsOfSingleServer(std::vector<std::string>* unread) {
    TRegistry registry;
    if (!registry.OpenKey(SendSettingsKey, false)) return {};
    const auto name = [](TSendEdit edit) { return std::string(FindStoredSetting(edit)->Name); };
    TSenderAccount account;
    TAccountReader reader{registry, account, {}};
    account.Server = reader.Text(name(TSendEdit::sle_server), "Server");
    if (account.Server.find_first_not_of(" \t") == std::string::npos) return {};
    account.Security = SecurityOf(reader.Text(name(TSendEdit::cmb_security), "Security"));
    account.Port = Count(reader.Text(name(TSendEdit::sle_port), "Port"), DefaultPort(account.Security));
    account.User = reader.Text(name(TSendEdit::sle_user), "User");
    reader.Password(name(TSendEdit::sle_passwd));
    account.FromName = reader.Text(name(TSendEdit::sle_name), "SenderName");
    account.FromAddress = reader.Text(name(TSendEdit::sle_from), "From");
    account.Limits.PerMinute = Count(reader.Text(name(TSendEdit::sle_rate), "PerMinute"), 0);
    account.CertPin = reader.Text(name(TSendEdit::sle_certpin), "CertPin");
    account.Name = account.User.empty() ? account.Server : account.User;
    reader.Tell(unread, account.Name);
    return {account};
}

TSenderAccount ReadAccount(const TRegistry& registry, size_t index, std::vector<std::string>* unread) {
    TSenderAccount account;
    TAccountReader reader{registry, account, {}};
    for (const TAccountValue& value : kTextValues) {
        const std::string text = reader.Text(value.Name);
        if (value.Text) account.*value.Text = text;
        else account.Limits.*value.Limit = Count(text, 0);
    }
    account.Security = SecurityOf(reader.Text("Security"));
    account.Port = Count(reader.Text("Port"), DefaultPort(account.Security));
    account.Enabled = reader.Text("Enabled") != "0";
    reader.Password(kPasswordValue);
    reader.Tell(unread, account.Name.empty() ? std::to_string(index + 1) : account.Name);
    return account;
}

} // namespace

std::string TSenderAccount::QuotaKey() const {
    return LowerCaseAscii(Server) + "\n" + (User.empty() ? FromAddress : User);
}

int32_t DefaultPort(TAccountSecurity security) {
    switch (security) {
    case TAccountSecurity::StartTls: return 587;
    case TAccountSecurity::Ssl: return 465;
    case TAccountSecurity::None: break;
    }
    return 25;
}

bool IsCertPin(const std::string& text) {
    // The check itself reads the fingerprint from after the last "=", as a copied label has one.
    const size_t label = text.rfind('=');
    int digits = 0;
    for (char c : label == std::string::npos ? text : text.substr(label + 1)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ++digits;
        else if (c != ':' && c != ' ' && c != '\t') return false;
    }
    return digits == 64;
}

std::vector<TSenderAccount> ReadStoredAccounts(std::vector<std::string>* unread) {
    std::string countText;
    {
        TRegistry registry;
        // A count of another kind leaves nothing to go by: that raises, as no account can be read.
        if (registry.OpenKey(AccountsKey, false)) countText = registry.ReadString(kCountValue);
    }
    if (countText.empty()) return AccountsOfSingleServer(unread);
    std::vector<TSenderAccount> accounts;
    const int count = Count(countText, 0);
    for (int i = 0; i < count; ++i) {
        TRegistry registry;
        if (registry.OpenKey(AccountKey(static_cast<size_t>(i)), false))
            accounts.push_back(ReadAccount(registry, static_cast<size_t>(i), unread));
    }
    return accounts;
}

void DropUnreadEdited(TSenderAccount& edited, const TSenderAccount& shown) {
    const auto drop = [&](const char* name, bool changed) {
        if (changed) edited.Unread.erase(name);
    };
    for (const TAccountValue& value : kTextValues)
        drop(value.Name, value.Text ? edited.*value.Text != shown.*value.Text
                                    : edited.Limits.*value.Limit != shown.Limits.*value.Limit);
    drop("Port", edited.Port != shown.Port);
    drop("Security", edited.Security != shown.Security);
    drop("Enabled", edited.Enabled != shown.Enabled);
    drop(kPasswordValue.c_str(), !edited.Password.empty());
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
        TSenderAccount old = ReadAccount(registry, static_cast<size_t>(i), nullptr);
        oldPasswords[old.QuotaKey()] = registry.ReadBinaryData(kPasswordValue);
    }

    // Every key is changed in memory and the store saved once at the end: a failure leaves it
    // as it was.
    std::string problem;
    TRegistry registry;
    const auto cannotSave = [&registry] { return CodePageText("设置无法保存：") + registry.ErrorText(); };
    for (size_t i = 0; i < accounts.size(); ++i) {
        const TSenderAccount& account = accounts[i];
        if (!registry.SwitchKey(AccountKey(i))) return cannotSave();
        const auto write = [&](const std::string& name, const std::string& text) {
            if (auto kept = account.Unread.find(name); kept != account.Unread.end())
                registry.WriteBinaryData(name, kept->second);
            else
                registry.WriteString(name, text);
        };
        for (const TAccountValue& value : kTextValues)
            write(value.Name, value.Text ? account.*value.Text : std::to_string(account.Limits.*value.Limit));
        write("Port", std::to_string(account.Port));
        write("Security", std::to_string(static_cast<int>(account.Security)));
        write("Enabled", account.Enabled ? "1" : "0");
        const auto unread = account.Unread.find(kPasswordValue);
        if (account.Password.empty()) {
            // A password that could not be read stays as stored until the user gives one.
            registry.WriteBinaryData(kPasswordValue, unread != account.Unread.end() ? unread->second : std::string());
        } else if (!WriteStoredPassword(registry, kPasswordValue, account.Password)) {
            registry.WriteBinaryData(kPasswordValue, oldPasswords[account.QuotaKey()]);
            problem = CodePageText("口令无法加密，没有可用的密钥：账户 ") + account.Name + CodePageText(" 的口令未保存");
        }
    }
    // Accounts removed leave nothing behind, their protected passwords least of all.
    for (int i = static_cast<int>(accounts.size()); i < oldCount; ++i) {
        if (!registry.SwitchKey(AccountKey(static_cast<size_t>(i)))) return cannotSave();
        for (const TAccountValue& value : kTextValues) registry.WriteString(value.Name, "");
        for (const char* name : {"Port", "Security", "Enabled"}) registry.WriteString(name, "");
        registry.WriteBinaryData(kPasswordValue, "");
    }
    if (!registry.SwitchKey(AccountsKey)) return cannotSave();
    registry.WriteString(kCountValue, std::to_string(accounts.size()));
    if (!registry.CloseKey()) return cannotSave();
    return problem;
}
