#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string& kChecking = texts::kScriptChecking;

// A harness whose bundle ships the real remote script and whose User Library
// is a temporary folder.
struct LaunchHarness : Harness {
  explicit LaunchHarness(platform::Environment env = {}) : Harness({.env = withLibrary(std::move(env)), .script = true}) {}
  static platform::Environment withLibrary(platform::Environment env) {
    static TempDir libraries;
    static int n = 0;
    env.set("VESK_USER_LIBRARY", libraries / ("lib" + std::to_string(++n)));
    return env;
  }
  std::string scriptLine() const { return ui.item ? ui.entry(MenuRow::Script).title() : ""; }
};

}  // namespace

TEST(Launch, MenuComesUpAtOnceAndTheWelcomeFollowsTheInstall) {
  LaunchHarness h;
  std::string lineWhenWelcomed;
  h.ui.onAlert = [&](const platform::AlertRequest&) { lineWhenWelcomed = h.scriptLine(); };
  h.mac->applicationDidFinishLaunching();

  // Up before any blocking work: the status item, the remote off, checking.
  ASSERT_NE(h.ui.item, nullptr);
  EXPECT_EQ(h.titles()[0], "Remote is off");
  EXPECT_EQ(h.scriptLine(), kChecking);
  EXPECT_TRUE(h.ui.alerts.empty());

  ASSERT_TRUE(pumpUntil([&] { return !h.ui.alerts.empty(); }, 10s));
  EXPECT_EQ(h.ui.alerts[0].messageText, texts::kWelcomeTitle);
  EXPECT_EQ(lineWhenWelcomed, texts::kScriptInstalled) << "the menu is refreshed before the welcome";
}

// From the end of the launch on, each quit signal asks for the orderly
// termination (which stops the server) instead of ending the process.
TEST(Launch, QuitSignalsAreCaughtOnceLaunched) {
  Harness h;
  h.mac->applicationDidFinishLaunching();
  int sent = 0;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    ASSERT_EQ(::raise(signo), 0);
    ++sent;
    EXPECT_TRUE(pumpUntil([&] { return h.application.terminations == sent; }, 5s));
  }
}

TEST(Launch, NoWelcomeWhenTheScriptWasAlreadyThere) {
  LaunchHarness first;
  first.mac->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([&] { return !first.ui.alerts.empty(); }, 10s));

  platform::Environment env;
  env.set("VESK_USER_LIBRARY", first.mac->settings().userLibrary);
  Harness second({.env = env, .script = true});
  second.mac->applicationDidFinishLaunching();
  auto scriptLine = [&] { return second.ui.entry(MenuRow::Script).title(); };
  ASSERT_TRUE(pumpUntil([&] { return scriptLine() != kChecking; }, 10s));
  EXPECT_EQ(scriptLine(), texts::kScriptInstalled);
  pumpEvents(200ms);
  EXPECT_TRUE(second.ui.alerts.empty());
}

// Reinstall chosen while the start-up install runs waits for it; the
// start-up answer that arrives afterwards must not undo the reinstall's line
// or bring a second welcome.
TEST(Launch, AReinstallDuringStartUpKeepsItsAnswer) {
  LaunchHarness h;
  for (int i = 0; i < 800; ++i)
    writeFile(h.bundle.resourcesPath + "/VeskTrundle/bulk/" + std::to_string(i), std::string(4096, 'x'));
  std::string lineWhenWelcomed;
  h.ui.onAlert = [&](const platform::AlertRequest&) { lineWhenWelcomed = h.scriptLine(); };
  h.mac->applicationDidFinishLaunching();
  // The folder is made just before the copy starts.
  ASSERT_TRUE(waitUntil([&] { return exists(h.mac->settings().userLibrary + "/Remote Scripts"); }, 10s, 1ms));
  h.mac->reinstallScript();
  ASSERT_EQ(h.ui.alerts.size(), 1u);
  std::string answer = h.scriptLine();
  EXPECT_EQ(lineWhenWelcomed, answer);
  pumpEvents(1500ms);  // the start-up continuation has run by now
  EXPECT_EQ(h.scriptLine(), answer);
  EXPECT_EQ(h.ui.alerts.size(), 1u);
}

TEST(Launch, FirstUpdateCheckIsDueAfterTwentySecondsWithoutAPage) {
  LaunchHarness h;
  h.mac->applicationDidFinishLaunching();
  // The ejection pass 2 s after start-up, and the first check.
  EXPECT_EQ(h.scheduler.pendingDelays(), (std::vector<platform::Duration>{2s, 20s}));
  auto timers = h.scheduler.timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, 6h);
  EXPECT_EQ(timers[0].second, 6h) << "the six-hour timer counts from start-up";
  pumpUntil([&] { return h.scriptLine() != kChecking; }, 10s);
}

TEST(Launch, AnUpdatePageEvenEmptyBringsTheFirstCheckToThreeSeconds) {
  for (const char* page : {"", "http://127.0.0.1:9/"}) {
    SCOPED_TRACE(page);
    platform::Environment env;
    env.set("VESK_UPDATE_PAGE", page);
    LaunchHarness h(env);
    h.mac->applicationDidFinishLaunching();
    EXPECT_EQ(h.scheduler.pendingDelays(), (std::vector<platform::Duration>{2s, 3s}));
    ASSERT_EQ(h.scheduler.timers().size(), 1u);
    EXPECT_EQ(h.scheduler.timers()[0].second, 6h);
    pumpUntil([&] { return h.scriptLine() != kChecking; }, 10s);
  }
}

// The checks themselves reach the page: the first 3 s after start-up, then
// every 6 hours counted from start-up, not from the first check.
TEST(Launch, UpdateChecksReachThePageOnSchedule) {
  LocalHttpServer page;
  page.serve("/mac/", 200, "<p>nothing new here</p>");
  platform::Environment env;
  env.set("VESK_UPDATE_PAGE", page.url("/mac/"));
  LaunchHarness h(env);
  h.mac->applicationDidFinishLaunching();
  auto hitsAfter = [&](platform::Duration by) {
    h.scheduler.advance(by);
    pumpEvents(300ms);
    return page.hits("/mac/");
  };
  EXPECT_EQ(hitsAfter(2900ms), 0);
  EXPECT_EQ(hitsAfter(100ms), 1);
  EXPECT_EQ(hitsAfter(6h - 3s - 1s), 1);
  EXPECT_EQ(hitsAfter(1s), 2);
  EXPECT_EQ(hitsAfter(6h), 3);
  EXPECT_TRUE(h.ui.alerts.size() <= 1u) << "scheduled checks that find nothing stay silent (only the welcome)";
}
