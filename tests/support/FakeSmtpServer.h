#pragma once
// A scripted SMTP server on the scripted peer: answers every command from a table, takes a
// message after DATA up to the line ".", and records every byte. Replies not in the table are
// "250 OK" ("221 bye" for QUIT, "354 go ahead" for DATA). Each connection is answered the same
// way, so a client may reconnect.

#include "tests/support/ScriptedPeer.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

class FakeSmtpServer {
public:
    using Table = std::initializer_list<std::pair<const std::string, std::string>>;
    // replies: by whole command line, or by command word ("RSET", "MAIL", "DATA", "." for the
    // end of the message).
    explicit FakeSmtpServer(Table replies = {}, std::string greeting = "220 test ready\r\n", int connections = 8);

    ScriptedPeer& Peer() { return FPeer; }
    uint16_t Port() const { return FPeer.Port(); }
    // What connection n received.
    std::string Received(int connection = 0) const { return FPeer.Received(connection); }
    // Replies may be changed while the client talks.
    std::map<std::string, std::string>& Replies() { return FReplies; }
    // The messages taken after DATA, in order, without the closing ".".
    const std::vector<std::string>& Messages() const { return FMessages; }

private:
    std::string Answer(const std::string& line);
    std::string Lookup(const std::string& key, const std::string& fallback) const;

    ScriptedPeer FPeer;
    std::map<std::string, std::string> FReplies;
    std::vector<std::string> FMessages;
    std::string FCurrent;
    bool FInData = false;
};
