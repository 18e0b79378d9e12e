#include "core/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Only the files named: no temporary file may be left behind.
    QStringList Files() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QTemporaryDir dir;
};

// Runs f in a child process as the unprivileged user "nobody" (root ignores folder permissions,
// so a refusing folder can only be shown without it); waits at most ten seconds.
bool RunAsNobody(const std::function<bool()>& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                ok = f();
            } catch (...) {
            }
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waited < 1000; ++waited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

} // namespace

TEST_F(AtomicFile, ReplacesTheContentAndKeepsThePermissions) {
    const std::string path = Path("data.txt");
    Write(path, "old content that is longer");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteFileAtomically(path, "new\r\n");
    EXPECT_EQ(ReadWholeFile(path), "new\r\n");
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

TEST_F(AtomicFile, NewFileGetsTheModeOfAnyNewFile) {
    const mode_t mask = ::umask(022);
    WriteFileAtomically(Path("fresh.txt"), "x");
    ::umask(mask);
    EXPECT_EQ(ReadWholeFile(Path("fresh.txt")), "x");
    EXPECT_EQ(Mode(Path("fresh.txt")), 0644u);
    WriteFileAtomically(Path("empty.txt"), "");
    EXPECT_EQ(ReadWholeFile(Path("empty.txt")), "");
}

TEST_F(AtomicFile, WritesThroughASymbolicLink) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    Write(Path("real/target.txt"), "old");
    ASSERT_EQ(::symlink("real/target.txt", Path("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("link.txt", Path("link2.txt").c_str()), 0);
    WriteFileAtomically(Path("link2.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(Path("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(Path("link2.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(Path("real/target.txt")), "new");
    // A link to a file not there yet creates that file.
    ASSERT_EQ(::symlink("real/later.txt", Path("dangling.txt").c_str()), 0);
    WriteFileAtomically(Path("dangling.txt"), "made");
    EXPECT_EQ(ReadWholeFile(Path("real/later.txt")), "made");
}

TEST_F(AtomicFile, FailedWriteLeavesTheOldFileIntact) {
    const std::string path = Path("data.txt");
    const std::string old(1000, 'o');
    Write(path, old);
    // The file size limit makes every write past 4096 bytes fail, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = FailureOf<EFCreateError>([&] { WriteFileAtomically(path, std::string(100000, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Cannot create file " + path);
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

TEST_F(AtomicFile, UnwritablePlacesNameThePathAsGiven) {
    const std::string missing = Path("no/such/dir/x.txt");
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(missing, "x"); }), "Cannot create file " + missing);
    const std::string folder = dir.path().toStdString();
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(folder, "x"); }), "Cannot create file " + folder);
    ASSERT_EQ(::symlink("loop.txt", Path("loop.txt").c_str()), 0);
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(Path("loop.txt"), "x"); }),
              "Cannot create file " + Path("loop.txt"));
}

TEST_F(AtomicFile, FolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
    const std::string path = Path("data.txt");
    Write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto write = [&] {
        WriteFileAtomically(path, "new");
        return true;
    };
    const bool ok = ::geteuid() == 0 ? RunAsNobody(write) : write();
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadWholeFile(path), "new");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file, written in place
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

TEST_F(AtomicFile, FolderAndFileBothRefusingIsAnError) {
    const std::string path = Path("data.txt");
    Write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    auto write = [&] { return FailureOf<EFCreateError>([&] { WriteFileAtomically(path, "new"); }) == "Cannot create file " + path; };
    const bool ok = ::geteuid() == 0 ? RunAsNobody(write) : write();
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadWholeFile(path), "old");
}

TEST_F(AtomicFile, StickyFolderThatRefusesTheRenameIsWrittenInPlace) {
    // In a shared sticky folder we may add our own file but not rename it over another user's.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    const std::string path = Path("shared.txt");
    Write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 01777), 0);
    const bool ok = RunAsNobody([&] {
        WriteFileAtomically(path, "new");
        return true;
    });
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(Files(), QStringList{"shared.txt"});
}
