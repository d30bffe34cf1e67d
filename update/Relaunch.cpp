#include "platform/ChildProcess.h"
#include "platform/OwnProcess.h"
#include "shell/VeskMac.h"
#include "update/SwapScript.h"

void VeskMac::swapAndRelaunch(const std::string& bundlePath) {
  platform::LaunchSpec spec;
  spec.executable = "/bin/sh";
  spec.arguments = swapArguments(platform::ownProcessId(), bundlePath);
  spec.environment = environment();
  // The swap script's `open` is ours, shipped in the bundle: this desktop has
  // no command that starts an app bundle, and the name may belong to another
  // program. The folder is named by the bundle path, so after a swap it is
  // the new bundle's tool that runs.
  spec.environment.set("PATH", swapSearchPath(swapToolFolder(bundlePath), environment().get("PATH")));
  spec.standardOutput = platform::Stream::Null;
  spec.standardError = platform::Stream::Null;
  platform::ChildProcess::spawnDetached(std::move(spec));
  services().application.terminate();
}
