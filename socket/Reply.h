#pragma once
// One server reply: read whole under one time-out, parsed once into its code and its lines, and
// handed on as a value. A refusal that steers behaviour travels as EReplyRefused with its reply.

#include "platform/Exceptions.h"

#include <cstddef>
#include <string>
#include <vector>

// The most a reply may hold; anything longer is a protocol failure, so that a server sending
// "250-x" without end cannot hold the client or its memory.
constexpr size_t MaxReplyLines = 512;
constexpr size_t MaxReplyBytes = 1024 * 1024;

struct TReply {
    int Code = 0;                   // the three-digit code every line carries
    std::vector<std::string> Lines; // each line as received, its line end included

    bool Positive() const { return Code >= 200 && Code < 300; }
    bool Transient() const { return Code >= 400 && Code < 500; }
    bool Permanent() const { return Code >= 500 && Code < 600; }
    // The lines without their line ends, joined by a blank: for the log and for messages.
    std::string Text() const;
};

// The code of one reply line (line end included or not), or -1 when the line is not a
// well-formed reply line: three digits, the first 2 to 5, then the end, a blank or "-". last
// tells whether the line ends the reply (no "-" after the code).
int ReplyLineCode(const std::string& line, bool& last);

// A well-formed refusal (or any reply that the operation could not take). The message is the
// text a user is shown: by default the reply's last line exactly as received.
class EReplyRefused : public Exception {
public:
    explicit EReplyRefused(TReply reply);
    EReplyRefused(const std::string& message, TReply reply);
    TReply Reply;
};
