#pragma once
// Small helpers that tests of several folders share.

#include "platform/CodePage.h"

#include <string>

// Runs a Python snippet with Debian's interpreter (which has the email package) with input on
// standard input and args after the script; returns what it prints on standard output and error.
std::string RunPython(const std::string& script, const std::string& input, const std::string& args = {});

// Sets the code page for one scope and goes back to the locale's afterwards.
class CodePageGuard {
public:
    explicit CodePageGuard(const char* name) { CodePage::Set(name); }
    ~CodePageGuard() { CodePage::Set(""); }
    CodePageGuard(const CodePageGuard&) = delete;
    CodePageGuard& operator=(const CodePageGuard&) = delete;
};
