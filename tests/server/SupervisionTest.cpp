#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "LoopbackListener.h"
#include "ServerFixture.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpEvents;
using testing_support::pumpUntil;

namespace {

const ServerStatus kOff{};

bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// How many of this process's descriptors are the write end of the pipe
// that `pid` reads as its standard input: its leash.
int leashEnds(int pid) {
  const std::string pipe = linkTarget("/proc/" + std::to_string(pid) + "/fd/0");
  int ends = 0;
  for (const auto& [fd, target] : procDescriptors(::getpid())) ends += target == pipe ? 1 : 0;
  return ends;
}

// Lets the crashing fixture die early `times` times in a row, each exit
// handled at once and each restart let fall due.
void crashEarly(SupervisorRig& rig, int times) {
  rig.supervisor().start();
  for (int i = 0; i < times; ++i) {
    ASSERT_TRUE(rig.waitForStop());
    rig.scheduler().advance(1500ms);
  }
}

TEST(ServerSupervision, EarlyCrashIsRestartedThreeTimesThenTheRemoteStaysOff) {
  SupervisorRig rig(kCrashingServer);
  rig.supervisor().start();
  ASSERT_TRUE(rig.waitForLaunches(1));

  for (int restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(testing::Message() << "restart " << restart);
    ASSERT_TRUE(rig.waitForStop());
    EXPECT_EQ(rig.supervisor().status(), kOff);
    EXPECT_EQ(rig.scheduler().pendingDelays(), std::vector<platform::Duration>{1500ms});
    // Nothing happens before the 1.5 seconds are up.
    rig.scheduler().advance(1499ms);
    EXPECT_EQ(rig.launches(), restart);
    EXPECT_FALSE(rig.supervisor().status().running);
    rig.scheduler().advance(1ms);
    EXPECT_TRUE(rig.supervisor().status().running);
    ASSERT_TRUE(rig.waitForLaunches(restart + 1));
  }

  ASSERT_TRUE(rig.waitForStop());
  EXPECT_EQ(rig.scheduler().pendingCalls(), 0u);
  rig.scheduler().advance(10s);
  pumpEvents(100ms);
  EXPECT_EQ(rig.launches(), 4);
  EXPECT_EQ(rig.supervisor().status(), kOff);

  // Only the toggle renews the restarts.
  rig.supervisor().toggle();
  ASSERT_TRUE(rig.waitForStop());
  EXPECT_EQ(rig.scheduler().pendingCalls(), 1u);
}

// The time is taken when the main thread handles the exit, not when the
// process ended: the exit waits, unhandled, while the fake clock moves.
TEST(ServerSupervision, ExitIsJudgedByTheTimeItIsHandled) {
  struct Case {
    std::chrono::milliseconds handledAfter;
    int earlierRestarts;
    bool restarts;
  };
  const Case cases[] = {{4900ms, 2, true}, {4900ms, 3, false}, {5000ms, 0, false}, {60s, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handledAfter.count() << " ms, after " << c.earlierRestarts << " restarts");
    SupervisorRig rig(kCrashingServer);
    // The restarts run out after three: the fourth launch is the user's.
    crashEarly(rig, std::min(c.earlierRestarts, 2));
    if (c.earlierRestarts == 3) {
      ASSERT_TRUE(rig.waitForStop());
      rig.scheduler().advance(1500ms);
    }
    ASSERT_TRUE(rig.supervisor().status().running);
    ASSERT_TRUE(waitForExitUnreaped(rig.supervisor().pid(), 5s));
    rig.scheduler().advance(c.handledAfter);
    ASSERT_TRUE(rig.supervisor().status().running) << "the exit was handled before the clock moved";
    ASSERT_TRUE(rig.waitForStop());
    EXPECT_EQ(rig.scheduler().pendingCalls(), c.restarts ? 1u : 0u);
    EXPECT_EQ(rig.supervisor().status(), kOff);
  }
}

TEST(ServerSupervision, TurningTheRemoteOffStopsTheServerAndNeverRestartsIt) {
  LoopbackListener status([](const std::string&, int) {
    return LoopbackListener::Reply{httpAnswer(R"({"live":true,"phones":3})")};
  });
  ASSERT_TRUE(status.listening());
  SupervisorRig rig(kIdleServer, {.port = status.port()});
  rig.supervisor().start();
  ASSERT_TRUE(rig.waitForLaunches(1));
  ASSERT_TRUE(pumpUntil([&] { return rig.supervisor().status().phones == 3; }, 5s));
  const int pid = rig.supervisor().pid();

  auto start = std::chrono::steady_clock::now();
  rig.supervisor().toggle();

  // SIGTERM, and the exit awaited (and reaped) before the toggle returns.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the idle fixture ends on SIGTERM";
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(rig.supervisor().status(), kOff);
  EXPECT_EQ(rig.supervisor().pid(), -1);

  // The exit still reaches the handler, well within 5 seconds of the launch.
  pumpEvents(200ms);
  EXPECT_EQ(rig.scheduler().pendingCalls(), 0u);
  EXPECT_EQ(rig.launches(), 1);
}

TEST(ServerSupervision, AnOldServersExitLeavesItsSuccessorAlone) {
  SupervisorRig rig(kIdleServer);
  rig.supervisor().start();
  ASSERT_TRUE(rig.waitForLaunches(1));
  rig.supervisor().toggle();  // off: the old exit is now waiting for the main thread
  rig.supervisor().toggle();  // on again at once
  const int successor = rig.supervisor().pid();
  ASSERT_GT(successor, 0);
  ASSERT_TRUE(rig.waitForLaunches(2));

  pumpEvents(300ms);
  EXPECT_EQ(rig.supervisor().pid(), successor);
  EXPECT_FALSE(gone(successor));
  EXPECT_EQ(leashEnds(successor), 1);
  EXPECT_EQ(rig.scheduler().pendingCalls(), 0u);
  EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, false, 0}));
}

// The restart still falls due after the user turned the remote on again;
// by then the port belongs to our own server, which must not be told to quit.
TEST(ServerSupervision, ARestartDueWhileAServerRunsLeavesItAlone) {
  LoopbackListener port([](const std::string&, int) { return LoopbackListener::Reply{}; });
  ASSERT_TRUE(port.listening());
  SupervisorRig rig(kCrashesOnceServer, {.port = port.port()});
  rig.supervisor().start();
  ASSERT_TRUE(rig.waitForStop());
  ASSERT_EQ(rig.scheduler().pendingCalls(), 1u);

  rig.supervisor().toggle();
  const int pid = rig.supervisor().pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(rig.waitForLaunches(2));
  rig.scheduler().advance(1500ms);

  port.settle(100ms, 2s);
  // Status polls reach it; a /quit or a bare probe must not.
  for (const auto& request : port.requests()) EXPECT_EQ(request.rfind("GET /status ", 0), 0u) << request;
  EXPECT_EQ(rig.supervisor().pid(), pid);
  EXPECT_FALSE(gone(pid));
  pumpEvents(100ms);
  EXPECT_EQ(rig.launches(), 2);
}

TEST(ServerSupervision, StartingWhileRunningChangesNothing) {
  SupervisorRig rig(kIdleServer);
  rig.supervisor().start();
  ASSERT_TRUE(rig.waitForLaunches(1));
  const int pid = rig.supervisor().pid();
  rig.scheduler().advance(1s);
  pumpEvents(100ms);
  const int changes = rig.changes();
  const auto descriptors = procDescriptors(::getpid());

  rig.supervisor().start();

  EXPECT_EQ(rig.supervisor().pid(), pid);
  EXPECT_EQ(rig.changes(), changes) << "a start that starts nothing reports no change";
  EXPECT_EQ(procDescriptors(::getpid()), descriptors) << "a second leash was made";
  pumpEvents(200ms);
  EXPECT_EQ(rig.launches(), 1);
}

TEST(ServerSupervision, AFailedLaunchLeavesTheRemoteOffButStartsPolling) {
  SupervisorRig rig("");  // no node in the bundle
  const auto descriptors = procDescriptors(::getpid());

  rig.supervisor().toggle();

  EXPECT_EQ(rig.supervisor().status(), kOff);
  EXPECT_EQ(rig.supervisor().pid(), -1);
  EXPECT_EQ(procDescriptors(::getpid()), descriptors) << "the leash of a failed launch was kept";
  EXPECT_EQ(rig.changes(), 1);
  EXPECT_EQ(rig.scheduler().liveTimers(), 1u);
  EXPECT_EQ(rig.scheduler().pendingCalls(), 0u);
  pumpEvents(100ms);
  EXPECT_EQ(rig.scheduler().pendingCalls(), 0u);
}

// The stop is bounded: SIGTERM, the grace (three seconds unless the
// settings say otherwise), SIGKILL. Neither the menu nor quitting can hang on
// a server that ignores SIGTERM.
TEST(ServerSupervision, AServerThatIgnoresSigtermCannotHangTheApp) {
  EXPECT_EQ(Settings().stopGrace, 3000ms);
  constexpr auto kGrace = 400ms;
  struct Row {
    const char* what;
    std::function<void(ServerHarness&)> stop;
  };
  const Row rows[] = {
      {"Turn Remote Off", [](ServerHarness& s) { s.choose("Turn Remote Off"); }},
      {"quit", [](ServerHarness& s) { s.harness().application.terminate(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ServerHarness s(kStubbornServer, {}, [&](Settings& settings) { settings.stopGrace = kGrace; });
    s.choose("Turn Remote On");
    ASSERT_TRUE(s.waitForLaunches(1));
    const int pid = std::stoi(testing_support::readFile(s.fixtureDir() + "/launches"));
    ASSERT_FALSE(gone(pid));
    ASSERT_EQ(s.statusLines()[0], "Remote is on");

    auto start = std::chrono::steady_clock::now();
    row.stop(s);
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_GE(took, kGrace - 100ms);
    EXPECT_LT(took, kGrace + 2s);
    EXPECT_TRUE(gone(pid)) << "killed and reaped before the stop returned";
    EXPECT_EQ(s.statusLines(), ServerHarness::expectedStatusLines(false, false, 0));
  }
}

}  // namespace
