// The login exchange of TNMSMTP.
#include "smtp/SmtpLogin.h"

#include "platform/StringList.h"
#include "smtp/Base64.h"
#include "smtp/NMsmtp.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

bool Offers(const std::string& mechanisms, std::string_view wanted) {
    size_t pos = 0;
    while (pos < mechanisms.size()) {
        const size_t end = std::min(mechanisms.find(' ', pos), mechanisms.size());
        if (SameText(std::string_view(mechanisms).substr(pos, end - pos), wanted)) return true;
        pos = end + 1;
    }
    return false;
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

} // namespace

void TNMSMTP::LogIn(const std::string& user, std::string password) {
    struct WipePassword {
        std::string& password;
        ~WipePassword() { Wipe(password); }
    } wipePassword{password};
    // Credentials only ever travel under the protection the user chose.
    if (Security != secNone && !TlsActive()) throw ETlsError("连接未加密，登录信息不会发出");
    // Without a user name there is nothing to log in with. A login begun with empty values would
    // be refused, and a refused login ends the send: a server that offers AUTH without requiring
    // it takes the mail of a user who gave no name.
    if (user.empty()) return;
    const bool named = Capabilities.Has("AUTH");
    // Where the server names no mechanism, the exchange starts only from 250.
    if (!named && ReplyNumber != 250) return;
    std::vector<std::string> lines; // what is sent after the command, one line per challenge
    std::string command;
    if (!named) {
        command = "auth login";
        lines = {Base64Encode(user), Base64Encode(password)};
    } else if (Offers(Capabilities.Parameters("AUTH"), "PLAIN")) {
        std::string plain = std::string(1, '\0') + user + '\0' + password;
        command = "AUTH PLAIN " + Base64Encode(plain);
        Wipe(plain);
    } else {
        command = "AUTH LOGIN";
        lines = {Base64Encode(user), Base64Encode(password)};
    }
    Wipe(password);
    struct WipeAll {
        std::string& command;
        std::vector<std::string>& lines;
        ~WipeAll() {
            Wipe(command);
            for (auto& l : lines) Wipe(l);
        }
    } wipeAll{command, lines};

    Transaction(command);
    // A server that names no mechanism and does not take "auth login" has no login: the session
    // goes on without one.
    if (!named && ReplyNumber != 334 && ReplyNumber >= 500) return;
    for (const std::string& line : lines) {
        if (ReplyNumber != 334) break;
        Transaction(line);
    }
    const TReply& reply = Reply();
    if (reply.Positive()) return;
    // Put off for now: a failed connection, tried again like one.
    if (reply.Transient()) throw EReplyRefused(reply);
    throw ELoginRefused("登录失败：" + reply.Text(), reply);
}
