/*
 * Implements byte streams over memory and over file descriptors behind one interface. Read and
 * Write may transfer less than asked; ReadBuffer and WriteBuffer turn that into exceptions, and
 * CopyFrom is built on them, so it works between any two streams. The memory stream keeps its own
 * position beside its bytes, while the file stream relies on the descriptor's offset.
 */
#include "platform/Streams.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Finds the size by seeking to the end and then returns to the old position, so it needs a stream
// that can seek.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// On a short read the bytes that did arrive are in the buffer and the position has moved past
// them.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// With a count given, copying starts at the source's current position; only a zero count rewinds
// it.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    char buf[65536];
    while (count > 0) {
        // Copies in pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
        const int64_t n = std::min<int64_t>(count, sizeof buf);
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        count -= n;
    }
    return total;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Negative when a seek went past the end, which then reads as end of data.
    const int64_t left = Size() - FPosition;
    if (count <= 0 || left <= 0) return 0;
    const int64_t n = std::min(count, left);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto pos = static_cast<size_t>(FPosition);
    const auto n = static_cast<size_t>(count);
    // Appending directly spares the zero fill that resize would do before the copy.
    if (pos == FData.size()) {
        FData.append(static_cast<const char*>(buffer), n);
    } else {
        // A gap left by seeking past the end is filled with zeros: with 10 bytes held, writing 3
        // at position 12 makes 15, and bytes 10 and 11 are zero.
        if (pos + n > FData.size()) FData.resize(pos + n);
        std::memcpy(FData.data() + pos, buffer, n);
    }
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
    switch (origin) {
    case soFromBeginning: FPosition = offset; break;
    case soFromCurrent: FPosition += offset; break;
    case soFromEnd: FPosition = Size() + offset; break;
    default: break;
    }
    // A position before the start becomes 0, while one past the end is kept.
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    // The file is read in full before the assignment, so a failure leaves the old content
    // untouched.
    FData = ReadWholeFile(path);
    FPosition = 0;
}

TFileStream::TFileStream(const std::string& path, int mode) {
    // Compared as a whole before the mask below, since fmCreate & 3 is 0 and would pass for
    // fmOpenRead.
    if (mode == fmCreate) {
        FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) RaiseCreateError(path);
        return;
    }
    const int access = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    FHandle = ::open(path.c_str(), access | O_CLOEXEC);
    if (FHandle >= 0) {
        struct stat st {};
        // Opening a directory for reading succeeds and only the reads fail, so it is turned into
        // an open error here. It must be closed at this point, as the destructor does not run when
        // the constructor throws.
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
        }
    }
    if (FHandle < 0) RaiseOpenError(path);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    // Goes on after partial reads, so a result below count means the end was reached.
    while (done < count) {
        const ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // A disk that fails is no end of the file: what was read so far is not the whole of it.
        if (n < 0) throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
        if (n == 0) break;
        done += n;
    }
    return done;
}

namespace {
// Bytes written before the descriptor took no more.
size_t WriteFully(int fd, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero stops the loop as well, since trying again might never end.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}
} // namespace

bool WriteAll(int fd, std::string_view bytes) { return WriteFully(fd, bytes.data(), bytes.size()) == bytes.size(); }

// A failure shows only as a smaller count, which WriteBuffer turns into EWriteError.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    return static_cast<int64_t>(WriteFully(FHandle, static_cast<const char*>(buffer), static_cast<size_t>(count)));
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
    // An unknown origin counts as the beginning here, whereas TMemoryStream then leaves its
    // position alone.
    const int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
    const off_t r = ::lseek(FHandle, offset, whence);
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t size) {
    // The file offset does not move, even if it now lies past the end.
    if (::ftruncate(FHandle, size) != 0) throw EStreamError("Stream size cannot be changed");
}

std::string ReadWholeFile(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    std::string out;
    struct stat st {};
    // The reported size only saves reallocations. The loop reads to the real end, as some files,
    // such as those under /proc, report 0 and still have content.
    if (::fstat(file.Handle(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const int64_t n = file.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}
