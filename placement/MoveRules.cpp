#include "placement/MoveRules.h"

#include "platform/Paths.h"

namespace {

bool isBundleFolder(const std::string& bundlePath) {
  if (bundlePath.empty() || bundlePath[0] != '/') return false;
  std::string name = platform::lastComponent(bundlePath);
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

}  // namespace

MoveSkip moveSkip(const std::string& bundlePath, const std::string& home, bool noMove,
                  const std::string& applications) {
  using platform::startsWith;
  // With the separator, so /ApplicationsOld is not taken for /Applications.
  if (startsWith(bundlePath, applications + "/")) return MoveSkip::InApplications;
  if (startsWith(bundlePath, platform::joinPath(home, "Applications/"))) return MoveSkip::InHomeApplications;
  if (bundlePath.find("/VeskTrundleScript/dist/") != std::string::npos) return MoveSkip::DevelopmentBuild;
  if (noMove) return MoveSkip::TurnedOff;
  // An executable run from outside any bundle would otherwise have a folder
  // such as "/" or "/usr" copied over whatever sits at the destination.
  if (!isBundleFolder(bundlePath)) return MoveSkip::NotABundle;
  return MoveSkip::None;
}

std::string moveDestination(const std::string& bundlePath, const std::string& applications) {
  return platform::joinPath(applications, platform::lastComponent(bundlePath));
}

bool isInstallerVolumeName(const std::string& name) { return platform::startsWith(name, kInstallerVolumePrefix); }
