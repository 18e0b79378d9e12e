#pragma once
// A fake mail provider on the scripted peer: an SMTP server that holds one account to the
// limits a provider sets (messages per minute, per connection and per day) and refuses past
// them with a provider's own reply texts. It reads the time from the same clock the sender
// under test is given, so a test moves minutes and days by hand. It keeps, on its side, every
// message it took with the connection and the time, so a test counts what each account really
// sent in any minute and on any connection.

#include "core/SendClock.h"
#include "tests/support/ScriptedPeer.h"

#include <QTimeZone>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The replies a provider refuses with, one per limit (each ends in CR LF). A reply beginning
// "421" closes the connection after it, as servers do.
struct TLimitReplies {
    std::string PerMinute, PerConnection, PerDay;
    static TLimitReplies NetEase();
    static TLimitReplies Gmail();
    static TLimitReplies Postfix();
};

struct TServerLimits {
    int PerMinute = 0; // in any 60 seconds
    int PerConnection = 0;
    int PerDay = 0; // per calendar day of Zone
    QTimeZone Zone = QTimeZone::utc();
};

class LimitedSmtpServer {
public:
    // With a user, MAIL needs a login (AUTH PLAIN or LOGIN) with exactly these credentials.
    LimitedSmtpServer(const TSendClock& clock, TServerLimits limits, TLimitReplies replies = TLimitReplies::NetEase(),
                      std::string user = {}, std::string password = {}, int connections = 400);

    uint16_t Port() const { return FPeer.Port(); }
    ScriptedPeer& Peer() { return FPeer; }

    struct TTaken {
        int Connection = 0;
        TWallTime At;
        std::string MailFrom;
        std::vector<std::string> Rcpt;
        std::string Content; // without the closing "."
    };
    const std::vector<TTaken>& Taken() const { return FTaken; }
    struct TRefusal {
        int Connection = 0;
        TWallTime At;
        std::string Reply;
    };
    // Every MAIL refused for a limit or a brake.
    const std::vector<TRefusal>& Refusals() const { return FRefusals; }

    // Counted on the server's side: the most messages taken in any 60 seconds, on any one
    // connection, and on each day of the zone ("2026-12-18").
    int MostInAnyMinute() const;
    int MostOnAnyConnection() const;
    std::map<std::string, int> TakenByDay() const;

    // Until the clock reaches until, every MAIL is refused with reply (a provider's brake).
    void BrakeUntil(TWallTime until, std::string reply);

    // Told when a message's final "." arrives, before it is answered. An answer replaces the
    // usual 250 and the message is not taken; an empty one leaves the client without a reply.
    std::function<std::optional<std::string>(int connection)> OnDot;

private:
    struct TSession {
        bool InData = false;
        bool LoggedIn = false;
        int LoginStep = 0; // AUTH LOGIN: 1 waits for the user, 2 for the password
        std::string LoginUser;
        int Taken = 0;
        std::string MailFrom;
        std::vector<std::string> Rcpt;
        std::string Content;
    };
    std::string Answer(int connection, const std::string& line);
    std::string Mail(int connection, TSession& s, const std::string& line);
    std::string Refuse(int connection, const std::string& reply);
    int TakenWithinMinute(TWallTime now) const;
    std::string DayOf(TWallTime t) const;

    const TSendClock& FClock;
    TServerLimits FLimits;
    TLimitReplies FReplies;
    std::string FUser, FPassword;
    ScriptedPeer FPeer;
    std::map<int, TSession> FSessions;
    std::vector<TTaken> FTaken;
    std::vector<TRefusal> FRefusals;
    TWallTime FBrakeUntil{};
    std::string FBrakeReply;
};
