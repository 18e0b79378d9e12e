/*
 * Strips line ends to join a reply's lines or to parse one line's code, and builds the exception
 * that carries a refused reply.
 */
#include "socket/Reply.h"

#include <utility>

namespace {

std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

} // namespace

std::string TReply::Text() const {
    std::string text;
    for (const std::string& line : Lines) {
        if (!text.empty()) text += ' ';
        text += WithoutLineEnd(line);
    }
    return text;
}

int ReplyLineCode(const std::string& line, bool& last) {
    const std::string s = WithoutLineEnd(line);
    auto digit = [&s](size_t i, char low) { return s[i] >= low && s[i] <= '9'; };
    if (s.size() < 3 || s[0] < '2' || s[0] > '5' || !digit(1, '0') || !digit(2, '0')) return -1;
    if (s.size() > 3 && s[3] != ' ' && s[3] != '-') return -1;
    // Written only for a well-formed line: "250-x" gives 250 and false, a bare "250" gives 250 and
    // true.
    last = s.size() == 3 || s[3] == ' ';
    return (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
}

// The base is initialised before the member, so the last line is copied before reply is moved
// from.
EReplyRefused::EReplyRefused(TReply reply)
    : Exception(reply.Lines.empty() ? std::string() : reply.Lines.back()), Reply(std::move(reply)) {}

EReplyRefused::EReplyRefused(const std::string& message, TReply reply)
    : Exception(message), Reply(std::move(reply)) {}
