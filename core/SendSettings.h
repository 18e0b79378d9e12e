#pragma once
// The send settings kept between runs in the settings store, under one key, by value name. The
// window and the headless sender read the same values, the password unprotected for this user.

#include "core/SendWindow.h"

#include <map>
#include <string>
#include <vector>

class TRegistry;

// One stored setting: its value name, the edit it fills, the text that replaces an empty or
// missing value, and whether it is kept protected for this user rather than as text.
struct TStoredSetting {
    const char* Name;
    TSendEdit Edit;
    const char* Default;
    bool Protected = false;
};

extern const std::string SendSettingsKey;
extern const std::string PasswordValueName;
// Every value kept between runs, in the order ReadStoredSettings reads them. The settings tab
// binds a control to each and shows them in an order of its own.
extern const TStoredSetting StoredSettings[15];

// The stored setting that fills the edit; nullptr for an edit that is not kept between runs.
const TStoredSetting* FindStoredSetting(TSendEdit edit);

// Reads every stored setting (its default where the value is empty or missing). A store that
// cannot be opened gives every default; a value of another kind raises ERegistryException
// "Invalid data type for '%s'". A password that cannot be unprotected reads as empty.
std::map<TSendEdit, std::string> ReadStoredSettings();

// A password as the store keeps it: protected for this user, or as text where an older version
// wrote it so. Where the protected value cannot be unprotected (damaged, or protected under a
// key that is gone) Plain is empty and Unread holds the stored bytes, which are written back as
// they are until the user gives a new password: an edit of anything else never loses them.
struct TStoredPassword {
    std::string Plain;
    std::string Unread;
};
// Raises ERegistryException for a value of another kind, as TRegistry's reads do.
TStoredPassword ReadStoredPassword(const TRegistry& registry, const std::string& name);
// Stores plain protected; false, the stored value left as it was, where no key can be had.
bool WriteStoredPassword(TRegistry& registry, const std::string& name, const std::string& plain);
// What the user is told of a stored password that cannot be read (UTF-8).
extern const char UnreadablePasswordNote[];
