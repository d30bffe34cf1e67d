/*
 * Drives showQR on a fake clock and checks two things: when the connection page opens, and how its
 * starting of the server fits with the automatic restarts. Launches are counted from what the
 * fixture scripts record, so the tests wait for them in real time, while delays pass only through
 * the scheduler.
 */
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
      mac.toggleRemote();
      ASSERT_TRUE(s.waitForLaunches(1));
    }

    mac.showQR();

    // The server is started, or has failed to start, before the page's delay begins to run.
    EXPECT_EQ(s.statusLines()[0], c.launches > 0 ? "Remote is on" : "Remote is off");
    s.scheduler().advance(599ms);
    EXPECT_TRUE(s.harness().workspace.urls.empty());
    s.scheduler().advance(1ms);
    EXPECT_EQ(s.harness().workspace.urls,
              std::vector<std::string>{"http://localhost:" + std::to_string(s.port()) + "/connect"});
    if (c.launches > 0) {
      ASSERT_TRUE(s.waitForLaunches(c.launches));
    }
    // Gives an unwanted second launch time to be recorded before the exact count is checked.
    testing_support::pumpEvents(100ms);
    EXPECT_EQ(s.launches(), c.launches);
  }
}

// A server that keeps dying early is restarted three times; after that the
// page starts it once more, but the restarts it has used up stay used.
TEST(ShowConnection, DoesNotRenewTheRestarts) {
  ServerHarness s(kCrashingServer);
  VeskMac& mac = s.mac();
  mac.toggleRemote();
  // The first launch and three restarts make four. Waiting for the launch count first keeps the
  // previous exit's "Remote is off" from being taken for this one's; the advance then sets off the
  // next restart.
  for (int launch = 1; launch <= 4; ++launch) {
    ASSERT_TRUE(s.waitForLaunches(launch));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return s.statusLines()[0] == "Remote is off"; }, 5s));
    s.scheduler().advance(1500ms);
  }
  ASSERT_EQ(s.scheduler().pendingCalls(), 0u);

  mac.showQR();
  ASSERT_TRUE(s.waitForLaunches(5));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return s.statusLines()[0] == "Remote is off"; }, 5s));
  s.scheduler().advance(600ms);  // the page opens
  // The page's own call has run by now, so anything still pending would be a restart.
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u) << "the page renewed the restarts";
  s.scheduler().advance(5s);
  EXPECT_EQ(s.launches(), 5);
}

}  // namespace
