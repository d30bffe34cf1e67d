/*
 * Reads and writes single string entries of one property list on disk. No parsed copy outlives a
 * call: setString loads the dictionary, changes one entry in memory and writes the whole back.
 */
#include "platform/UserDefaults.h"

#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace platform {

UserDefaults::UserDefaults(const std::string& home, const std::string& identifier)
    : path_(joinPath(joinPath(home, "Library/Preferences"), identifier + ".plist")) {}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto defaults = PropertyList::readDictionary(path_);
  return defaults ? defaults->string(key) : std::nullopt;
}

void UserDefaults::setString(const std::string& key, const std::string& value) const {
  auto defaults = PropertyList::readDictionary(path_);
  // With nothing readable, start from an empty dictionary.
  if (!defaults) defaults.emplace();
  defaults->setString(key, value);
  createDirectories(parentPath(path_));
  defaults->writeAtomically(path_);
}

}  // namespace platform
