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
    platform::removeItem(path);
  } else {
    platform::createDirectories(platform::parentPath(path));
    loginAgent(bundle().identifier, bundle().executablePath).writeAtomically(path);
  }
  // The check mark is read back from the file, so a failed step shows.
  refreshMenu();
}

void VeskMac::repointLogin() {
  // Off: not a single read or write under LaunchAgents.
  if (!loginEnabled()) return;
  const std::string path = loginPlist();
  const std::string& executable = bundle().executablePath;
  auto agent = platform::PropertyList::readDictionary(path);
  if (agent && agent->firstArrayString("ProgramArguments") == executable) return;
  // Moved, replaced, or unreadable: it still counts as on, so it is made
  // whole again with this executable.
  loginAgent(bundle().identifier, executable).writeAtomically(path);
}
