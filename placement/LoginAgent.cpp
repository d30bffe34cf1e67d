#include "placement/AutostartEntry.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "shell/VeskMac.h"

namespace {

// launchd starts the executable named here at login. Exactly these keys:
// whatever else an older file held is dropped when it is written again.
platform::PropertyList loginAgent(const std::string& label, const std::string& executable) {
  platform::PropertyList agent;
  agent.setString("Label", label);
  agent.setStringArray("ProgramArguments", {executable});
  agent.setBool("RunAtLoad", true);
  return agent;
}

// Nothing on a Linux session reads the agent, so the desktop's autostart
// entry, which does, is kept in step with it.
std::string autostartPath(const VeskMac& mac) {
  return autostartEntryPath(mac.home(), mac.settings().configHome, mac.bundle().identifier);
}

void placeAutostart(const VeskMac& mac) {
  placeAutostartEntry(autostartPath(mac), autostartEntryText("Vesk Trundle", mac.bundle().executablePath));
}

}  // namespace

std::string VeskMac::loginPlist() const {
  return platform::joinPath(home(), "Library/LaunchAgents/" + bundle().identifier + ".plist");
}

bool VeskMac::loginEnabled() const {
  // Whatever is there counts, a link to nowhere included.
  return platform::itemExists(loginPlist());
}

void VeskMac::toggleLogin() {
  const std::string path = loginPlist();
  if (loginEnabled()) {
    if (platform::removeItem(path)) platform::removeItem(autostartPath(*this));
  } else {
    platform::createDirectories(platform::parentPath(path));
    // Only beside an agent: the entry alone would open the app at login
    // while the item shows the setting off.
    if (loginAgent(bundle().identifier, bundle().executablePath).writeAtomically(path)) placeAutostart(*this);
  }
  // The check mark is read back from the file, so a failed step shows.
  refreshMenu();
}

void VeskMac::repointLogin() {
  // Off: not a single read or write under LaunchAgents. An entry left
  // without its agent (someone removed the agent) would open the app at
  // login with the item unchecked, so it goes.
  if (!loginEnabled()) {
    platform::removeItem(autostartPath(*this));
    return;
  }
  const std::string path = loginPlist();
  const std::string& executable = bundle().executablePath;
  auto agent = platform::PropertyList::readDictionary(path);
  // Moved, replaced, or unreadable: it still counts as on, so it is made
  // whole again with this executable.
  if (!agent || agent->firstArrayString("ProgramArguments") != executable)
    loginAgent(bundle().identifier, executable).writeAtomically(path);
  // Looked at even when the agent was right: a build before this one left
  // the agent alone and no entry beside it.
  placeAutostart(*this);
}
