#pragma once
// A sender account: one mailbox at a provider, with the server it submits through and the limits
// the provider sets on it. A list goes out through several of them, each within its own limits.
// The accounts are kept in the settings store with the password protected for this user, as the
// single server's password is; the single server of older versions becomes the first account.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// How the connection is protected, as the settings' security index: none, STARTTLS, or TLS from
// the first byte.
enum class TAccountSecurity { None = 0, StartTls = 1, Ssl = 2 };

// What the provider lets one account send; 0 is no limit.
struct TAccountLimits {
    int PerMinute = 0;
    int PerHour = 0;
    int PerDay = 0;
    // Messages on one connection before the next one opens a new connection.
    int PerConnection = 0;
    bool operator==(const TAccountLimits&) const = default;
};

struct TSenderAccount {
    std::string Name; // 名称: how the user, the log and the journal call it
    std::string Server;
    int32_t Port = 25;
    TAccountSecurity Security = TAccountSecurity::None;
    std::string User;
    // In memory only; the store keeps it protected, and nothing writes it out in the clear.
    std::string Password;
    std::string FromName;    // the sender's name in the From header
    std::string FromAddress; // the From header's address and the envelope sender
    TAccountLimits Limits;
    // The provider's time zone, where its day turns ("Asia/Shanghai"); empty: the local one.
    std::string TimeZone;
    // The SHA-256 fingerprint of the one certificate this account's server is trusted by, as the
    // user gave it ("AB:CD:…", also with its "SHA256 Fingerprint=" label); empty: the system's
    // authorities and the server's name decide. Not a secret: stored as it is.
    std::string CertPin;
    bool Enabled = true;
    // Stored values that could not be read, by value name, as the store holds them: a value of
    // another kind, or a password that cannot be unprotected (its protected bytes). The field
    // shows its default meanwhile; the store keeps the value as it was until the user edits the
    // field (see DropUnreadEdited), so an edit of anything else loses none of them.
    std::map<std::string, std::string> Unread;

    bool operator==(const TSenderAccount&) const = default;

    // Names the mailbox at its provider, whatever the account is called: the server (in lower
    // case) and the user, or the sender address where there is no login. Counts of messages sent
    // belong to this, so renaming an account does not reset its day.
    std::string QuotaKey() const;
};

// The port a security mode uses unless another is given: 25, 587 or 465.
int32_t DefaultPort(TAccountSecurity security);

// Whether text names a SHA-256 certificate fingerprint the connection can check: 64 hex digits,
// in pairs or not, separated by colons or blanks, after an optional label ending in "=". Anything
// else would refuse every certificate, so it is refused where it is typed.
bool IsCertPin(const std::string& text);

// Where the accounts live in the settings store: one key per account below this one.
extern const std::string AccountsKey;

// The accounts in the settings store, in their order. Where none were ever stored, the single
// server of the send settings is the one account (none when no server was set); its values stay
// where they are, for an older version of the program. A value that cannot be read (of another
// kind, or a password that cannot be unprotected) reads as its default and is kept in Unread;
// unread, when given, gets a line for the user on each such value. A store that cannot be
// opened reads as one without accounts.
std::vector<TSenderAccount> ReadStoredAccounts(std::vector<std::string>* unread = nullptr);

// Whether accounts were ever stored (the accounts table saved), as opposed to the single server
// of the send settings alone.
bool AccountsStored();

// Forgets the unread values of the fields the user changed: edited is the account as the user
// left it, shown the one the edit started from. A password counts as given once it is not empty.
void DropUnreadEdited(TSenderAccount& edited, const TSenderAccount& shown);

// Replaces the stored accounts, all in one save of the store: it fails whole, never leaving a
// mix of the old and the new list. Values in Unread are written back as they were. Passwords
// are stored protected, never in the clear: where no key is to be had, an account's stored
// password stays as it was and the message for the user says so. Returns that message, or one
// saying why the store could not be saved (nothing then changed); empty when all went well.
std::string WriteStoredAccounts(const std::vector<TSenderAccount>& accounts);
