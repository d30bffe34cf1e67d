#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <thread>

namespace platform {

struct ChildProcess::Watch {
  std::unique_ptr<QSocketNotifier> notifier;
  bool delivered = false;
};

namespace {

bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Gives the child descriptor `from` as its descriptor `to`, open across exec.
void moveTo(int from, int to) {
  if (from == to)
    ::fcntl(to, F_SETFD, 0);
  else
    ::dup2(from, to);
}

// Spawns with every signal at its default action and none blocked, the
// standard streams as asked and no other descriptor.
//
// Not posix_spawn: glibc's leaves its two internal signals (32 and 33)
// ignored in the child, and an ignored signal stays ignored across exec. So
// fork with the signals blocked, set every disposition back to the default
// through the raw system call (the C library refuses those two), unblock and
// exec. The child makes system calls only; a failed exec reports its errno
// through a close-on-exec pipe.
pid_t spawn(const LaunchOptions& options, int stdoutWrite) {
  std::vector<std::string> argv{options.executable};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envp = options.environment.entries();
  auto cargv = cStrings(argv);
  auto cenvp = cStrings(envp);
  const long maxFd = ::sysconf(_SC_OPEN_MAX);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  sigset_t all, saved;
  sigfillset(&all);
  // Blocked across the fork, so no handler of the app's runs in the child.
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The kernel's sigaction, all zero: SIG_DFL, no flags, empty mask.
    unsigned long defaults[8] = {};
    for (int sig = 1; sig < 65; ++sig) ::syscall(SYS_rt_sigaction, sig, defaults, nullptr, 8);
    if (options.detached) ::setsid();
    if (options.standardInput >= 0) moveTo(options.standardInput, 0);
    for (auto [stream, fd] : {std::pair{options.standardOutput, 1},
                              std::pair{options.standardError == Stream::Pipe ? Stream::Null : options.standardError, 2}}) {
      if (stream == Stream::Pipe) {
        moveTo(stdoutWrite, fd);
      } else if (stream == Stream::Null) {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) moveTo(null, fd);
      }
    }
    // Close-on-exec rather than closed: the report pipe must live until exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (long fd = 3; fd < maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    ::execve(options.executable.c_str(), cargv.data(), cenvp.data());
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {  // the exec failed: the child is already on its way out
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::create(LaunchOptions options) {
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(options)));
}

ChildProcess::ChildProcess(LaunchOptions options) : options_(std::move(options)), watch_(std::make_unique<Watch>()) {}

ChildProcess::~ChildProcess() {
  watch_->notifier.reset();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

void ChildProcess::setTerminationHandler(std::function<void(std::shared_ptr<ChildProcess>)> handler) {
  handler_ = std::move(handler);
}

bool ChildProcess::launch() {
  int out[2] = {-1, -1};
  if (options_.standardOutput == Stream::Pipe && pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = spawn(options_, out[1]);
  if (out[1] >= 0) ::close(out[1]);
  if (pid_ < 0) {
    if (out[0] >= 0) ::close(out[0]);
    return false;
  }
  stdoutFd_ = out[0];
  // Through syscall(): some C libraries declare pidfd_open without C linkage.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (handler_ && pidfd_ >= 0 && onMainThread()) {
    watch_->notifier = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
    QObject::connect(watch_->notifier.get(), &QSocketNotifier::activated, [this] {
      watch_->notifier->setEnabled(false);
      reap(false);
    });
  }
  return true;
}

bool ChildProcess::reap(bool block) {
  if (status_) return true;
  if (pid_ < 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped(status);
    return true;
  }
  return false;
}

void ChildProcess::reaped(int status) {
  status_ = status;
  if (watch_->notifier) watch_->notifier->setEnabled(false);
  if (!handler_ || watch_->delivered) return;
  watch_->delivered = true;
  // Always from the event loop, never from inside the caller's own step.
  auto self = shared_from_this();
  QTimer::singleShot(0, QCoreApplication::instance(), [self] { self->handler_(self); });
}

bool ChildProcess::isRunning() {
  if (pid_ < 0) return false;
  return !reap(false);
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

bool ChildProcess::waitUntilExit(std::optional<std::chrono::milliseconds> limit) {
  if (pid_ < 0 || status_) return true;
  if (limit && pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (rc > 0) break;
      if (rc == 0) return reap(false);
      if (errno != EINTR) break;
    }
  }
  return reap(true);
}

std::string ChildProcess::readAllStandardOutput() {
  std::string out;
  if (stdoutFd_ < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(stdoutFd_);
  stdoutFd_ = -1;
  return out;
}

bool ChildProcess::spawnDetached(LaunchOptions options) {
  options.detached = true;
  pid_t pid = spawn(options, -1);
  if (pid < 0) return false;
  // Reap it whenever it ends, so it never lingers as a zombie of ours.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
