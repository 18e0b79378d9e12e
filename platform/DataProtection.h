#pragma once
// Protects secrets (the mail password) for the current user: authenticated encryption under a
// random key that only this user can read ($XDG_DATA_HOME/orvane/protect.key, else
// ~/.local/share/orvane/protect.key, mode 0600, made on first use).

#include <optional>
#include <string>

// The protected form of plain; empty when no key can be had.
std::string ProtectData(const std::string& plain);
// The plain bytes again; nothing when the value was damaged or protected under another key.
std::optional<std::string> UnprotectData(const std::string& protectedData);

// Looks at the user's key file before it is used: one that others may read is made owner-only,
// and one of the wrong size is reported (it is left as it is: it may be another program's).
// What the user should be told, or empty.
std::string CheckUserKey();
