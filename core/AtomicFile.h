#pragma once
// Replacing a file without ever leaving the user with neither the old nor the new one.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Writes bytes as the whole new content of path. The bytes go to a temporary file in the same
// folder, are flushed to disk and renamed over the target, which keeps its permissions (and its
// owner where that is allowed); a symbolic link is written through to the file it names. Where
// the folder takes no new file but the file itself is writable, it is written in place instead.
// On failure raises EFCreateError "Cannot create file %s" with the path as given; where the old
// file is left untouched (always but for a write that fails after the space was reserved) the
// message says so on a line of its own, after the reason.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// The new contents of a file, made part by part: calls put with each part in order and answers
// true once all of it is put. Where mayStop is true it may stop early and answer false (the user
// cancelled); when put answers false (a write failed) it stops and answers false.
using TFileContents =
    std::function<bool(const std::function<bool(std::string_view part)>& put, bool mayStop)>;

// The same for contents made in parts, so that they need never be in memory whole. Contents that
// stop remove the temporary file and leave the old file as it was. A save in place goes through
// the contents twice: once to learn their size, which may stop, and once to write them after the
// space is reserved, which may not. False when stopped.
bool WriteFileInParts(const std::string& path, const TFileContents& contents);
