#include "shell/VeskMac.h"
#include "server/ServerStop.h"

void VeskMac::applicationWillTerminate() {
  // Cleared first, so the exit handler finds another value and ignores the exit.
  auto task = std::move(server);
  server = nullptr;
  serverHeld_ = false;
  if (task && task->isRunning()) stopServerProcess(*task, settings().stopGrace);
}
