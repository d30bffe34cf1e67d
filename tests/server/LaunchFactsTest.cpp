#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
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
  SupervisorRig s(kRecordingServer, {.env = {{"VESK_PARENT_PIPE", "0"}, {"VESK_PORT", "1"}, {"VESK_TEST_MARK", "kept"}}});
  s.supervisor().start();
  pid_t pid = s.supervisor().pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(s.waitForLaunches(1));

  // One argument, the script, after the bundle's own runtime.
  EXPECT_EQ(readFile(platform::joinPath(s.fixtures().fixtureDir(), "argv")),
            platform::joinPath(s.resources(), "node") + "\n" + platform::joinPath(s.resources(), "app/server.js") + "\n");

  // The app's environment, with both switches set to "1" and the port the
  // supervisor was given, inherited values replaced.
  std::set<std::string> expected{"VESK_PARENT_PIPE=1", "VESK_NO_BROWSER=1",
                                 "VESK_PORT=" + std::to_string(s.supervisor().port())};
  for (const auto& entry : s.environment().entries())
    if (entry.rfind("VESK_PARENT_PIPE=", 0) != 0 && entry.rfind("VESK_PORT=", 0) != 0) expected.insert(entry);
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

  // The app keeps the write end, close-on-exec, and nothing else of that pipe.
  std::vector<int> ends;
  for (const auto& [fd, target] : procDescriptors(::getpid()))
    if (target == pipe) ends.push_back(fd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(::fcntl(ends[0], F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_TRUE(::fcntl(ends[0], F_GETFD) & FD_CLOEXEC);

  // Another child, started the plain way, does not inherit the leash.
  std::string listing = runAndRead("ls -l /proc/self/fd");
  ASSERT_NE(listing.find("/proc/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(pipe), std::string::npos) << listing;

  // Letting go of the leash, as a supervisor that is gone does, ends the
  // server: no other writer holds the pipe.
  s.release();
  EXPECT_TRUE(waitForExitUnreaped(pid, 5s));
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
