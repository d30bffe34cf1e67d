/*
 * Validates a version file's text before trimming it, then returns a copy.
 */
#include "script/ScriptVersion.h"

#include "platform/Utf8Text.h"

std::string scriptVersion(const std::optional<std::string>& fileContent) {
  if (!fileContent || !isValidUtf8(*fileContent)) return "";
  return std::string(trimWhiteSpaceAndNewlines(*fileContent));
}
