#pragma once
#include <optional>
#include <string>

namespace platform {

// The application's user defaults, kept where the Mac keeps them: a property
// list named after the application identifier in ~/Library/Preferences. The
// file is read afresh on every call, so a value survives restarts and another
// writer's keys are never lost.
class UserDefaults {
 public:
  UserDefaults(const std::string& home, const std::string& identifier);

  const std::string& path() const { return path_; }
  std::optional<std::string> string(const std::string& key) const;
  // Best effort: the whole file is rewritten atomically with every other
  // entry kept; a file that does not parse is replaced.
  void setString(const std::string& key, const std::string& value) const;

 private:
  std::string path_;
};

}  // namespace platform
