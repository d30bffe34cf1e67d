#include "server/ServerStop.h"

void stopServerProcess(platform::ChildProcess& task, std::chrono::milliseconds grace) {
  task.terminate();
  if (task.waitUntilExit(grace)) return;
  task.kill();
  task.waitUntilExit();
}
