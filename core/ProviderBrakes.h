#pragma once
// A provider's brake: a reply that says "slow down" about the sending account rather than
// anything about the recipient or the message. Such a reply rests the account (its entry goes
// to another account at once) instead of counting against the entry; one that names the day's
// quota rests it until its next day.

#include <chrono>
#include <string_view>

enum class TBrake {
    None,         // not about the account: judged as any other reply
    Rest,         // rest the account, with waits growing from brake to brake
    RestForTheDay // the day's quota is used up: rest until the account's next day
};

// One row of the table: a reply whose code is in Codes (blank-separated, "4xx" and "5xx" for a
// whole class) and whose text holds Words (ASCII case ignored; where Words begins with a letter
// it must begin a word of the text; where Words begins with a digit, an enhanced status code, it
// must stand right after a line's reply code) gets Verdict. The first matching row decides.
struct TBrakeRule {
    const char* Codes;
    const char* Words;
    TBrake Verdict;
    const char* Source; // where the reply is seen, for whoever keeps the table up to date
};

extern const TBrakeRule BrakeRules[];
extern const size_t BrakeRuleCount;

// What a reply (its code and text, every line of it) says about the account.
TBrake ClassifyReply(int code, std::string_view text);

// The rest after the brakes-th brake in a row: 1, 2, 4 … minutes, never more than 60.
std::chrono::minutes BrakeRest(int brakes);
