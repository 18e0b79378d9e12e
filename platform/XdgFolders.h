#pragma once
// Where the per-user files go, after the XDG base-directory rules.

#include <string>

// The folder that the environment variable names when it holds an absolute path, else the
// folder underHome below $HOME (below the working folder without one):
// XdgFolder("XDG_CONFIG_HOME", ".config").
std::string XdgFolder(const char* variable, const char* underHome);
