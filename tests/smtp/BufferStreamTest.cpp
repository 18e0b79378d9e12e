/*
 * Checks a buffer laid over another stream by comparing what the wrapped stream holds with what
 * the buffer reports. Written bytes gather in the buffer and go down when it fills, on a seek, on
 * a switch to reading or on destruction; reads are served from a block fetched ahead.
 * GetBufPosition is positive for pending bytes and negative for bytes read ahead, so adding it to
 * the wrapped stream's position gives the logical one. The wrapped stream must outlive the buffer,
 * whose destructor still writes to it.
 */
#include "AttachmentSupport.h"

#include "platform/Exceptions.h"
#include "smtp/NMS_Stream.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

// A wrapped stream that takes at most limit bytes in all, as a full disk would.
class LimitedStream : public TMemoryStream {
public:
    explicit LimitedStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // The allowance shrinks with each write: of 40,000, a first buffer of 32,768 leaves 7,232,
        // so the next full buffer is cut to that and later writes return 0.
        const int64_t n = std::min(count, FLimit);
        FLimit -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    int64_t FLimit;
};

} // namespace

TEST(BufferStream, WritesArriveCompleteAndInOrder) {
    constexpr int64_t kBuf = TS_BufferStream::BufferSize;
    // The sizes sit on both sides of a full buffer, where an off-by-one would show: kBuf - 1 must
    // cause no flush, kBuf exactly one.
    for (const int64_t size : {int64_t{1}, kBuf - 1, kBuf, kBuf + 1, 2 * kBuf, 5 * kBuf + 17}) {
        SCOPED_TRACE(size);
        const std::string data = TestBytes(static_cast<size_t>(size));
        TMemoryStream sink;
        TS_BufferStream buffered(sink);
        int flushes = 0;
        buffered.OnFlushBuffer = [&](TObject* sender) {
            EXPECT_EQ(sender, static_cast<TObject*>(&buffered));
            ++flushes;
        };
        // Pieces of 62 bytes, as encoded lines arrive.
        for (int64_t at = 0; at < size; at += 62)
            ASSERT_EQ(buffered.Write(data.data() + at, std::min<int64_t>(62, size - at)), std::min<int64_t>(62, size - at));
        // A buffer goes out as soon as it is full, not at the next write. With 5 * kBuf + 17 bytes
        // there are five flushes and 17 bytes stay pending; with exactly kBuf nothing is pending
        // and the state falls back to bsUnknown.
        EXPECT_EQ(flushes, size / kBuf);
        EXPECT_EQ(static_cast<int64_t>(sink.Data().size()), size / kBuf * kBuf);
        EXPECT_EQ(buffered.GetBufPosition(), size % kBuf);
        EXPECT_EQ(buffered.State(), size % kBuf ? bsWrite : bsUnknown);
        EXPECT_EQ(buffered.Position(), size);

        // The seek writes the pending tail first, which is why the sink is complete on the next
        // line.
        buffered.SetPosition(0);
        EXPECT_EQ(sink.Data(), data);
        EXPECT_EQ(buffered.Size(), size);

        // And back, in pieces that do not divide the buffer.
        std::string back(static_cast<size_t>(size) + 10, '\0');
        int fills = 0;
        // Calls that find another state than bsRead are not counted. The expected number rounds
        // up: kBuf + 1 bytes take two fills.
        buffered.OnFillBuffer = [&](TObject*) { fills += buffered.State() == bsRead; };
        int64_t got = 0;
        while (const int64_t n = buffered.Read(back.data() + got, std::min<int64_t>(1000, size + 10 - got))) got += n;
        EXPECT_EQ(got, size);
        back.resize(static_cast<size_t>(got));
        EXPECT_EQ(back, data);
        EXPECT_TRUE(buffered.IsEof());
        // One fill per buffer of data.
        EXPECT_EQ(fills, (size + kBuf - 1) / kBuf);
    }
}

TEST(BufferStream, PositionsWhileReadingAndSeeking) {
    TMemoryStream sink;
    sink.WriteString("0123456789");
    TS_BufferStream s(sink);
    EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
    EXPECT_EQ(s.GetBufPosition(), 0);
    char c[4] = {};
    ASSERT_EQ(s.Read(c, 3), 3);
    EXPECT_EQ(std::string(c, 3), "012");
    EXPECT_EQ(s.State(), bsRead);
    EXPECT_EQ(s.GetBufPosition(), -7);  // seven bytes read ahead
    EXPECT_EQ(s.Position(), 3);
    EXPECT_FALSE(s.IsEof());
    // Relative to the logical position 3, not to the wrapped stream's 10, which the read-ahead has
    // already reached.
    EXPECT_EQ(s.Seek(2, soFromCurrent), 5);
    EXPECT_EQ(s.State(), bsUnknown);
    ASSERT_EQ(s.Read(c, 1), 1);
    EXPECT_EQ(c[0], '5');
    EXPECT_EQ(s.Seek(0, soFromEnd), 10);
    EXPECT_EQ(s.Read(c, 4), 0);
    EXPECT_TRUE(s.IsEof());
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
}

TEST(BufferStream, PutBackStepsBackInTheBuffer) {
    TMemoryStream sink;
    sink.WriteString("abc");
    TS_BufferStream s(sink);
    EXPECT_EQ(FailureOf<Exception>([&] { s.PutBack('x'); }), "PutBack overflow");  // no buffer position yet
    s.SetPosition(0);
    char c[3] = {};
    ASSERT_EQ(s.Read(c, 1), 1);
    s.PutBack('x');
    EXPECT_EQ(s.Position(), 0);
    ASSERT_EQ(s.Read(c, 3), 3);
    EXPECT_EQ(std::string(c, 3), "xbc");
    // Starting at 1 shows that the limit is the start of the buffer, not of the stream: a byte
    // still precedes this position, yet the second PutBack fails.
    s.SetPosition(1);
    ASSERT_EQ(s.Read(c, 1), 1);
    s.PutBack('y');
    EXPECT_THROW(s.PutBack('z'), EStreamError);  // at the buffer start
}

TEST(BufferStream, Errors) {
    TMemoryStream sink;
    TS_BufferStream s(sink);
    EXPECT_EQ(FailureOf<Exception>([&] { s.Seek(0, 3); }), "Invalid seek origin = 3");
    EXPECT_EQ(FailureOf<Exception>([&] { s.Seek(0, -1); }), "Invalid seek origin = -1");

    // A wrapped stream that takes 40,000 bytes: a write stops at the buffer that went out short,
    // and a seek that must write pending bytes raises.
    LimitedStream small(40000);
    const std::string data = TestBytes(50000);
    {
        TS_BufferStream full(small);
        EXPECT_EQ(full.Write(data.data(), 30000), 30000);
        // 50,000 bytes written less the 32,768 flushed leave 17,232 pending.
        EXPECT_EQ(full.Write(data.data() + 30000, 20000), 20000);  // one buffer went out whole
        EXPECT_EQ(small.Data(), data.substr(0, 32768));
        EXPECT_EQ(full.Write(data.data(), 10000), 10000);
        // 27,232 bytes pending: 5,536 fill the buffer, whose flush goes out short.
        EXPECT_EQ(full.Write(data.data(), 40000), 5536);
        EXPECT_EQ(small.Size(), 40000);
        // Makes sure that the seek has something to write, since the wrapped stream now accepts
        // nothing more.
        full.Write(data.data(), 100);
        try {
            full.SetPosition(0);
            ADD_FAILURE() << "no exception";
        } catch (const EStreamError& e) {
            EXPECT_EQ(e.Message, "Seek error");
        }
    }
}

TEST(BufferStream, PendingBytesGoOutOnDestruction) {
    TMemoryStream sink;
    {
        TS_BufferStream s(sink);
        s.Write("abc", 3);
        EXPECT_EQ(sink.Size(), 0);
    }
    EXPECT_EQ(sink.Data(), "abc");
}

TEST(BufferStream, SwitchingBetweenReadingAndWritingKeepsThePosition) {
    TMemoryStream sink;
    sink.WriteString("0123456789");
    {
        TS_BufferStream s(sink);
        s.SetPosition(0);
        char c[3];
        ASSERT_EQ(s.Read(c, 3), 3);
        // The sink stands at 10 after the read-ahead, so the write has to move it back by seven
        // first. The read that follows must in turn flush "xy" before it fetches from 5.
        s.Write("xy", 2);  // lands at 3, not behind the bytes read ahead
        ASSERT_EQ(s.Read(c, 2), 2);
        EXPECT_EQ(std::string(c, 2), "56");
        EXPECT_EQ(s.Position(), 7);
    }
    EXPECT_EQ(sink.Data(), "012xy56789");
}
