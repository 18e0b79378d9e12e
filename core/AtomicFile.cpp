#include "core/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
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

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

// The old way: truncate and write the file itself. Used only where the folder refuses the
// temporary file or the rename.
void WriteInPlace(const std::string& target, std::string_view bytes, const std::string& path) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseCreateError(path);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) RaiseCreateError(path);
}

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveLinks(path);
    if (target.empty()) RaiseCreateError(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) RaiseCreateError(path);
    // A device or a pipe is written to, never replaced by a plain file.
    if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(target, bytes, path);

    std::string temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0) {
        if (IsPermissionError(errno)) return WriteInPlace(target, bytes, path);
        RaiseCreateError(path);
    }
    bool ok = (!exists || KeepAttributes(fd, old)) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        RaiseCreateError(path);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        // A sticky folder lets us create our own file but not replace another user's.
        if (IsPermissionError(error)) return WriteInPlace(target, bytes, path);
        RaiseCreateError(path);
    }
    SyncFolder(DirName(target));
}
