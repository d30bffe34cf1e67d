#include <gtest/gtest.h>

#include "PlacementFixtures.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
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
  const std::string applications = dir / "Applications";
  const std::string report = dir / "report";
  const std::string identifier = uniqueIdentifier("openfail");
  const std::string downloaded = platform::joinPath(home, "Downloads/Vesk Trundle.app");
  makeFixtureBundle(downloaded, identifier);
  platform::createDirectories(applications);
  std::string exe = platform::joinPath(downloaded, "Contents/MacOS/VeskTrundle");
  ASSERT_EQ(runHelper({"move", exe, home, applications, "0", "real", report}, appEnvironment(home, dir / "library"),
                      dir / "log", 60s),
            "");
  auto lines = readReport(report);
  auto one = [&](const std::string& key) {
    auto v = values(lines, key);
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
  };
  EXPECT_EQ(one("answer"), "true");
  EXPECT_EQ(one("opened"), applications + "/Vesk Trundle.app");
  EXPECT_EQ(one("openResult"), "false") << "the start did not fail";
  EXPECT_EQ(one("terminations"), "1");
  EXPECT_TRUE(exists(applications + "/Vesk Trundle.app/Contents/Info.plist")) << "the copy is not in place";
}
