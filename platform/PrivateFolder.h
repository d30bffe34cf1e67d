#pragma once
#include <optional>
#include <string>

namespace platform {

// Makes a new folder under `parent` that only this user may enter (mode
// 0700), named `prefix` and six characters no one can guess beforehand.
// Answers its path, or none when it could not be made.
std::optional<std::string> createPrivateFolder(const std::string& parent, const std::string& prefix);

}  // namespace platform
