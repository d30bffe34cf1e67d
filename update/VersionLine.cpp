/*
 * Refuses a missing or non-UTF-8 page before searching it for the version line's build.
 */
#include "update/VersionLine.h"

#include "platform/Regex.h"
#include "platform/Utf8Text.h"

std::optional<std::string> publishedBuild(const std::optional<std::string>& body) {
  if (!body || !isValidUtf8(*body)) return std::nullopt;
  return platform::firstMatchGroup(kVersionLinePattern, *body);
}
