#include "socket/Psock.h"

#include "platform/Pump.h"
#include "socket/PsockPrivate.h"

#include <QSocketNotifier>

#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

// TPowersock: sending lines, buffers, streams and the message text.

using namespace psock;

void TPowersock::WaitWritable() {
    FWriteNotifier->setEnabled(true);
    WaitMessage();
}

bool TPowersock::SendAll(const char* data, size_t length, bool countProgress) {
    const std::string_view all(data, length);
    return SendPieces(&all, 1, countProgress);
}

bool TPowersock::SendPieces(const std::string_view* pieces, size_t count, bool countProgress, size_t* sent) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size();
    // One send takes as many of the pieces as the socket has room for, up to TransferBufferSize
    // bytes: a long text still goes in chunks, with the event loop handled in between (a Stop
    // click may come).
    constexpr size_t maxParts = 16;
    size_t done = 0;
    do {
        iovec parts[maxParts];
        size_t used = 0;
        size_t skip = done;
        size_t room = TransferBufferSize;
        for (size_t i = 0; i < count && used < maxParts && room > 0; ++i) {
            if (skip >= pieces[i].size()) {
                skip -= pieces[i].size();
                continue;
            }
            const size_t take = std::min(pieces[i].size() - skip, room);
            parts[used++] = {const_cast<char*>(pieces[i].data() + skip), take};
            room -= take;
            skip = 0;
        }
        const ptrdiff_t n = SendSocket(parts, used);
        if (n == 0) return false;
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (sent) *sent = done;
            // The time-out bounds a send that stalls, not one that is merely long: it starts
            // again whenever the peer takes bytes.
            if (done != total) RestartTimeOut();
            if (countProgress) {
                BytesSent += static_cast<int32_t>(n);
                if (OnPacketSent) OnPacketSent(this);
                ProcessMessages(); // a Stop click may come in between the chunks
            }
        } else {
            ErrorManager(WSAEWOULDBLOCK);
            WaitWritable();
        }
    } while (done != total && !CancelRequested);
    return true;
}

void TPowersock::SendTimed(const std::string_view* pieces, size_t count) {
    TimedWait([&] {
        if (!CancelRequested) SendPieces(pieces, count, false);
        if (CancelRequested) RaiseAborted("Socket send aborted");
    });
}

void TPowersock::SendBuffer(const char* Buffer, uint16_t Length) {
    StatusMessage(tlTransfers, "Sending Buffer");
    size_t length = Length;
    if (length == 0) {
        length = strnlen(Buffer, TransferBufferSize);
        if (length >= TransferBufferSize) throw ERangeError();
    }
    const std::string_view all(Buffer, length);
    SendTimed(&all, 1);
}

void TPowersock::SendText(std::initializer_list<std::string_view> Pieces, size_t& sent) {
    StatusMessage(tlCalls, "SendText");
    sent = 0;
    TimedWait([&] {
        if (!CancelRequested) {
            BytesSent = 0;
            size_t total = 0;
            for (const std::string_view piece : Pieces) total += piece.size();
            BytesTotal = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
            SendPieces(Pieces.begin(), Pieces.size(), true, &sent);
        }
        if (CancelRequested) RaiseAborted("Socket send aborted");
    });
}

void TPowersock::RaiseAborted(const char* text) {
    CancelRequested = false;
    if (TimedOut) throw ETimeoutError(text);
    throw EAbortError(text);
}

void TPowersock::Write(const std::string& Text) {
    StatusMessage(tlCalls, "Write");
    size_t length = std::min(Text.size(), TransferBufferSize);
    if (const void* nul = std::memchr(Text.data(), '\0', length))
        length = static_cast<size_t>(static_cast<const char*>(nul) - Text.data());
    std::memcpy(TransferBuffer.get(), Text.data(), length);
    TransferBuffer[length] = '\0';
    SendBuffer(TransferBuffer.get(), 0);
}

void TPowersock::Writeln(const std::string& Text) {
    StatusMessage(tlCalls, "Writeln");
    Write(Text + "\r\n");
}

void TPowersock::SendStream(TStream& Stream) {
    StatusMessage(tlCalls, "SendStream");
    // A peer that stops reading must not hold the send for ever.
    TimedWait([&] {
        Stream.SetPosition(0);
        if (!CancelRequested) {
            BytesSent = 0;
            const int64_t size = Stream.Size();
            BytesTotal = static_cast<int32_t>(size);
            char* chunk = TransferBuffer.get();
            do {
                const int64_t want = std::min<int64_t>(size - Stream.Position(), TransferBufferSize);
                const int64_t got = Stream.Read(chunk, want);
                // Nothing taken means nothing left to send (an empty or short stream).
                if (!SendAll(chunk, got > 0 ? static_cast<size_t>(got) : 0, true)) return;
            } while (Stream.Position() != size && !CancelRequested);
        }
        if (CancelRequested) RaiseAborted("Socket send aborted");
    });
}

