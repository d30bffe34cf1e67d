#pragma once
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `body` in a forked child as an ordinary user (nobody, 65534, with no
// supplementary groups) when the test runs as root, as root ignores file
// modes; as itself otherwise. Answers the child's exit code, or none (with
// `why` filled) when privileges could not be dropped.
std::optional<int> asNonRootUser(const std::function<int()>& body, std::string* why = nullptr);

// The user and group asNonRootUser runs as.
constexpr unsigned kNonRootId = 65534;

}  // namespace testing_support
