#pragma once
#include <optional>
#include <string>

// The version a script folder's VERSION file holds: its whole text without
// the white space and line breaks at either end. A file that is missing,
// unreadable or not UTF-8 reads as the empty string.
std::string scriptVersion(const std::optional<std::string>& fileContent);
