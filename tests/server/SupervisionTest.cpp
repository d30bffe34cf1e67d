#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>

#include "LoopbackListener.h"
#include "ServerFixture.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpEvents;
using testing_support::pumpUntil;

namespace {

TEST(ServerSupervision, EarlyCrashIsRestartedThreeTimesThenTheRemoteStaysOff) {
  ServerHarness s(kCrashingServer);
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(s.waitForLaunches(1));

  for (int restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(testing::Message() << "restart " << restart);
    ASSERT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
    EXPECT_EQ(mac.retries, restart);
    EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));
    // Nothing happens before the 1.5 seconds are up.
    s.scheduler().advance(1499ms);
    EXPECT_EQ(s.launches(), restart);
    EXPECT_FALSE(mac.server);
    s.scheduler().advance(1ms);
    EXPECT_TRUE(mac.server);
    ASSERT_TRUE(s.waitForLaunches(restart + 1));
  }

  ASSERT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
  EXPECT_EQ(mac.retries, 3);
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u);
  s.scheduler().advance(10s);
  pumpEvents(100ms);
  EXPECT_EQ(s.launches(), 4);
  EXPECT_FALSE(mac.server);
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));

  // Only the toggle renews the restarts.
  mac.toggleRemote();
  EXPECT_EQ(mac.retries, 0);
  ASSERT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
  EXPECT_EQ(mac.retries, 1);
}

// The time is taken when the main thread handles the exit, not when the
// process ended: the exit waits, unhandled, while the fake clock moves.
TEST(ServerSupervision, ExitIsJudgedByTheTimeItIsHandled) {
  struct Case {
    std::chrono::milliseconds handledAfter;
    int64_t retriesBefore;
    bool restarts;
  };
  const Case cases[] = {{4900ms, 2, true}, {5000ms, 0, false}, {60s, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handledAfter.count() << " ms, retries " << c.retriesBefore);
    ServerHarness s(kCrashingServer);
    VeskMac& mac = s.mac();
    mac.retries = c.retriesBefore;
    mac.startServer();
    ASSERT_TRUE(mac.server);
    ASSERT_TRUE(waitForExitUnreaped(mac.server->pid(), 5s));
    s.scheduler().advance(c.handledAfter);
    ASSERT_TRUE(mac.server) << "the exit was handled before the clock moved";
    ASSERT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
    EXPECT_EQ(mac.retries, c.retriesBefore + (c.restarts ? 1 : 0));
    EXPECT_EQ(s.scheduler().pendingCalls(), c.restarts ? 1u : 0u);
    EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));
  }
}

TEST(ServerSupervision, TurningTheRemoteOffStopsTheServerAndNeverRestartsIt) {
  ServerHarness s(kIdleServer);
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(s.waitForLaunches(1));
  auto task = mac.server;
  mac.liveUp = true;
  mac.phones = 3;

  mac.toggleRemote();

  // SIGTERM, and the exit awaited before the toggle returns.
  EXPECT_FALSE(mac.server);
  ASSERT_TRUE(task->exitStatus());
  EXPECT_TRUE(WIFSIGNALED(*task->exitStatus()));
  EXPECT_EQ(WTERMSIG(*task->exitStatus()), SIGTERM);
  EXPECT_FALSE(mac.leash.isOpen());
  EXPECT_FALSE(mac.liveUp);
  EXPECT_EQ(mac.phones, 0);
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));

  // The exit still reaches the handler, well within 5 seconds of the launch.
  pumpEvents(200ms);
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u);
  EXPECT_EQ(mac.retries, 0);
  EXPECT_FALSE(mac.server);
}

TEST(ServerSupervision, AnOldServersExitLeavesItsSuccessorAlone) {
  ServerHarness s(kIdleServer);
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(s.waitForLaunches(1));
  mac.toggleRemote();  // off: the old exit is now waiting for the main thread
  mac.toggleRemote();  // on again at once
  auto successor = mac.server;
  ASSERT_TRUE(successor);
  ASSERT_TRUE(s.waitForLaunches(2));

  pumpEvents(300ms);
  EXPECT_EQ(mac.server, successor);
  EXPECT_TRUE(successor->isRunning());
  EXPECT_TRUE(mac.leash.isOpen());
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u);
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(true, false, 0));
}

// The restart still falls due after the user turned the remote on again;
// by then the port belongs to our own server, which must not be told to quit.
TEST(ServerSupervision, ARestartDueWhileAServerRunsLeavesItAlone) {
  LoopbackListener port([](const std::string&, int) { return LoopbackListener::Reply{}; });
  ASSERT_TRUE(port.listening()) << "port 8096 is taken";
  ServerHarness s(kCrashesOnceServer);
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
  ASSERT_EQ(s.scheduler().pendingCalls(), 1u);

  mac.toggleRemote();
  auto task = mac.server;
  ASSERT_TRUE(task);
  ASSERT_TRUE(s.waitForLaunches(2));
  s.scheduler().advance(1500ms);

  port.settle(100ms, 2s);
  // Status polls reach it; a /quit or a bare probe must not.
  for (const auto& request : port.requests()) EXPECT_EQ(request.rfind("GET /status ", 0), 0u) << request;
  EXPECT_EQ(mac.server, task);
  EXPECT_TRUE(task->isRunning());
  pumpEvents(100ms);
  EXPECT_EQ(s.launches(), 2);
}

TEST(ServerSupervision, StartingWhileRunningChangesNothing) {
  ServerHarness s(kIdleServer);
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(s.waitForLaunches(1));
  auto task = mac.server;
  auto startedAt = mac.startedAt;
  int leashFd = mac.leash.fd();
  s.scheduler().advance(1s);
  auto before = s.harness().titles();
  mac.liveUp = true;  // behind the menu's back: a refresh would show it

  mac.startServer();

  EXPECT_EQ(mac.server, task);
  EXPECT_EQ(mac.startedAt, startedAt);
  EXPECT_EQ(mac.leash.fd(), leashFd);
  EXPECT_EQ(s.harness().titles(), before);
  pumpEvents(200ms);
  EXPECT_EQ(s.launches(), 1);
}

TEST(ServerSupervision, AFailedLaunchLeavesTheRemoteOffButStartsPolling) {
  ServerHarness s("");  // no node in the bundle
  VeskMac& mac = s.mac();
  mac.retries = 3;

  mac.toggleRemote();

  EXPECT_EQ(mac.retries, 0);
  EXPECT_FALSE(mac.server);
  EXPECT_FALSE(mac.leash.isOpen());
  EXPECT_EQ(s.scheduler().liveTimers(), 1u);
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u);
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));
  pumpEvents(100ms);
  EXPECT_EQ(s.scheduler().pendingCalls(), 0u);
}

// The stop is bounded: SIGTERM, the grace (three seconds unless the
// settings say otherwise), SIGKILL. Neither the menu nor quitting can hang on
// a server that ignores SIGTERM.
TEST(ServerSupervision, AServerThatIgnoresSigtermCannotHangTheApp) {
  EXPECT_EQ(Settings().stopGrace, 3000ms);
  constexpr auto kGrace = 400ms;
  const std::pair<const char*, std::function<void(ServerHarness&)>> stops[] = {
      {"Turn Remote Off", [](ServerHarness& s) { s.mac().toggleRemote(); }},
      {"quit", [](ServerHarness& s) { s.harness().application.terminate(); }},
  };
  for (const auto& [what, stop] : stops) {
    SCOPED_TRACE(what);
    ServerHarness s(kStubbornServer, {}, [&](Settings& settings) { settings.stopGrace = kGrace; });
    s.mac().startServer();
    ASSERT_TRUE(s.waitForLaunches(1));
    auto task = s.mac().server;

    auto start = std::chrono::steady_clock::now();
    stop(s);
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_GE(took, kGrace - 100ms);
    EXPECT_LT(took, kGrace + 2s);
    EXPECT_FALSE(s.mac().server);
    ASSERT_TRUE(task->exitStatus());
    EXPECT_TRUE(WIFSIGNALED(*task->exitStatus()));
    EXPECT_EQ(WTERMSIG(*task->exitStatus()), SIGKILL);
  }
}

}  // namespace
