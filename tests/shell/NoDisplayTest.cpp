#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/ChildProcess.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using testing_support::TempDir;

// Started where no display can be opened (over SSH, a headless machine, a
// display that is gone), the real app says so in one line on standard error
// and ends with status 1 instead of aborting silently.
TEST(NoDisplay, SaysItNeedsAGraphicalSessionAndEndsWithOne) {
  TempDir dir;
  struct Row {
    std::string name;
    std::map<std::string, std::string> env;
  } rows[] = {
      {"no display at all", {}},
      {"a display nobody serves", {{"DISPLAY", ":87"}, {"QT_QPA_PLATFORM", "xcb"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> vars{{"HOME", dir / "home"}, {"PATH", "/usr/bin:/bin"},
                                            {"VESK_NO_MOVE", "1"}, {"VESK_USER_LIBRARY", dir / "library"},
                                            {"VESK_PORT", std::to_string(testing_support::freePort())}};
    vars.insert(row.env.begin(), row.env.end());
    // Only the app's standard error reaches the pipe.
    platform::LaunchOptions options{"/bin/sh",
                                    {"-c", "exec \"$0\" 2>&1 >/dev/null", std::string(VESK_APP_BUNDLE) + "/Contents/MacOS/VeskTrundle"},
                                    platform::Environment(vars)};
    options.standardOutput = platform::Stream::Pipe;
    auto app = platform::ChildProcess::create(options);
    ASSERT_TRUE(app->launch());
    std::string said = app->readAllStandardOutput();
    if (!app->waitUntilExit(10s)) {
      app->kill();
      app->waitUntilExit();
      FAIL() << "the app kept running with no display";
    }
    int status = *app->exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_EQ(said, "Vesk Trundle needs a graphical session: no display could be opened.\n");
  }
}
