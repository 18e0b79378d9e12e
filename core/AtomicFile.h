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

// The same, telling progress how many bytes are written so far before each part of the file; when
// it answers false the save stops, the temporary file is removed and the old file stays as it
// was. A save in place can be stopped only before its first byte is written. False when stopped.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::function<bool(size_t written)>& progress);
