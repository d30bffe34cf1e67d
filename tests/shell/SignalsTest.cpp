#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "support/AppProcess.h"
#include "support/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;

// Each of the three signals ends the built app in the orderly way: through
// its own termination (exit status 0), never by the signal's default action.
TEST(Signals, EachEndsTheBuiltAppInAnOrderlyWay) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    TempDir home;
    AppProcess app(home.path());
    ASSERT_GT(app.pid(), 0);
    // Give it time to install its handlers; before that a signal kills it.
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(app.running());
    kill(app.pid(), signo);
    auto status = app.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

// A second signal while the first is being handled changes nothing.
TEST(Signals, RepeatedSignalsStillEndOnce) {
  TempDir home;
  AppProcess app(home.path());
  std::this_thread::sleep_for(700ms);
  for (int i = 0; i < 5; ++i) kill(app.pid(), SIGTERM);
  kill(app.pid(), SIGHUP);
  auto status = app.waitExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}
