#include "server/ServerSupervisor.h"

#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "server/RestartRule.h"
#include "server/ServerContract.h"
#include "server/ServerEnvironment.h"
#include "server/StatusReply.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPollInterval = 3s;
// Requests are not held back by one still under way, so a server that
// accepts and never finishes its answer would collect one every 3 seconds for
// good. A minute is what a request gets by default on the platform this app
// first ran on; it bounds the whole request, so a trickle cannot outlast it.
constexpr auto kStatusRequestLimit = 60s;
// A status answer is a few dozen bytes; anything near this is not one.
constexpr size_t kStatusBodyLimit = 64u << 10;
// SIGKILL cannot be refused; this only covers a process stuck inside the
// kernel, which is then reaped whenever it finally goes.
constexpr std::chrono::milliseconds kKilledExitWait{2000};

void stopProcess(platform::ChildProcess& task, std::chrono::milliseconds grace) {
  task.terminate();
  if (task.waitUntilExit(grace)) return;
  task.kill();
  task.waitUntilExit(kKilledExitWait);
}
}  // namespace

ServerSupervisor::ServerSupervisor(platform::Scheduler& scheduler, platform::HttpClient& http, ServerLaunch launch)
    : scheduler_(scheduler), http_(http), launch_(std::move(launch)) {}

ServerSupervisor::~ServerSupervisor() = default;

void ServerSupervisor::changed() const {
  if (changed_) changed_();
}

ServerStatus ServerSupervisor::status() const { return {server_ != nullptr, liveUp_, phones_}; }

int ServerSupervisor::pid() const { return server_ ? server_->pid() : -1; }

void ServerSupervisor::start() {
  if (server_) return;

  platform::LaunchOptions options;
  options.executable = platform::joinPath(launch_.resources, kServerRuntime);
  options.arguments = {platform::joinPath(launch_.resources, kServerScript)};
  options.environment = serverEnvironment(launch_.environment, launch_.port);
  options.standardOutput = platform::Stream::Null;
  options.standardError = platform::Stream::Null;
  // The leash: only the read end is handed to the child; the app keeps the
  // write end, close-on-exec so that no other child holds it open.
  auto pipe = platform::makePipe();
  if (pipe) options.standardInput = pipe->readEnd.fd();

  auto task = platform::ChildProcess::create(std::move(options));
  std::weak_ptr<char> token = handlerToken_;
  task->setTerminationHandler([this, token](std::shared_ptr<platform::ChildProcess> exited) {
    if (!token.expired()) onExit(exited);
  });

  if (pipe) leash_ = std::move(pipe->writeEnd);
  server_ = task;
  *held_ = true;
  startedAt_ = scheduler_.now();
  // Without a pipe there is no leash, and a server without one could outlive
  // the app: that counts as a failed launch.
  if (!pipe || !task->launch()) {
    server_ = nullptr;
    *held_ = false;
    leash_.reset();
  }

  startPolling();
  changed();
}

void ServerSupervisor::release() {
  server_ = nullptr;
  *held_ = false;
  leash_.reset();
  liveUp_ = false;
  phones_ = 0;
}

void ServerSupervisor::stop() {
  // Cleared first, so the exit handler finds another server and ignores the
  // exit; the leash stays until then, so the stop is SIGTERM's and not the
  // end of file's.
  auto task = std::move(server_);
  server_ = nullptr;
  *held_ = false;
  if (task && task->isRunning()) stopProcess(*task, launch_.stopGrace);
  release();
  changed();
}

void ServerSupervisor::toggle() {
  retries_ = 0;
  if (server_)
    stop();
  else
    start();
}

void ServerSupervisor::clearStale() { clearing()(); }

void ServerSupervisor::onExit(const std::shared_ptr<platform::ChildProcess>& task) {
  // A stopped server, or an old one replaced by a newer launch: not ours to handle.
  if (server_ != task) return;
  release();

  double seconds = std::chrono::duration<double>(scheduler_.now() - startedAt_).count();
  if (restartsAfterExit(seconds, retries_)) {
    ++retries_;
    scheduler_.after(kRestartDelay, [this, token = std::weak_ptr<char>(handlerToken_)] {
      // A server started meanwhile (the toggle, the connection page) holds
      // the port itself: clearing it would ask our own server to quit.
      if (token.expired() || server_) return;
      clearStale();
      start();
    });
  }
  changed();
}

void ServerSupervisor::startPolling() {
  if (poll_) return;
  poll_ = scheduler_.every(kPollInterval, [this] { poll(); });
  poll();
}

void ServerSupervisor::poll() {
  if (!server_) return;
  // The client completes on the main thread, in the order the requests
  // complete; a reply applied after the server stopped is harmless, since the
  // menu shows these values only while a server runs.
  const platform::HttpRequest request{statusAddress(launch_.port), kStatusRequestLimit, kStatusBodyLimit};
  http_.get(request, [this, token = std::weak_ptr<char>(handlerToken_)](std::optional<std::string> body) {
    if (token.expired()) return;
    StatusReply reply = readStatusReply(body);
    liveUp_ = reply.live;
    phones_ = reply.phones;
    changed();
  });
}
