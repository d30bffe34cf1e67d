#include <chrono>

#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "server/RestartRule.h"
#include "server/ServerContract.h"
#include "server/ServerEnvironment.h"
#include "server/ServerStop.h"
#include "shell/VeskMac.h"

void VeskMac::startServer() {
  if (server) return;

  platform::LaunchOptions options;
  options.executable = platform::joinPath(resources(), kServerRuntime);
  options.arguments = {platform::joinPath(resources(), kServerScript)};
  options.environment = serverEnvironment(environment());
  options.standardOutput = platform::Stream::Null;
  options.standardError = platform::Stream::Null;
  // The leash: the server reads end of file here once the app is gone,
  // however it ended. Only the read end is handed to the child; the app keeps
  // the write end, close-on-exec so that no other child holds it open.
  auto pipe = platform::makePipe();
  if (pipe) options.standardInput = pipe->readEnd.fd();

  auto task = platform::ChildProcess::create(std::move(options));
  std::weak_ptr<char> token = serverHandlerToken_;
  task->setTerminationHandler([this, token](std::shared_ptr<platform::ChildProcess> exited) {
    if (!token.expired()) onServerExit(exited);
  });

  if (pipe) leash = std::move(pipe->writeEnd);
  server = task;
  serverHeld_ = true;
  startedAt = services().scheduler.now();
  // Without a pipe there is no leash, and a server without one could outlive
  // the app: that counts as a failed launch.
  if (!pipe || !task->launch()) {
    server = nullptr;
    serverHeld_ = false;
    leash.reset();
  }

  startPolling();
  refreshMenu();
}

void VeskMac::stopServer() {
  // Cleared first, so the exit handler finds another value and ignores the exit.
  auto task = std::move(server);
  server = nullptr;
  serverHeld_ = false;
  if (task && task->isRunning()) stopServerProcess(*task, settings().stopGrace);
  leash.reset();
  liveUp = false;
  phones = 0;
  refreshMenu();
}

void VeskMac::toggleRemote() {
  retries = 0;
  if (server)
    stopServer();
  else
    startServer();
}

void VeskMac::onServerExit(const std::shared_ptr<platform::ChildProcess>& task) {
  // A stopped server, or an old one replaced by a newer launch: not ours to handle.
  if (server != task) return;
  server = nullptr;
  serverHeld_ = false;
  leash.reset();
  liveUp = false;
  phones = 0;

  double seconds = std::chrono::duration<double>(services().scheduler.now() - startedAt).count();
  if (restartsAfterExit(seconds, retries)) {
    ++retries;
    services().scheduler.after(kRestartDelay, [this] {
      // A server started meanwhile (the toggle, the connection page) holds
      // the port itself: clearing it would ask our own server to quit.
      if (server) return;
      clearStaleServer();
      startServer();
    });
  }
  refreshMenu();
}
