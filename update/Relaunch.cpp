#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/OwnProcess.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"
#include "update/SwapScript.h"
#include "update/Updater.h"

namespace {

// The swap script's `open` is ours, shipped in the bundle: this desktop has
// no command that starts an app bundle, and the name may belong to another
// program. The bundle's tool folder cannot go on the search path as it is,
// since a colon in the bundle path would split it and whatever lies at the
// pieces would run as sleep, rm, mv or open. So the script gets a private
// folder of its own, holding only a link named `open` to the tool. The link
// goes by the bundle path, so after a swap it is the new bundle's tool that
// runs. The folder stays behind in the temporary folder: the script, whose
// text is fixed, cannot remove it, and the app is gone by then.
std::string swapOpenFolder(const std::string& bundlePath, const std::string& tmpdir) {
  auto folder = platform::createPrivateFolder(swapLinkParent(tmpdir), "vesk-swap.");
  if (!folder) return "";
  std::string tool = platform::joinPath(swapToolFolder(bundlePath), "open");
  if (!platform::createSymbolicLink(tool, platform::joinPath(*folder, "open"))) return "";
  return *folder;
}

}  // namespace

void Updater::swapAndRelaunch(const std::string& bundlePath) {
  platform::LaunchOptions options;
  options.executable = "/bin/sh";
  options.arguments = swapArguments(platform::ownProcessId(), bundlePath);
  options.environment = services_.environment;
  // Without a private folder, the tool folder itself, unless it would split.
  std::string openFolder = swapOpenFolder(bundlePath, settings_.temporaryFolder);
  if (openFolder.empty()) openFolder = swapToolFolder(bundlePath);
  options.environment.set("PATH", swapSearchPath(openFolder, settings_.searchPath));
  options.standardOutput = platform::Stream::Null;
  options.standardError = platform::Stream::Null;
  platform::ChildProcess::spawnDetached(std::move(options));
  services_.application.terminate();
}
