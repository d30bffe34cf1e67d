#pragma once
#include <chrono>

#include "platform/ChildProcess.h"

// SIGTERM, wait for the exit; SIGKILL after the grace period.
void stopServerProcess(platform::ChildProcess& task, std::chrono::milliseconds grace);
