#pragma once
// A stream that reads and writes another stream through a 32 KB buffer, so that many small
// writes (one encoded line at a time) reach the wrapped stream as a few large ones.

#include "platform/Component.h"
#include "platform/Streams.h"

#include <cstdint>
#include <memory>

enum TS_BufferState : int { bsUnknown = 0, bsRead = 1, bsWrite = 2 };

// Also a TObject, so that it can be the Sender of its own notifications.
class TS_BufferStream : public TStream, public TObject {
public:
    static constexpr int64_t BufferSize = 32768;

    // The wrapped stream stays the caller's and must outlive this one.
    explicit TS_BufferStream(TStream& AStream);
    // Writes out what is pending; the wrapped stream is left as it is.
    ~TS_BufferStream() override;
    TS_BufferStream(const TS_BufferStream&) = delete;
    TS_BufferStream& operator=(const TS_BufferStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Origin 2 counts back from the end: the target is the wrapped stream's size minus offset.
    // An unknown origin raises "Invalid seek origin = %d"; pending bytes that cannot be written
    // out raise EStreamError "Seek error".
    int64_t Seek(int64_t offset, int origin) override;

    // Reads the next block of the wrapped stream into the buffer; true when it read something.
    virtual bool FillBuffer();
    // Steps back one byte in the buffer and stores b there; raises EStreamError
    // "PutBack overflow" at the buffer start or when there is no buffer position.
    virtual void PutBack(char b);
    // Writes the pending bytes out; true when the wrapped stream took all of them.
    virtual bool FlushBuffer();

    // Bytes the logical position lies away from the wrapped stream's position: negative for
    // bytes read ahead, positive for bytes waiting to be written.
    int64_t GetBufPosition() const;
    bool IsEof();
    TS_BufferState State() const { return FState; }

    TNotifyEvent OnFillBuffer;
    TNotifyEvent OnFlushBuffer;

protected:
    virtual void AfterFillBuffer();
    virtual void AfterFlushBuffer();

private:
    // Gives back bytes read ahead, so that the wrapped stream stands at the logical position.
    void DropReadAhead();

    TStream& FStream;
    std::unique_ptr<char[]> FBuffer;
    // Null while there is no buffer position (after construction and after every seek).
    char* FBufPos = nullptr;
    char* FBufEnd = nullptr;
    TS_BufferState FState = bsUnknown;
};
