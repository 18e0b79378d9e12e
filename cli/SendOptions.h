#pragma once
// The command line of the headless sender: what to send, to whom, through which server.

#include "core/SendWindow.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct TSendOptions {
    std::optional<std::string> To, List, Heading, Subject, Body, Cc, Bcc, Server, Port, Security, User,
        PasswordFile, Timeout, From, Name, Rate, Interval, Resume, Preview, Log, Pipelining, GiveUpAfter, Output,
        Html, Test, AccountsFile, Unsubscribe, Suppress;
    std::vector<std::string> Attach;
    // --account NAME, as often as given: the accounts of AccountsFile the send uses.
    std::vector<std::string> AccountNames;
    bool ResendUnknown = false;
    bool Help = false;
    bool Version = false;
};

// Reads argv; on a fault returns false with error saying what is wrong.
bool ParseSendOptions(int argc, char** argv, TSendOptions& options, std::string& error);

// A duration as --give-up-after takes it: a whole number with "s", "m" or "h" after it (seconds
// without one). Milliseconds, or nullopt when the text is not one.
std::optional<long long> ParseDuration(const std::string& text);

// Puts the options that stand for a setting over the stored settings (edits): server, port,
// user, sender, time-out, log and the rest, as the window's edits would hold them. As in the
// window, --security moves a default port (25, 587, 465, or none) to the mode's own unless
// --port is given; and a --server other than the stored one drops the stored certificate
// fingerprint, which belongs to the stored server.
void OverrideSettings(std::map<TSendEdit, std::string>& edits, const TSendOptions& options);

// The text that --help prints.
std::string SendUsage();
