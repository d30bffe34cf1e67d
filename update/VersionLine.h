#pragma once
#include <optional>
#include <string>

// The expression that finds the published build on the update page; the
// first capture group is the build's 12 digits.
inline constexpr const char* kVersionLinePattern = R"(Mac app version [0-9.]+ \(([0-9]{12})\))";

// The build text an update page announces: the 12 digits of the first
// version line in the body. None when no body arrived, when the body is not
// UTF-8, or when it holds no version line. The HTTP status plays no part.
std::optional<std::string> publishedBuild(const std::optional<std::string>& body);
