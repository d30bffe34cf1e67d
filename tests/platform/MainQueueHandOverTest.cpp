#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

// Work posted from a background thread sees everything that thread wrote
// before posting, with no lock of the caller's: plain values handed back to
// the main thread are the pattern of every background job in the app. Under
// ThreadSanitizer this is also the check that the hand-over is seen as one
// (scripts/test --tsan reads the reports). One thread's posts keep their order.
TEST(MainQueueHandOver, PostedWorkSeesWhatThePosterWrote) {
  ensureApplication();
  platform::MainQueue queue;
  std::vector<std::string> seen;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&queue, &seen, i] {
      auto text = std::make_shared<std::string>(std::string(100 + i, 'a' + i));
      queue.post([&seen, text] { seen.push_back(*text); });
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 8; }, 5s));
  for (const auto& s : seen) EXPECT_EQ(s, std::string(s.size(), s[0]));

  std::vector<int> order;
  std::thread poster([&queue, &order] {
    for (int i = 0; i < 50; ++i) queue.post([&order, i] { order.push_back(i); });
  });
  poster.join();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 50; }, 5s));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}
