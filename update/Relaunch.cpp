#include "platform/ChildProcess.h"
#include "platform/OwnProcess.h"
#include "shell/VeskMac.h"
#include "update/SwapScript.h"

void VeskMac::swapAndRelaunch(const std::string& bundlePath) {
  platform::LaunchOptions options;
  options.executable = "/bin/sh";
  options.arguments = swapArguments(platform::ownProcessId(), bundlePath);
  options.environment = environment();
  // The swap script's `open` is ours, shipped in the bundle: this desktop has
  // no command that starts an app bundle, and the name may belong to another
  // program. The folder is named by the bundle path, so after a swap it is
  // the new bundle's tool that runs.
  options.environment.set("PATH", swapSearchPath(swapToolFolder(bundlePath), environment().get("PATH")));
  options.standardOutput = platform::Stream::Null;
  options.standardError = platform::Stream::Null;
  platform::ChildProcess::spawnDetached(std::move(options));
  services().application.terminate();
}
