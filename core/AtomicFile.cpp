#include "core/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DirName(const std::string& p) {
    const size_t k = p.rfind('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? "/" : p.substr(0, k);
}

std::string BaseName(const std::string& p) {
    const size_t k = p.rfind('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

// Follows symbolic links to the file they finally name, which need not exist yet. Empty when the
// links go round in a loop.
std::string ResolveLinks(std::string p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
        target.resize(static_cast<size_t>(n));
        p = target[0] == '/' ? target : DirName(p) + "/" + target;
    }
    return {};
}

// A new, hidden file beside the target. Created with 0666 so that, for a target that does not
// exist yet, the umask gives it the mode a file written directly would have. -1 with errno set
// on failure.
int CreateTempBeside(const std::string& target, std::string& temp) {
    static unsigned counter = 0;
    const std::string stem = DirName(target) + "/." + BaseName(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%x%04x.tmp",
                      static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(tick), ++counter & 0xFFFF);
        temp = stem + suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The replacement takes over the old file's owner where we may set it, then its mode (changing
// the owner clears set-id bits, so the mode comes second).
bool KeepAttributes(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

void SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Puts the contents into the file; false when they stopped, with writeError set when a write
// failed.
bool WriteContents(int fd, const TFileContents& contents, bool mayStop, int& writeError) {
    writeError = 0;
    return contents(
        [&](std::string_view part) {
            if (WriteAll(fd, part)) return true;
            writeError = errno ? errno : EIO;
            return false;
        },
        mayStop);
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

// The old contents stay as they were: the message says so, and why.
[[noreturn]] void RaiseUnchanged(const std::string& path, int error) {
    throw EFCreateError("Cannot create file " + path + "\n" + std::strerror(error) +
                        "\n文件保持原样，未作任何改动。");
}

// Writing the file itself, used only where the folder refuses the temporary file or the rename.
// The space the new contents need is reserved before the first old byte is overwritten, so a
// full disk stops the save while the file is still whole.
bool WriteInPlace(const std::string& target, const TFileContents& contents, const std::string& path) {
    size_t newBytes = 0;
    if (!contents([&](std::string_view part) { newBytes += part.size(); return true; }, true)) return false;
    const bool existed = ::access(target.c_str(), F_OK) == 0;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) RaiseUnchanged(path, errno);
    struct stat st {};
    const bool fstatOk = ::fstat(fd, &st) == 0;
    // A device or a pipe takes the bytes as they come: it has no room to reserve and no length.
    const bool regular = !fstatOk || S_ISREG(st.st_mode);
    const off_t oldSize = fstatOk && regular ? st.st_size : 0;
    const off_t newSize = static_cast<off_t>(newBytes);
    if (const off_t reserve = std::max(oldSize, newSize); regular && reserve > 0) {
        if (const int error = ::posix_fallocate(fd, 0, reserve); error != 0) {
            ::close(fd);
            if (!existed) ::unlink(target.c_str());
            RaiseUnchanged(path, error);
        }
    }
    // Past the reservation the old contents are being overwritten: no stopping half way.
    int writeError = 0;
    bool ok = false;
    try {
        ok = WriteContents(fd, contents, false, writeError);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ok = ok && (!regular || ::ftruncate(fd, newSize) == 0) &&
              (::fsync(fd) == 0 || (!regular && errno == EINVAL));
    ok = ::close(fd) == 0 && ok;
    if (!ok) RaiseCreateError(path);
    return true;
}

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    WriteFileInParts(path, [bytes](const std::function<bool(std::string_view)>& put, bool) { return put(bytes); });
}

bool WriteFileInParts(const std::string& path, const TFileContents& contents) {
    const std::string target = ResolveLinks(path);
    if (target.empty()) RaiseUnchanged(path, ELOOP);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) RaiseUnchanged(path, EISDIR);
    // A device or a pipe is written to, never replaced by a plain file.
    if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(target, contents, path);

    std::string temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0) {
        if (IsPermissionError(errno)) return WriteInPlace(target, contents, path);
        RaiseUnchanged(path, errno);
    }
    int error = 0;
    bool stopped = false;
    bool ok = !exists || KeepAttributes(fd, old);
    if (!ok) error = errno;
    if (ok) {
        int writeError = 0;
        try {
            ok = WriteContents(fd, contents, true, writeError);
        } catch (...) {
            // What the contents raised (no memory for a part, say) leaves no temporary file.
            ::close(fd);
            ::unlink(temp.c_str());
            throw;
        }
        error = writeError;
        stopped = !ok && !writeError;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // Stopped by the user: nothing to report, the old file was never touched.
        if (stopped) return false;
        RaiseUnchanged(path, error ? error : EIO);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        // A sticky folder lets us create our own file but not replace another user's.
        if (IsPermissionError(error)) return WriteInPlace(target, contents, path);
        RaiseUnchanged(path, error);
    }
    SyncFolder(DirName(target));
    return true;
}
