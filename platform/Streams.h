#pragma once
// Byte streams: the abstract stream, one kept in memory and one over a file.

#include <cstdint>
#include <string>
#include <string_view>

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves to offset from origin 0 (beginning), 1 (current) or 2 (end); returns the new position.
    virtual int64_t Seek(int64_t offset, int origin) = 0;

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t size);

    // As Read/Write, but a short transfer raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
    // Copies count bytes from source (its whole content from the start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;

    void Clear();
    // Makes room for size bytes without changing the content.
    void Reserve(int64_t size) { FData.reserve(static_cast<size_t>(size)); }
    const char* Memory() const { return FData.data(); }
    const std::string& Data() const { return FData; }
    void LoadFromFile(const std::string& path);
    // Takes over bytes built elsewhere as the whole content, positioned at the end, so a large
    // text is not copied a second time.
    void Adopt(std::string&& data) {
        FData = std::move(data);
        FPosition = Size();
    }
    // Hands the content over and leaves the stream empty.
    std::string Release() {
        std::string data = std::move(FData);
        FData.clear();
        FPosition = 0;
        return data;
    }

private:
    std::string FData;
    int64_t FPosition = 0;
};

// File open modes.
constexpr int fmOpenRead = 0x0000;
constexpr int fmOpenWrite = 0x0001;
constexpr int fmOpenReadWrite = 0x0002;
constexpr int fmCreate = 0xFF00;

class TFileStream : public TStream {
public:
    // Raises EFOpenError "Cannot open file %s" (or EFCreateError "Cannot create file %s").
    TFileStream(const std::string& path, int mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t size) override;
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
};

// Writes all of bytes to a file descriptor, going on after interrupted or partial writes; false
// when the descriptor takes no more.
bool WriteAll(int fd, std::string_view bytes);

// The whole content of a file; raises EFOpenError when it cannot be read.
std::string ReadWholeFile(const std::string& path);
