#include <string_view>

#include "platform/Datagram.h"
#include "platform/FileOps.h"
#include "platform/ItemInfo.h"
#include "platform/Paths.h"
#include "script/ScriptInstaller.h"
#include "script/ScriptVersion.h"

namespace {

// The OSC message "/vesk/dev/reload" with no arguments: the address padded
// with zeros to 20 bytes, then the type tags "," padded to 4.
constexpr std::string_view kReloadMessage{"/vesk/dev/reload\0\0\0\0,\0\0\0", 24};
constexpr const char* kReloadAddress = "127.0.0.1";

constexpr const char* kWelcomeTitle = "Vesk Trundle is ready";
constexpr const char* kWelcomeText =
    "It lives in the menu bar (the reel icon), and the Ableton script is installed.\n\n"
    "One step in Ableton Live:\n"
    "Settings → Link, Tempo & MIDI → Control Surface: choose VeskTrundle (Input and Output: None). "
    "If Live was already open, restart it first so it sees the script.\n\n"
    "Then open the Vesk Trundle app on your iPhone or iPad, on the same Wi-Fi.";

std::string installedScriptPath(const std::string& library) {
  return platform::joinPath(platform::joinPath(library, "Remote Scripts"), "VeskTrundle");
}

std::string versionIn(const std::string& scriptFolder) {
  return scriptVersion(platform::readWholeFile(platform::joinPath(scriptFolder, "VERSION")));
}

}  // namespace

ScriptInstaller::ScriptInstaller(platform::Services& services, const Settings& settings)
    : services_(services), settings_(settings) {}

ScriptStatus ScriptInstaller::install(bool& firstInstall) {
  std::lock_guard<std::mutex> hold(folders_);
  return installInto(userLibrary(), firstInstall);
}

ScriptStatus ScriptInstaller::installInto(const std::string& library, bool& firstInstall) {
  const std::string shipped = platform::joinPath(services_.bundle.resourcesPath, "VeskTrundle");
  const std::string remoteScripts = platform::joinPath(library, "Remote Scripts");
  const std::string installed = installedScriptPath(library);

  const std::string shippedVersion = versionIn(shipped);
  const platform::ItemType there = platform::itemType(installed);
  // A developer's working copy: neither it nor anything behind it is ours.
  if (there == platform::ItemType::SymbolicLink) return {ScriptState::Linked};
  const std::string installedVersion = versionIn(installed);

  const bool replacing = there != platform::ItemType::None;
  if (replacing && !shippedVersion.empty() && shippedVersion == installedVersion) return {ScriptState::Installed};
  platform::createDirectories(remoteScripts);
  // Replaced whole, never merged: files the new version dropped must go.
  if (replacing) platform::removeItem(installed);

  if (auto error = platform::copyItem(shipped, installed)) return {ScriptState::CouldntInstall, *error};
  if (replacing) {
    // A running copy inside Live still has the old code loaded.
    platform::sendDatagram(kReloadAddress, settings_.reloadPort, kReloadMessage);
    return {ScriptState::Updated};
  }
  firstInstall = true;
  return {ScriptState::Installed};
}

void ScriptInstaller::reinstall() {
  ScriptStatus answer;
  {
    // Waits, with the menu frozen, while the start-up install finishes; this
    // copy then lands over a whole one instead of racing it.
    std::lock_guard<std::mutex> hold(folders_);
    const std::string library = userLibrary();
    const std::string installed = installedScriptPath(library);
    const platform::ItemType there = platform::itemType(installed);
    // Without its version the copy no longer matches the shipped one, so it
    // is replaced; a linked developer copy is left alone.
    if (there != platform::ItemType::None && there != platform::ItemType::SymbolicLink)
      platform::removeItem(platform::joinPath(installed, "VERSION"));
    bool firstInstall = false;
    answer = installInto(library, firstInstall);
  }
  status_ = answer;
  if (changed_) changed_();
  welcome();
}

bool ScriptInstaller::settle(const ScriptStatus& answer) {
  if (status_.state != ScriptState::Checking) return false;
  status_ = answer;
  return true;
}

void ScriptInstaller::welcome() {
  services_.ui.activate();
  services_.ui.runAlert({kWelcomeTitle, kWelcomeText, {"OK"}});
}
