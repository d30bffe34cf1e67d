#include "server/ServerStop.h"

namespace {
// SIGKILL cannot be refused; this only covers a process stuck inside the
// kernel, which is then reaped whenever it finally goes.
constexpr std::chrono::milliseconds kKilledExitWait{2000};
}  // namespace

void stopServerProcess(platform::ChildProcess& task, std::chrono::milliseconds grace) {
  task.terminate();
  if (task.waitUntilExit(grace)) return;
  task.kill();
  task.waitUntilExit(kKilledExitWait);
}
