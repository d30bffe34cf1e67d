#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menu/StatusMenu.h"
#include "platform/BackgroundQueue.h"
#include "platform/ChildProcess.h"
#include "platform/FileHandle.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/Services.h"
#include "platform/SignalSource.h"
#include "script/ScriptInstaller.h"
#include "server/ServerSupervisor.h"
#include "shell/Settings.h"
#include "update/Updater.h"

// The application's controller: the one object the desktop sees, the
// delegate of the application and of the status menu, carrying the menu's
// actions. Each part of the app owns its state in an object of its own held
// here; each subsystem folder defines a group of the controller's
// operations. Everything here runs on the main thread only, so plain members
// are enough.
class VeskMac final : public platform::ApplicationDelegate, public platform::MenuDelegate {
 public:
  VeskMac(platform::Services services, Settings settings);
  ~VeskMac() override;
  VeskMac(const VeskMac&) = delete;
  VeskMac& operator=(const VeskMac&) = delete;

  // --- Controller and lifecycle -------------------------------------------
  void applicationDidFinishLaunching() override;
  void catchSignals();
  void applicationWillTerminate() override;

  // --- Status menu ----------------------------------------------------------
  void buildMenu();
  void refreshMenu();
  void menuWillOpen() override;
  void checkNow();
  void quitAll();

  // --- Local server ---------------------------------------------------------
  void toggleRemote();
  void showQR();

  // --- Ableton script -------------------------------------------------------
  void reinstallScript();

  // --- Self-update ----------------------------------------------------------
  void installUpdate();

  // --- Placement and login --------------------------------------------------
  bool offerMoveToApplications();
  void ejectInstaller();
  std::string loginPlist() const;
  bool loginEnabled() const;
  void toggleLogin();
  void repointLogin();

  // --- What the platform gives the controller --------------------------------
  platform::Services& services() { return services_; }
  const Settings& settings() const { return settings_; }
  const platform::Bundle& bundle() const { return services_.bundle; }
  const std::string& home() const { return services_.home; }
  platform::MainQueue& mainQueue() { return mainQueue_; }

 private:
  // Each subsystem keeps the private helpers and state it needs below its
  // own heading.

  // Placement and login.
  // Asks the other running instances of this application to quit and waits
  // a little for them.
  void quitOtherInstances();
  // (end of placement and login)

  void launchWork(const StaleServerClearing& clearStale);
  void launchDone(const ScriptStatus& script, bool firstInstall);

  platform::Services services_;
  Settings settings_;
  // Held so that the three stay alive: each turns its signal into quitAll().
  std::vector<std::unique_ptr<platform::SignalSource>> signalSources_;
  // Made by buildMenu(), once; none before, when a move ends the app first.
  std::unique_ptr<StatusMenu> menu_;
  platform::HttpClient http_;
  ServerSupervisor server_;
  Updater updater_;
  ScriptInstaller script_;
  // Declared last among the queues' users: destroyed first, so background
  // work has finished before the main queue drops what is still pending.
  platform::MainQueue mainQueue_;
  platform::BackgroundQueue background_;
};
