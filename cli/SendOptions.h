#pragma once
// The command line of the headless sender: what to send, to whom, through which server.

#include <optional>
#include <string>
#include <vector>

struct TSendOptions {
    std::optional<std::string> To, List, Heading, Subject, Body, Cc, Bcc, Server, Port, Security, User,
        PasswordFile, Rate, Interval, Resume, Preview, Log, Pipelining;
    std::vector<std::string> Attach;
    bool Help = false;
    bool Version = false;
};

// Reads argv; on a fault returns false with error saying what is wrong.
bool ParseSendOptions(int argc, char** argv, TSendOptions& options, std::string& error);

// The text that --help prints.
std::string SendUsage();
