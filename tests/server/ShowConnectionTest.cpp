#include <gtest/gtest.h>

#include <chrono>

#include "ServerFixture.h"

using namespace std::chrono_literals;
using namespace server_tests;

namespace {

TEST(ShowConnection, OpensThePageSixTenthsOfASecondLaterStartingTheServerIfNeeded) {
  struct Case {
    const char* what;
    const char* script;  // empty: no node, so the launch fails
    bool runningBefore;
    int launches;
  };
  const Case cases[] = {
      {"server running", kIdleServer, true, 1},
      {"no server", kIdleServer, false, 1},
      {"launch fails", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerHarness s(c.script);
    VeskMac& mac = s.mac();
    if (c.runningBefore) {
      mac.startServer();
      ASSERT_TRUE(s.waitForLaunches(1));
    }
    auto before = mac.server;
    mac.retries = 2;

    mac.showQR();

    EXPECT_EQ(mac.retries, 2) << "only the toggle renews the restarts";
    if (c.runningBefore) {
      EXPECT_EQ(mac.server, before);
    }
    EXPECT_EQ(mac.server != nullptr, c.launches > 0);
    s.scheduler().advance(599ms);
    EXPECT_TRUE(s.harness().workspace.urls.empty());
    s.scheduler().advance(1ms);
    EXPECT_EQ(s.harness().workspace.urls, std::vector<std::string>{"http://localhost:8096/connect"});
    if (c.launches > 0) {
      ASSERT_TRUE(s.waitForLaunches(c.launches));
    }
    testing_support::pumpEvents(100ms);
    EXPECT_EQ(s.launches(), c.launches);
  }
}

}  // namespace
