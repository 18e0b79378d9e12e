/*
 * Encrypts byte strings with libsodium's secretbox under a key kept in a file of the user's data
 * folder. A protected value is the four-byte mark, a random nonce and the authenticated box, one
 * after another, and UnprotectData cuts it at the same offsets. Both directions read the key file
 * afresh on each call, but only ProtectData lets a missing one be made. CheckUserKey looks at the
 * same path by its metadata alone and answers with text for the user.
 */
#include "platform/DataProtection.h"

#include "platform/XdgFolders.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr char kMagic[] = "OVP1";
// Leaves out the terminating zero that the array also holds.
constexpr size_t kMagicSize = 4;

QString KeyPath() {
    return QFile::decodeName(XdgFolder("XDG_DATA_HOME", ".local/share").c_str()) + "/orvane/protect.key";
}

// The user's key, made on first use. Nothing when it cannot be read or made.
std::optional<std::string> UserKey(bool create) {
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return std::nullopt;
    const QString path = KeyPath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == crypto_secretbox_KEYBYTES) return std::string(key.constData(), static_cast<size_t>(key.size()));
        // A key of the wrong size is refused rather than replaced, since a new key could not open
        // values protected earlier.
        return std::nullopt;
    }
    // A file that exists but would not open is left alone for the same reason. When unprotecting,
    // a fresh key would be of no use.
    if (!create || file.exists()) return std::nullopt;
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return std::nullopt;
    QFile::setPermissions(QFileInfo(path).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The key goes to a temporary file that commit renames into place, so a failed write leaves no
    // partial key. The permissions are narrowed before any key byte is written.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return std::nullopt;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key.data(), static_cast<qint64>(key.size()));
    if (!out.commit()) return std::nullopt;
    return key;
}

} // namespace

std::string ProtectData(const std::string& plain) {
    const auto key = UserKey(true);
    if (!key) return {};
    std::string out(kMagic, kMagicSize);
    // Each call needs a new nonce, because reusing one under the same key would break the
    // encryption. It is no secret and travels with the value.
    std::string nonce(crypto_secretbox_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    out += nonce;
    std::string box(plain.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          reinterpret_cast<const unsigned char*>(nonce.data()),
                          reinterpret_cast<const unsigned char*>(key->data()));
    return out + box;
}

std::optional<std::string> UnprotectData(const std::string& protectedData) {
    const size_t head = kMagicSize + crypto_secretbox_NONCEBYTES;
    // With a 24-byte nonce and a 16-byte tag the least length is 4 + 24 + 16 = 44, which is what
    // an empty text gives. The check also keeps the subtraction for the plain size from wrapping.
    if (protectedData.size() < head + crypto_secretbox_MACBYTES) return std::nullopt;
    if (protectedData.compare(0, kMagicSize, kMagic) != 0) return std::nullopt;
    const auto key = UserKey(false);
    if (!key) return std::nullopt;
    const std::string box = protectedData.substr(head);
    std::string plain(box.size() - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified here, so a changed byte or another key ends in nothing instead of
    // garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(box.data()), box.size(),
                                   reinterpret_cast<const unsigned char*>(protectedData.data() + kMagicSize),
                                   reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return std::nullopt;
    return plain;
}

std::string CheckUserKey() {
    const QString path = KeyPath();
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // A key not made yet is no problem to report: ProtectData makes it when first needed.
    if (::stat(name.constData(), &st) != 0) return {};
    const std::string shown = name.toStdString();
    if (st.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES))
        return "密钥文件 " + shown + " 的大小不对（" + std::to_string(st.st_size) + " 字节，应为 " +
               std::to_string(crypto_secretbox_KEYBYTES) + " 字节），无法用它读取或保存口令。";
    // Tests the group and other bits. Mode 0644 leaves 044 here, and the chmod below then sets
    // 0644 & 0700 = 0600.
    if ((st.st_mode & 077) == 0) return {};
    if (::chmod(name.constData(), st.st_mode & 0700) != 0)
        return "密钥文件 " + shown + " 可被他人读取，且无法改为仅本人可读：" + std::strerror(errno);
    return "密钥文件 " + shown + " 原先可被他人读取，已改为仅本人可读。";
}
