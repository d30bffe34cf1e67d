#include <chrono>
#include <string>
#include <vector>

#include "placement/MoveRules.h"
#include "platform/FileOps.h"
#include "platform/ItemInfo.h"
#include "platform/Paths.h"
#include "shell/VeskMac.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kEjectDelay = 2s;

// Ejects every mounted installer volume. Uses nothing of the controller's
// state, so it may run whenever it falls due.
void ejectInstallerVolumes(const std::string& volumes, platform::Workspace& workspace) {
  for (const auto& name : platform::listFolder(volumes).value_or(std::vector<std::string>{})) {
    if (!isInstallerVolumeName(name)) continue;
    std::string folder = platform::joinPath(volumes, name);
    // A link is not a volume: unmounting "through" it would unmount
    // whatever it points at.
    if (platform::itemType(folder) != platform::ItemType::Directory) continue;
    if (platform::itemExists(platform::joinPath(folder, kInstallerBundleName))) workspace.unmountAndEject(folder);
  }
}

}  // namespace

void VeskMac::ejectInstaller() {
  // An instance running from a volume never ejects it from under itself.
  const std::string& volumes = settings().volumesFolder;
  if (platform::startsWith(bundle().bundlePath, volumes + "/")) return;
  platform::Workspace& workspace = services().workspace;
  services().scheduler.after(kEjectDelay, [volumes, &workspace] { ejectInstallerVolumes(volumes, workspace); });
}
