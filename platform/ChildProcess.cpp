#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Spawns with every signal at its default action and none blocked, the
// standard streams as asked and no other descriptor.
pid_t spawn(const LaunchSpec& spec, int stdoutWrite) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.standardInput >= 0) posix_spawn_file_actions_adddup2(&fa, spec.standardInput, 0);
  auto route = [&fa, stdoutWrite](Stream s, int fd) {
    if (s == Stream::Null)
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    else if (s == Stream::Pipe)
      posix_spawn_file_actions_adddup2(&fa, stdoutWrite, fd);
  };
  route(spec.standardOutput, 1);
  route(spec.standardError == Stream::Pipe ? Stream::Null : spec.standardError, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  std::vector<std::string> argv{spec.executable};
  argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> envp = spec.environment.entries();
  auto cargv = cStrings(argv);
  auto cenvp = cStrings(envp);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, spec.executable.c_str(), &fa, &attr, cargv.data(), cenvp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::create(LaunchSpec spec) {
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(spec)));
}

ChildProcess::ChildProcess(LaunchSpec spec) : spec_(std::move(spec)), watch_(std::make_unique<Watch>()) {}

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
  if (spec_.standardOutput == Stream::Pipe && pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = spawn(spec_, out[1]);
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

bool ChildProcess::spawnDetached(LaunchSpec spec) {
  spec.detached = true;
  pid_t pid = spawn(spec, -1);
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
