#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "ServerFixture.h"
#include "platform/Paths.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpUntil;
using testing_support::readFile;

namespace {

// The app ignores these three and hands them to the main thread; while a
// test holds this, the test process does the same, and blocks one more.
class AppLikeSignals {
 public:
  AppLikeSignals() {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
  }
  ~AppLikeSignals() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
  }

 private:
  sigset_t saved_;
};

std::string runAndRead(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(ServerLaunch, TheServerGetsExactlyWhatTheContractSays) {
  AppLikeSignals appLike;
  ServerHarness s(kRecordingServer, {{"VESK_PARENT_PIPE", "0"}, {"VESK_TEST_MARK", "kept"}});
  VeskMac& mac = s.mac();
  mac.startServer();
  ASSERT_TRUE(mac.server);
  ASSERT_TRUE(s.waitForLaunches(1));
  pid_t pid = mac.server->pid();

  // One argument, the script, after the bundle's own runtime.
  EXPECT_EQ(readFile(platform::joinPath(s.fixtureDir(), "argv")),
            platform::joinPath(s.resources(), "node") + "\n" + platform::joinPath(s.resources(), "app/server.js") + "\n");

  // The app's environment, with both variables set to "1", the inherited one replaced.
  std::set<std::string> expected{"VESK_PARENT_PIPE=1", "VESK_NO_BROWSER=1"};
  for (const auto& entry : mac.environment().entries())
    if (entry.rfind("VESK_PARENT_PIPE=", 0) != 0) expected.insert(entry);
  EXPECT_TRUE(expected.count("VESK_TEST_MARK=kept"));
  EXPECT_EQ(procEnviron(pid), expected);

  // Every signal at its default and none blocked, though the app ignores three.
  auto status = procStatus(pid);
  EXPECT_EQ(status["SigIgn"], "0000000000000000");
  EXPECT_EQ(status["SigBlk"], "0000000000000000");

  // The working directory is not set: it is the app's own.
  EXPECT_EQ(linkTarget("/proc/" + std::to_string(pid) + "/cwd"), std::filesystem::current_path().string());

  // Standard input is the leash, output and error the null device, and nothing else.
  auto fds = procDescriptors(pid);
  // The shell running the fixture holds its own script open; that one is not the app's doing.
  std::erase_if(fds, [&](const auto& fd) { return fd.second == platform::joinPath(s.resources(), "node"); });
  ASSERT_EQ(fds.size(), 3u) << "the server holds descriptors beyond the standard three";
  EXPECT_EQ(fds[1], "/dev/null");
  EXPECT_EQ(fds[2], "/dev/null");
  const std::string pipe = fds[0];
  ASSERT_EQ(pipe.rfind("pipe:[", 0), 0u) << pipe;
  ASSERT_TRUE(mac.leash.isOpen());
  EXPECT_EQ(linkTarget("/proc/self/fd/" + std::to_string(mac.leash.fd())), pipe);
  EXPECT_TRUE(::fcntl(mac.leash.fd(), F_GETFD) & FD_CLOEXEC);

  // The app keeps the write end and nothing else of that pipe.
  int ends = 0;
  for (const auto& [fd, target] : procDescriptors(::getpid())) ends += target == pipe ? 1 : 0;
  EXPECT_EQ(ends, 1);

  // Another child, started the plain way, does not inherit the leash.
  std::string listing = runAndRead("ls -l /proc/self/fd");
  ASSERT_NE(listing.find("/proc/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(pipe), std::string::npos) << listing;

  // Letting go of the leash ends the server: no other writer holds the pipe.
  mac.leash.reset();
  EXPECT_TRUE(pumpUntil([&] { return !mac.server; }, 5s));
}

}  // namespace
