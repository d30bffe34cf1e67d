#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "ServerFixture.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "server/StaleServer.h"
#include "support/LocalHttpServer.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpEvents;
using testing_support::waitUntil;
using testing_support::readFile;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string kBundleResources = std::string(VESK_APP_BUNDLE) + "/Contents/Resources";

#define SKIP_WITHOUT_THE_REAL_SERVER()                                                          \
  if (!fs::exists(kBundleResources + "/app/server.js"))                                        \
  GTEST_SKIP() << "the built bundle has no app/server.js (" << kBundleResources << ")"

// What the Ableton remote script sends to say Live is up.
void reportLive(uint16_t port) {
  static const char report[] = "/vesk/live\0\0,\0\0\0";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, report, sizeof report - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

bool portAnswersStatus(uint16_t port) {
  int fd = connectLocal(port);
  if (fd < 0) return false;
  const std::string request = "GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[512];
  std::string answer;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer.find("\"phones\"") != std::string::npos;
}

// The child of `parent` whose command line runs server.js, or -1.
pid_t serverChildOf(pid_t parent) {
  for (pid_t child : testing_support::childrenOf(parent))
    for (const auto& argument : testing_support::commandLine(child))
      if (argument.find("app/server.js") != std::string::npos) return child;
  return -1;
}

// The TCP ports a process listens on: its sockets' inodes looked up in the
// kernel's tables for its network namespace.
std::set<int> listeningPorts(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& [fd, target] : testing_support::procDescriptors(pid))
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<int> ports;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::istringstream lines(readFile(proc + table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// Orphans of the app come to this process, so a server the app left behind
// can be seen and waited for instead of vanishing into init.
struct Subreaper {
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The built app, run as a person would, with a home and Library of its own.
struct RunningApp {
  TempDir dir;
  std::shared_ptr<platform::ChildProcess> app;
  pid_t server = -1;
  const uint16_t port = testing_support::freePort();

  explicit RunningApp(std::map<std::string, std::string> extra = {}) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "library");
    fs::create_directories(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    std::map<std::string, std::string> env{{"HOME", dir / "home"},
                                           {"VESK_NO_MOVE", "1"},
                                           {"VESK_USER_LIBRARY", dir / "library"},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_RUNTIME_DIR", dir / "runtime"},
                                           {"VESK_PORT", std::to_string(port)}};
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    env.merge(extra);
    platform::LaunchOptions options;
    options.executable = std::string(VESK_APP_BUNDLE) + "/Contents/MacOS/VeskTrundle";
    options.environment = platform::Environment(std::move(env));
    options.standardOutput = platform::Stream::Null;
    options.standardError = platform::Stream::Null;
    app = platform::ChildProcess::create(std::move(options));
  }
  ~RunningApp() {
    if (app->isRunning()) {
      app->kill();
      app->waitUntilExit(5s);
    }
    if (server > 0 && ::kill(server, 0) == 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
  }
  // Launches the app and waits for its server to answer on the port.
  bool startAndFindServer() {
    if (!app->launch()) return false;
    if (!waitUntil([&] { return (server = serverChildOf(app->pid())) > 0; }, 15s)) return false;
    return waitUntil([&] { return portAnswersStatus(port); }, 10s);
  }
};

// The real server in a bundle on fakes: the menu shows what it reports, and
// turning the remote off stops it on SIGTERM, not on the SIGKILL that follows
// three seconds of waiting.
TEST(RealServer, TheMenuShowsItsStatusAndTurningTheRemoteOffStopsIt) {
  SKIP_WITHOUT_THE_REAL_SERVER();
  ServerHarness s("");
  fs::remove_all(s.resources() + "/app");
  fs::create_symlink(kBundleResources + "/app", s.resources() + "/app");
  fs::create_symlink(kBundleResources + "/node", s.resources() + "/node");
  VeskMac& mac = s.mac();

  mac.toggleRemote();
  ASSERT_TRUE(waitUntil([&] { return portAnswersStatus(s.port()); }, 10s)) << "the server never answered";
  const pid_t server = serverChildOf(::getpid());
  ASSERT_GT(server, 0);
  // Live reports in; the next poll brings it to the menu.
  const auto live = s.expectedStatusLines(true, true, 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (s.statusLines() != live && std::chrono::steady_clock::now() < deadline) {
    reportLive(s.port());
    s.scheduler().advance(3s);
    pumpEvents(200ms);
  }
  EXPECT_EQ(s.statusLines(), live);

  auto start = std::chrono::steady_clock::now();
  mac.toggleRemote();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "stopped by the SIGKILL after the grace";
  EXPECT_EQ(::kill(server, 0), -1) << "the exit was not awaited";
  EXPECT_EQ(connectLocal(s.port()), -1) << "the port is still held";
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));
}

// Each of the three signals the app takes as "quit" ends its server too.
TEST(RealServer, TheAppStartsItAtLaunchAndStopsItWhenAskedToQuit) {
  SKIP_WITHOUT_THE_REAL_SERVER();
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    Subreaper subreaper;
    RunningApp run;
    ASSERT_TRUE(run.startAndFindServer());

    ::kill(run.app->pid(), signo);
    ASSERT_TRUE(run.app->waitUntilExit(10s)) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(*run.app->exitStatus()));
    // The app waited for its server: it is gone, not left behind for us to reap.
    EXPECT_EQ(::kill(run.server, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(connectLocal(run.port), -1);
  }
}

// Options of the user's own Node runs never reach the server: a debugger
// asked for on every interface opens nothing, and no NODE_ variable is
// there to be read.
TEST(RealServer, TheUsersNodeOptionsNeverReachTheServer) {
  SKIP_WITHOUT_THE_REAL_SERVER();
  Subreaper subreaper;
  RunningApp run({{"NODE_OPTIONS", "--inspect=0.0.0.0:0"}, {"NODE_PATH", "/nonexistent/node_modules"}});
  ASSERT_TRUE(run.startAndFindServer());
  EXPECT_EQ(listeningPorts(run.server), std::set<int>{run.port});
  EXPECT_EQ(testing_support::environmentValue(run.server, "NODE_OPTIONS"), std::nullopt);
  EXPECT_EQ(testing_support::environmentValue(run.server, "NODE_PATH"), std::nullopt);
  EXPECT_NE(testing_support::environmentValue(run.server, "VESK_PARENT_PIPE"), std::nullopt);
}

TEST(RealServer, AfterTheAppIsKilledTheServerEndsWithinASecond) {
  SKIP_WITHOUT_THE_REAL_SERVER();
  Subreaper subreaper;
  RunningApp run;
  ASSERT_TRUE(run.startAndFindServer());

  ::kill(run.app->pid(), SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.app->waitUntilExit(5s));
  // Nobody stopped it: only the leash's end of file tells it the app is gone.
  bool ended = waitUntil([&] { return ::waitpid(run.server, nullptr, WNOHANG) == run.server; }, 2s);
  auto took = std::chrono::steady_clock::now() - killed;
  ASSERT_TRUE(ended) << "the server outlived the app";
  run.server = -1;
  EXPECT_LT(took, 1s);
}

}  // namespace
