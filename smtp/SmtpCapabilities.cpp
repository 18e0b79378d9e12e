/*
 * Turns the lines of an EHLO reply into keyword and parameter pairs and answers lookups from them.
 * Each new reply replaces the whole list. Lookups scan it in the server's order, so the first of
 * two equal keywords wins.
 */
#include "smtp/SmtpCapabilities.h"

#include "platform/StringList.h"

namespace {

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

void TSmtpCapabilities::SetFromEhloReply(const std::vector<std::string>& lines) {
    FExtensions.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
        // Line ends go first, so that "250 \r\n" counts as four characters and is skipped as
        // naming nothing.
        std::string_view line = WithoutLineEnd(lines[i]);
        // "250-" or "250 " in front of every line.
        line = line.size() > 4 ? TrimBlanks(line.substr(4)) : std::string_view();
        if (line.empty()) continue;
        const size_t blank = line.find_first_of(" \t");
        TExtension extension;
        extension.Keyword = line.substr(0, blank);
        // "250-SIZE 500000" gives "SIZE" and "500000"; without a blank the whole line is the
        // keyword and Parameters stays empty.
        if (blank != std::string_view::npos) extension.Parameters = TrimBlanks(line.substr(blank));
        FExtensions.push_back(std::move(extension));
    }
}

const TSmtpCapabilities::TExtension* TSmtpCapabilities::Find(std::string_view keyword) const {
    for (const auto& extension : FExtensions)
        if (SameText(extension.Keyword, keyword)) return &extension;
    return nullptr;
}

std::string TSmtpCapabilities::Parameters(std::string_view keyword) const {
    const TExtension* extension = Find(keyword);
    return extension ? extension->Parameters : std::string();
}
