#include "smtp/NMUUE.h"

#include "platform/Exceptions.h"
#include "smtp/Base64.h"

#include <algorithm>
#include <vector>

namespace {

// The UU alphabet: value 0 is the grave accent, so a line never ends in a blank that a mail
// system might strip; every other value v is the character 32 + v.
std::string UUAlphabet() {
    std::string table(64, '`');
    for (int v = 1; v < 64; ++v) table[static_cast<size_t>(v)] = static_cast<char>(32 + v);
    return table;
}

// The input is read in whole numbers of blocks, so that every line but the last holds 45 bytes
// however the reads fall, and the output of one read goes out with one write.
constexpr int64_t kBlocksPerRead = 1456;
constexpr int64_t kReadSize = kBlocksPerRead * TNMUUProcessor::BlockSize;  // 65,520 bytes
constexpr int64_t kMaxLine = 1 + 60 + 2;                                   // UU length char, data, CR LF

// Encodes one block of up to 45 bytes as one line ending in CR LF; returns the end of the line.
char* EncodeLine(const unsigned char* in, int64_t n, const char* table, bool uu, char* out) {
    if (uu) *out++ = table[n];
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
        out[0] = table[v >> 18];
        out[1] = table[(v >> 12) & 63];
        out[2] = table[(v >> 6) & 63];
        out[3] = table[v & 63];
        out += 4;
    }
    if (n - i == 2) {
        const unsigned b1 = in[i], b2 = in[i + 1];
        *out++ = table[b1 >> 2];
        *out++ = table[(b1 & 3) << 4 | b2 >> 4];
        *out++ = table[(b2 & 15) << 2];
        if (!uu) *out++ = '=';
    } else if (n - i == 1) {
        const unsigned b1 = in[i];
        *out++ = table[b1 >> 2];
        *out++ = table[(b1 & 3) << 4];
        if (!uu) {
            *out++ = '=';
            *out++ = '=';
        }
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

} // namespace

TNMUUProcessor::TNMUUProcessor(TComponent* AOwner) : TComponent(AOwner) {}

void TNMUUProcessor::SetEncodeTable() {
    EncodeTable = Method == uuCode ? UUAlphabet() : std::string(Base64Alphabet, 64);
}

void TNMUUProcessor::Encode() {
    if (InputStream == nullptr || OutputStream == nullptr)
        throw Exception("The encoder has no input or no output stream");
    // Whatever happens, the output is left at its start with everything written out.
    const auto finish = [this] {
        OutputStream->SetPosition(0);
        if (OnEndEncode) OnEndEncode(this);
    };
    try {
        InputStream->SetPosition(0);
        if (OnBeginEncode) OnBeginEncode(this);
        SetEncodeTable();
        EncodeLines();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TNMUUProcessor::EncodeLines() {
    const bool uu = Method == uuCode;
    const char* table = EncodeTable.data();
    std::vector<unsigned char> in(static_cast<size_t>(kReadSize));
    std::vector<char> out(static_cast<size_t>(kBlocksPerRead * kMaxLine));
    for (int64_t left = InputStream->Size() - InputStream->Position(); left > 0;) {
        const int64_t n = std::min(left, kReadSize);
        // A file that ends early or fails to read raises here.
        InputStream->ReadBuffer(in.data(), n);
        char* o = out.data();
        for (int64_t at = 0; at < n; at += BlockSize)
            o = EncodeLine(in.data() + at, std::min<int64_t>(BlockSize, n - at), table, uu, o);
        OutputStream->WriteBuffer(out.data(), o - out.data());
        left -= n;
    }
    if (uu) {
        const char closing[3] = {table[0], '\r', '\n'};
        OutputStream->WriteBuffer(closing, sizeof closing);
    }
}

int64_t EncodedSize(int64_t size, UUMethods method) {
    if (size < 0) size = 0;
    const bool uu = method == uuCode;
    const int64_t lines = size / TNMUUProcessor::BlockSize;
    const int64_t rest = size % TNMUUProcessor::BlockSize;
    int64_t total = lines * (60 + 2 + (uu ? 1 : 0));
    if (rest > 0) {
        const int64_t data = uu ? rest / 3 * 4 + (rest % 3 ? rest % 3 + 1 : 0) : (rest + 2) / 3 * 4;
        total += data + 2 + (uu ? 1 : 0);
    }
    return total + (uu ? 3 : 0);
}
