#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "PlacementFixtures.h"
#include "placement/MoveRules.h"
#include "platform/Paths.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;
using namespace placement_test;

namespace {

// Mounts a small volume at /Volumes/<name>, holding the app when asked.
bool mountVolume(const std::string& name, bool holdsApp) {
  std::string folder = "/Volumes/" + name;
  if (::mkdir(folder.c_str(), 0755) != 0 || !mountTmpfs(folder, "1m")) return false;
  return !holdsApp || ::mkdir((folder + "/Vesk Trundle.app").c_str(), 0755) == 0;
}

// Runs the controller's eject pass as if it ran from `bundle`, with
// `volumes` for /Volumes; answers why the helper did not finish cleanly
// (empty when it did) and what it reported.
std::pair<std::string, std::multimap<std::string, std::string>> runEject(const TempDir& dir, const std::string& bundle,
                                                                        const std::string& volumes) {
  std::string report = dir / "report";
  std::string trouble = runHelper({"eject", bundle + "/Contents/MacOS/VeskTrundle", dir / "home", volumes, report},
                                  appEnvironment(dir / "home", dir / "library"), dir / "log", 30s);
  return {trouble, readReport(report)};
}

}  // namespace

TEST(EjectInstaller, VolumeNamesMatchByExactPrefix) {
  for (const char* name : {"Vesk Trundle", "Vesk Trundle 1", "Vesk Trundle Docs", "Vesk Trundle.app"})
    EXPECT_TRUE(isInstallerVolumeName(name)) << name;
  for (const char* name : {"vesk trundle", "VESK TRUNDLE", " Vesk Trundle", "Vesk", "Macintosh HD", ""})
    EXPECT_FALSE(isInstallerVolumeName(name)) << name;
}

// Two seconds after start-up every installer volume that holds the app is
// unmounted; one named alike without the app, one whose name differs in
// case, and a mount reached through a link named like a volume stay mounted.
TEST(EjectInstaller, UnmountsEveryInstallerVolumeThatHoldsTheApp) {
  TempDir dir;
  makeFixtureBundle(dir / "home/Downloads/Vesk Trundle.app", uniqueIdentifier("eject"));
  ::mkdir((dir / "elsewhere").c_str(), 0755);
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Volumes", "1m"), "no tmpfs over /Volumes")) return;
    if (!c.check(mountVolume("Vesk Trundle", true) && mountVolume("Vesk Trundle 1", true) &&
                     mountVolume("Vesk Trundle Docs", false) && mountVolume("vesk trundle 2", true) &&
                     mountTmpfs(dir / "elsewhere", "1m") &&
                     ::mkdir((dir / "elsewhere/Vesk Trundle.app").c_str(), 0755) == 0 &&
                     ::symlink((dir / "elsewhere").c_str(), "/Volumes/Vesk Trundle Link") == 0,
                 "could not mount the volumes"))
      return;

    auto [trouble, report] = runEject(dir, dir / "home/Downloads/Vesk Trundle.app", "/Volumes");
    c.check(trouble.empty(), trouble);
    c.check(values(report, "pending") == std::vector<std::string>{"1"}, "the pass was not scheduled once");
    c.check(values(report, "early").empty(), "something was ejected before 2 s");
    auto ejected = values(report, "ejected");
    std::sort(ejected.begin(), ejected.end());
    c.check(ejected == std::vector<std::string>{"/Volumes/Vesk Trundle", "/Volumes/Vesk Trundle 1"},
            "not exactly the two installer volumes were ejected");

    // The unmount runs detached; give it a moment.
    c.check(waitUntil([] { return !isMounted("/Volumes/Vesk Trundle") && !isMounted("/Volumes/Vesk Trundle 1"); }, 10s),
            "the installer volumes are still mounted");
    c.check(isMounted("/Volumes/Vesk Trundle Docs"), "the volume without the app was unmounted");
    c.check(isMounted("/Volumes/vesk trundle 2"), "a volume of another name was unmounted");
    c.check(isMounted(dir / "elsewhere"), "a mount behind a link was unmounted");
  });
  REPORT_ISOLATED_RUN(run);
}

// An instance running from the installer volume never ejects anything.
TEST(EjectInstaller, DoesNothingWhenRunningFromAVolume) {
  TempDir dir;
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Volumes", "1m") && mountVolume("Vesk Trundle", false) &&
                     mountVolume("Vesk Trundle 1", true),
                 "could not mount the volumes"))
      return;
    makeFixtureBundle("/Volumes/Vesk Trundle/Vesk Trundle.app", uniqueIdentifier("eject"));

    auto [trouble, report] = runEject(dir, "/Volumes/Vesk Trundle/Vesk Trundle.app", "/Volumes");
    c.check(trouble.empty(), trouble);
    c.check(values(report, "pending") == std::vector<std::string>{"0"}, "a pass was scheduled");
    c.check(values(report, "ejected").empty(), "something was ejected");
    waitUntil([] { return false; }, 300ms);
    c.check(isMounted("/Volumes/Vesk Trundle") && isMounted("/Volumes/Vesk Trundle 1"), "a volume was unmounted");
  });
  REPORT_ISOLATED_RUN(run);
}
