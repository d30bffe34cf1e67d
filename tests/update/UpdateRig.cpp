#include "update/UpdateRig.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace update_tests {

UpdateRig::UpdateRig(std::map<std::string, std::string> env, const std::string& bundleFolder,
                     const std::string& version)
    : Harness({.env = platform::Environment(std::move(env)),
               .version = version,
               .bundleFolder = bundleFolder,
               .menu = true}) {
  // Should a swap script ever outlive its test, the `open` it finds is this
  // harmless stand-in, never whatever the machine has under that name.
  std::string tool = platform::joinPath(bundle.resourcesPath, "bin/open");
  writeFile(tool, "#!/bin/sh\nexit 0\n");
  chmod(tool.c_str(), 0755);
}

UpdateRig::~UpdateRig() {
  mac.reset();
  // A swap script started through this rig waits for the test process to
  // end; it must not outlive the test, failed or not.
  std::vector<int> leftovers;
  for (int pid : processesWithArgument(bundle.bundlePath))
    if (parentOf(pid) == getpid()) leftovers.push_back(pid);
  killAll(leftovers);
}

void UpdateRig::installer(const std::string& body) const {
  std::string script = "#!/bin/bash\n{ echo run; printf '%s\\n' \"$@\"; } >> '" + runsFile() + "'\n" + body + "\n";
  writeFile(platform::joinPath(bundle.resourcesPath, "update.sh"), script);
}

std::vector<std::string> UpdateRig::alertTitles() const {
  std::vector<std::string> out;
  for (const auto& a : ui.alerts) out.push_back(a.messageText);
  return out;
}

std::optional<std::string> UpdateRig::offeredDefault() const {
  return platform::UserDefaults(home, bundle.identifier).string("VeskUpdateOffered");
}

void UpdateRig::setOfferedDefault(const std::string& value) const {
  platform::UserDefaults(home, bundle.identifier).setString("VeskUpdateOffered", value);
}

}  // namespace update_tests
