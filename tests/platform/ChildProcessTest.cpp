#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::LaunchOptions;
using platform::Stream;
using testing_support::pumpEvents;
using testing_support::pumpUntil;
using testing_support::TempDir;

namespace {

// /bin/sh running `script`, its output on a pipe, with `env` as its whole
// environment.
LaunchOptions shell(const std::string& script, std::map<std::string, std::string> env = {}) {
  LaunchOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  env.emplace("PATH", "/usr/bin:/bin");
  options.environment = platform::Environment(std::move(env));
  options.standardOutput = Stream::Pipe;
  return options;
}

// Runs to the end; answers what it wrote and its wait status.
std::pair<std::string, int> run(LaunchOptions options) {
  auto child = ChildProcess::create(std::move(options));
  if (!child->launch()) return {"(no launch)", -1};
  std::string out = child->readAllStandardOutput();
  child->waitUntilExit();
  return {out, *child->exitStatus()};
}

TEST(ChildProcess, ALaunchThatCannotHappenSaysSoAndNeverCallsTheHandler) {
  testing_support::ensureApplication();
  TempDir dir;
  testing_support::writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  testing_support::writeFile(dir / "bad-interpreter", "#!/nonexistent/sh\nexit 0\n");
  ::chmod((dir / "bad-interpreter").c_str(), 0755);
  for (const std::string& executable :
       {dir / "missing", dir / "not-executable", dir / "bad-interpreter", dir.path(), std::string()}) {
    SCOPED_TRACE(executable);
    LaunchOptions options;
    options.executable = executable;
    options.standardOutput = Stream::Pipe;
    auto child = ChildProcess::create(options);
    int calls = 0;
    child->setTerminationHandler([&](std::shared_ptr<ChildProcess>) { ++calls; });
    EXPECT_FALSE(child->launch());
    EXPECT_EQ(child->pid(), -1);
    EXPECT_FALSE(child->isRunning());
    EXPECT_TRUE(child->waitUntilExit(100ms)) << "nothing to wait for";
    EXPECT_EQ(child->readAllStandardOutput(), "");
    pumpEvents(50ms);
    EXPECT_EQ(calls, 0);
  }
  // The failed exec's child is reaped at once: none is left over.
  siginfo_t info{};
  EXPECT_NE(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), 0) << "a child is left to reap";
}

TEST(ChildProcess, ExitCodesAndSignalsComeBackAsTheChildEnded) {
  struct Row {
    const char* script;
    bool exited;
    int code;  // the exit code, or the signal
  } rows[] = {
      {"exit 0", true, 0},   {"exit 1", true, 1},          {"exit 3", true, 3},
      {"exit 255", true, 255}, {"kill -TERM $$", false, SIGTERM}, {"kill -KILL $$", false, SIGKILL},
      {"kill -SEGV $$", false, SIGSEGV},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    auto [out, status] = run(shell(row.script));
    ASSERT_NE(status, -1);
    ASSERT_EQ(WIFEXITED(status), row.exited);
    EXPECT_EQ(row.exited ? WEXITSTATUS(status) : WTERMSIG(status), row.code);
  }
}

// SIGTERM, then a bounded wait, then SIGKILL: what the server's stop leans on.
TEST(ChildProcess, TerminateKillAndABoundedWait) {
  auto polite = ChildProcess::create(shell("exec sleep 30"));
  ASSERT_TRUE(polite->launch());
  EXPECT_TRUE(polite->isRunning());
  EXPECT_FALSE(polite->waitUntilExit(100ms));
  polite->terminate();
  EXPECT_TRUE(polite->waitUntilExit(5s));
  EXPECT_FALSE(polite->isRunning());
  EXPECT_EQ(WTERMSIG(*polite->exitStatus()), SIGTERM);
  polite->terminate();  // after the exit: no signal goes to a reused id
  polite->kill();

  // Says so once it ignores SIGTERM, so the signal cannot come too early.
  TempDir dir;
  auto stubborn =
      ChildProcess::create(shell("trap '' TERM; : > \"$READY\"; while :; do sleep 1; done", {{"READY", dir / "ready"}}));
  ASSERT_TRUE(stubborn->launch());
  ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::exists(dir / "ready"); }, 5s, 10ms));
  auto start = std::chrono::steady_clock::now();
  stubborn->terminate();
  EXPECT_FALSE(stubborn->waitUntilExit(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(stubborn->isRunning());
  stubborn->kill();
  EXPECT_TRUE(stubborn->waitUntilExit(5s));
  EXPECT_EQ(WTERMSIG(*stubborn->exitStatus()), SIGKILL);
}

// Whatever the app ignores or blocks, the child starts with every signal at
// its default and none blocked.
TEST(ChildProcess, TheChildStartsWithDefaultSignals) {
  struct sigaction ignore{}, savedTerm{}, savedPipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &savedTerm);
  ::sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t block, savedMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &savedMask);

  auto [out, status] = run(shell("grep -E '^Sig(Ign|Blk):' /proc/self/status"));

  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGTERM, &savedTerm, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  EXPECT_EQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The child's environment is exactly the one given: nothing of the app's own
// slips in, and values keep every byte.
TEST(ChildProcess, TheEnvironmentIsExactlyTheOneGiven) {
  ::setenv("VESK_TEST_APP_ONLY", "leaked", 1);
  std::map<std::string, std::string> env{
      {"EMPTY", ""}, {"WITH_EQUALS", "a=b=c"}, {"SPACES", "  two  words "}, {"UNICODE", "\xe2\x80\xa6"}};
  LaunchOptions options = shell("", env);
  options.executable = "/usr/bin/env";
  options.arguments = {};
  auto [printed, status] = run(options);
  ::unsetenv("VESK_TEST_APP_ONLY");
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  EXPECT_EQ(out,
            "EMPTY=\n"
            "PATH=/usr/bin:/bin\n"
            "SPACES=  two  words \n"
            "UNICODE=\xe2\x80\xa6\n"
            "WITH_EQUALS=a=b=c\n");
}

// Whether `pid` is asleep in a call of its own: the program has started
// and set itself up, so what it opened for that (its libraries, its
// locale) is closed again, and what it still holds it was given.
bool asleep(pid_t pid) {
  std::istringstream in(testing_support::readFile("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  in >> number;
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

// No descriptor of the app reaches the child: neither one opened
// inheritable beforehand nor those another thread keeps opening
// inheritable meanwhile, between a fork and its exec as often as not. The
// child's table is read once it sleeps: earlier, it may show what the
// system's loader holds open for a moment while the program starts.
TEST(ChildProcess, NoDescriptorOfTheAppReachesTheChild) {
  int plain[2];
  ASSERT_EQ(::pipe(plain), 0);  // deliberately inheritable
  int file = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file, 0);
  struct Opener {
    std::atomic<bool> done{false};
    std::thread thread{[this] {
      while (!done) {
        int more[2];
        if (::pipe(more) != 0) continue;
        ::close(more[0]);
        ::close(more[1]);
      }
    }};
    ~Opener() {
      done = true;
      thread.join();
    }
  } opener;
  for (int round = 0; round < 10; ++round) {
    auto child = ChildProcess::create(shell("exec sleep 30"));
    ASSERT_TRUE(child->launch());
    const bool settled = testing_support::waitUntil([&] { return asleep(child->pid()); }, 5s, 1ms);
    auto descriptors = testing_support::procDescriptors(child->pid());
    child->kill();
    child->waitUntilExit();
    ASSERT_TRUE(settled) << "the child never went to sleep";
    std::vector<int> numbers;
    std::string held;
    for (const auto& [fd, target] : descriptors) {
      numbers.push_back(fd);
      held += std::to_string(fd) + " " + target + "\n";
    }
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << held;
  }
  for (int fd : {plain[0], plain[1], file}) ::close(fd);
}

// Standard input from a descriptor the caller hands over: the child reads
// what is written and ends when the last writer closes it, as the server
// does on its leash.
TEST(ChildProcess, StandardInputIsTheHandedDescriptorAndItsEndIsSeen) {
  testing_support::ensureApplication();
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  LaunchOptions options = shell("cat; echo end");
  options.standardInput = in[0];
  auto child = ChildProcess::create(options);
  int calls = 0;
  child->setTerminationHandler([&](std::shared_ptr<ChildProcess> exited) {
    EXPECT_EQ(exited, child);
    ++calls;
  });
  ASSERT_TRUE(child->launch());
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  pumpEvents(100ms);
  EXPECT_TRUE(child->isRunning()) << "ended while its input was still open";
  EXPECT_EQ(calls, 0);

  ::close(in[1]);
  EXPECT_EQ(child->readAllStandardOutput(), "hello\nend\n");
  // The handler comes from the event loop, once, however the exit was seen.
  EXPECT_TRUE(pumpUntil([&] { return calls == 1; }, 5s));
  EXPECT_TRUE(child->waitUntilExit(1s));
  pumpEvents(100ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(WEXITSTATUS(*child->exitStatus()), 0);
}

// A child that writes far more than a pipe holds is read to its end.
TEST(ChildProcess, LongOutputIsReadWhole) {
  auto [out, status] = run(shell("head -c 3000000 /dev/zero"));
  EXPECT_EQ(out.size(), 3000000u);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A detached child leads a session of its own and is reaped when it ends,
// with nobody waiting for it.
TEST(ChildProcess, ADetachedChildHasItsOwnSessionAndLeavesNoZombie) {
  TempDir dir;
  LaunchOptions options = shell("echo $$ > \"$OUT\"; cut -d' ' -f6 /proc/$$/stat > \"$OUT.sid\"; sleep 0.3");
  options.environment.set("OUT", dir / "pid");
  options.standardOutput = Stream::Null;
  ASSERT_TRUE(ChildProcess::spawnDetached(options));
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !testing_support::readFile(dir / "pid.sid").empty(); }, 5s, 10ms));
  const int pid = std::stoi(testing_support::readFile(dir / "pid"));
  EXPECT_EQ(std::stoi(testing_support::readFile(dir / "pid.sid")), pid);
  EXPECT_TRUE(testing_support::waitUntil([&] { return ::kill(pid, 0) != 0; }, 5s, 20ms))
      << "still there, or left as a zombie";
}

}  // namespace
