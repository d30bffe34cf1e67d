/*
 * Starts from the defaults in Settings and lays the environment's values over them.
 */
#include "shell/Settings.h"

using namespace std::chrono_literals;

Settings readSettings(const platform::Environment& environment) {
  Settings settings;
  settings.updatePage = environment.get("VESK_UPDATE_PAGE").value_or(settings.updatePage);
  settings.updateImage = environment.get("VESK_UPDATE_DMG").value_or(settings.updateImage);
  // Presence alone switches this on, so an empty value or "0" does too.
  settings.autoInstall = environment.has("VESK_UPDATE_AUTOINSTALL");
  settings.userLibrary = environment.value("VESK_USER_LIBRARY");
  // Here the variable must hold something: an empty value leaves the move offer on, while "0"
  // turns it off.
  settings.noMove = !environment.value("VESK_NO_MOVE").empty();
  settings.configHome = environment.value("XDG_CONFIG_HOME");
  settings.dataHome = environment.value("XDG_DATA_HOME");
  settings.temporaryFolder = environment.value("TMPDIR");
  settings.searchPath = environment.get("PATH");
  settings.serverPort = portFromText(environment.get(kPortVariable));
  if (environment.has("VESK_UPDATE_PAGE")) settings.firstCheckDelay = 3s;
  return settings;
}
