#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "BuildSettings.h"
#include "platform/Environment.h"
#include "server/ServerContract.h"

// Everything the app takes from outside its code: addresses, ports, folders
// and waits. `main` fills it once from the environment and the build
// settings; the controller reads only this, never the environment, so a test
// can hand it free ports, temporary folders and short waits.
struct Settings {
  std::string updatePage = vesk::settings::kDefaultUpdatePage;    // VESK_UPDATE_PAGE
  std::string updateImage = vesk::settings::kDefaultUpdateImage;  // VESK_UPDATE_DMG
  bool autoInstall = false;  // VESK_UPDATE_AUTOINSTALL is present
  std::string userLibrary;   // VESK_USER_LIBRARY; empty: found from Live's own files
  bool noMove = false;       // VESK_NO_MOVE is set and not empty: no move offer
  std::string configHome;    // XDG_CONFIG_HOME, where the desktop's autostart folder lies
  std::string dataHome;      // XDG_DATA_HOME, where the user's Trash lies
  std::string temporaryFolder;  // TMPDIR, where the swap's private folder goes
  std::optional<std::string> searchPath;  // PATH, which the swap's search path ends with
  // The first update check comes sooner when a test page is given: presence
  // decides, not content, so an empty page still means testing.
  std::chrono::seconds firstCheckDelay{20};
  // Fixed by default, because phones and the connection page find the server
  // by it, and a running script listens for the reload message on the other.
  // VESK_PORT names another for the server, as the server itself reads it.
  uint16_t serverPort = kServerPort;
  uint16_t reloadPort = 7600;
  // The folder the application belongs in, and where installer volumes appear.
  std::string applicationsFolder = "/Applications";
  std::string volumesFolder = "/Volumes";
  // How long a server gets to exit after SIGTERM before it is killed. The
  // server exits within milliseconds; the bound only keeps a broken one from
  // hanging the menu or the quit.
  std::chrono::milliseconds stopGrace{3000};
};

// The settings a process with this environment runs with.
Settings readSettings(const platform::Environment& environment);
