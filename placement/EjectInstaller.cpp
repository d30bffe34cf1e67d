#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "placement/MoveRules.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "shell/VeskMac.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kEjectDelay = 2s;

// Ejects every mounted installer volume. Uses nothing of the controller's
// state, so it may run whenever it falls due.
void ejectInstallerVolumes(platform::Workspace& workspace) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(kVolumesFolder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const auto& name : names) {
    if (!isInstallerVolumeName(name)) continue;
    std::string folder = platform::joinPath(kVolumesFolder, name);
    // A link is not a volume: unmounting "through" it would unmount
    // whatever it points at.
    if (platform::itemType(folder) != platform::ItemType::Directory) continue;
    if (platform::itemExists(platform::joinPath(folder, kInstallerBundleName))) workspace.unmountAndEject(folder);
  }
}

}  // namespace

void VeskMac::ejectInstaller() {
  // An instance running from a volume never ejects it from under itself.
  if (platform::startsWith(bundle().bundlePath, std::string(kVolumesFolder) + "/")) return;
  platform::Workspace& workspace = services().workspace;
  services().scheduler.after(kEjectDelay, [&workspace] { ejectInstallerVolumes(workspace); });
}
