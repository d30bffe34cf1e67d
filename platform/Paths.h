#pragma once
#include <string>

namespace platform {

// Joins two path components with exactly one separator between them,
// whether or not the first ends in one or the second starts with one.
std::string joinPath(const std::string& a, const std::string& b);

// The last component of a path, ignoring trailing separators.
std::string lastComponent(const std::string& path);
// The path without its last component.
std::string parentPath(const std::string& path);

// The process's home folder: $HOME when set and non-empty, else the
// password database's entry for the user.
std::string homeFolder();

bool startsWith(const std::string& s, const std::string& prefix);

}  // namespace platform
