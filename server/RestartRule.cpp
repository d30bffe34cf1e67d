/*
 * Allows a restart after 4.9 seconds with retries at 2, but not at 5.0 seconds or with retries at
 * 3.
 */
#include "server/RestartRule.h"

bool restartsAfterExit(double secondsSinceLaunch, int64_t retries) {
  return secondsSinceLaunch < kEarlyExitSeconds && retries <= kMostRetriesBeforeRestart;
}
