/*
 * Connects an updater to a fake platform and records what it reports through its change callback,
 * which is the only source for shownMenu. Installer runs and the stored offer go through real
 * files, so tests can check what is left on disk. findBuild drives a full check and then puts its
 * traces back, and the destructor kills processes a test left behind.
 */
#include "update/UpdateRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace update_tests {

// The queues are declared after the updater, so they are not yet constructed when it receives
// them; its constructor may keep references but must not post work.
UpdateRig::UpdateRig(std::map<std::string, std::string> env, const std::string& bundleFolder,
                     const std::string& version)
    : FakePlatform({.env = platform::Environment(std::move(env)), .version = version, .bundleFolder = bundleFolder}),
      updater(services, settings, http_, mainQueue_, background_) {
  // Should a swap script ever outlive its test, the `open` it finds is this
  // harmless stand-in, never whatever the machine has under that name.
  std::string tool = platform::joinPath(bundle.resourcesPath, "bin/open");
  writeFile(tool, "#!/bin/sh\nexit 0\n");
  chmod(tool.c_str(), 0755);
  // The shown state changes only here. An updater that changes without calling back leaves
  // shownMenu on the old state, which is how tests notice a missing notification.
  updater.onChange([this] {
    shownLatest_ = updater.latest();
    shownUpdating_ = updater.isUpdating();
  });
}

UpdateRig::~UpdateRig() {
  // A swap script started through this rig waits for the test process to
  // end; it must not outlive the test, failed or not.
  std::vector<int> leftovers;
  // The parent check limits the kill to children of this very process, so another test process
  // working on a bundle of the same path is left alone.
  for (int pid : processesWithArgument(bundle.bundlePath))
    if (parentOf(pid) == getpid()) leftovers.push_back(pid);
  killAll(leftovers);
}

void UpdateRig::installer(const std::string& body) const {
  // The log is written before the body runs, so a body that fails or waits still leaves its
  // record. Arguments a and b add the lines run, a, b. The file does not exist until the first
  // run, so its mere presence shows that the installer ran.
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

// The check is interactive so that the offer comes up even if this build was offered before, and
// auto-install is off so that it asks instead of installing. A build that is not newer never
// becomes the latest, so the call waits out its 10 s and returns false.
bool UpdateRig::findBuild(const std::string& build) {
  const Settings before = settings;
  const std::string preferences = platform::UserDefaults(home, bundle.identifier).path();
  const std::optional<std::string> stored =
      exists(preferences) ? std::optional<std::string>(readFile(preferences)) : std::nullopt;
  const size_t alerts = ui.alerts.size();

  earlierPage_.serve("/earlier/", 200, pageWithBuild(build));
  settings.updatePage = earlierPage_.url("/earlier/");
  settings.autoInstall = false;
  // Goes to the front so that this offer takes it, ahead of answers a test has already queued.
  ui.answers.push_front(1);  // Later
  updater.checkForUpdates(true);
  // Waits for the alert as well as the build: trimming the alerts too early would let the offer
  // land in the test's own list afterwards.
  bool found = pumpUntil([&] { return updater.latest() == build && ui.alerts.size() > alerts; }, 10s);

  settings = before;
  ui.alerts.resize(alerts);
  // A missing file is restored as missing, not as an empty one, so the next read starts from the
  // same state.
  if (stored)
    writeFile(preferences, *stored);
  else
    std::filesystem::remove(preferences);
  // Has to come after the check, whose change callback has just filled in the shown state.
  forgetShown();
  return found;
}

MenuState UpdateRig::shownMenu() const {
  return menuState({.latestBuild = shownLatest_, .updating = shownUpdating_});
}

void UpdateRig::forgetShown() {
  shownLatest_.reset();
  shownUpdating_ = false;
}

}  // namespace update_tests
