#include "platform/XdgFolders.h"

#include <cstdlib>

std::string XdgFolder(const char* variable, const char* underHome) {
    const char* named = std::getenv(variable);
    if (named && *named == '/') return named;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + underHome;
}
