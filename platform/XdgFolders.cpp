#include "platform/XdgFolders.h"

#include <cstdlib>

std::string XdgFolder(const char* variable, const char* underHome) {
    const char* named = std::getenv(variable);
    if (named && *named == '/') return named;
    // Without a home the files go below the working folder rather than into the root.
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/" + underHome;
}
