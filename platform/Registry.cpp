/*
 * Keeps the whole settings file as a map of keys in memory and writes it back as one text. OpenKey
 * reads the file and selects a key, the Write methods change only the map and set FDirty, and
 * CloseKey saves if anything changed. SwitchKey moves to another key without reading again, so
 * that changes to several keys share one save. Load and Save must agree on the line format: a key
 * in brackets, then its values as a quoted name, an equals sign and quoted text or hex digits.
 */
#include "platform/Registry.h"

#include "platform/Convert.h"
#include "platform/XdgFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Load does not compare this line; it passes over it, as it starts with neither a bracket nor a
// quote.
constexpr char kHeader[] = "Orvane settings 1";

// Names and strings are quoted; a quote, a backslash and every control byte are escaped, so any
// byte string survives the trip through the file.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        // As a signed char, a byte from 0x80 up would be negative and be taken for a control byte
        // below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHexByte(out, c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Reads a quoted text starting at pos; returns false on a malformed one.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size()) return false;
        const char e = line[pos++];
        if (e == 'x') {
            // Both digits must lie within the line before they are looked at.
            if (pos + 2 > line.size()) return false;
            const int hi = HexDigitValue(line[pos]), lo = HexDigitValue(line[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
        } else {
            // Any other escaped character stands for itself, which covers the quote and the
            // backslash.
            out += e;
        }
    }
    return false;
}

std::string ToHex(const std::string& bytes) {
    std::string out;
    for (char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c));
    return out;
}

// Undoes ToHex: "0a" gives 0 * 16 + 10 = 10. An odd length or a foreign character fails, and out
// may then hold the bytes read so far.
bool FromHex(const std::string& text, std::string& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

} // namespace

TRegistry::TRegistry() : FFilePath(DefaultFilePath()) {}

TRegistry::TRegistry(std::string filePath) : FFilePath(std::move(filePath)) {}

std::string TRegistry::DefaultFilePath() {
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/orvane/settings.reg";
}

// Replaces everything in memory, unsaved changes included. A file that does not exist counts as an
// empty store, so a first run succeeds.
bool TRegistry::Load() {
    FKeys.clear();
    QFile file(QFile::decodeName(FFilePath.c_str()));
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        FError = file.errorString().toLocal8Bit().toStdString();
        return false;
    }
    const QByteArray all = file.readAll();
    const std::string text(all.constData(), static_cast<size_t>(all.size()));
    std::string key;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this goes past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A value line begins with a quote, so it cannot be mistaken for a key line even if its
        // text ends in a bracket.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            // The lookup alone creates the entry, so a key without values is kept too.
            FKeys[key];
            continue;
        }
        // "name"="text" or "name"=hex:0102...; anything else is passed over.
        size_t pos = 0;
        std::string name, data;
        if (!Unquote(line, pos, name) || pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        Value value;
        // Strings are always saved in quotes, so a string that itself starts with "hex:" is not
        // confused with binary data.
        if (line.compare(pos, 4, "hex:") == 0) {
            if (!FromHex(line.substr(pos + 4), data)) continue;
            value.Type = TRegDataType::rdBinary;
        } else if (!Unquote(line, pos, data)) {
            continue;
        }
        value.Data = std::move(data);
        FKeys[key][name] = std::move(value);
    }
    return true;
}

// Const because only the file and the mutable FError change; the map is written out as it stands.
bool TRegistry::Save() const {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [key, values] : FKeys) {
        text += "[" + key + "]\n";
        for (const auto& [name, value] : values) {
            text += Quote(name) + "=";
            text += value.Type == TRegDataType::rdBinary ? "hex:" + ToHex(value.Data) : Quote(value.Data);
            text += "\n";
        }
    }
    const QString path = QFile::decodeName(FFilePath.c_str());
    // mkpath reports only success or failure, so the reason is taken from errno. It is cleared
    // first to keep an older error from being shown, and ENOTDIR stands in when none was set.
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        FError = std::strerror(errno ? errno : ENOTDIR);
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, so that a write cut short (a full disk) is seen here: a failure met only when
    // the commit flushes a buffer goes unnoticed, and a cut store would replace the whole one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        FError = file.errorString().toLocal8Bit().toStdString();
        return false;
    }
    // The password's protected form lives here: only its owner may read the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A write cut short is tried again for the rest, which then says why it cannot go on.
    for (size_t done = 0; done < text.size();) {
        const qint64 written = file.write(text.data() + done, static_cast<qint64>(text.size() - done));
        if (written <= 0) {
            FError = file.errorString().toLocal8Bit().toStdString();
            // Drops the temporary file, so the previous store stays in place.
            file.cancelWriting();
            return false;
        }
        done += static_cast<size_t>(written);
    }
    if (file.commit()) return true;
    FError = file.errorString().toLocal8Bit().toStdString();
    return false;
}

// Save makes missing folders, so the question is put to the nearest one that exists: without
// ~/.config/orvane/ it is ~/.config/. A path with no slash leaves dir empty, which means the
// current folder.
bool TRegistry::CanSave() {
    // The store is replaced by a new file renamed over it: its folder must take one.
    std::string dir = FFilePath.substr(0, FFilePath.rfind('/') + 1);
    while (dir.size() > 1 && ::access(dir.c_str(), F_OK) != 0) dir = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1);
    // Asked as the file system sees this process (its effective and file-system ids).
    if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    FError = std::strerror(errno);
    return false;
}

// Starts from the file again, so writes not yet saved by CloseKey are dropped. After a failure no
// key is open.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    FCurrentKey.reset();
    FDirty = false;
    if (!Load()) return false;
    if (!FKeys.count(key)) {
        if (!canCreate) return false;
        FKeys[key];
        if (!Save()) return false;
    }
    FCurrentKey = key;
    return true;
}

bool TRegistry::SwitchKey(const std::string& key) {
    // Only the first key of a change reads the store; reading again with a key open would wipe the
    // pending writes.
    if (!FCurrentKey) {
        FDirty = false;
        if (!Load()) return false;
    }
    if (!FKeys.count(key)) {
        FKeys[key];
        // Makes CloseKey save the new key even if no value is written to it.
        FDirty = true;
    }
    FCurrentKey = key;
    return true;
}

// The save is tried once. The key is closed and the mark cleared whatever the result, so a second
// call returns true without saving.
bool TRegistry::CloseKey() {
    const bool ok = !FDirty || Save();
    FCurrentKey.reset();
    FDirty = false;
    return ok;
}

// The pointer leads into FKeys and holds only until the next Load clears the map. Null stands for
// no open key as well as for a missing value.
const TRegistry::Value* TRegistry::Find(const std::string& name) const {
    if (!FCurrentKey) return nullptr;
    const auto key = FKeys.find(*FCurrentKey);
    if (key == FKeys.end()) return nullptr;
    const auto value = key->second.find(name);
    return value == key->second.end() ? nullptr : &value->second;
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    const Value* value = Find(name);
    return value ? value->Type : TRegDataType::rdUnknown;
}

std::string TRegistry::Read(const std::string& name, TRegDataType type) const {
    const Value* value = Find(name);
    if (!value) return {};
    if (value->Type != type) throw ERegistryException("Invalid data type for '" + name + "'");
    return value->Data;
}

std::string TRegistry::ReadString(const std::string& name) const { return Read(name, TRegDataType::rdString); }

std::string TRegistry::ReadBinaryData(const std::string& name) const { return Read(name, TRegDataType::rdBinary); }

// Does nothing when no key is open. An existing value is replaced together with its kind, so a
// string may become binary.
void TRegistry::Write(const std::string& name, TRegDataType type, const std::string& data) {
    if (!FCurrentKey) return;
    FKeys[*FCurrentKey][name] = Value{type, data};
    FDirty = true;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    Write(name, TRegDataType::rdString, value);
}

void TRegistry::WriteBinaryData(const std::string& name, const std::string& bytes) {
    Write(name, TRegDataType::rdBinary, bytes);
}
