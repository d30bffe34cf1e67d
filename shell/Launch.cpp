#include "shell/VeskMac.h"

void VeskMac::applicationDidFinishLaunching() {
  if (offerMoveToApplications()) return;  // the moved copy takes over
  catchSignals();
  ejectInstaller();
  repointLogin();
  script_.markChecking();
  buildMenu();
  background_.async([this, clearStale = server_.clearing()] { launchWork(clearStale); });

  updater_.startChecking();
}

// On the background queue: the blocking part of start-up. It touches no
// property and hands plain values back to the main thread.
void VeskMac::launchWork(const StaleServerClearing& clearStale) {
  bool firstInstall = false;
  ScriptStatus script = script_.install(firstInstall);
  clearStale();
  mainQueue_.post([this, script, firstInstall] { launchDone(script, firstInstall); });
}

void VeskMac::launchDone(const ScriptStatus& script, bool firstInstall) {
  // A Reinstall chosen while the start-up install ran waited for it and has
  // answered since, welcome included: its newer answer stands.
  bool taken = script_.settle(script);
  server_.start();
  refreshMenu();
  if (firstInstall && taken) script_.welcome();
}
