#pragma once
#include <chrono>

#include "platform/ChildProcess.h"

// How long a server gets to exit after SIGTERM before it is killed. The
// server exits within milliseconds; the bound only keeps a broken one from
// hanging the menu or the quit.
inline constexpr std::chrono::milliseconds kServerStopGrace{3000};

// SIGTERM, wait for the exit; SIGKILL after the grace period.
void stopServerProcess(platform::ChildProcess& task, std::chrono::milliseconds grace = kServerStopGrace);
