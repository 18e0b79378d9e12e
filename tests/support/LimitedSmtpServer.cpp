/*
 * Answers SMTP lines per connection and refuses MAIL once a limit on accepted messages is reached,
 * with the time read from a clock that is passed in. Answer keeps the login, envelope and body
 * state of a connection in its session, while Mail checks the limits against the log of accepted
 * messages, which all connections share. A message enters that log at its closing dot, so the
 * limits count finished messages and not MAIL commands.
 */
#include "tests/support/LimitedSmtpServer.h"

#include <QByteArray>
#include <QDateTime>

#include <algorithm>

namespace {

int64_t Ms(TWallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay as
// they are.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string FromBase64(const std::string& s) {
    return QByteArray::fromBase64(QByteArray::fromStdString(s)).toStdString();
}

// The address between the angle brackets of "MAIL FROM:<a@b>" or "RCPT TO:<a@b>".
std::string Bracketed(const std::string& line) {
    // For "MAIL FROM:<a@b>" open is 10 and close is 14, which gives the 3 characters from 11.
    // Without a "<" the second search starts at npos and fails too, so the result is empty.
    const size_t open = line.find('<');
    const size_t close = line.find('>', open);
    return open == std::string::npos || close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

} // namespace

// The providers' own words (NetEase's replies carry Chinese in UTF-8).
TLimitReplies TLimitReplies::NetEase() {
    return {"451 MI:SFQ 发信人在15分钟内的发信数量超过限制，请控制发信频率\r\n",
            "450 MI:DMC 当前连接发送的邮件数量超出限制。请减少每次连接中投递的邮件数量\r\n",
            "550 MI:STC 发件人当天内累计邮件数量超过限制，当天不再接受该发件人的投信。请降低发信频率\r\n"};
}

TLimitReplies TLimitReplies::Gmail() {
    return {"421 4.7.28 Our system has detected an unusual rate of unsolicited mail originating from your IP "
            "address. To protect our users from spam, mail sent from your IP address has been temporarily rate "
            "limited.\r\n",
            "421 4.7.0 Too many messages on this connection, try again later, closing connection.\r\n",
            "550 5.4.5 Daily user sending quota exceeded. https://support.google.com/mail/?p=ReachedLimit - gsmtp\r\n"};
}

TLimitReplies TLimitReplies::Postfix() {
    return {"450 4.7.1 Error: too much mail from 127.0.0.1\r\n",
            "421 4.7.0 fake.test Error: too many messages on one connection\r\n",
            Gmail().PerDay};
}

LimitedSmtpServer::LimitedSmtpServer(const TSendClock& clock, TServerLimits limits, TLimitReplies replies,
                                     std::string user, std::string password, int connections)
    : FClock(clock), FLimits(limits), FReplies(std::move(replies)), FUser(std::move(user)), FPassword(std::move(password)) {
    for (int i = 0; i < connections; ++i)
        FPeer.Script(i).Send("220 fake.test ESMTP\r\n").RespondToLines([this, i](const std::string& line) {
            return Answer(i, line);
        });
}

// The day is taken in the zone of the limits, so the daily count starts again at midnight there:
// in a zone 8 hours ahead, 16:30 UTC already belongs to the next day.
std::string LimitedSmtpServer::DayOf(TWallTime t) const {
    return QDateTime::fromMSecsSinceEpoch(Ms(t), FLimits.Zone).date().toString(Qt::ISODate).toStdString();
}

// The window leaves out its start and includes its end: at 60 s a message taken at 0 s no longer
// counts, one taken at 1 s does. The upper bound matters to MostInAnyMinute, which asks about past
// moments and must not count later messages.
int LimitedSmtpServer::TakenWithinMinute(TWallTime now) const {
    return static_cast<int>(std::count_if(FTaken.begin(), FTaken.end(), [&](const TTaken& t) {
        return t.At > now - std::chrono::minutes(1) && t.At <= now;
    }));
}

std::string LimitedSmtpServer::Refuse(int connection, const std::string& reply) {
    FRefusals.push_back({connection, FClock.Now(), reply});
    // The close is requested before the reply is handed back for sending, so it has to be a
    // delayed one.
    if (reply.rfind("421", 0) == 0) FPeer.CloseSoon(connection);
    return reply;
}

std::string LimitedSmtpServer::Mail(int connection, TSession& s, const std::string& line) {
    if (!FUser.empty() && !s.LoggedIn) return "530 5.7.0 Authentication required\r\n";
    const TWallTime now = FClock.Now();
    // The brake comes before the limits and holds for all connections; at the very moment
    // FBrakeUntil it is already over.
    if (now < FBrakeUntil) return Refuse(connection, FBrakeReply);
    // A limit of 0 is off. The order decides which reply a client sees when several limits are
    // reached: day, then minute, then connection. With a limit of 3, the third message passes
    // because 2 are counted, and the next MAIL is refused.
    if (FLimits.PerDay > 0 && TakenByDay()[DayOf(now)] >= FLimits.PerDay) return Refuse(connection, FReplies.PerDay);
    if (FLimits.PerMinute > 0 && TakenWithinMinute(now) >= FLimits.PerMinute) return Refuse(connection, FReplies.PerMinute);
    if (FLimits.PerConnection > 0 && s.Taken >= FLimits.PerConnection) return Refuse(connection, FReplies.PerConnection);
    s.MailFrom = Bracketed(line);
    s.Rcpt.clear();
    return "250 2.1.0 OK\r\n";
}

std::string LimitedSmtpServer::Answer(int connection, const std::string& line) {
    TSession& s = FSessions[connection];
    // Body lines and login answers are handled before any command is recognised, so a body line
    // "QUIT" is stored as text.
    if (s.InData) {
        if (line != ".") {
            // Undoes the client's dot stuffing: "..x" is stored as ".x".
            s.Content += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            return {};
        }
        s.InData = false;
        // An answer from the hook replaces the normal outcome: the message is dropped and counts
        // towards no limit. An empty optional lets it be accepted as usual.
        if (OnDot)
            if (std::optional<std::string> answer = OnDot(connection)) {
                s.Content.clear();
                return *answer;
            }
        ++s.Taken;
        FTaken.push_back({connection, FClock.Now(), s.MailFrom, s.Rcpt, std::move(s.Content)});
        s.Content.clear();
        return "250 2.0.0 OK queued\r\n";
    }
    if (s.LoginStep == 1) {
        s.LoginUser = FromBase64(line);
        s.LoginStep = 2;
        return "334 UGFzc3dvcmQ6\r\n";
    }
    // The step returns to 0 whatever the outcome, so the line after a failed login is read as a
    // command. A wrong user is noticed only here and gets the same reply as a wrong password.
    if (s.LoginStep == 2) {
        s.LoginStep = 0;
        s.LoggedIn = s.LoginUser == FUser && FromBase64(line) == FPassword;
        return s.LoggedIn ? "235 2.7.0 Authentication successful\r\n" : "535 5.7.8 Authentication failed\r\n";
    }
    // The upper-case copy serves only to recognise commands; addresses and Base64 are cut from the
    // original line, because their case matters.
    const std::string upper = Upper(line);
    const std::string word = upper.substr(0, upper.find(' '));
    if (word == "EHLO") return FUser.empty() ? "250-fake.test\r\n250 8BITMIME\r\n" : "250-fake.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";
    if (word == "HELO") return "250 fake.test\r\n";
    if (upper == "AUTH LOGIN") {
        s.LoginStep = 1;
        return "334 VXNlcm5hbWU6\r\n";
    }
    if (upper.rfind("AUTH PLAIN ", 0) == 0) {
        // authorization identity NUL user NUL password
        const std::string plain = FromBase64(line.substr(11));
        // In NUL "user" NUL "pw", first is 0 and second is 5, so the user is the 4 characters from
        // 1 and the password starts at 6. Both positions are checked before the cuts, so malformed
        // input just fails the login.
        const size_t first = plain.find('\0');
        const size_t second = plain.find('\0', first + 1);
        s.LoggedIn = first != std::string::npos && second != std::string::npos &&
                     plain.substr(first + 1, second - first - 1) == FUser && plain.substr(second + 1) == FPassword;
        return s.LoggedIn ? "235 2.7.0 Authentication successful\r\n" : "535 5.7.8 Authentication failed\r\n";
    }
    if (word == "MAIL") return Mail(connection, s, line);
    if (word == "RCPT") {
        if (s.MailFrom.empty()) return "503 5.5.1 Error: need MAIL command\r\n";
        s.Rcpt.push_back(Bracketed(line));
        return "250 2.1.5 OK\r\n";
    }
    if (word == "DATA") {
        if (s.Rcpt.empty()) return "503 5.5.1 Error: need RCPT command\r\n";
        s.InData = true;
        return "354 End data with <CR><LF>.<CR><LF>\r\n";
    }
    // Clears the envelope only: the login and the connection's message count stay, so RSET does
    // not get round the limit per connection.
    if (word == "RSET") {
        s.MailFrom.clear();
        s.Rcpt.clear();
        return "250 2.0.0 OK\r\n";
    }
    if (word == "QUIT") {
        FPeer.CloseSoon(connection);
        return "221 2.0.0 Bye\r\n";
    }
    if (word == "NOOP") return "250 2.0.0 OK\r\n";
    return "502 5.5.2 Error: command not recognized\r\n";
}

void LimitedSmtpServer::BrakeUntil(TWallTime until, std::string reply) {
    FBrakeUntil = until;
    FBrakeReply = std::move(reply);
}

// Checking the minute that ends at each accepted message is enough, since the count rises only
// when one is taken. Messages at 0, 30, 59 and 61 s give 3; an empty log gives 0.
int LimitedSmtpServer::MostInAnyMinute() const {
    int most = 0;
    for (const TTaken& t : FTaken) most = std::max(most, TakenWithinMinute(t.At));
    return most;
}

int LimitedSmtpServer::MostOnAnyConnection() const {
    std::map<int, int> byConnection;
    int most = 0;
    for (const TTaken& t : FTaken) most = std::max(most, ++byConnection[t.Connection]);
    return most;
}

// Days without a message have no entry; Mail's lookup of such a day adds a 0 to the returned copy
// only.
std::map<std::string, int> LimitedSmtpServer::TakenByDay() const {
    std::map<std::string, int> days;
    for (const TTaken& t : FTaken) ++days[DayOf(t.At)];
    return days;
}
