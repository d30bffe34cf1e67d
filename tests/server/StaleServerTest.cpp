#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "LoopbackListener.h"
#include "ServerFixture.h"
#include "server/StaleServer.h"
#include "support/HeldFile.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace server_tests;
using Reply = LoopbackListener::Reply;

namespace {

constexpr char kQuit[] = "GET /quit HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// The clearing of a supervisor that runs no server, on `port`.
struct Clearing {
  explicit Clearing(uint16_t port) : rig("", {.port = port}) {}
  SupervisorRig rig;
  std::chrono::steady_clock::duration run() {
    auto start = std::chrono::steady_clock::now();
    rig.supervisor().clearStale();
    return std::chrono::steady_clock::now() - start;
  }
};

TEST(StaleServer, NothingListeningReturnsAtOnce) {
  const uint16_t port = testing_support::freePort();
  EXPECT_EQ(connectLocal(port), -1);
  Clearing c(port);
  EXPECT_LT(c.run(), 300ms);
}

TEST(StaleServer, AListenerThatQuitsGetsExactlyTheQuitRequestAndNoPause) {
  LoopbackListener listener([](const std::string&, int) {
    Reply r;
    r.stopListening = true;  // at once, before its answer
    r.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nbye";
    return r;
  });
  ASSERT_TRUE(listener.listening());
  Clearing c(listener.port());
  auto took = c.run();
  listener.settle(100ms, 2s);

  ASSERT_EQ(listener.requests().size(), 1u);
  EXPECT_EQ(listener.requests()[0], std::string(kQuit));
  EXPECT_EQ(listener.requests()[0].size(), 39u);
  EXPECT_EQ(listener.accepted(), 1);
  EXPECT_LT(took, 300ms) << "the first probe was refused: no pause";
}

TEST(StaleServer, AListenerThatIgnoresQuitIsProbedFortyTimes) {
  LoopbackListener listener([](const std::string&, int) { return Reply{}; });  // hang up, keep listening
  ASSERT_TRUE(listener.listening());
  Clearing c(listener.port());
  auto took = c.run();
  listener.settle(200ms, 3s);

  // The request, then 40 probes that connect and send nothing.
  EXPECT_EQ(listener.accepted(), 41);
  auto requests = listener.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], std::string(kQuit));
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i], "") << "probe " << i;
  // Forty pauses of 100 ms, then it gives up.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 6s);
}

TEST(StaleServer, AListenerThatNeverAnswersCostsTheOneSecondReceiveTimeOut) {
  LoopbackListener listener([](const std::string&, int) {
    Reply r;
    r.stopListening = true;
    r.keepOpen = true;  // silent, and the connection stays up
    return r;
  });
  ASSERT_TRUE(listener.listening());
  Clearing c(listener.port());
  auto took = c.run();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(listener.accepted(), 1);
}

TEST(StaleServer, TheProbeGivesUpAfterASecondAndStaysWithTheApp) {
  LoopbackListener listener([](const std::string&, int) { return Reply{}; });
  ASSERT_TRUE(listener.listening());
  int fd = connectLocal(listener.port());
  ASSERT_GE(fd, 0);
  for (int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 0);
  }
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "a child started now would hold the probe open";
  ::close(fd);
}

// Turn Remote On (or Show Phone Connection…) chosen while the start-up work
// still runs starts a server that holds the port itself: the start-up's
// clearing, which comes after the script install, must not ask it to quit.
// The listener plays that server's socket.
TEST(StaleServer, StartUpClearingSparesAServerStartedFromTheMenu) {
  LoopbackListener listener([](const std::string&, int) { return Reply{}; });
  ASSERT_TRUE(listener.listening());
  ServerHarness s(kIdleServer, {}, [&](Settings& settings) { settings.serverPort = listener.port(); });
  VeskMac& mac = s.mac();
  // The start-up install stops part-way through its copy while the test
  // holds a file of the shipped script.
  const std::string shipped = s.resources() + "/VeskTrundle";
  testing_support::writeFile(shipped + "/VERSION", "1.0.0\n");
  testing_support::writeFile(shipped + "/held.py", "# copied once the test lets go\n");
  testing_support::HeldFile held(shipped + "/held.py");
  ASSERT_EQ(held.failure(), "");
  mac.applicationDidFinishLaunching();
  ASSERT_TRUE(held.waitUntilAwaited(10s)) << "the start-up install never reached the held file";
  s.choose("Turn Remote On");
  ASSERT_TRUE(s.waitForLaunches(1));
  held.letGo();

  ASSERT_TRUE(testing_support::pumpUntil([&] { return s.statusLines().size() == 3 && s.harness().titles()[3] != "Ableton script: checking…"; }, 10s));
  listener.settle(200ms, 3s);
  for (const auto& request : listener.requests()) EXPECT_EQ(request.find("/quit"), std::string::npos) << request;
  EXPECT_EQ(s.statusLines()[0], "Remote is on");
  EXPECT_EQ(s.launches(), 1);
}

}  // namespace
