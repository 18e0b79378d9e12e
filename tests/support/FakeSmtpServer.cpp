/*
 * Picks the reply to each line a client sends, either as a command or as part of a message body.
 * One body flag and one buffer serve all connections, so message bodies must not overlap between
 * connections.
 */
#include "tests/support/FakeSmtpServer.h"

FakeSmtpServer::FakeSmtpServer(Table replies, std::string greeting, int connections) : FReplies(replies) {
    for (int i = 0; i < connections; ++i)
        FPeer.Script(i).Send(greeting).RespondToLines([this](const std::string& line) { return Answer(line); });
}

std::string FakeSmtpServer::Lookup(const std::string& key, const std::string& fallback) const {
    const auto it = FReplies.find(key);
    return it == FReplies.end() ? fallback : it->second;
}

std::string FakeSmtpServer::Answer(const std::string& line) {
    if (FInData) {
        if (line == ".") {
            FInData = false;
            FMessages.push_back(std::move(FCurrent));
            FCurrent.clear();
            return Lookup(".", "250 queued\r\n");
        }
        FCurrent += line + "\r\n";
        return {};
    }
    // An entry for the whole line wins over one for its first word: "MAIL FROM:<a@b>" is looked up
    // as it stands, then as "MAIL".
    if (FReplies.count(line)) return FReplies.at(line);
    const std::string word = line.substr(0, line.find_first_of(" :"));
    if (word == "DATA") {
        const std::string reply = Lookup("DATA", "354 go ahead\r\n");
        FInData = reply.rfind("354", 0) == 0;
        return reply;
    }
    return Lookup(word, word == "QUIT" ? "221 bye\r\n" : "250 OK\r\n");
}
