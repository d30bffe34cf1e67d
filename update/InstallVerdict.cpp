/*
 * Reduces the installer script's output to one word, then maps that word to a swap or an alert.
 */
#include "update/InstallVerdict.h"

#include "platform/Utf8Text.h"

namespace {
const std::string kReady = "ready";
const std::string kFail = "fail ";
const std::string kNotNewer = "not newer yet";
}  // namespace

std::string resultWord(const std::optional<std::string>& output) {
  if (!output) return "fail start";
  if (!isValidUtf8(*output)) return {};
  std::string text(trimWhiteSpaceAndNewlines(*output));
  // Trimming comes first so that a final newline doesn't leave an empty last line:
  // "copying\nready\n" gives "ready".
  size_t lastBreak = text.rfind('\n');
  return lastBreak == std::string::npos ? text : text.substr(lastBreak + 1);
}

InstallVerdict installVerdict(const std::string& word) {
  if (word.starts_with(kReady)) return {true, {}, {}};
  // The prefix is dropped for display, so "fail start" shows as "start"; a word without it is
  // shown whole.
  std::string reason = word.starts_with(kFail) ? word.substr(kFail.size()) : word;
  if (reason == kNotNewer)
    return {false, "The update isn't ready to download yet",
            "The new version hasn't reached the download server. Try again in a few minutes from the menu: "
            "Check for Updates."};
  return {false, "The update didn't install",
          "Nothing was changed (" + reason + "). Try again later, or download it from the Get Started page."};
}
