#pragma once
// Small helpers that tests of several folders share.

#include "platform/CodePage.h"

#include <exception>
#include <functional>
#include <string>

// Runs a Python snippet with Debian's interpreter (which has the email package) with input on
// standard input and args after the script; returns what it prints on standard output and error.
std::string RunPython(const std::string& script, const std::string& input, const std::string& args = {});

// The bytes of a file; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// True when line (bytes of the code page) has the shape of the log's time stamp: the locale's
// short date, a blank and the locale's long time, whatever the locale.
bool IsLogStamp(const std::string& line);

// Runs action with every write past limit bytes of a file failing, as on a full disk (the file
// size limit, with SIGXFSZ ignored so that the write fails instead of ending the process); both
// are put back afterwards. False, without running action, when the limit cannot be set.
bool WithFileSizeLimit(unsigned long limit, const std::function<void()>& action);

// Sets the code page for one scope and goes back to the locale's afterwards.
class CodePageGuard {
public:
    explicit CodePageGuard(const char* name) { CodePage::Set(name); }
    ~CodePageGuard() { CodePage::Set(""); }
    CodePageGuard(const CodePageGuard&) = delete;
    CodePageGuard& operator=(const CodePageGuard&) = delete;
};

// What FailureOf returns when the action raised nothing.
inline constexpr char NothingRaised[] = "<nothing raised>";

// The message of the failure: runs action and returns what() of the exception of kind E that it
// raised, after the label that kindOf gives it (when given), or NothingRaised. An exception of
// another kind is not caught, so it fails the test.
template <class E = std::exception, class F>
std::string FailureOf(F&& action, std::string (*kindOf)(const E&) = nullptr) {
    try {
        action();
    } catch (const E& e) {
        return (kindOf ? kindOf(e) : std::string()) + e.what();
    }
    return NothingRaised;
}
