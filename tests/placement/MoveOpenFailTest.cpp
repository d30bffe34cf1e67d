#include <gtest/gtest.h>
#include <sys/wait.h>

#include "PlacementFixtures.h"
#include "platform/Paths.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;
using namespace placement_test;

// The moved copy is in place even when it cannot be started (here it has no
// executable, so the real workspace fails to open it): this instance still
// ends, since running on from the old place would leave two copies about.
TEST(MoveOffer, AFailedStartOfTheMovedCopyStillEndsThisOne) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string report = dir / "report";
  const std::string log = dir / "log";
  const std::string identifier = uniqueIdentifier("openfail");
  const std::string downloaded = platform::joinPath(home, "Downloads/Vesk Trundle.app");
  makeFixtureBundle(downloaded, identifier);
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Applications", "16m"), "no tmpfs over /Applications")) return;
    std::string exe = platform::joinPath(downloaded, "Contents/MacOS/VeskTrundle");
    pid_t pid = spawn({helperPath(), "move", exe, home, "0", "real", report}, appEnvironment(home, dir / "library"), log);
    auto status = waitExit(pid, 60s);
    if (!c.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                 "the helper did not finish cleanly: " + readFile(log)))
      return;
    auto lines = readReport(report);
    auto one = [&](const std::string& key) {
      auto v = values(lines, key);
      return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
    };
    c.check(one("answer") == "true", "answered " + one("answer"));
    c.check(one("opened") == "/Applications/Vesk Trundle.app", "opened: " + one("opened"));
    c.check(one("openResult") == "false", "the start did not fail: " + one("openResult"));
    c.check(one("terminations") == "1", "terminations: " + one("terminations"));
    c.check(exists("/Applications/Vesk Trundle.app/Contents/Info.plist"), "the copy is not in place");
  });
  REPORT_ISOLATED_RUN(run);
}
