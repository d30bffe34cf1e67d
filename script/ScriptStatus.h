#pragma once
#include <string>

// What the app knows of the remote script in the User Library. The menu
// alone turns it into words.
enum class ScriptState { Unknown, Checking, Linked, Installed, Updated, CouldntInstall };

struct ScriptStatus {
  ScriptState state = ScriptState::Unknown;
  std::string error;  // why the copy failed, for CouldntInstall
  bool operator==(const ScriptStatus&) const = default;
};
