/*
 * Checks the base64 and uuencode text of the encoder in three ways: against literal strings,
 * against Python's own decoder, and by driving TNMUUProcessor directly. The first two go through
 * the helper Encoded and also compare the real length with what EncodedSize predicts. The direct
 * tests set the input and output streams before calling Encode, then look at events, stream
 * positions and what is left behind when reading fails.
 */
#include "AttachmentSupport.h"

#include "platform/Exceptions.h"
#include "smtp/Base64.h"
#include "smtp/NMS_Stream.h"
#include "smtp/NMUUE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {


// A stream that claims more bytes than it can deliver, as a file does when reading fails.
class FailingStream : public TStream {
public:
    FailingStream(std::string data, int64_t claimed) : FData(std::move(data)), FClaimed(claimed) {}
    int64_t Read(void* buffer, int64_t count) override {
        // With 70,000 bytes held and two requests for 65,520, the first call returns 65,520 and
        // the second 4,480. The lower bound of 0 keeps the count from going negative once the
        // position is past the data.
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(FData.size()) - FPosition, 0, count);
        std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override {
        // The end is measured from the claimed size, not from the data, so a caller that seeks to
        // the end learns of bytes that Read will not supply.
        FPosition = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FClaimed + offset;
        return FPosition;
    }

private:
    std::string FData;
    int64_t FClaimed;
    int64_t FPosition = 0;
};

} // namespace

TEST(Encoder, LinesOfBothAlphabets) {
    std::string bytes45, bytes46, bytes14(14, 'z');
    // The values run from 1 to 221 for the first 45 bytes. bytes46 receives just the last one,
    // 226, and gets the other 45 put in front below.
    for (int i = 0; i < 46; ++i) (i < 45 ? bytes45 : bytes46) += static_cast<char>(i * 5 + 1);
    bytes46 = bytes45 + bytes46;
    const struct {
        UUMethods method;
        std::string input;
        // In uuCode a line opens with the character 32 + byte count, so 1 gives "!" and 45 gives
        // "M". The byte "a" splits into 24 and 16, written as "8" and "0" with no fill characters
        // after them. Zero is a backquote, and a lone backquote line closes the text even when the
        // input is empty.
        std::string expected;
    } cases[] = {
        {uuMime, "", ""},
        {uuCode, "", "`\r\n"},
        {uuMime, "a", "YQ==\r\n"},
        {uuMime, "ab", "YWI=\r\n"},
        {uuMime, "abc", "YWJj\r\n"},
        {uuCode, "a", "!80\r\n`\r\n"},
        {uuCode, "ab", "\"86(\r\n`\r\n"},
        {uuCode, "abc", "#86)C\r\n`\r\n"},
        {uuCode, std::string(3, '\0'), "#````\r\n`\r\n"},
        {uuCode, std::string(45, '\0'), "M" + std::string(60, '`') + "\r\n`\r\n"},
        // The length character of a 14-byte block is "."; the encoder leaves it alone.
        {uuCode, bytes14, ".>GIZ>GIZ>GIZ>GIZ>GH\r\n`\r\n"},
        {uuMime, bytes45, Base64Encode(bytes45) + "\r\n"},
        {uuMime, bytes46, Base64Encode(bytes45) + "\r\n" + Base64Encode(bytes46.substr(45)) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.input.size() << " bytes");
        EXPECT_EQ(Encoded(c.input, c.method), c.expected);
        EXPECT_EQ(EncodedSize(static_cast<int64_t>(c.input.size()), c.method),
                  static_cast<int64_t>(c.expected.size()));
    }
    // 45 bytes make 60 base64 characters, and CR LF brings the line to 62, so the second line of
    // the longer input starts at offset 62.
    EXPECT_EQ(Encoded(bytes45, uuMime).size(), 62u);
    EXPECT_EQ(Encoded(bytes46, uuMime).substr(62), Base64Encode(bytes46.substr(45)) + "\r\n");
    EXPECT_EQ(Base64Encode(bytes46.substr(45)).substr(2), "==");
}

// Python's binascii decodes every line back; lines hold 45 bytes each but the last.
TEST(Encoder, EveryBlockDecodesBackInOrder) {
    // The script prints the decoded length and a SHA-256 digest, which keeps a failure message
    // short even for 200,000 bytes. Dropping the last piece of the split removes the empty string
    // after the final CR LF.
    const char* script =
        "import sys, binascii\n"
        "uu = sys.argv[1] == 'uu'\n"
        "data = sys.stdin.buffer.read()\n"
        "assert data == b'' or data.endswith(b'\\r\\n'), 'no CR LF at the end'\n"
        "lines = data.split(b'\\r\\n')[:-1]\n"
        "if uu:\n"
        "    assert lines[-1] == b'`', 'no closing line'\n"
        "    lines = lines[:-1]\n"
        "out = b''\n"
        "for i, l in enumerate(lines):\n"
        "    block = binascii.a2b_uu(l) if uu else binascii.a2b_base64(l)\n"
        "    assert i == len(lines) - 1 or len(block) == 45, 'short block %d' % i\n"
        "    out += block\n"
        "sys.stdout.write(str(len(out)) + ':' + __import__('hashlib').sha256(out).hexdigest())\n";
    // The sizes sit on both sides of one and two full lines, and of 65520, which is 1456 lines of
    // 45 bytes.
    for (const size_t size : {1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 91u, 65519u, 65520u, 65521u, 200000u}) {
        for (const UUMethods method : {uuMime, uuCode}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, method " << method);
            const std::string input = TestBytes(size, static_cast<unsigned>(size));
            const std::string text = Encoded(input, method);
            EXPECT_EQ(static_cast<int64_t>(text.size()), EncodedSize(static_cast<int64_t>(size), method));
            EXPECT_EQ(RunPython(script, text, method == uuCode ? "uu" : "b64"),
                      std::to_string(size) + ":" + Sha256Hex(input));
        }
    }
}

TEST(Encoder, StartsAtTheInputStartAndLeavesTheOutputAtItsStart) {
    TMemoryStream in, out;
    in.WriteString("abc");  // the input stands at its end now
    // The output stands at offset 4 after this. Encoding continues from there instead of rewinding
    // first, so the old text must survive.
    out.WriteString("old!");
    TNMUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    std::vector<std::string> events;
    encoder.OnBeginEncode = [&](TObject* sender) {
        events.push_back(sender == &encoder ? "begin" : "begin from elsewhere");
        EXPECT_EQ(in.Position(), 0);
    };
    encoder.OnEndEncode = [&](TObject* sender) {
        events.push_back(sender == &encoder ? "end" : "end from elsewhere");
        EXPECT_EQ(out.Position(), 0);
    };
    encoder.Encode();
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(out.Data(), "old!YWJj\r\n");
    EXPECT_EQ(encoder.EncodeTable, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    encoder.Method = uuCode;
    // The table does not have to follow a change of Method by itself, so it is rebuilt here before
    // the comparison.
    encoder.SetEncodeTable();
    EXPECT_EQ(encoder.EncodeTable, "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");
}

TEST(Encoder, AReadErrorPropagatesAfterTheOutputIsWrittenOut) {
    // 100,000 bytes promised, 70,000 there: the first reads succeed, then one comes up short.
    FailingStream in(TestBytes(70000), 100000);
    TMemoryStream sink;
    TS_BufferStream out(sink);
    TNMUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    int ends = 0;
    encoder.OnEndEncode = [&](TObject*) { ++ends; };
    EXPECT_THROW(encoder.Encode(), EReadError);
    EXPECT_EQ(ends, 1);
    // The lines of the blocks read before the failure reached the wrapped stream.
    EXPECT_EQ(out.State(), bsUnknown);
    // Of the 70,000 bytes, the first 65,520 are encoded and the remaining 4,480 of the short read
    // are not. That leaves 1456 lines of 62 characters, 90,272 in all.
    EXPECT_EQ(static_cast<int64_t>(sink.Data().size()), EncodedSize(65520, uuMime));
}

TEST(Encoder, WithoutStreamsItRaisesInsteadOfCrashing) {
    TNMUUProcessor encoder;
    // Neither stream is set here; below, the input is set and the output is still missing. Both
    // cases must raise.
    EXPECT_THROW(encoder.Encode(), Exception);
    TMemoryStream in;
    encoder.InputStream = &in;
    EXPECT_THROW(encoder.Encode(), Exception);
}
