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
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The message of a save that left the file as it was: the path, the reason, and that.
std::string Unchanged(const std::string& path, const std::string& reason) {
    return "Cannot create file " + path + "\n" + reason + "\n文件保持原样，未作任何改动。";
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

// A device or a named pipe is written to as it is: nothing to reserve, nothing to cut, nothing
// replaced by a plain file.
TEST_F(AtomicFile, ADeviceOrAPipeTakesTheBytesAsTheyAre) {
    WriteFileAtomically("/dev/null", "to nowhere\r\n");
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = ReadWholeFile(pipe); });
    WriteFileInParts(pipe, [](const std::function<bool(std::string_view)>& put, bool) {
        return put("first part,") && put(" second part\r\n");
    });
    reader.join();
    EXPECT_EQ(read, "first part, second part\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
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
    std::string message;
    ASSERT_TRUE(WithFileSizeLimit(4096, [&] {
        message = FailureOf<EFCreateError>([&] { WriteFileAtomically(path, std::string(100000, 'n')); });
    }));

    EXPECT_EQ(message, Unchanged(path, "File too large"));
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

// Contents that raise half way (no memory for the next part, say) leave the old file as it was
// and no temporary file beside it.
TEST_F(AtomicFile, ContentsThatRaiseLeaveTheOldFileAndNoTemporaryFile) {
    const std::string path = Path("data.txt");
    Write(path, "old");
    EXPECT_THROW(WriteFileInParts(path,
                                  [](const std::function<bool(std::string_view)>& put, bool) -> bool {
                                      put("new first part");
                                      throw std::bad_alloc();
                                  }),
                 std::bad_alloc);
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

TEST_F(AtomicFile, UnwritablePlacesNameThePathAsGiven) {
    const std::string missing = Path("no/such/dir/x.txt");
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(missing, "x"); }),
              Unchanged(missing, "No such file or directory"));
    const std::string folder = dir.path().toStdString();
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(folder, "x"); }), Unchanged(folder, "Is a directory"));
    ASSERT_EQ(::symlink("loop.txt", Path("loop.txt").c_str()), 0);
    EXPECT_EQ(FailureOf<EFCreateError>([&] { WriteFileAtomically(Path("loop.txt"), "x"); }),
              Unchanged(Path("loop.txt"), "Too many levels of symbolic links"));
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

// In place, contents made in parts are gone through twice: once to learn the size to reserve,
// which may stop and then leaves the file as it was, and once to write them, which may not.
TEST_F(AtomicFile, ContentsInPartsWrittenInPlaceAreMeasuredFirst) {
    const std::string path = Path("data.txt");
    Write(path, "old content, longer than the new");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    auto write = [&] {
        std::vector<bool> passes;
        const auto contents = [&](bool stop) {
            return [&passes, stop](const std::function<bool(std::string_view)>& put, bool mayStop) {
                passes.push_back(mayStop);
                if (stop && mayStop) return false;
                return put("ab") && put("") && put("cdef");
            };
        };
        const bool stopped = !WriteFileInParts(path, contents(true));
        const std::string afterStop = ReadWholeFile(path);
        const bool written = WriteFileInParts(path, contents(false));
        return stopped && afterStop == "old content, longer than the new" && written &&
               passes == std::vector<bool>{true, true, false};
    };
    const bool ok = ::geteuid() == 0 ? RunAsNobody(write) : write();
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadWholeFile(path), "abcdef");
    EXPECT_EQ(Files(), QStringList{"data.txt"});
}

TEST_F(AtomicFile, FolderAndFileBothRefusingIsAnError) {
    const std::string path = Path("data.txt");
    Write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    auto write = [&] {
        return FailureOf<EFCreateError>([&] { WriteFileAtomically(path, "new"); }) == Unchanged(path, "Permission denied");
    };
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

// A folder that takes no new file on a nearly full disk: the file is written in place, and a new
// text that does not fit stops the save before the first old byte is overwritten.
TEST_F(AtomicFile, InPlaceSaveOnAFullDiskLeavesTheFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user and a small file system of its own";
    const std::string mount = Path("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k,mode=0555") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    const std::string path = mount + "/records.txt";
    std::string old;
    for (int i = 0; old.size() < 100000; ++i) old += "id:" + std::to_string(i) + "\r\nname " + std::to_string(i) + "\r\n---\r\n";
    Write(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // What is left of the disk holds far less than the new text needs.
    Write(mount + "/filler", std::string(100000, 'f'));

    const std::string longer = old + std::string(120000, 'x');
    std::string message;
    const bool refused = RunAsNobody([&] {
        message = FailureOf<EFCreateError>([&] { WriteFileAtomically(path, longer); });
        return message == Unchanged(path, "No space left on device");
    });
    const std::string after = ReadWholeFile(path);
    const std::string shorter = old.substr(0, 5000);
    const bool written = RunAsNobody([&] {
        WriteFileAtomically(path, shorter);
        return true;
    });
    const std::string afterShorter = ReadWholeFile(path);
    ::umount(mount.c_str());
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);

    EXPECT_TRUE(refused);
    EXPECT_TRUE(after == old) << "the file was changed: " << after.size() << " of " << old.size() << " bytes";
    EXPECT_TRUE(written);
    EXPECT_TRUE(afterShorter == shorter) << afterShorter.size() << " bytes";
}
