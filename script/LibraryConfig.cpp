/*
 * Picks the Live folder that counts and extracts the User Library path from its config by plain
 * string search, without parsing XML. newestLiveFolder chooses a name through the caller's date
 * lookup; libraryFromConfig takes that file's content, which the caller has read, and calls
 * configEntry for both parts of the path.
 */
#include "script/LibraryConfig.h"

#include "platform/Paths.h"
#include "platform/Utf8Text.h"

namespace {
constexpr std::string_view kSectionMark = "<UserLibrary>";
constexpr std::string_view kLivePrefix = "Live ";
}  // namespace

std::string configEntry(std::string_view text, std::string_view key) {
  // The match is literal: other spacing or another attribute before Value is not found.
  std::string entry = "<" + std::string(key) + " Value=\"";
  size_t at = text.find(entry);
  if (at == std::string_view::npos) return "";
  size_t start = at + entry.size();
  size_t end = text.find('"', start);
  if (end == std::string_view::npos) return "";
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> libraryFromConfig(const std::optional<std::string>& fileContent) {
  if (!fileContent || !isValidUtf8(*fileContent)) return std::nullopt;
  std::string_view text = *fileContent;
  size_t mark = text.find(kSectionMark);
  if (mark == std::string_view::npos) return std::nullopt;
  // Everything from the mark to the end: Live may write the entries after
  // the section's end, but never reads ones that stand before it.
  std::string_view searched = text.substr(mark);
  std::string folder = configEntry(searched, "ProjectPath");
  std::string name = configEntry(searched, "ProjectName");
  // configEntry answers "" for a missing entry as well as an empty value.
  if (folder.empty() || name.empty()) return std::nullopt;
  return platform::joinPath(folder, name);
}

std::optional<std::string> newestLiveFolder(
    const std::vector<std::string>& names,
    const std::function<std::optional<platform::FileDate>(const std::string& name)>& configDate) {
  std::optional<std::string> kept;
  platform::FileDate keptDate{};
  for (const auto& name : names) {
    if (!platform::startsWith(name, std::string(kLivePrefix))) continue;
    auto date = configDate(name);
    if (!date) continue;
    // The first dated entry is taken whatever its date; after that, dates 5, 7, 7 keep the second
    // name.
    if (!kept || *date > keptDate) {
      kept = name;
      keptDate = *date;
    }
  }
  return kept;
}
