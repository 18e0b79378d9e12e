#pragma once
// The attachment encoder: turns the bytes of a stream into base64 or UU text lines.

#include "platform/Component.h"
#include "platform/Streams.h"
#include "smtp/NMsmtp.h"

#include <cstdint>
#include <string>

class TNMUUProcessor : public TComponent {
public:
    // Bytes encoded into one line.
    static constexpr int BlockSize = 45;

    explicit TNMUUProcessor(TComponent* AOwner = nullptr);

    UUMethods Method = uuMime;
    // Both streams stay the caller's.
    TStream* InputStream = nullptr;
    TStream* OutputStream = nullptr;
    std::string EncodeTable;
    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;

    // Encodes the whole of InputStream, from its start, into lines of OutputStream: one line per
    // 45-byte block, each ended by CR LF; with uuCode each line starts with its length character
    // and a line holding only "`" closes the data. Afterwards (also after a failure) the output
    // is positioned at 0, which makes a buffered output write out what it holds.
    void Encode();
    // Takes the alphabet of Method into EncodeTable.
    void SetEncodeTable();

private:
    void EncodeLines();
};

// The exact number of bytes Encode writes for an input of size bytes.
int64_t EncodedSize(int64_t size, UUMethods method);
