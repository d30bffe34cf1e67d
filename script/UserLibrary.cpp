#include "platform/ItemInfo.h"
#include "platform/Paths.h"
#include "script/LibraryConfig.h"
#include "script/ScriptInstaller.h"

std::string ScriptInstaller::userLibrary() const {
  std::string fallback = platform::joinPath(services_.home, "Music/Ableton/User Library");
  // Taken as it stands: a tester's or a script's folder, no tilde expanded.
  if (!settings_.userLibrary.empty()) return settings_.userLibrary;

  std::string preferences = platform::joinPath(services_.home, "Library/Preferences/Ableton");
  auto names = platform::listFolder(preferences);
  if (!names) return fallback;
  auto configOf = [&](const std::string& name) {
    return platform::joinPath(platform::joinPath(preferences, name), "Library.cfg");
  };
  // The Live version used last wrote its Library.cfg last; only that file
  // counts, even when it names no library and an older one does.
  auto newest =
      newestLiveFolder(*names, [&](const std::string& name) { return platform::modificationDate(configOf(name)); });
  if (!newest) return fallback;
  return libraryFromConfig(platform::readWholeFile(configOf(*newest))).value_or(fallback);
}
