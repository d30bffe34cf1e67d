#pragma once
#include <optional>
#include <string>

namespace platform {

// The text of capture group `group` in the first match of `pattern` (a
// Perl-style regular expression, case-sensitive, no options) anywhere in
// `text`, which must be valid UTF-8. None when nothing matches, when the
// pattern does not compile, or when the engine gives up on a pathological
// input: a hostile page can cost time, but never the stack.
std::optional<std::string> firstMatchGroup(const std::string& pattern, const std::string& text, int group = 1);

}  // namespace platform
