#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PlacementFixtures.h"
#include "platform/RunningApplications.h"
#include "platform/PropertyList.h"
#include "support/HostilePlists.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;
using namespace placement_test;

namespace {

// Sleepers started from fixture bundles, killed whatever the test's outcome.
struct Sleepers {
  std::vector<pid_t> pids;
  pid_t start(const std::string& bundle, const std::string& log) {
    pid_t pid = spawn({bundle + "/Contents/MacOS/VeskTrundle", "30"}, {}, log);
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
  ~Sleepers() {
    for (pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      waitExit(pid, 5s);
    }
  }
};

std::vector<int> pidsOf(const std::string& identifier) {
  std::vector<int> out;
  for (const auto& app : platform::runningApplications(identifier)) out.push_back(app.pid);
  return out;
}

}  // namespace

// Instances are the processes whose executable lies in a bundle with the
// identifier; a process in another bundle, or in a folder that is not a
// bundle, is not one. Asked to quit, one gets SIGTERM, and it stops counting
// as soon as it has exited, reaped or not.
TEST(RunningApplications, FindsInstancesByIdentifierAndAsksThemToQuit) {
  TempDir d;
  const std::string id = uniqueIdentifier("running");
  makeFixtureBundle(d / "one/Vesk Trundle.app", id, "/bin/sleep");
  makeFixtureBundle(d / "other/Vesk Trundle.app", uniqueIdentifier("other"), "/bin/sleep");
  makeFixtureBundle(d / "plain/Vesk Trundle", id, "/bin/sleep");
  Sleepers sleepers;
  pid_t instance = sleepers.start(d / "one/Vesk Trundle.app", d / "log");
  sleepers.start(d / "other/Vesk Trundle.app", d / "log");
  sleepers.start(d / "plain/Vesk Trundle", d / "log");
  ASSERT_GT(instance, 0);

  std::vector<platform::RunningApplication> found;
  ASSERT_TRUE(waitUntil([&] { return (found = platform::runningApplications(id)).size() == 1; }, 5s));
  EXPECT_EQ(found[0].pid, instance);
  EXPECT_EQ(found[0].bundlePath, d / "one/Vesk Trundle.app");
  EXPECT_TRUE(platform::runningApplications("").empty());

  ASSERT_TRUE(platform::askToQuit(instance));
  EXPECT_TRUE(waitUntil([&] { return pidsOf(id).empty(); }, 5s)) << "an exited instance still counts";
  auto status = waitExit(instance, 5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

// 0 and negative numbers mean process groups to kill(): asking them would
// end this very process (and its group) instead of an instance.
TEST(RunningApplications, AsksNoProcessGroup) {
  EXPECT_FALSE(platform::askToQuit(0));
  EXPECT_FALSE(platform::askToQuit(-1));
  EXPECT_FALSE(platform::askToQuit(-static_cast<int>(getpgrp())));
  EXPECT_EQ(platform::currentProcessId(), static_cast<int>(getpid()));
}

// Looking for instances reads the Info.plist of every running bundle, the
// user's own and anyone's: a hostile one there is simply not an instance.
TEST(RunningApplications, AHostileInfoPlistIsNoInstance) {
  TempDir d;
  const std::string id = uniqueIdentifier("hostile");
  auto rows = hostilePlists("CFBundleIdentifier", Value::String);
  makeFixtureBundle(d / "real/Vesk Trundle.app", id, "/bin/sleep");
  Sleepers sleepers;
  pid_t instance = sleepers.start(d / "real/Vesk Trundle.app", d / "log");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string bundle = d / ("hostile" + std::to_string(i) + "/Vesk Trundle.app");
    makeFixtureBundle(bundle, id, "/bin/sleep");
    writeFile(bundle + "/Contents/Info.plist", rows[i].content);
    sleepers.start(bundle, d / "log");
  }
  std::vector<int> found;
  EXPECT_TRUE(waitFor([&] { return (found = pidsOf(id)) == std::vector<int>{instance}; }, 5s))
      << found.size() << " instances found";
}
