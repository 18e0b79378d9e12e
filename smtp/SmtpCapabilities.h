#pragma once
// What a server offered in its EHLO answer: one extension a line after the greeting line, its
// keyword first, then its parameters ("250-AUTH PLAIN LOGIN", "250 8BITMIME"). A session keeps
// the answer of its last greeting, so the commands after it can use what the server knows.

#include <string>
#include <string_view>
#include <vector>

class TSmtpCapabilities {
public:
    struct TExtension {
        std::string Keyword;    // as the server wrote it
        std::string Parameters; // as the server wrote them, blanks between them kept
    };

    // Forgets everything: after a HELO, or before a new greeting.
    void Clear() { FExtensions.clear(); }
    // Takes the lines of an accepted EHLO reply, line ends included or not. The first line only
    // greets; every further line names one extension.
    void SetFromEhloReply(const std::vector<std::string>& lines);

    // Keywords are compared without regard to case, as the protocol wants.
    bool Has(std::string_view keyword) const { return Find(keyword) != nullptr; }
    // The parameters of an extension ("PLAIN LOGIN" for AUTH); empty when it has none or is
    // not offered.
    std::string Parameters(std::string_view keyword) const;
    const std::vector<TExtension>& Extensions() const { return FExtensions; }

private:
    const TExtension* Find(std::string_view keyword) const;

    std::vector<TExtension> FExtensions;
};
