#pragma once
// What the files of the SMTP conversation share: the check of a command's argument, the guard
// of Busy and the recipients of a record in the order they go out.

#include "smtp/NMsmtp.h"

#include <string>
#include <vector>

namespace smtp_session {

// CR, LF or NUL inside a command argument would end the command early and let the rest of the
// value be read as commands of its own.
inline bool BreaksCommandLine(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Clears Busy on the way out where the operation set it.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : FBusy(busy), FOwner(!busy) { FBusy = true; }
    ~BusyScope() {
        if (FOwner) FBusy = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& FBusy;
    bool FOwner;
};

// A very long list of recipients goes in several groups, so that neither side can fill the
// other's buffers with what it has not read yet.
constexpr size_t kMaxGroup = 32768;

// The entries of To, then CC, then BCC.
inline std::vector<std::string> RecipientsOf(const TPostMessage& m) {
    std::vector<std::string> all;
    all.reserve(static_cast<size_t>(m.ToAddress().Count() + m.ToCarbonCopy().Count() + m.ToBlindCarbonCopy().Count()));
    for (const TStringList* list : {&m.ToAddress(), &m.ToCarbonCopy(), &m.ToBlindCarbonCopy()})
        all.insert(all.end(), list->Items().begin(), list->Items().end());
    return all;
}

} // namespace smtp_session
