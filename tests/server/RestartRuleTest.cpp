#include <gtest/gtest.h>

#include <limits>

#include "server/RestartRule.h"

namespace {

struct Case {
  double seconds;
  int64_t retries;
  bool restarts;
};

TEST(RestartRule, EarlyExitsAreRestartedThreeTimesBetweenToggles) {
  const Case cases[] = {
      {0.0, 0, true},
      {4.9, 0, true},
      {4.999999, 2, true},  // the third restart
      {4.9, 3, false},      // a fourth early exit stays off
      {0.0, 3, false},
      {5.0, 0, false},  // strictly less than five seconds
      {5.000001, 0, false},
      {3600.0, 0, false},
      {0.1, std::numeric_limits<int64_t>::max(), false},
      // A clock that stepped back still makes the exit early.
      {-1.0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s after launch, retries " << c.retries);
    EXPECT_EQ(restartsAfterExit(c.seconds, c.retries), c.restarts);
  }
}

}  // namespace
