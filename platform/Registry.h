#pragma once
// The per-user settings store: keys holding named string and raw-bytes values, as the program's
// settings code expects of a registry. Kept in one file under the XDG config directory
// ($XDG_CONFIG_HOME/orvane/settings.reg, else ~/.config/orvane/settings.reg), readable by its
// owner only and replaced atomically on every change, so a crash never leaves half a file.

#include "platform/Exceptions.h"

#include <map>
#include <optional>
#include <string>

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdBinary };

class TRegistry {
public:
    TRegistry();
    // The store's file; tests and the program use the default location.
    explicit TRegistry(std::string filePath);

    // Opens a key such as "\Software\Kestrow\Orvane"; with canCreate a missing key is created
    // and saved at once. False when the store cannot be read, or the new key cannot be saved.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens key as one more part of the change under way: what was written to the keys opened
    // before is kept, and a missing key is made, both in memory only, so that the next CloseKey
    // saves all of it in one replacement of the store. A change of several keys is then made
    // whole or not at all. With no key open, the store is read first (false when it cannot be).
    bool SwitchKey(const std::string& key);
    // Saves what was written since the key was opened; false when that fails.
    bool CloseKey();

    TRegDataType GetDataType(const std::string& name) const;
    // A missing value reads as empty; a value of another kind raises
    // "Invalid data type for '%s'".
    std::string ReadString(const std::string& name) const;
    std::string ReadBinaryData(const std::string& name) const;
    void WriteString(const std::string& name, const std::string& value);
    void WriteBinaryData(const std::string& name, const std::string& bytes);

    static std::string DefaultFilePath();
    const std::string& FilePath() const { return FFilePath; }
    // Why the last open or save failed, in the system's words.
    const std::string& ErrorText() const { return FError; }
    // True when a save could replace the store now (its folder takes new files); otherwise
    // ErrorText says why.
    bool CanSave();

private:
    struct Value {
        TRegDataType Type = TRegDataType::rdString;
        std::string Data;
    };
    using Key = std::map<std::string, Value>;

    bool Load();
    bool Save() const;
    const Value* Find(const std::string& name) const;
    std::string Read(const std::string& name, TRegDataType type) const;
    void Write(const std::string& name, TRegDataType type, const std::string& data);

    std::string FFilePath;
    std::map<std::string, Key> FKeys;
    std::optional<std::string> FCurrentKey;
    bool FDirty = false;
    mutable std::string FError;
};
