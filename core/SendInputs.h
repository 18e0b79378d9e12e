#pragma once
// What a send needs before it can begin, checked in one place for the window's Send, its
// preview and the headless sender.

#include "core/SendWindow.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A send to every entry of a list file rather than to one address: the To field names a file,
// and a file's path holds no "@" where an address always does.
bool IsListSend(std::string_view to);

// An input the send cannot go without: the edit to put right and what to tell the user.
struct TSendInputProblem {
    TSendEdit Edit;
    std::string Message;
};

enum class TSendUse {
    Send,    // the messages go to a server
    Preview, // the messages go into files: no server needed
};

// The first input missing for use, the edits read through text: the recipient, then the server.
std::optional<TSendInputProblem> CheckSendInputs(const std::function<std::string(TSendEdit)>& text, TSendUse use);
