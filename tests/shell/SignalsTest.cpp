#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/AppProcess.h"
#include "support/Proc.h"
#include "support/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Before its handlers are in place a signal kills the app, so a test sends
// none until all three are there.
bool handlesQuitSignals(pid_t pid) {
  auto ready = [&] { return catchesSignal(pid, SIGTERM) && catchesSignal(pid, SIGINT) && catchesSignal(pid, SIGHUP); };
  return waitUntil(ready, 10s);
}

}  // namespace

// Each of the three signals ends the built app in the orderly way: through
// its own termination (exit status 0), never by the signal's default action.
TEST(Signals, EachEndsTheBuiltAppInAnOrderlyWay) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    TempDir home;
    AppProcess app(home.path());
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(handlesQuitSignals(app.pid()));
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
  ASSERT_TRUE(handlesQuitSignals(app.pid()));
  for (int i = 0; i < 5; ++i) kill(app.pid(), SIGTERM);
  kill(app.pid(), SIGHUP);
  auto status = app.waitExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

namespace {

// Processes running the bundle's server program, found by their arguments.
// Servers of `bundle` told to listen on `port`: those of one app run, when
// the port was that run's own.
int serversOf(const std::string& bundle, uint16_t port) {
  int count = 0;
  std::string script = bundle + "/Contents/Resources/app/server.js";
  for (pid_t pid : allProcesses()) {
    if (!inOurPidNamespace(pid)) continue;
    for (const auto& argument : commandLine(pid))
      if (argument.find(script) != std::string::npos) {
        count += procEnviron(pid).count("VESK_PORT=" + std::to_string(port)) ? 1 : 0;
        break;
      }
  }
  return count;
}

// A listener on the server's port that accepts and never answers: clearing
// it off the port keeps the start-up's background work busy for seconds.
struct DeafListener {
  DeafListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 128) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    port = ntohs(a.sin_port);
  }
  ~DeafListener() { close(fd); }
  // Whether a connection waits to be accepted: someone is clearing the port.
  bool called() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  int fd = -1;
  bool ok = false;
  uint16_t port = 0;
};

}  // namespace

// Quitting while the start-up work is still under way ends the app at once,
// and the server it would have started never starts.
TEST(Signals, QuitDuringStartUpWorkStartsNoServer) {
  DeafListener deaf;
  ASSERT_TRUE(deaf.ok);
  TempDir home;
  AppProcess app(home.path(), {{"VESK_PORT", std::to_string(deaf.port)}});
  // Inside the 5 s of clearing the port.
  ASSERT_TRUE(handlesQuitSignals(app.pid()));
  ASSERT_TRUE(waitUntil([&] { return deaf.called(); }, 10s)) << "the app never tried the port";
  ASSERT_TRUE(app.running());
  auto sent = std::chrono::steady_clock::now();
  kill(app.pid(), SIGTERM);
  auto status = app.waitExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "it waited for the background work";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(serversOf(VESK_APP_BUNDLE, deaf.port), 0);
}
