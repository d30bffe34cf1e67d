#pragma once
#include <chrono>
#include <cstdint>

// A server that dies this soon after its launch most likely met a passing
// obstacle (the port still held by a dying predecessor); one that ran longer
// died for a reason a restart will not mend.
inline constexpr double kEarlyExitSeconds = 5.0;
// Restarts happen while `retries` is at most this, so three in a row at most.
inline constexpr int64_t kMostRetriesBeforeRestart = 2;
inline constexpr std::chrono::milliseconds kRestartDelay{1500};

// Whether an exit noticed `secondsSinceLaunch` after the launch is followed by
// an automatic restart, given the restarts made since the user last toggled
// the remote.
bool restartsAfterExit(double secondsSinceLaunch, int64_t retries);
