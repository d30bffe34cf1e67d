#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Environment.h"

namespace platform {

// What a child's standard stream is connected to.
enum class Stream { Inherit, Null, Pipe };

struct LaunchOptions {
  std::string executable;
  std::vector<std::string> arguments;  // without argv[0]
  Environment environment;
  // A descriptor to become the child's standard input (-1: inherit).
  int standardInput = -1;
  Stream standardOutput = Stream::Inherit;
  Stream standardError = Stream::Inherit;
  // A new session, so the child outlives the app and its terminal.
  bool detached = false;
};

// A child process. Every signal starts at its default action and unblocked in
// the child, whatever the app ignores or blocks; descriptors other than the
// three standard ones never reach it (the app opens everything close-on-exec).
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  static std::shared_ptr<ChildProcess> create(LaunchOptions options);
  ~ChildProcess();

  // Called once on the main thread after the process has exited, however its
  // exit was noticed. Install before launch; never called when launch fails.
  void setTerminationHandler(std::function<void(std::shared_ptr<ChildProcess>)> handler);

  bool launch();
  int pid() const { return pid_; }
  bool isRunning();
  void terminate();  // SIGTERM
  void kill();       // SIGKILL
  // Waits for the exit; with a limit, answers false when it did not come in time.
  bool waitUntilExit(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Reads the standard-output pipe to end of file (every writer closed it).
  std::string readAllStandardOutput();
  std::optional<int> exitStatus() const { return status_; }

  // Starts a detached child in its own session that is never waited for by
  // the caller; its exit is reaped so no zombie is left. Answers the start.
  static bool spawnDetached(LaunchOptions options);

 private:
  explicit ChildProcess(LaunchOptions options);
  void reaped(int status);
  bool reap(bool block);

  LaunchOptions options_;
  int pid_ = -1;
  int pidfd_ = -1;
  int stdoutFd_ = -1;
  std::optional<int> status_;
  std::function<void(std::shared_ptr<ChildProcess>)> handler_;
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform
