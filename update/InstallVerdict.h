#pragma once
#include <optional>
#include <string>

// The installer script's verdict word: the last line of its standard output
// once trimmed. `output` is none when the script could not be started, which
// reads as "fail start"; output that is not UTF-8 reads as the empty word.
std::string resultWord(const std::optional<std::string>& output);

// What the application does with a verdict word: swap and relaunch, or show
// the alert with `title` and `text`.
struct InstallVerdict {
  bool swap = false;
  std::string title;
  std::string text;

  bool operator==(const InstallVerdict&) const = default;
};

InstallVerdict installVerdict(const std::string& word);
