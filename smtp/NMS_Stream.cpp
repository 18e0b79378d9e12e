/*
 * Lets one buffer serve either reading or writing at a time, with FState telling which. Reading
 * fills it in blocks and copies from it; writing collects bytes until it is full, then flushes.
 * Changing direction first settles the other side: pending bytes are written out, or the wrapped
 * stream is moved back over bytes read ahead. The logical position is therefore the wrapped
 * stream's position plus GetBufPosition.
 */
#include "smtp/NMS_Stream.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

TS_BufferStream::TS_BufferStream(TStream& AStream)
    : FStream(AStream), FBuffer(std::make_unique<char[]>(BufferSize)) {}

TS_BufferStream::~TS_BufferStream() {
    if (FState != bsWrite) return;
    try {
        FlushBuffer();
    } catch (...) {
        // A destructor must not throw; whoever needs the bytes written sets the position first,
        // which reports a failed write.
    }
}

int64_t TS_BufferStream::GetBufPosition() const {
    switch (FState) {
    // After 100 bytes taken from a full block of 32768 this is -32668, as the wrapped stream
    // already stands at the block's end.
    case bsRead: return FBufPos - FBufEnd;
    case bsWrite: return FBufPos - FBuffer.get();
    case bsUnknown: break;
    }
    return 0;
}

void TS_BufferStream::DropReadAhead() {
    if (FState == bsRead && FBufPos < FBufEnd) FStream.Seek(-(FBufEnd - FBufPos), soFromCurrent);
    FBufPos = nullptr;
    FBufEnd = nullptr;
    FState = bsUnknown;
}

int64_t TS_BufferStream::Read(void* buffer, int64_t count) {
    // Bytes still waiting to be written go out first, so the read starts where the writes ended.
    if (FState == bsWrite && !FlushBuffer()) throw EWriteError("Stream write error");
    auto* dest = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (FState != bsRead || FBufPos >= FBufEnd) {
            // The wrapped stream has no more to give, so the caller gets a count smaller than it
            // asked for.
            if (!FillBuffer()) break;
        }
        const int64_t n = std::min<int64_t>(count - done, FBufEnd - FBufPos);
        std::memcpy(dest + done, FBufPos, static_cast<size_t>(n));
        FBufPos += n;
        done += n;
    }
    return done;
}

int64_t TS_BufferStream::Write(const void* buffer, int64_t count) {
    if (FState != bsWrite) {
        // Nothing is pending: the buffer starts over (after giving back any bytes read ahead).
        if (FState == bsRead) DropReadAhead();
        FBufPos = FBuffer.get();
        // While writing, FBufEnd marks the end of the buffer's room; while reading, the end of the
        // bytes that were filled in.
        FBufEnd = FBufPos + BufferSize;
    }
    const auto* src = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, FBufEnd - FBufPos);
        std::memcpy(FBufPos, src + done, static_cast<size_t>(n));
        FBufPos += n;
        done += n;
        // Set on each pass, because a flush in the middle of a long write resets the state to
        // bsUnknown.
        FState = bsWrite;
        if (FBufPos == FBufEnd && !FlushBuffer()) break;
    }
    return done;
}

int64_t TS_BufferStream::Seek(int64_t offset, int origin) {
    int64_t target = 0;
    switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = FStream.Position() + GetBufPosition() + offset; break;
    case soFromEnd:
        // The end lies behind the pending bytes: write them out before measuring it.
        if (FState == bsWrite && !FlushBuffer()) throw EStreamError("Seek error");
        target = FStream.Size() - offset;
        break;
    default: throw Exception(Format("Invalid seek origin = %d", origin));
    }
    // A seek to the present logical position keeps the buffer: with the wrapped stream at 0 and
    // 100 bytes pending, seeking 0 from the current position returns 100 and writes nothing.
    if (target == FStream.Position() + GetBufPosition()) return target;
    if (FState == bsWrite && !FlushBuffer()) throw EStreamError("Seek error");
    // The target is absolute, so bytes read ahead can simply be dropped without first moving back
    // over them.
    FStream.Seek(target, soFromBeginning);
    FBufPos = nullptr;
    FBufEnd = nullptr;
    FState = bsUnknown;
    return target;
}

bool TS_BufferStream::FillBuffer() {
    if (FState == bsWrite && !FlushBuffer()) throw EWriteError("Stream write error");
    // A negative result from the wrapped stream counts as nothing read, so the buffer never gets a
    // negative length.
    const int64_t n = std::max<int64_t>(FStream.Read(FBuffer.get(), BufferSize), 0);
    FBufPos = FBuffer.get();
    FBufEnd = FBufPos + n;
    FState = n > 0 ? bsRead : bsUnknown;
    AfterFillBuffer();
    return n > 0;
}

bool TS_BufferStream::FlushBuffer() {
    bool ok = true;
    if (FState == bsWrite) {
        const int64_t pending = FBufPos - FBuffer.get();
        ok = FStream.Write(FBuffer.get(), pending) == pending;
    } else if (FState == bsRead) {
        DropReadAhead();
    }
    // The buffer is emptied even when the write came up short, so those bytes are not tried again.
    // FBufEnd stays after a write, which lets Write go on filling.
    FBufPos = FBuffer.get();
    FState = bsUnknown;
    AfterFlushBuffer();
    return ok;
}

void TS_BufferStream::PutBack(char b) {
    // At least one byte must have been consumed from the present block; the wrapped stream itself
    // is not touched.
    if (FBufPos == nullptr || FBufPos == FBuffer.get()) throw EStreamError("PutBack overflow");
    *--FBufPos = b;
}

bool TS_BufferStream::IsEof() {
    // The wrapped stream may stand at its end while bytes read ahead still wait here, so both must
    // be used up.
    const bool bufferUsedUp = FState != bsRead || FBufPos == FBufEnd;
    return bufferUsedUp && FStream.Position() == FStream.Size();
}

void TS_BufferStream::AfterFillBuffer() {
    if (OnFillBuffer) OnFillBuffer(this);
}

void TS_BufferStream::AfterFlushBuffer() {
    if (OnFlushBuffer) OnFlushBuffer(this);
}
